/*
 * Holds the working state of the contacts module: a list of groups kept in its own encrypted file,
 * contact records kept in a store, and the password that both share. Names and icons of the groups
 * live in two parallel lists, and a contact is tied to its group by the icon number, not by name
 * or position. Loading the groups fills those lists, opening the database then applies the
 * selected group as the store's filter, and closing writes the groups back if they changed. Edits
 * to a group carry its contacts along through the store. A password change rewrites the database
 * first and the files after it, and returns to the old password if a later step fails.
 */
#include "organizer/logic/ContactsLogic.h"
#include "organizer/logic/RecordFiles.h"

#include <QFileInfo>

#include <algorithm>
#include <span>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/ModuleUnlock.h"
#include "organizer/logic/OrganizerHost.h"
#include "organizer/logic/PasswordManagerLogic.h"
#include "organizer/logic/PasswordRecords.h"
#include "organizer/logic/RecordStrings.h"
#include "platform/rtl/Collation.h"

namespace organizer {

using notebook::kBuiltInPassPhrase;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

const QString kUnreadableGroups = QStringLiteral(
    "The Contacts groups file cannot be read with this password or is damaged. It has been left untouched; "
    "the Contacts stay closed.");

// ContactColumn looks a column up by its position here, so moving an entry changes which field a
// column number means.
const std::array<TContactColumn, kContactColumnCount> kColumns = {{
    {cfLastName, "Last Name"},
    {cfFirstName, "First Name"},
    {cfMobile, "Mobile"},
    {cfEmail, "Email"},
    {cfBirthday, "Birthday"},
    {cfJobTitle, "Job Title"},
    {cfBusinessPhone, "Business Phone"},
    {cfBusinessEmail, "Business Email"},
    {cfPhone, "Phone"},
    {cfFax, "Fax"},
    {cfCompany, "Company"},
    {cfAddress, "Address"},
    {cfSkype, "Skype"},
    {cfFacebook, "Facebook"},
    {cfTwitter, "Twitter"},
    {cfLinkedIn, "LinkedIn"},
    {cfCustom1, "Custom1"},
    {cfCustom2, "Custom2"},
}};

// The label order of the contact text: the grid's columns, then the note.
struct TLabel {
    int Field;
    const char* Label;
};
const TLabel kLabels[] = {
    {cfLastName, "Last Name"},   {cfFirstName, "First Name"},         {cfMobile, "Mobile"},
    {cfEmail, "Email"},          {cfBirthday, "Birthday"},            {cfJobTitle, "Job Title"},
    {cfBusinessPhone, "Business Phone"}, {cfBusinessEmail, "Business Email"}, {cfPhone, "Phone"},
    {cfFax, "Fax"},              {cfCompany, "Company"},              {cfAddress, "Address"},
    {cfSkype, "Skype"},          {cfFacebook, "Facebook"},            {cfTwitter, "Twitter"},
    {cfLinkedIn, "LinkedIn"},    {cfCustom1, "Custom1"},              {cfCustom2, "Custom2"},
    {cfNote, "Note"},
};

// A view without a copy: the byte array must outlive the span and stay unmodified while it is in
// use.
std::span<const std::uint8_t> Bytes(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

QByteArray ToByteArray(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString Q(const rtl::String& s) { return QString::fromStdU16String(s); }

}  // namespace

// A column outside the table throws std::out_of_range; a negative one turns into a huge index and
// throws as well.
const TContactColumn& ContactColumn(int column) { return kColumns.at(static_cast<std::size_t>(column)); }

// The setting holds one character per column, '1' for shown. Columns beyond the end of a short
// setting count as hidden.
bool ContactColumnVisible(const QString& setting, int column) {
    return column >= 0 && column < setting.size() && setting[column] == QLatin1Char('1');
}

// A short setting is first padded with '0', so the columns it did not mention stay hidden. For
// example "1" with column 2 made visible becomes "101" followed by zeros. A column out of range
// changes nothing but the padding.
QString WithContactColumn(const QString& setting, int column, bool visible) {
    QString s = setting;
    if (s.size() < kContactColumnCount) s = s.leftJustified(kContactColumnCount, QLatin1Char('0'));
    if (column >= 0 && column < s.size()) s[column] = visible ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

bool TryContactsPassword(const QString& folder, QString& password) { return TryModulePassword(folder, password); }

bool UnlockContacts(const QString& folder, IOrganizerHost& host, QString& password) {
    return UnlockModule(folder, host, password, 4, 7);
}

// Fields that are empty after trimming give no line. In a value of several lines only the first
// carries the label: an address of "1 Elm St" and "York" gives "Address: 1 Elm St" and then plain
// "York".
QStringList getcontact(const TContact& contact) {
    QStringList lines;
    for (const TLabel& l : kLabels) {
        const QString text = TrimBlanks(contact.AsString(l.Field));
        if (text.isEmpty()) continue;
        const std::vector<rtl::String> parts = SplitTextLines(text.toStdU16String());
        for (std::size_t i = 0; i < parts.size(); ++i)
            lines << (i == 0 ? QLatin1String(l.Label) + QStringLiteral(": ") : QString()) + Q(parts[i]);
    }
    return lines;
}

QString ContactText(const TContact& contact) {
    QString text;
    for (const QString& line : getcontact(contact)) text += line + kCrLf;
    return text;
}

TContactsLogic::TContactsLogic(QString folder, QString password, IContactsStore& store, notebook::IPrompter& prompter)
    : FFolder(std::move(folder)), FPassword(std::move(password)), FStore(store), FPrompter(prompter) {
    // Both lists must keep the same length and order, since a position in one is used to index the
    // other.
    groups = {QStringLiteral("ALL"), QStringLiteral("UNDEFINED")};
    groupicons = {kContactsAllIcon, kContactGroupUndefined};
}

QString TContactsLogic::DatabaseFileName() const { return FFolder + QLatin1String(kContactsDatabaseFileName); }
QString TContactsLogic::GroupListFileName() const { return FFolder + QLatin1String(kGroupListFileName); }

// The built-in phrase means the user has set no password, and the store gets an empty string for
// it. The groups file is still encrypted with the phrase itself.
QString TContactsLogic::StorePassword(const QString& password) const {
    return password == kBuiltInPassPhrase ? QString() : password;
}

// The filter is applied after opening, so the records shown match the selected group. An exception
// from the store passes to the caller here, unlike in Reopen.
void TContactsLogic::OpenDatabase() {
    FStore.Open(DatabaseFileName(), StorePassword(FPassword));
    groupsClick(SelectedGroup);
}

// Builds the new lists aside and swaps them in at the end, so an unreadable file leaves the
// current groups as they were. An absent file is no error and gives just the two fixed groups.
bool TContactsLogic::loadgroups() {
    QStringList names{QStringLiteral("ALL"), QStringLiteral("UNDEFINED")};
    std::vector<int> icons{kContactsAllIcon, kContactGroupUndefined};
    QByteArray plain;
    const TFileRead read = ReadDecryptedIfPresent(GroupListFileName(), FPassword, plain);
    if (read == TFileRead::Unreadable) {
        notebook::Wipe(plain);
        FPrompter.Warn(kUnreadableGroups);
        return false;
    }
    if (read == TFileRead::Read) {
        // The lines must be read out before the wipe, because the span points into the decrypted
        // buffer.
        std::vector<rtl::String> lines = ReadGroupListLines(Bytes(plain));
        notebook::Wipe(plain);
        // Kept sorted without regard to case, whole lines compared, as the
        // password manager keeps it: contacts refer to icons, so nothing moves.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const rtl::String& a, const rtl::String& b) { return rtl::CompareTextW(a, b, true) < 0; });
        for (const rtl::String& line : lines) {
            const TGroupLine g = ParseGroupLine(line);
            names << Q(g.name);
            icons.push_back(g.icon);
        }
    }
    groups = std::move(names);
    groupicons = std::move(icons);
    groupsClick(kContactsAll);
    changed = false;
    return true;
}

// Encrypts with the current FPassword, so a password change must set that field first. The fixed
// groups are never written; with no others left, the file is shredded instead of saved empty.
bool TContactsLogic::savegroups() {
    changed = false;
    const QString file = GroupListFileName();
    if (groups.size() <= kContactsFirstUserGroup) {
        if (notebook::EntryExists(file)) notebook::ShredFile(file);
        return true;
    }
    std::vector<TGroupLine> lines;
    for (int i = kContactsFirstUserGroup; i < groups.size(); ++i)
        lines.push_back({groups[i].toStdU16String(), groupicons[static_cast<std::size_t>(i)]});
    QByteArray plain = ToByteArray(WriteGroupList(lines));
    if (!WriteEncrypted(file, plain, FPassword, FPrompter, QStringLiteral("The Contacts groups could not be saved. "))) {
        // Setting the flag again lets Close try the save once more.
        changed = true;
        return false;
    }
    return true;
}

void TContactsLogic::Close() {
    if (changed) savegroups();
    FStore.SetFilter({});
    FStore.Close();
}

// Selects a group and filters the store by its icon; a position out of range falls back to ALL,
// which has no filter. Calling it with SelectedGroup reapplies the filter after the store or the
// icons have changed.
void TContactsLogic::groupsClick(int position) {
    if (position < 0 || position >= groups.size()) position = kContactsAll;
    SelectedGroup = position;
    if (position == kContactsAll) {
        mifiltro = kContactsAllIcon;
        FStore.SetFilter({});
        return;
    }
    mifiltro = groupicons[static_cast<std::size_t>(position)];
    FStore.SetGroupFilter(mifiltro);
}

// ALL is left out because it is a view and not a group a contact can belong to. Combo positions
// are therefore one less than group positions: with ALL, UNDEFINED and Work, Work is group 2 but
// combo entry 1.
QStringList TContactsLogic::ComboGroups() const { return groups.mid(1); }

// If several groups share the icon, the first one is returned; -1 means that no group has it.
int TContactsLogic::ComboIndexOf(int group) const {
    for (std::size_t i = 1; i < groupicons.size(); ++i)
        if (groupicons[i] == group) return static_cast<int>(i) - 1;
    return -1;
}

// The reverse of ComboIndexOf. A position outside the list, such as -1 for no selection, gives the
// fallback.
int TContactsLogic::ComboGroup(int p, int fallback) const {
    if (p < 0 || p + 1 >= static_cast<int>(groupicons.size())) return fallback;
    return groupicons[static_cast<std::size_t>(p + 1)];
}

// The new group goes to the end and takes its sorted place only when the file is next loaded.
void TContactsLogic::AddGroup(const QString& name, int icon) {
    groups << name;
    groupicons.push_back(icon);
    changed = true;
}

void TContactsLogic::EditGroup(int position, const QString& name, int icon) {
    if (position < kContactsFirstUserGroup || position >= groups.size()) return;
    groups[position] = name;
    const int old = groupicons[static_cast<std::size_t>(position)];
    // Contacts are moved while the list still holds the old icon, and correctGroup then filters by
    // that one. If the selected group goes from icon 5 to 7, its contacts would vanish from view
    // until the groupsClick below filters by 7.
    if (old != icon) correctGroup(old, icon);
    groupicons[static_cast<std::size_t>(position)] = icon;
    groupsClick(SelectedGroup);
    changed = true;
}

bool TContactsLogic::DeleteGroup(int position) {
    if (position < kContactsFirstUserGroup || position >= groups.size()) return false;
    if (!FPrompter.Confirm(QStringLiteral("Do you want to delete the selected group?"))) return false;
    // The contacts move to UNDEFINED before the group goes, so none keeps the icon of a deleted
    // group.
    correctGroup(groupicons[static_cast<std::size_t>(position)], kContactGroupUndefined);
    groups.removeAt(position);
    groupicons.erase(groupicons.begin() + position);
    changed = true;
    // Selects the group that received the contacts; the old selection may now point to another
    // group or past the end.
    groupsClick(kContactsUndefined);
    return true;
}

void TContactsLogic::correctGroup(int oldIcon, int newIcon) {
    if (oldIcon == newIcon) return;
    // Every record, not only those shown: a record posted out of the filtered
    // view must not make the walk skip the next one.
    FStore.SetFilter({});
    // Matches are copied out first and updated afterwards, so no update can shift the record
    // numbers during the walk.
    std::vector<TContact> moving;
    for (int r = 0; r < FStore.RecordCount(); ++r) {
        TContact c = FStore.Record(r);
        if (c.Group == oldIcon) moving.push_back(std::move(c));
    }
    for (TContact& c : moving) {
        c.Group = newIcon;
        FStore.Update(c);
    }
    groupsClick(SelectedGroup);
}

TContactId TContactsLogic::NewContact(const TContact& values, int comboPosition) {
    TContact c = values;
    c.Group = ComboGroup(comboPosition, kContactGroupUndefined);
    return FStore.Insert(c);
}

// Without a valid combo position the contact keeps the group it came with, whereas a new contact
// falls to UNDEFINED.
void TContactsLogic::EditContact(const TContact& values, int comboPosition) {
    TContact c = values;
    c.Group = ComboGroup(comboPosition, values.Group);
    FStore.Update(c);
}

bool TContactsLogic::DeleteContact(TContactId id) {
    if (FStore.RecNoOf(id) < 0) return false;
    if (!FPrompter.Confirm(QStringLiteral("Are you sure you want to delete this Contact?"))) return false;
    FStore.Delete(id);
    return true;
}

// When the id is not found, the caller's contact is left untouched.
bool TContactsLogic::Find(TContactId id, TContact& contact) const {
    const int r = FStore.RecNoOf(id);
    if (r >= 0) {
        contact = FStore.Record(r);
        return true;
    }
    return false;
}

void TContactsLogic::SetContactGroup(TContactId id, int comboPosition) {
    TContact c;
    if (!Find(id, c)) return;
    c.Group = ComboGroup(comboPosition, c.Group);
    FStore.Update(c);
}

void TContactsLogic::SetBirthday(TContactId id, rtl::TDateTime date) {
    TContact c;
    if (!Find(id, c)) return;
    c.HasBirthday = true;
    // Only the whole day is kept.
    c.Birthday = rtl::DateOf(date);
    FStore.Update(c);
}

// Exports the records the current filter shows, converted to the ANSI code page. Each contact's
// text ends with a line break, so the separator puts an empty line above and below its 63
// asterisks.
QByteArray TContactsLogic::ExportText() const {
    QString text;
    const int n = FStore.RecordCount();
    for (int r = 0; r < n; ++r) {
        if (r > 0) text += kCrLf + QString(63, QLatin1Char('*')) + kCrLf + kCrLf;
        text += ContactText(FStore.Record(r));
    }
    const rtl::AnsiString ansi = rtl::UnicodeToAnsi(text.toStdU16String());
    return QByteArray(ansi.data(), static_cast<qsizetype>(ansi.size()));
}

// A failure to open is shown as a warning instead of thrown, so the password change can finish its
// own course.
void TContactsLogic::Reopen(const QString& password) {
    try {
        FStore.Open(DatabaseFileName(), StorePassword(password));
        groupsClick(SelectedGroup);
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(QString::fromUtf8(e.what()));
    }
}

// Turns the user's answer into a password and applies it. Cancelling, a blank entry or an empty
// session list ends it before anything is touched.
bool TContactsLogic::ChangePassword(IOrganizerHost& host, const TContactsBusy& busy) {
    const TPasswordChange answer = host.ChangePassword(FPassword != kBuiltInPassPhrase, 3);
    QString password;
    switch (answer.Choice) {
    case TPasswordChange::Cancel: return false;
    case TPasswordChange::Current:
        if (!notebook::SessionPasswords || notebook::SessionPasswords->isEmpty()) return false;
        password = notebook::SessionPasswords->first();
        break;
    case TPasswordChange::Remove: password = kBuiltInPassPhrase; break;
    case TPasswordChange::Following:
        password = TrimBlanks(answer.Text);
        if (password.isEmpty()) return false;
        break;
    }
    const QString old = FPassword;
    if (busy.Before) busy.Before();
    const bool ok = ApplyPassword(old, password, busy.Progress);
    if (busy.After) busy.After();
    // Only a password typed here and applied successfully joins the entered ones; the one for
    // Current came from the session list already.
    if (ok && answer.Choice == TPasswordChange::Following && AddEnteredPassword(password)) host.PopulateTreeView();
    return ok;
}

// The store is closed while its password changes and is reopened on each path out, which also
// restores the group filter.
bool TContactsLogic::ApplyPassword(const QString& old, const QString& password, const TContactsProgress& progress) {
    FStore.SetFilter({});
    FStore.Close();
    try {
        FStore.ChangePassword(StorePassword(password), progress);
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(QStringLiteral("The password of the Contacts could not be changed. ") +
                       QString::fromUtf8(e.what()));
        Reopen(old);
        return false;
    }
    // The database holds the new password: now the files that name it.
    FPassword = password;
    // Needs the new FPassword set above, as the groups file is encrypted with it.
    bool ok = savegroups();
    if (ok) {
        try {
            notebook::WriteCheckFile(FFolder, password);
        } catch (const rtl::Exception& e) {
            FPrompter.Warn(QString::fromUtf8(e.what()));
            ok = false;
        }
    }
    if (!ok) {
        // Back to the old password everywhere, so the module opens as before.
        FPassword = old;
        try {
            FStore.ChangePassword(StorePassword(old), {});
        } catch (const rtl::Exception& e) {
            FPrompter.Warn(QString::fromUtf8(e.what()));
        }
        // FPassword is the old one again, so this rewrites the groups file under the old password.
        savegroups();
        Reopen(old);
        return false;
    }
    Reopen(password);
    changed = false;
    return true;
}

}  // namespace organizer
