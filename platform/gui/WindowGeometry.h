#pragma once
// Reading and giving a top-level window its place: the frame's top-left corner
// with the client area's size (what move() and resize() take), so a place read
// back after being given is the same place whatever frame the window manager
// draws. Deciding where a window may go is the caller's (its logic fits the
// place to the screen first).

#include <QMargins>
#include <QRect>

class QWidget;

namespace gui {

// The window's place; while maximised or minimised, the place it returns to.
QRect WindowPlace(const QWidget* window);
// Gives a window its place, then maximises it when max (the place is then the
// one it returns to). Call before the window is first shown or while it shows.
void PlaceWindow(QWidget* window, const QRect& place, bool max);
// The available area of the screen the place lies on (the primary screen when
// it lies on none): the screen less the desktop's panels.
QRect AvailableArea(const QRect& place);
// The frame the window manager draws around window; before window is first
// shown, the frame around another shown window of the program (zero when none
// shows yet).
QMargins FrameMargins(const QWidget* window);

}  // namespace gui
