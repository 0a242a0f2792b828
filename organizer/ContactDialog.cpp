/*
 * Edits a copy of one contact in a TContactPages and leaves storing it to the owner. The
 * constructor loads the record, Values lays the typed fields over the copy, and the chosen group
 * travels apart as GroupPosition, because the pages leave the record's group alone.
 */
#include "organizer/ContactDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "organizer/ContactsPages.h"
#include "organizer/logic/ContactsLogic.h"

namespace organizer {

TContactDialog::TContactDialog(QWidget* parent, TContactsLogic& logic, const TContact& contact,
                             std::function<bool()> newGroup, std::function<bool(rtl::TDateTime&)> pickDate)
    : QDialog(parent), FLogic(logic), FContact(contact), FNewGroup(std::move(newGroup)), FPickDate(std::move(pickDate)) {
    setWindowTitle(QStringLiteral("Edit Contact"));
    auto* layout = new QVBoxLayout(this);
    Pages = new TContactPages(this);
    layout->addWidget(Pages);
    Pages->LoadFrom(contact);
    // Position 0 is just the starting value; an owner editing an existing contact must set the
    // combo to that contact's group before running the dialog.
    FillGroupCombo(Pages->grupos, FLogic.ComboGroups(), FLogic.groupicons, 0);
    newgroupbtn = new QPushButton(QStringLiteral("New Group"), this);
    layout->addWidget(newgroupbtn);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(newgroupbtn, &QPushButton::clicked, this, &TContactDialog::newgroupbtnClick);
    connect(Pages, &TContactPages::BirthdayClicked, this, &TContactDialog::DBEdit4Click);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TContact TContactDialog::Values() const { return Pages->ReadInto(FContact); }

int TContactDialog::GroupPosition() const { return Pages->grupos->currentIndex(); }

void TContactDialog::DBEdit4Click() {
    // Reading through Values picks up a birthday chosen earlier in this dialog, which FContact
    // does not have.
    const TContact now = Values();
    rtl::TDateTime date = now.HasBirthday ? now.Birthday : rtl::Now();
    // Calling an empty std::function throws, so each callback is tested before it is called.
    if (!FPickDate || !FPickDate(date)) return;
    // Kept here until OK posts it; Cancel drops it.
    Pages->SetBirthday(true, rtl::DateOf(date));
}

void TContactDialog::newgroupbtnClick() {
    if (!FNewGroup || !FNewGroup()) return;
    const QStringList names = FLogic.ComboGroups();
    // The refill drops the earlier selection and makes the last entry current: position 4 of five
    // names.
    FillGroupCombo(Pages->grupos, names, FLogic.groupicons, static_cast<int>(names.size()) - 1);
}

}  // namespace organizer
