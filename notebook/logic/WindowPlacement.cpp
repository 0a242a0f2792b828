#include "notebook/logic/WindowPlacement.h"

#include <algorithm>

namespace notebook {

QRect FitWindowToScreen(const QRect& place, const QMargins& frame, const QRect& available) {
    if (available.isEmpty()) return place;
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const int width = std::clamp(place.width(), 1, std::max(1, available.width() - frameWidth));
    const int height = std::clamp(place.height(), 1, std::max(1, available.height() - frameHeight));
    // The frame's corner: as far right (down) as still shows the whole frame, never left of (above) the area.
    const int left = std::max(available.left(), std::min(place.left(), available.right() + 1 - width - frameWidth));
    const int top = std::max(available.top(), std::min(place.top(), available.bottom() + 1 - height - frameHeight));
    return {left, top, width, height};
}

}  // namespace notebook
