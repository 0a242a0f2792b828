#pragma once
// Where a window that remembers its place opens again. A place is the frame's
// top-left corner with the client area's size: the pair Qt's move() and
// resize() take and pos() and size() give back, so saving and restoring it any
// number of times leaves the window where it was. The settings keep it under
// their usual keys (Left, Top, Width, Height).

#include <QMargins>
#include <QRect>

namespace notebook {

// The place fitted to the screen's available area: the client size shrinks so
// the window with its frame fits, then the window moves so it lies wholly on
// the area. A place that already fits comes back unchanged. frame is the
// window manager's frame around the client area (zero when not yet known).
QRect FitWindowToScreen(const QRect& place, const QMargins& frame, const QRect& available);

// A stored height of a pane that may wait for its window to reach the final
// size: true when the height can be given exactly within total (the pane's
// and its sibling's heights), each pane keeping at least minimum.
inline bool PaneHeightFits(int height, int total, int minimum) { return height >= minimum && height <= total - minimum; }

}  // namespace notebook
