#pragma once
// How the password manager draws its groups: every group list and group combo
// box (the window's list, the chooser's list, the editor's box; the contacts
// window draws its own the same way), the entry grid's "Group" column and the
// pictures of the group dialog. Each item shows the picture of its group's
// icon number and the name beside it; what an item's icon is, the owner tells
// through a function, since the lists hold only the names.

#include <QComboBox>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

namespace organizer {

// Where an item's picture and the top left of its name go.
struct TGroupItemLayout {
    QRect Picture;
    QPoint Text;
};
// A list or combo item: the picture 2 pixels from the left at the item's top;
// the name at the top, the picture's width + 6 pixels from the left.
TGroupItemLayout GroupItemLayout(const QRect& item, const QSize& picture);
// A cell of the grid's "Group" column: the picture at (2, 4), the name at (22, 5).
TGroupItemLayout GroupCellLayout(const QRect& cell);

// Draws an item as GroupItemLayout places it, over its background (the
// highlight when selected).
void DrawGroupItem(QPainter& painter, const QStyleOptionViewItem& option, const QString& name, int icon);

// The group lists and the popups of the group combo boxes. iconOf maps a row
// to its icon number; rowHeight 0 keeps the style's height.
class TGroupItemDelegate : public QStyledItemDelegate {
public:
    TGroupItemDelegate(std::function<int(int row)> iconOf, int rowHeight, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<int(int)> FIconOf;
    int FRowHeight;
};

// The grid's "Group" column: a cell whose text is exactly a group's name gets
// that group's picture and name over a cleared cell; any other cell is drawn
// as usual. iconOfName answers -1 for a text that names no group.
class TGroupCellDelegate : public QStyledItemDelegate {
public:
    TGroupCellDelegate(std::function<int(const QString& name)> iconOfName, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<int(const QString&)> FIconOfName;
};

// The group dialog's pictures: the item with the focus gets a red rectangle
// around its picture.
class TIconFocusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A group combo box: its closed face draws the current item as the list items
// are drawn, and so does its popup. iconOf maps the box's position to the icon.
class TGroupComboBox : public QComboBox {
public:
    TGroupComboBox(std::function<int(int position)> iconOf, QWidget* parent);
    // Room for the picture drawn before each name, beside the longest name.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<int(int)> FIconOf;
};

}  // namespace organizer
