/*
 * Paints group names with their pictures for Qt's item views and for the closed face of a combo
 * box. The group delegates and the combo box ask their callback for the icon number and pass it
 * with the name to one shared routine, which fills the background, draws the picture and writes
 * the text. The layout functions only compute positions. The size hints repeat the layout's
 * offsets as plain sums, so a change to one needs the same change in the other.
 */
#include "organizer/PasswordManagerDrawing.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStylePainter>

#include "organizer/GroupProperties.h"

namespace organizer {

namespace {
constexpr int kPictureSize = 16;
}

TGroupItemLayout GroupItemLayout(const QRect& item, const QSize& picture) {
    return {QRect(item.left() + 2, item.top(), picture.width(), picture.height()),
            QPoint(item.left() + picture.width() + 6, item.top())};
}

// A cell whose top left is (100, 40) gets its picture at (102, 44) and its name at (122, 45). The
// picture ends at x = 118, which leaves 4 pixels before the name.
TGroupItemLayout GroupCellLayout(const QRect& cell) {
    return {QRect(cell.left() + 2, cell.top() + 4, kPictureSize, kPictureSize), QPoint(cell.left() + 22, cell.top() + 5)};
}

namespace {

// Fills the whole of option.rect first, so whatever was painted there before is gone. The save and
// restore keep the pen and font from reaching the next item the view paints with the same painter.
void DrawAt(QPainter& painter, const QStyleOptionViewItem& option, const TGroupItemLayout& at, const QString& name,
            int icon) {
    const bool selected = option.state & QStyle::State_Selected;
    painter.save();
    painter.fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
    painter.drawPixmap(at.Picture.topLeft(), GroupIcon(icon).pixmap(at.Picture.size()));
    painter.setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.setFont(option.font);
    // The text area runs from the name's position to the item's bottom right corner, so a long
    // name is clipped at the item's edge, without an ellipsis.
    const QRect text(at.Text, QPoint(option.rect.right(), option.rect.bottom()));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
    painter.restore();
}

}  // namespace

void DrawGroupItem(QPainter& painter, const QStyleOptionViewItem& option, const QString& name, int icon) {
    DrawAt(painter, option, GroupItemLayout(option.rect, QSize(kPictureSize, kPictureSize)), name, icon);
}

TGroupItemDelegate::TGroupItemDelegate(std::function<int(int)> iconOf, int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent), FIconOf(std::move(iconOf)), FRowHeight(rowHeight) {}

void TGroupItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    DrawGroupItem(*painter, o, index.data(Qt::DisplayRole).toString(), FIconOf(index.row()));
}

QSize TGroupItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    const int textWidth = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    // Mirrors GroupItemLayout: the name starts 16 + 6 = 22 pixels in, and 4 more follow it. A name
    // 50 pixels wide therefore asks for 76.
    s.setWidth(std::max(s.width(), kPictureSize + 6 + textWidth + 4));
    // A positive row height wins even over a taller font or picture; otherwise the row keeps at
    // least 2 pixels more than the picture.
    s.setHeight(FRowHeight > 0 ? FRowHeight : std::max(s.height(), kPictureSize + 2));
    return s;
}

TGroupCellDelegate::TGroupCellDelegate(std::function<int(const QString&)> iconOfName, QObject* parent)
    : QStyledItemDelegate(parent), FIconOfName(std::move(iconOfName)) {}

void TGroupCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    // An empty cell is settled here without asking the callback, and takes the ordinary path like
    // a text that names no group.
    const int icon = text.isEmpty() ? -1 : FIconOfName(text);
    if (icon < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    DrawAt(*painter, o, GroupCellLayout(o.rect), text, icon);
}

void TIconFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (!(option.state & QStyle::State_HasFocus)) return;
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QWidget* widget = o.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect picture = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &o, widget);
    painter->save();
    painter->setPen(QPen(QColor(255, 0, 0), 1));
    painter->setBrush(Qt::NoBrush);
    // For a 16 pixel picture at (10, 10) the red lines run at 8 and 27 on both axes, one pixel
    // clear of the picture, which covers 10 to 25.
    painter->drawRect(picture.adjusted(-2, -2, 1, 1));
    painter->restore();
}

TGroupComboBox::TGroupComboBox(std::function<int(int)> iconOf, QWidget* parent)
    : QComboBox(parent), FIconOf(iconOf) {
    setItemDelegate(new TGroupItemDelegate(std::move(iconOf), 0, this));
}

QSize TGroupComboBox::sizeHint() const {
    int names = 0;
    for (int i = 0; i < count(); ++i) names = std::max(names, fontMetrics().horizontalAdvance(itemText(i)));
    QStyleOptionComboBox box;
    initStyleOption(&box);
    // The name starts after the picture (DrawGroupItem), and the arrow follows.
    const QSize content(kPictureSize + 6 + names + 4, std::max(kPictureSize + 2, fontMetrics().height()));
    const QSize styled = style()->sizeFromContents(QStyle::CT_ComboBox, &box, content, this);
    return QComboBox::sizeHint().expandedTo(styled);
}

QSize TGroupComboBox::minimumSizeHint() const { return sizeHint(); }

void TGroupComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox box;
    initStyleOption(&box);
    // The style gets the option without text or icon, so that neither can appear beside the name
    // and picture drawn below.
    box.currentText.clear();
    box.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, box);
    // With no current item the box stays an empty frame, and the callback is not asked about a
    // negative position.
    if (currentIndex() < 0) return;
    QStyleOptionViewItem item;
    item.initFrom(this);
    item.rect = style()->subControlRect(QStyle::CC_ComboBox, &box, QStyle::SC_ComboBoxEditField, this);
    item.font = font();
    DrawGroupItem(painter, item, currentText(), FIconOf(currentIndex()));
}

}  // namespace organizer
