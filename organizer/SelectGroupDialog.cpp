/*
 * Lets the user pick one group from a list that leaves out the first two entries, and turns the
 * chosen row back into an index of the full list. The offset of 2 appears in the icon lookup, the
 * filling loop and the result, and must stay the same in all three.
 */
#include "organizer/SelectGroupDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "organizer/PasswordManagerDrawing.h"
#include "platform/gui/DialogOwner.h"

namespace organizer {

TSelectGroupDialog::TSelectGroupDialog(QWidget* parent, const QStringList& groups, const std::vector<int>& icons) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select Group"));
    auto* layout = new QVBoxLayout(this);
    grupos = new QListWidget(this);
    // Row i is group i + 2: "ALL" and "TRASH" are not offered.
    grupos->setItemDelegate(new TGroupItemDelegate(
        [icons](int row) {
            // Row 0 reads icons[2]; a row past the end of icons gets -1.
            const std::size_t g = static_cast<std::size_t>(row + 2);
            return g < icons.size() ? icons[g] : -1;
        },
        0, grupos));
    for (int i = 2; i < groups.size(); ++i) grupos->addItem(groups[i]);
    // Preselecting the first row lets a plain OK return 2.
    if (grupos->count() > 0) grupos->setCurrentRow(0);
    layout->addWidget(grupos);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int SelectGroup(const QStringList& groups, const std::vector<int>& icons) {
    TSelectGroupDialog dialog(gui::DialogOwner(nullptr), groups, icons);
    // OK on an empty list has no current row and also gives -1.
    if (dialog.exec() != QDialog::Accepted || dialog.grupos->currentRow() < 0) return -1;
    return dialog.grupos->currentRow() + 2;
}

}  // namespace organizer
