/*
 * Adds a few extras to Qt widgets: themed icons, a clickable label and tiling of MDI windows.
 * TileSubWindows picks the windows and TileRects does the arithmetic without touching a widget.
 */
#include "platform/gui/Controls.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>

#include <cmath>

namespace gui {

// widget must not be null: its style supplies the fallback, which is built even when the theme has
// the icon.
QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget) {
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback, nullptr, widget));
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press that is dragged off the label and released outside it doesn't count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

std::vector<QRect> TileRects(const QRect& area, int count, bool horizontally) {
    std::vector<QRect> out;
    if (count <= 0 || area.isEmpty()) return out;
    // Bands across the tiling direction; windows within a band share it evenly.
    const int bands = count <= 3 ? count : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    // Seven windows make ceil(sqrt(7)) = 3 bands with 2 each and 1 left over: 2, 2 and 3.
    const int perBandBase = count / bands;
    const int extra = count % bands;  // the last `extra` bands hold one more window
    const int length = horizontally ? area.height() : area.width();
    const int breadth = horizontally ? area.width() : area.height();
    for (int b = 0; b < bands; ++b) {
        const int inBand = perBandBase + (b >= bands - extra ? 1 : 0);
        // Edges come from the running product, so rounding leaves no gap: a length of 100 in 3
        // bands gives edges 0, 33, 66 and 100.
        const int b0 = length * b / bands, b1 = length * (b + 1) / bands;
        for (int w = 0; w < inBand; ++w) {
            const int w0 = breadth * w / inBand, w1 = breadth * (w + 1) / inBand;
            if (horizontally)
                out.emplace_back(area.left() + w0, area.top() + b0, w1 - w0, b1 - b0);
            else
                out.emplace_back(area.left() + b0, area.top() + w0, b1 - b0, w1 - w0);
        }
    }
    return out;
}

void TileSubWindows(QMdiArea* area, bool horizontally) {
    std::vector<QMdiSubWindow*> windows;
    for (QMdiSubWindow* w : area->subWindowList(QMdiArea::CreationOrder))
        if (w->isVisible() && !w->isMinimized()) windows.push_back(w);
    const auto rects = TileRects(area->viewport()->rect(), static_cast<int>(windows.size()), horizontally);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i]->isMaximized()) windows[i]->showNormal();
        windows[i]->setGeometry(rects[i]);
    }
}

}  // namespace gui
