#pragma once
// The contacts module without its window: unlocking, the database through an
// IContactsStore, the groups and their encrypted list, filtering by group,
// the contact operations, the grid columns, the contact text for copying and
// export, and the password change. The window (organizer/ContactsWindow.h) owns one
// TContactsLogic; the store is the caller's and must outlive it.
//
// A contact's "Group" holds its group's icon number, never a list position:
// the icon is the group's identity. Two groups with one icon show the same
// contacts, and changing a group's icon moves its contacts along.
//
// A group-list file that exists but does not decrypt is never taken for an
// empty list: loadgroups refuses it with a warning and the opener opens
// nothing. The password change touches the group list and the check file only
// after the database took the new password.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "organizer/logic/ContactsStore.h"

namespace notebook {
class IPrompter;
}

namespace organizer {

class IOrganizerHost;

// The contacts database's fixed name in the contacts folder: part of the
// on-disk format. The group list has the password manager's name (kGroupListFileName).
inline constexpr const char* kContactsDatabaseFileName = "contactsdb_Yt6Rm2QwXk9PzL4aH";

// The built-in groups at positions 0 and 1 and their icons.
enum TContactsBuiltInGroup { kContactsAll = 0, kContactsUndefined = 1, kContactsFirstUserGroup = 2 };
inline constexpr int kContactsAllIcon = 0;

// The 18 grid columns in order: the field shown and the title.
struct TContactColumn {
    int Field;
    const char* Title;
};
inline constexpr int kContactColumnCount = 18;
const TContactColumn& ContactColumn(int column);
// The column setting ("ContacColu"): "1" shows the column at that position.
bool ContactColumnVisible(const QString& setting, int column);
// The setting with position column set to "1" or "0".
QString WithContactColumn(const QString& setting, int column, bool visible);

// Opening: the check file opens with the built-in pass phrase or an entered
// password (password set; on failure password is emptied). UnlockContacts runs
// the whole flow up to the window: asking, the first-use choice, writing the
// check file, adding the password to the entered ones. False ends the opening
// without a message.
bool TryContactsPassword(const QString& folder, QString& password);
bool UnlockContacts(const QString& folder, IOrganizerHost& host, QString& password);

// The text lines of one contact (copy and export): "Label: value" for each
// non-empty trimmed field in the fixed label order; a multi-line address or
// note continues on further lines.
QStringList getcontact(const TContact& contact);
// The lines joined, each ended by CR LF.
QString ContactText(const TContact& contact);

// What a long database operation tells the window: before it starts, its
// percentage done, and after it ended (also after a failure).
struct TContactsBusy {
    std::function<void()> Before;
    TContactsProgress Progress;
    std::function<void()> After;
};

class TContactsLogic {
public:
    // folder: the contacts folder with a trailing "/"; password: the module's
    // (the built-in pass phrase when it has none).
    TContactsLogic(QString folder, QString password, IContactsStore& store, notebook::IPrompter& prompter);

    QString DatabaseFileName() const;
    QString GroupListFileName() const;
    const QString& Password() const { return FPassword; }
    IContactsStore& Store() const { return FStore; }

    QStringList groups;            // names; 0 "ALL", 1 "UNDEFINED"
    std::vector<int> groupicons;   // the icon of each position
    int mifiltro = kContactsAllIcon;  // the icon of the group shown
    int SelectedGroup = kContactsAll;
    bool changed = false;          // the group list differs from its file

    // Opens the store (the database password is the module password, none for
    // the built-in pass phrase). Raises EContactsStoreError.
    void OpenDatabase();
    // Reads the group list (none when the file is missing), puts "ALL" and
    // "UNDEFINED" in front and selects "ALL". False, with a warning and nothing
    // changed, when the file exists but cannot be read or decrypted.
    bool loadgroups();
    // Writes the user groups or, with none, shreds the file. False with a
    // warning when it could not be written (changed stays set).
    bool savegroups();
    // Saves the groups when changed and closes the store.
    void Close();
    // Only user groups can be edited or deleted: "ALL" and "UNDEFINED" cannot.
    bool SelectedGroupEditable() const { return SelectedGroup >= kContactsFirstUserGroup; }

    // Shows the group at position: "ALL" unfiltered, any other by its icon.
    void groupsClick(int position);
    // The record filter: the contact's group is the one shown.
    bool FilterRecord(const TContact& contact) const { return contact.Group == mifiltro; }

    // The group combo boxes: the list without "ALL" (combo p is list p + 1).
    QStringList ComboGroups() const;
    // The combo position of a contact's group: the first group with that icon;
    // -1 when no group has it (the combo then shows none).
    int ComboIndexOf(int group) const;
    // The icon of combo position p; fallback for -1 or a position outside.
    int ComboGroup(int p, int fallback) const;

    // Group changes. The name and icon come from the group dialog. Edit and
    // delete act on user groups (position 2 and above) only.
    void AddGroup(const QString& name, int icon);
    void EditGroup(int position, const QString& name, int icon);
    // Asks "Do you want to delete the selected group?"; Yes moves the group's
    // contacts to "UNDEFINED", removes it and shows "UNDEFINED".
    bool DeleteGroup(int position);
    // Every contact of group oldIcon gets newIcon, whatever is shown.
    void correctGroup(int oldIcon, int newIcon);

    // Contacts. NewContact and EditContact post the dialog's values with the
    // group of combo position p (the record's own group when p is -1).
    TContactId NewContact(const TContact& values, int comboPosition);
    void EditContact(const TContact& values, int comboPosition);
    // Asks "Are you sure you want to delete this Contact?"; Yes deletes it.
    bool DeleteContact(TContactId id);
    // The combo box of the window chose another group for the record.
    void SetContactGroup(TContactId id, int comboPosition);
    // The record's birthday set to the day of date (its time dropped).
    void SetBirthday(TContactId id, rtl::TDateTime date);
    // The record of an identity, whatever is shown; false when it is gone.
    bool Find(TContactId id, TContact& contact) const;

    // The export file: every contact shown, in order, separated by an empty
    // line, 63 "*" and an empty line; Windows-1252 with CR LF.
    QByteArray ExportText() const;

    // The toolbar's Change Password: the database is re-keyed first; only then
    // are the group list and the check file rewritten. False when cancelled or
    // failed (warned; everything stays under the old password). The window
    // shows its progress panel between Before and After.
    bool ChangePassword(IOrganizerHost& host, const TContactsBusy& busy = {});

private:
    QString StorePassword(const QString& password) const;
    bool ApplyPassword(const QString& old, const QString& password, const TContactsProgress& progress);
    void Reopen(const QString& password);

    QString FFolder;
    QString FPassword;
    IContactsStore& FStore;
    notebook::IPrompter& FPrompter;
};

}  // namespace organizer
