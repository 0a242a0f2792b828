#pragma once
// The password manager without its window: the entries and the group list, the
// two encrypted files (layouts in PasswordRecords.h) under the master password,
// unlocking, the renumbering of groups on load, the views, ordering, trash and
// group changes, search, the copy and export texts, the imports, the URL rule
// and the master-password change. The window (organizer/PasswordManagerWindow.h)
// owns one TPasswordManagerLogic.
//
// A records or group-list file that exists but does not decrypt or parse is
// never taken for an empty one: loading refuses it with a warning and changes
// nothing, and the opener then opens nothing, so nothing is saved or shredded
// over it. Files are replaced whole through a flushed sibling. Entry texts reach
// the details HTML escaped; the password never does.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

#include "notebook/logic/ProgramState.h"
#include "organizer/logic/HtmlEscape.h"

namespace notebook {
class IPrompter;
}

namespace organizer {

class IOrganizerHost;

// The fixed names of the password manager's files: part of the on-disk format.
// The group-list name is shared with the contacts folder.
inline constexpr const char* kPasswordRecordsFileName = "pwrecords_d3Vq8KxT0bLm5NcZ7hRyA2sJ9eGfW4uPiO";
inline constexpr const char* kGroupListFileName = "groups_Hq4ZrT8mWx2Lc6VnBp0KsJ5yEd9Ag";

// The built-in groups, at positions 0, 1 and 2 of every group list.
enum TBuiltInGroup { kGroupAll = 0, kGroupTrash = 1, kGroupUndefined = 2, kFirstUserGroup = 3 };

// The grid columns, in order.
enum TPasswordColumn { kColTitle, kColUserName, kColEmail, kColUrl, kColGroup };

// Delphi's Trim: characters up to U+0020 removed at both ends.
QString TrimBlanks(const QString& text);
// Trimmed, every "¬" replaced by "-": the form of entry fields and group names.
QString CleanEntryField(const QString& text);
// ASCII-only case-insensitive equality (other characters compare exactly).
bool SameTextAscii(const QString& a, const QString& b);
// Whether name equals (ASCII case-insensitively) a name of groups other than
// the one at skip (-1 skips none).
bool groupNameExists(const QStringList& groups, const QString& name, int skip);

// The password-quality score: 18 for each of upper case, lower case, digit,
// blank and punctuation/symbol present in the trimmed password, plus 2 per
// UTF-16 unit beyond 10.
int PasswordQuality(const QString& password);

// What Open URL may hand to the desktop: url with "http://" in front when its
// lower-case form holds neither "www." nor "http"; only http and https
// addresses with a host come back, anything else is an empty QUrl.
QUrl OpenUrlTarget(const QString& url);

// Opening: the check file opens with one of the entered passwords.
bool TryPasswordManagerPassword(const QString& folder, QString& password);

// The search's outcome: the row found (0 when none), the status text, whether to beep.
struct TSearchResult {
    int Row = 0;
    QString Status;
    bool Beep = false;
};

// What the entry commands reach of the window: the group list's selection,
// the grid's current row and the status bar. The window implements it; tests
// use a fake.
class IPasswordManagerView {
public:
    virtual ~IPasswordManagerView() = default;
    // The position of the selected group.
    virtual int SelectedGroup() const = 0;
    // Selects the group at position and shows the list again.
    virtual void ShowGroup(int position) = 0;
    // The grid's current row: 1 for the first data row, 0 for none.
    virtual int CurrentRow() const = 0;
    // Makes the whole row the grid's selection and current row.
    virtual void SelectRow(int row) = 0;
    virtual void ShowStatus(const QString& text) = 0;
    virtual void Beep() = 0;
};

// The questions the window's commands ask before they change anything.
inline constexpr const char* kAskDeleteEntries = "Do you want to delete the selected entries?";
inline constexpr const char* kAskDeleteGroup = "Do you want to delete the selected group?";
inline constexpr const char* kAskEmptyTrash = "Do you want to empty the Trash?";
inline constexpr const char* kAskReload =
    "If you reload the Password Manager Database you will lose any new changes. Are you sure?";

class TPasswordManagerLogic {
public:
    // folder: the password-manager folder with a trailing "/"; password: the master password.
    TPasswordManagerLogic(QString folder, QString password, notebook::IPrompter& prompter);

    QString RecordsFileName() const;
    QString GroupListFileName() const;
    const QString& MasterPassword() const { return FPassword; }

    std::vector<notebook::TVelKeep> Entries;
    QStringList groups;             // names; 0..2 the built-in groups
    std::vector<int> groupicons;    // the icon of each group
    bool RecordsChanged = false;
    bool GroupsChanged = false;

    // Reads both files (a missing one is an empty list) and renumbers the
    // entries' groups to the sorted group list. False, with a warning and
    // nothing changed, when a file exists but cannot be read, decrypted or parsed.
    bool loadall();
    // Writes both files when a flag is set; an empty list shreds its file.
    // False with a warning when a file could not be written (its flag stays set).
    bool Save();
    bool savegroups();
    bool saverecords();

    // The name of the entry's group ("" when it lies outside the list).
    QString GroupNameOf(const notebook::TVelKeep& entry) const;
    // Whether the view of the group at position view shows the entry.
    static bool Shown(const notebook::TVelKeep& entry, int view);
    // Orders the entries of the view and sets every entry's index (-1 when not
    // shown); returns the positions in Entries in row order.
    std::vector<int> orderrecords(int view, int column, bool descending);
    // The entry shown in grid row (1 = first data row), or -1.
    int EntryAtRow(int row) const;

    // The five grid cells of an entry: user name masked unless showUserNames.
    QStringList GridRow(const notebook::TVelKeep& entry, bool showUserNames) const;
    static QString MaskedUserName(const notebook::TVelKeep& entry, bool showUserNames);
    static QString DetailsHtml(const notebook::TVelKeep& entry, bool showUserNames);
    // "Password Manager (N)": N counts the trash too.
    QString Caption() const;
    static QString EntryCountText(int shown);

    // Entry changes; each sets RecordsChanged.
    void Append(const notebook::TVelKeep& entry);
    void Replace(int position, const notebook::TVelKeep& entry);
    void Clone(int position);
    // To the trash, or from it to group 2 when fromTrash.
    void DeleteOrUndelete(const std::vector<int>& positions, bool fromTrash);
    void ChangeGroup(const std::vector<int>& positions, int group);
    void EmptyTrash();
    bool TrashHasEntries() const;

    // Group changes. AddGroup appends; DeleteGroup moves its entries to group 2
    // and lowers the later groups' entries by one.
    void AddGroup(const QString& name, int icon);
    void EditGroup(int position, const QString& name, int icon);
    void DeleteGroup(int position);

    // The six lines of Copy Entry, joined and ended by CR LF.
    static QString CopyEntryText(const notebook::TVelKeep& entry);
    // The export text file: every entry, trash included, seven lines each,
    // Windows-1252 with CR LF.
    QByteArray ExportText() const;

    enum TImportFormat { KeePass, KeePassX, Oubliette };
    // Appends the entries found in a text export in group 2. Returns the number
    // added; sets RecordsChanged (also for a file cut short, whose entries before
    // the break are kept; *cutShort tells).
    int Import(TImportFormat format, const QByteArray& fileBytes, bool* cutShort = nullptr);

    // The commands behind the window's actions, questions included; each
    // answers whether something changed (the list is then shown again).
    // Delete/Undelete Entry on the entries at positions of the view: in
    // "TRASH" they go back to "UNDEFINED" without a question, elsewhere to the
    // trash after kAskDeleteEntries. Nothing without entries.
    bool DeleteEntriesCommand(const std::vector<int>& positions, int view);
    // Delete Group of a user group after kAskDeleteGroup.
    bool DeleteGroupCommand(int position);
    // Empty Trash after kAskEmptyTrash.
    bool EmptyTrashCommand();
    // "Reload...": the question, then loadall. False when declined or when
    // loading refused the files (warned; what is in memory stays).
    bool ReloadCommand();
    // The search buttons and Enter in the search box: nothing for a blank text;
    // otherwise "ALL" is shown first when another group is selected, then
    // the rows are searched from the view's current row and the found row is
    // selected; the outcome goes to the status bar (with a beep when nothing
    // was found or an end was reached).
    void SearchCommand(IPasswordManagerView& view, const QString& text, bool forward);
    // 1 after a successful forward search, 0 after a backward one, -1 after
    // every ordering of the list.
    int LastSearchDirection = -1;

    // Search over the rows of the last orderrecords (ALL must be shown):
    // currentRow 1-based; forward or backward; lastDirection 1, 0 or -1.
    TSearchResult Search(const QString& text, int currentRow, bool forward, int lastDirection) const;

    // Checks the (trimmed) texts of the master-password dialog (the new one must
    // be usable as a password and typed the same twice) and, when they pass,
    // saves both files under the new password and rewrites the check file.
    // False after a warning, with nothing changed.
    bool ChangeMasterPassword(const QString& actual, const QString& fresh, const QString& repeated,
                              IOrganizerHost& host);

private:
    bool LoadRecords(std::vector<notebook::TVelKeep>& entries);
    bool LoadGroups(std::vector<notebook::TVelKeep>& entries, QStringList& names, std::vector<int>& icons);
    bool WriteEncrypted(const QString& file, QByteArray& plain, const QString& what);

    QString FFolder;
    QString FPassword;
    notebook::IPrompter& FPrompter;
    std::vector<int> FRows;  // positions in Entries by row, from the last ordering
};

// The whole opening flow up to the window: the entered passwords, the question
// to use the current one, the master-password prompt, the check file. False
// ends the opening without a message (or after a warning for a mended case).
bool UnlockPasswordManager(const QString& folder, IOrganizerHost& host, notebook::IPrompter& prompter,
                           QString& password);

}  // namespace organizer
