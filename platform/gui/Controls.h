#pragma once
// Small stand-ins for controls of the original platform that Qt lacks as such.

#include <QIcon>
#include <QLabel>
#include <QRect>
#include <QStyle>

#include <vector>

class QMdiArea;

namespace gui {

// A label that reports clicks (a caption that toggles the check box beside it).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A tool's picture: the desktop theme's icon of that name where the theme has
// one, else the style's own picture.
QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget);

// Rectangles for n windows tiled in area: "horizontally" stacks them one above
// the other (each as wide as the area), "vertically" puts them side by side.
// Up to three windows share one band; more are spread over a grid whose rows
// (or columns) absorb the remainder.
std::vector<QRect> TileRects(const QRect& area, int count, bool horizontally);
// Tiles the visible, non-minimised windows of an MDI area that way.
void TileSubWindows(QMdiArea* area, bool horizontally);

}  // namespace gui
