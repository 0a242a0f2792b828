/*
 * Shows alarm text whose pictures are painted in memory on demand. The viewer asks AlarmPictureOf
 * for the letter behind an image address and returns what AlarmPicture draws for it. Other
 * resources come back empty, without falling back on QTextBrowser's own loading.
 */
#include "organizer/AlarmViewer.h"

#include <QPainter>
#include <QUrl>

#include "organizer/logic/AlarmLogic.h"

namespace organizer {

QImage AlarmPicture(char which) {
    const int size = (which == 'C' || which == 'T') ? 24 : 16;
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (which) {
    case 'C':  // a calendar leaf
        p.fillRect(2, 3, 20, 19, Qt::white);
        p.fillRect(2, 3, 20, 6, QColor(200, 40, 40));
        p.setPen(Qt::darkGray);
        // The pen adds its width of 1, so 19 by 18 outlines the 20 by 19 leaf.
        p.drawRect(2, 3, 19, 18);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) p.fillRect(5 + c * 4, 11 + r * 3, 2, 2, Qt::darkGray);
        break;
    case 'T':  // a ticked box
        p.fillRect(3, 3, 18, 18, Qt::white);
        p.setPen(QPen(Qt::darkGray, 1));
        p.drawRect(3, 3, 17, 17);
        p.setPen(QPen(QColor(30, 140, 40), 3));
        p.drawPolyline(QPolygon({QPoint(7, 12), QPoint(10, 16), QPoint(17, 7)}));
        break;
    case 'R':  // a circular arrow
        p.setPen(QPen(QColor(30, 90, 200), 2));
        // Angles are in sixteenths of a degree: from 12 o'clock counterclockwise to 3 o'clock,
        // leaving the upper right quarter open for the arrowhead.
        p.drawArc(3, 3, 10, 10, 90 * 16, 270 * 16);
        p.setBrush(QColor(30, 90, 200));
        p.drawPolygon(QPolygon({QPoint(8, 0), QPoint(12, 3), QPoint(8, 6)}));
        break;
    default:  // 'X': a clock
        p.setBrush(Qt::white);
        p.setPen(QPen(Qt::black, 1.5));
        p.drawEllipse(1, 1, 14, 14);
        p.drawLine(8, 8, 8, 4);
        p.drawLine(8, 8, 11, 8);
        break;
    }
    return image;
}

TAlarmViewer::TAlarmViewer(QWidget* parent) : QTextBrowser(parent) {
    // A click on a link only emits anchorClicked; the viewer itself does not navigate.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant TAlarmViewer::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource) return QVariant();
    const char which = AlarmPictureOf(name.toString());
    if (!which) return QVariant();
    return AlarmPicture(which);
}

}  // namespace organizer
