/*
 * Draws the group pictures and runs the dialog that edits a group's title and picture. The list
 * offers pictures from number 3 up, so a row and an icon number differ by 3 throughout: the
 * constructor fills it that way, showEvent preselects by row and Icon converts back. OKBtnClick
 * cleans and checks the title before accepting, so the caller should read Title and Icon after an
 * accepted close.
 */
#include "organizer/GroupProperties.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include "notebook/logic/Prompter.h"
#include "organizer/PasswordManagerDrawing.h"
#include "organizer/logic/PasswordManagerLogic.h"

namespace organizer {

namespace {
// Numbers 0 to 15 are valid; the dialog lists 3 to 15, which makes 13 rows.
constexpr int kIconCount = 16;
}

int GroupIconCount() { return kIconCount; }

QIcon GroupIcon(int icon) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    if (icon < 0 || icon >= kIconCount) return QIcon(pm);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (icon == 0) {  // ALL: a stack
        p.setBrush(QColor(90, 120, 200));
        p.drawRect(2, 5, 11, 9);
        p.drawRect(4, 2, 11, 9);
    } else if (icon == 1) {  // TRASH: a bin
        p.setBrush(QColor(150, 150, 150));
        p.drawRect(4, 4, 8, 11);
        p.drawLine(2, 3, 14, 3);
    } else {  // a folder coloured by its number
        // Steps of 47 degrees wrap round the colour circle: icon 3 gets hue 141 and icon 8 gets
        // 376 - 360 = 16. No two numbers below 16 share a hue.
        const QColor c = QColor::fromHsv((icon * 47) % 360, 160, 220);
        p.setBrush(c);
        p.drawRect(1, 4, 14, 10);
        p.drawRect(1, 2, 6, 3);
    }
    return QIcon(pm);
}

TFGroupProperties::TFGroupProperties(QWidget* parent, QStringList groups, int editIndex, const QString& title,
                                     int iconPosition)
    : QDialog(parent), FGroups(std::move(groups)), FEditIndex(editIndex), FIconPosition(iconPosition) {
    setWindowTitle(QStringLiteral("Group Properties"));
    resize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Title"), this));
    titu = new QLineEdit(title, this);
    layout->addWidget(titu);
    ListView1 = new QListWidget(this);
    ListView1->setViewMode(QListView::IconMode);
    ListView1->setItemDelegate(new TIconFocusDelegate(ListView1));  // the focused picture is framed red
    for (int i = 3; i < GroupIconCount(); ++i) ListView1->addItem(new QListWidgetItem(GroupIcon(i), QString()));
    // Preselects icon 3; showEvent replaces this when a valid position was given.
    if (ListView1->count() > 0) ListView1->setCurrentRow(0);
    layout->addWidget(ListView1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFGroupProperties::OKBtnClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    titu->deselect();
}

void TFGroupProperties::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (FIconPosition >= 0 && FIconPosition < ListView1->count()) {
        ListView1->setFocus(Qt::OtherFocusReason);
        ListView1->setCurrentRow(FIconPosition);
        ListView1->scrollToItem(ListView1->currentItem());
    }
    // Deferred to the next event loop turn, so that it comes after the focus handling of showing,
    // which can select the text.
    QTimer::singleShot(0, this, [this] { titu->deselect(); });
}

QString TFGroupProperties::Title() const { return titu->text(); }

int TFGroupProperties::Icon() const {
    // A list can have a current row that is not selected, so both are tested. Selected row 4 gives
    // icon 7.
    const int row = ListView1->currentItem() && ListView1->currentItem()->isSelected() ? ListView1->currentRow() : -1;
    return row >= 0 ? 3 + row : 2;
}

void TFGroupProperties::OKBtnClick() {
    // The cleaned text goes back into the box, so the empty check, the duplicate check and Title
    // all see the same string.
    titu->setText(CleanEntryField(titu->text()));
    if (titu->text().isEmpty()) {
        notebook::Prompter().Warn(QStringLiteral("Please write the group Title!"));
        return;
    }
    if (groupNameExists(FGroups, titu->text(), FEditIndex)) {
        notebook::Prompter().Warn(QStringLiteral("A group with the same name already exists!"));
        return;
    }
    accept();
}

}  // namespace organizer
