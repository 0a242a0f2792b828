#pragma once
// TContactDialog: the contact dialog ("New Contact" / "Edit Contact"). It edits
// a copy of one record in the three contact pages; the group combo box lists
// the groups without "ALL" and starts at "UNDEFINED". "New Group" adds a group
// through the owner's group dialog and selects it. The owner posts after OK.

#include <QDialog>

#include <functional>

#include "organizer/logic/ContactsStore.h"

class QPushButton;

namespace organizer {

class TContactPages;
class TContactsLogic;

class TContactDialog : public QDialog {
    Q_OBJECT
public:
    // newGroup: the owner's "New Group" (true when a group was added);
    // pickDate: the birthday date dialog (true after OK, date set).
    TContactDialog(QWidget* parent, TContactsLogic& logic, const TContact& contact, std::function<bool()> newGroup,
                  std::function<bool(rtl::TDateTime&)> pickDate);

    TContactPages* Pages;
    QPushButton* newgroupbtn;

    // The values typed, on the record given at creation.
    TContact Values() const;
    // The group combo box's position (-1 for none).
    int GroupPosition() const;

    void DBEdit4Click();
    void newgroupbtnClick();

private:
    TContactsLogic& FLogic;
    TContact FContact;
    std::function<bool()> FNewGroup;
    std::function<bool(rtl::TDateTime&)> FPickDate;
};

}  // namespace organizer
