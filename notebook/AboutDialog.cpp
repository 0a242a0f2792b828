/*
 * Paints the program icon in code and shows it in a small fixed dialog beside the product name and
 * version. The dialog takes its picture from ProgramIcon, which paints on the first call and
 * returns the stored icon afterwards. Since it draws on a QPixmap, the application object must
 * exist before that first call.
 */
#include "notebook/AboutDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace notebook {

QIcon ProgramIcon() {
    // The static runs the painting lambda once; later calls only copy the icon.
    static const QIcon icon = [] {
        QPixmap pm(64, 64);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // A closed notebook with a clasp.
        p.setBrush(QColor(0x5b, 0x3a, 0x29));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(10, 6, 44, 52), 5, 5);
        p.setBrush(QColor(0xf3, 0xe9, 0xd2));
        p.drawRect(QRectF(48, 10, 4, 44));
        p.setBrush(QColor(0xd4, 0xaf, 0x37));
        p.drawRoundedRect(QRectF(40, 26, 16, 12), 3, 3);
        p.setBrush(QColor(0x5b, 0x3a, 0x29));
        // Centred on the clasp: 40 + 16 / 2 = 48 across and 26 + 12 / 2 = 32 down.
        p.drawEllipse(QPointF(48, 32), 2.5, 2.5);
        QPen pen(QColor(0xf3, 0xe9, 0xd2));
        pen.setWidthF(3);
        p.setPen(pen);
        p.setFont(QFont(u"Serif"_qs, 22, QFont::Bold));
        // The box is 34 wide, not the cover's 44, which centres the letter at x = 27, left of the
        // clasp.
        p.drawText(QRectF(10, 6, 34, 52), Qt::AlignCenter, u"V"_qs);
        return QIcon(pm);
    }();
    return icon;
}

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(u"About Vellumkeep"_qs);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(ProgramIcon().pixmap(64, 64));
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* product = new QLabel(u"Vellumkeep"_qs);
    QFont f = product->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    product->setFont(f);
    texts->addWidget(product);
    texts->addWidget(new QLabel(u"Version 1.1"_qs));
    top->addLayout(texts);
    // Takes up the spare width, so icon and texts stay at the left.
    top->addStretch();
    layout->addLayout(top);
    auto* ok = new QPushButton(u"&OK"_qs);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace notebook
