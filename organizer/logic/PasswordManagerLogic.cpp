/*
 * Keeps the password manager's entries and groups in memory and moves them between two encrypted
 * files and the window's commands. UnlockPasswordManager settles the master password first; a
 * TPasswordManagerLogic is then built with it, and loadall fills Entries, groups and groupicons.
 * An entry refers to its group by position in groups, so loading, deleting a group and saving must
 * keep the two in step. orderrecords turns a view into grid rows held in FRows, which EntryAtRow
 * and Search read, so the list has to be ordered again after entries are added, moved or removed.
 * Changes set RecordsChanged or GroupsChanged, and Save writes when either is set.
 */
#include "organizer/logic/PasswordManagerLogic.h"
#include "organizer/logic/RecordFiles.h"

#include <QFileInfo>

#include <algorithm>
#include <span>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/ModuleUnlock.h"
#include "organizer/logic/OrganizerHost.h"
#include "organizer/logic/PasswordImport.h"
#include "organizer/logic/PasswordRecords.h"
#include "organizer/logic/RecordStrings.h"
#include "platform/rtl/Collation.h"
#include "notebook/logic/NameChecks.h"

namespace organizer {

using notebook::TVelKeep;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

const QString kUnreadableRecords = QStringLiteral(
    "The Password Manager records cannot be read with this password or are damaged. They have been left "
    "untouched; the Password Manager stays closed.");
const QString kUnreadableGroups = QStringLiteral(
    "The Password Manager groups file cannot be read with this password or is damaged. It has been left "
    "untouched; the Password Manager stays closed.");

// A view, not a copy: data must stay alive and unchanged while the span is in use, so callers wipe
// the buffer after parsing.
std::span<const std::uint8_t> Bytes(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

// Copies the bytes, so the source vector still holds the same plain text afterwards.
QByteArray ToByteArray(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString Q(const rtl::String& s) { return QString::fromStdU16String(s); }

// The index of -1 marks the entry as not shown until orderrecords gives it a row.
TVelKeep FromRecord(const TPasswordRecord& r) {
    TVelKeep e;
    e.group = r.group;
    e.deleted = r.deleted;
    e.index = -1;
    e.title = Q(r.title);
    e.username = Q(r.username);
    e.password = Q(r.password);
    e.url = Q(r.url);
    e.email = Q(r.email);
    e.info = Q(r.info);
    return e;
}

// The index is left out: it is a row number of the current view and is worked out again by
// orderrecords.
TPasswordRecord ToRecord(const TVelKeep& e) {
    TPasswordRecord r;
    r.group = e.group;
    r.deleted = e.deleted;
    r.title = e.title.toStdU16String();
    r.username = e.username.toStdU16String();
    r.password = e.password.toStdU16String();
    r.url = e.url.toStdU16String();
    r.email = e.email.toStdU16String();
    r.info = e.info.toStdU16String();
    return r;
}

// Control characters and the space count as blank; the no-break space U+00A0 does not and survives
// trimming.
bool IsBlankUnit(QChar c) { return c.unicode() <= 0x20; }

}  // namespace

// Moves b and e inwards and cuts out what lies between: " ab " gives b = 1, e = 3 and so "ab". For
// a text of blanks alone b reaches e, the second loop does not run and the result is empty.
QString TrimBlanks(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && IsBlankUnit(text[b])) ++b;
    while (e > b && IsBlankUnit(text[e - 1])) --e;
    return text.mid(b, e - b);
}

QString CleanEntryField(const QString& text) {
    QString s = TrimBlanks(text);
    s.replace(QChar(0x00AC), QLatin1Char('-'));
    return s;
}

// Unequal lengths settle it at once, which also keeps b[i] in range. Adding 32 turns "A" (65) into
// "a" (97); "É" and "é" stay different.
bool SameTextAscii(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Passing a group's own position as skip lets it be renamed to the same name, or to another case
// of it, without counting as a duplicate.
bool groupNameExists(const QStringList& groups, const QString& name, int skip) {
    for (int i = 0; i < groups.size(); ++i)
        if (i != skip && SameTextAscii(groups[i], name)) return true;
    return false;
}

// Works on the trimmed text, so a blank scores just when it stands inside the password.
// "Passw0rd-2024" has upper case, lower case, a digit and punctuation, 4 * 18 = 72, and 13 units,
// which add 2 * 3 = 6: 78 in total.
int PasswordQuality(const QString& password) {
    const QString p = TrimBlanks(password);
    bool upper = false, lower = false, digit = false, space = false, punct = false;
    for (QChar c : p) {
        upper = upper || c.isUpper();
        lower = lower || c.isLower();
        digit = digit || c.isDigit();
        space = space || c.isSpace();
        punct = punct || c.isPunct() || c.isSymbol();
    }
    int score = 18 * (int(upper) + int(lower) + int(digit) + int(space) + int(punct));
    if (p.size() > 10) score += 2 * static_cast<int>(p.size() - 10);
    return score;
}

QUrl OpenUrlTarget(const QString& url) {
    QString s = TrimBlanks(url);
    if (s.isEmpty()) return QUrl();
    const QString lower = s.toLower();
    if (!lower.contains(QLatin1String("www.")) && !lower.contains(QLatin1String("http")))
        s = QStringLiteral("http://") + s;
    else if (lower.startsWith(QLatin1String("www.")))
        s = QStringLiteral("http://") + s;
    const QUrl u(s, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
        return QUrl();
    return u;
}

// Searches the passwords entered so far for one that opens the check file; a result of 1 counts as
// found. Without a check file or any entered password it returns early and leaves password as it
// was, while a search that finds nothing clears it.
bool TryPasswordManagerPassword(const QString& folder, QString& password) {
    const QString check = notebook::CheckFileOf(folder);
    if (!QFileInfo::exists(check) || !notebook::SessionPasswords || notebook::SessionPasswords->isEmpty()) return false;
    QString found;
    if (notebook::FindSessionPassword(check, found, false, false) == 1) {
        password = found;
        return true;
    }
    password.clear();
    return false;
}

// Tries the entered passwords silently, then gets one by the question or the prompt, then tests it
// against what is on disk: the check file when there are records, otherwise the group list if
// there is one. The variable asked remembers whether the user typed a password just now.
bool UnlockPasswordManager(const QString& folder, IOrganizerHost& host, notebook::IPrompter& prompter,
                           QString& password) {
    const QString check = notebook::CheckFileOf(folder);
    const bool checkExists = QFileInfo::exists(check);
    if (checkExists && TryPasswordManagerPassword(folder, password)) return true;
    bool asked = true;
    // Offered just for a new module with exactly one entered password; with several there is no
    // single current one, and the prompt follows instead.
    if (!checkExists && notebook::SessionPasswords && notebook::SessionPasswords->size() == 1 &&
        prompter.Confirm(QStringLiteral(
            "Do you want to use the current password as the Master Password for the Password Manager?"))) {
        password = notebook::SessionPasswords->first();
        // Skips the prompt, and also the wrong-password warning further down, since the user has
        // typed nothing that could be wrong.
        asked = false;
    }
    if (asked) {
        // Without a check file the password typed now becomes the master password.
        password = checkExists ? host.AskPassword(3) : host.AskNewPassword(3);
        if (password.isEmpty()) return false;
        // Must come before the next try, which looks through the session passwords and not at the
        // text in password.
        if (notebook::AddSessionPassword(password)) host.PopulateTreeView();
    }
    // With records on disk the check file has to confirm the password. The code that writes a new
    // check file is reached just when there are none, so existing records are not left beside a
    // check file for some other password.
    if (notebook::EntryExists(folder + QLatin1String(kPasswordRecordsFileName))) {
        if (TryPasswordManagerPassword(folder, password)) return true;
        if (asked) prompter.Warn(QString::fromLatin1(kWrongPassword));
        return false;
    }
    // No records: any password starts the module afresh, unless a group list
    // is there that this password does not open (it would be lost at the next save).
    const QString groupFile = folder + QLatin1String(kGroupListFileName);
    if (notebook::EntryExists(groupFile)) {
        QByteArray plain;
        // Decrypted purely as a test of the password; the text is wiped whatever the outcome, and
        // loadall reads the file again later.
        const bool opens = ReadDecrypted(groupFile, password, plain);
        notebook::Wipe(plain);
        if (!opens) {
            prompter.Warn(kUnreadableGroups);
            password.clear();
            return false;
        }
    }
    // Ties the module to this password from now on. If the write fails, password is emptied and
    // the module stays closed.
    try {
        notebook::WriteCheckFile(folder, password);
    } catch (const rtl::Exception& e) {
        prompter.Warn(QString::fromUtf8(e.what()));
        password.clear();
        return false;
    }
    return true;
}

// Sets up the built-in groups and reads no file; loadall does that. groups and groupicons run in
// parallel and must change together. The prompter is held by reference and has to outlive this
// object.
TPasswordManagerLogic::TPasswordManagerLogic(QString folder, QString password, notebook::IPrompter& prompter)
    : FFolder(std::move(folder)), FPassword(std::move(password)), FPrompter(prompter) {
    groups = {QStringLiteral("ALL"), QStringLiteral("TRASH"), QStringLiteral("UNDEFINED")};
    groupicons = {0, 1, 2};
}

// Plain concatenation, here and below: without the trailing "/" the file would be looked for
// beside the folder, under a joined name.
QString TPasswordManagerLogic::RecordsFileName() const { return FFolder + QLatin1String(kPasswordRecordsFileName); }
QString TPasswordManagerLogic::GroupListFileName() const { return FFolder + QLatin1String(kGroupListFileName); }

// Fills the caller's list and leaves Entries alone. A missing file succeeds with nothing added; a
// failed decryption and a parse error end in the same warning.
bool TPasswordManagerLogic::LoadRecords(std::vector<TVelKeep>& entries) {
    const QString file = RecordsFileName();
    if (!notebook::EntryExists(file)) return true;
    QByteArray plain;
    bool ok = ReadDecrypted(file, FPassword, plain);
    if (ok) {
        try {
            for (const TPasswordRecord& r : TPasswordRecordReader::Read(Bytes(plain))) entries.push_back(FromRecord(r));
        } catch (const EPasswordFileError&) {
            ok = false;
        }
    }
    // Runs on success and failure alike, once the records have been converted and the buffer is no
    // longer needed.
    notebook::Wipe(plain);
    if (!ok) FPrompter.Warn(kUnreadableRecords);
    return ok;
}

// Reads the group list, sorts it and moves the entries from file positions to sorted positions. If
// the file holds Work, then Bank, an entry with group 3 has k = 0 and belongs to Work; sorted,
// Work is at p = 1, so the entry gets group 4. The entries must therefore come straight from the
// records file, because renumbering them twice would misplace them.
bool TPasswordManagerLogic::LoadGroups(std::vector<TVelKeep>& entries, QStringList& names, std::vector<int>& icons) {
    names = {QStringLiteral("ALL"), QStringLiteral("TRASH"), QStringLiteral("UNDEFINED")};
    icons = {0, 1, 2};
    const QString file = GroupListFileName();
    if (!notebook::EntryExists(file)) {
        for (TVelKeep& e : entries)
            if (e.group >= kFirstUserGroup) e.group = kGroupUndefined;  // no list to belong to
        return true;
    }
    QByteArray plain;
    if (!ReadDecrypted(file, FPassword, plain)) {
        notebook::Wipe(plain);
        FPrompter.Warn(kUnreadableGroups);
        return false;
    }
    const std::vector<rtl::String> fileLines = ReadGroupListLines(Bytes(plain));
    notebook::Wipe(plain);
    // The list is kept sorted without regard to case, whole lines compared.
    std::vector<rtl::String> sorted = fileLines;
    // fileLines keeps the file's order for the lookup below, so a copy is sorted. Lines that
    // compare equal keep their order in the file.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const rtl::String& a, const rtl::String& b) { return rtl::CompareTextW(a, b, true) < 0; });
    std::vector<TGroupLine> parsed;
    for (const rtl::String& line : sorted) parsed.push_back(ParseGroupLine(line));
    // An entry's group is a position in the file's own order; it becomes the
    // position of the same name in the sorted list.
    for (TVelKeep& e : entries) {
        // The built-in groups are not in the file and their numbers do not move.
        if (e.group < kFirstUserGroup) continue;
        const std::size_t k = static_cast<std::size_t>(e.group - kFirstUserGroup);
        if (k >= fileLines.size()) {
            e.group = kGroupUndefined;  // points past the list: a damaged or replaced list
            continue;
        }
        const rtl::String name = ParseGroupLine(fileLines[k]).name;
        // Set before the search so that it stands if no name matches. If two groups share a name,
        // the first in sorted order takes the entries of both.
        e.group = kGroupUndefined;
        for (std::size_t p = 0; p < parsed.size(); ++p)
            if (parsed[p].name == name) {
                e.group = kFirstUserGroup + static_cast<int>(p);
                break;
            }
    }
    for (const TGroupLine& g : parsed) {
        names << Q(g.name);
        icons.push_back(g.icon);
    }
    return true;
}

// Loads into local variables and moves them over after both files have been read, so a refusal
// leaves the lists in memory as they were. The records come first because LoadGroups renumbers
// them. FRows is emptied since its positions refer to the old entries; the caller orders the list
// again.
bool TPasswordManagerLogic::loadall() {
    std::vector<TVelKeep> entries;
    QStringList names;
    std::vector<int> icons;
    if (!LoadRecords(entries) || !LoadGroups(entries, names, icons)) return false;
    Entries = std::move(entries);
    groups = std::move(names);
    groupicons = std::move(icons);
    FRows.clear();
    RecordsChanged = false;
    GroupsChanged = false;
    return true;
}

// Adds the master password and the start of the warning to the shared writer. The namespace is
// spelled out because inside the class the bare name finds this member.
bool TPasswordManagerLogic::WriteEncrypted(const QString& file, QByteArray& plain, const QString& what) {
    return organizer::WriteEncrypted(file, plain, FPassword, FPrompter,
                                     QStringLiteral("The Password Manager %1 could not be saved. ").arg(what));
}

// The flag is cleared at the start and set again if writing fails, so that a later Save tries once
// more.
bool TPasswordManagerLogic::savegroups() {
    GroupsChanged = false;
    const QString file = GroupListFileName();
    // With just the built-in groups there is nothing to store. Removing the file matches
    // LoadGroups, which takes a missing one as the three built-in groups.
    if (groups.size() <= kFirstUserGroup) {
        if (notebook::EntryExists(file)) notebook::ShredFile(file);
        return true;
    }
    std::vector<TGroupLine> lines;
    for (int i = kFirstUserGroup; i < groups.size(); ++i)
        lines.push_back({groups[i].toStdU16String(), groupicons[static_cast<std::size_t>(i)]});
    QByteArray plain = ToByteArray(WriteGroupList(lines));
    if (!WriteEncrypted(file, plain, QStringLiteral("groups"))) {
        GroupsChanged = true;
        return false;
    }
    return true;
}

// Handles its flag as savegroups does. The entries are written in their present order, each with
// its group as a number.
bool TPasswordManagerLogic::saverecords() {
    RecordsChanged = false;
    const QString file = RecordsFileName();
    // Without this the old file would stay and its entries would return at the next load; a
    // missing file reads as an empty list.
    if (Entries.empty()) {
        if (notebook::EntryExists(file)) notebook::ShredFile(file);
        return true;
    }
    std::vector<TPasswordRecord> records;
    records.reserve(Entries.size());
    for (const TVelKeep& e : Entries) records.push_back(ToRecord(e));
    std::vector<std::uint8_t> bytes = WritePasswordRecords(records);
    QByteArray plain = ToByteArray(bytes);
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!WriteEncrypted(file, plain, QStringLiteral("records"))) {
        RecordsChanged = true;
        return false;
    }
    return true;
}

// One flag is enough to write both files. Loading may have renumbered the entries to the sorted
// group list, so a group file written alone in that order would make the old numbers in the
// records file point at other groups. Both results are taken before they are combined, so a
// failure with the groups does not keep the records from being tried.
bool TPasswordManagerLogic::Save() {
    if (!RecordsChanged && !GroupsChanged) return true;
    const bool groupsSaved = savegroups();
    const bool recordsSaved = saverecords();
    return groupsSaved && recordsSaved;
}

QString TPasswordManagerLogic::GroupNameOf(const TVelKeep& entry) const {
    return entry.group >= 0 && entry.group < groups.size() ? groups[entry.group] : QString();
}

// Trashed entries appear in the TRASH view and nowhere else. The group alone decides; the deleted
// field plays no part.
bool TPasswordManagerLogic::Shown(const TVelKeep& entry, int view) {
    if (view == kGroupAll) return entry.group != kGroupTrash;
    return entry.group == view;
}

// Builds one sort key per entry, stored by position in Entries and not by row, so the comparison
// can look keys up while rows is rearranged. Entries outside the view keep an index of -1 and an
// empty key that is not used.
std::vector<int> TPasswordManagerLogic::orderrecords(int view, int column, bool descending) {
    std::vector<int> rows;
    std::vector<QString> keys(Entries.size());
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        TVelKeep& e = Entries[i];
        e.index = -1;
        if (!Shown(e, view)) continue;
        rows.push_back(static_cast<int>(i));
        switch (column) {
        case kColUserName: keys[i] = e.username; break;
        case kColEmail: keys[i] = e.email; break;
        case kColUrl: keys[i] = e.url; break;
        case kColGroup: keys[i] = GroupNameOf(e); break;
        default: keys[i] = e.title; break;
        }
    }
    std::sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c = rtl::CompareTextW(keys[static_cast<std::size_t>(a)].toStdU16String(),
                                        keys[static_cast<std::size_t>(b)].toStdU16String(), true);
        if (c != 0) return c < 0;
        // std::sort does not keep equal elements in order, so the tie needs a fixed rule. As text
        // "10" comes before "2": of two equal titles at positions 2 and 10, the one at 10 is
        // listed first.
        return QString::number(a) < QString::number(b);  // ties: the position as text
    });
    // Reversing the finished list turns the ties round as well.
    if (descending) std::reverse(rows.begin(), rows.end());
    // The rows have changed, so the next search must look at the current row again and not step
    // past it.
    LastSearchDirection = -1;
    // index counts rows from 0, whereas EntryAtRow and the view count data rows from 1.
    for (std::size_t r = 0; r < rows.size(); ++r) Entries[static_cast<std::size_t>(rows[r])].index = static_cast<int>(r);
    FRows = rows;
    return rows;
}

// Row r of the grid is FRows[r - 1]. The second check catches rows from an ordering made before
// entries were removed, whose position may now lie past the end.
int TPasswordManagerLogic::EntryAtRow(int row) const {
    if (row < 1 || row > static_cast<int>(FRows.size())) return -1;
    const int position = FRows[static_cast<std::size_t>(row - 1)];
    return position < static_cast<int>(Entries.size()) ? position : -1;
}

QString TPasswordManagerLogic::MaskedUserName(const TVelKeep& entry, bool showUserNames) {
    return showUserNames ? entry.username : QString(entry.username.size(), QLatin1Char('*'));
}

// The cells must stay in the order of TPasswordColumn, because that is how a column number picks
// the sort key in orderrecords.
QStringList TPasswordManagerLogic::GridRow(const TVelKeep& entry, bool showUserNames) const {
    return {entry.title, MaskedUserName(entry, showUserNames), entry.email, entry.url, GroupNameOf(entry)};
}

QString TPasswordManagerLogic::DetailsHtml(const TVelKeep& entry, bool showUserNames) {
    QStringList lines;
    lines << QStringLiteral("<table width=100%>");
    lines << QStringLiteral("<tr><td colspan=2 bgcolor=Gray><b><font size=3>") + EscapeHtml(entry.title) +
                 QStringLiteral("</font></b></td></tr>");
    lines << QStringLiteral("<tr><td><i>U.Name:</i> ") + EscapeHtml(MaskedUserName(entry, showUserNames)) +
                 QStringLiteral("</td><td><i>Password:</i> ") + QString(entry.password.size(), QLatin1Char('*')) +
                 QStringLiteral("</td></tr>");
    lines << QStringLiteral("<tr><td colspan=2><i>URL:</i> ") + EscapeHtml(entry.url) + QStringLiteral("</td></tr>");
    // Escaped before the conversion to HTML lines; the other way round, markup added by the
    // conversion would be escaped too and show as text.
    lines << QStringLiteral("<tr><td colspan=2>") + notebook::TextToHtmlLines(EscapeHtml(entry.info)) +
                 QStringLiteral("</td></tr>");
    lines << QStringLiteral("</table>");
    return lines.join(kCrLf);
}

QString TPasswordManagerLogic::Caption() const {
    return QStringLiteral("Password Manager (%1)").arg(Entries.size());
}

QString TPasswordManagerLogic::EntryCountText(int shown) {
    return shown == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(shown);
}

// The new entry has no grid row until the next orderrecords, as FRows is not touched here.
void TPasswordManagerLogic::Append(const TVelKeep& entry) {
    Entries.push_back(entry);
    RecordsChanged = true;
}

void TPasswordManagerLogic::Replace(int position, const TVelKeep& entry) {
    if (position < 0 || position >= static_cast<int>(Entries.size())) return;
    // The row belongs to the list on screen and not to the edited data, so it is carried over. A
    // changed title moves the entry at the next ordering.
    const int index = Entries[static_cast<std::size_t>(position)].index;
    Entries[static_cast<std::size_t>(position)] = entry;
    Entries[static_cast<std::size_t>(position)].index = index;
    RecordsChanged = true;
}

// Appended at the end of Entries, wherever the original stands; a position outside the list does
// nothing.
void TPasswordManagerLogic::Clone(int position) {
    if (position < 0 || position >= static_cast<int>(Entries.size())) return;
    TVelKeep copy;
    notebook::CopyEntry(Entries[static_cast<std::size_t>(position)], copy);
    copy.title += QStringLiteral(" Clone");
    Append(copy);
}

// Moving to the trash overwrites the entry's group, so its former group is not known on the way
// back and UNDEFINED takes its place.
void TPasswordManagerLogic::DeleteOrUndelete(const std::vector<int>& positions, bool fromTrash) {
    ChangeGroup(positions, fromTrash ? kGroupUndefined : kGroupTrash);
}

// Positions outside the list are skipped. The target group is stored as given, so the caller must
// pass one that exists.
void TPasswordManagerLogic::ChangeGroup(const std::vector<int>& positions, int group) {
    for (int p : positions)
        if (p >= 0 && p < static_cast<int>(Entries.size())) Entries[static_cast<std::size_t>(p)].group = group;
    RecordsChanged = true;
}

bool TPasswordManagerLogic::TrashHasEntries() const {
    return std::any_of(Entries.begin(), Entries.end(), [](const TVelKeep& e) { return e.group == kGroupTrash; });
}

// Removes trash in place. If the last entry is to be kept, it is copied over the trashed one,
// which can change the order: trash, A, B becomes B, A. The slot at i then holds another entry, so
// i does not advance after a removal.
void TPasswordManagerLogic::EmptyTrash() {
    std::size_t i = 0;
    while (i < Entries.size()) {
        if (Entries[i].group != kGroupTrash) {
            ++i;
            continue;
        }
        if (Entries.back().group != kGroupTrash) {
            notebook::CopyEntry(Entries.back(), Entries[i]);
        } else {
            // The last entry is trash as well and cannot fill the gap, so the one at i is swapped
            // step by step to the end and dropped. With A, trash 1, B, trash 2 this leaves A, B,
            // trash 2, and the next rounds drop trash 2.
            for (std::size_t j = i; j + 1 < Entries.size(); ++j) notebook::SwapEntries(Entries[j], Entries[j + 1]);
        }
        Entries.pop_back();
    }
    // Entries have moved, so the old rows would name the wrong ones. EntryAtRow answers -1 until
    // the list is ordered again.
    FRows.clear();
    RecordsChanged = true;
}

// Added at the end so that existing positions hold; the sorted place comes with the next loadall.
void TPasswordManagerLogic::AddGroup(const QString& name, int icon) {
    groups << name;
    groupicons.push_back(icon);
    GroupsChanged = true;
}

// The group keeps its position even if the new name sorts elsewhere, so no entry needs
// renumbering. The built-in groups are refused.
void TPasswordManagerLogic::EditGroup(int position, const QString& name, int icon) {
    if (position < kFirstUserGroup || position >= groups.size()) return;
    groups[position] = name;
    groupicons[static_cast<std::size_t>(position)] = icon;
    GroupsChanged = true;
}

// Closes the gap in the numbering. Deleting group 4 of groups 3 to 5 sends its entries to group 2
// and lowers those of group 5 to 4, while group 3 stays.
void TPasswordManagerLogic::DeleteGroup(int position) {
    if (position < kFirstUserGroup || position >= groups.size()) return;
    groups.removeAt(position);
    groupicons.erase(groupicons.begin() + position);
    for (TVelKeep& e : Entries) {
        if (e.group == position)
            e.group = kGroupUndefined;
        else if (e.group > position)
            --e.group;
    }
    RecordsChanged = true;
    GroupsChanged = true;
}

QString TPasswordManagerLogic::CopyEntryText(const TVelKeep& entry) {
    QStringList lines;
    notebook::AppendEntryText(lines, entry);
    return lines.join(kCrLf) + kCrLf;
}

// The empty string after the six lines of an entry makes the blank seventh. CR LF is added to each
// line and not just between them, so the last line is ended too.
QByteArray TPasswordManagerLogic::ExportText() const {
    QStringList lines;
    for (const TVelKeep& e : Entries) {
        notebook::AppendEntryText(lines, e);
        lines << QString();
    }
    QString text;
    for (const QString& line : lines) text += line + kCrLf;
    const rtl::AnsiString ansi = rtl::UnicodeToAnsi(text.toStdU16String());
    return QByteArray(ansi.data(), static_cast<qsizetype>(ansi.size()));
}

// Appends behind the present entries without comparing them, so importing the same file twice adds
// its entries twice. They appear in the grid after the next orderrecords.
int TPasswordManagerLogic::Import(TImportFormat format, const QByteArray& fileBytes, bool* cutShort) {
    const std::vector<rtl::String> lines = SplitTextLines(DecodeTextFile(Bytes(fileBytes)));
    TPasswordImport found;
    switch (format) {
    case KeePass: found = ImportKeePassText(lines); break;
    case KeePassX: found = ImportKeePassXText(lines); break;
    case Oubliette: found = ImportOublietteText(lines); break;
    }
    for (TPasswordRecord& r : found.Entries) {
        r.group = kGroupUndefined;
        r.deleted = false;
        Entries.push_back(FromRecord(r));
    }
    // Also after a file cut short: what was imported is kept and saved.
    RecordsChanged = true;
    if (cutShort) *cutShort = found.CutShort;
    return static_cast<int>(found.Entries.size());
}

// A blank text or a current row without an entry gives the default result: row 0, no status, no
// beep. Both sides are lower-cased before comparing, and the password and group are not searched.
// Rows must come from an ordering made since entries were last removed.
TSearchResult TPasswordManagerLogic::Search(const QString& text, int currentRow, bool forward, int lastDirection) const {
    TSearchResult result;
    const QString needle = TrimBlanks(text.toLower());
    const int rows = static_cast<int>(FRows.size());
    if (needle.isEmpty() || EntryAtRow(currentRow) < 0) return result;
    auto matches = [&](int row) {
        const TVelKeep& e = Entries[static_cast<std::size_t>(EntryAtRow(row))];
        for (const QString* field : {&e.title, &e.username, &e.url, &e.email, &e.info})
            if (field->toLower().contains(needle)) return true;
        return false;
    };
    if (forward) {
        // Being on the last row ends a forward search at once, without testing that row.
        if (currentRow == rows) return {0, QStringLiteral("The Search reached the last Entry"), true};
        // After a forward hit the current row is that hit, so the search starts one further;
        // otherwise the current row is tested as well. With 5 rows and the current row 2,
        // direction 1 tests 3 to 5, while 0 or -1 tests 2 to 5. The backward branch mirrors this
        // with direction 0.
        for (int r = lastDirection == 1 ? currentRow + 1 : currentRow; r <= rows; ++r)
            if (matches(r)) return {r, QStringLiteral("The search text was found"), false};
    } else {
        if (currentRow == 1) return {0, QStringLiteral("The Search reached the first Entry"), true};
        for (int r = lastDirection == 0 ? currentRow - 1 : currentRow; r >= 1; --r)
            if (matches(r)) return {r, QStringLiteral("The search text was found"), false};
    }
    return {0, QStringLiteral("The search text was not found"), true};
}

bool TPasswordManagerLogic::DeleteEntriesCommand(const std::vector<int>& positions, int view) {
    if (positions.empty()) return false;
    const bool fromTrash = view == kGroupTrash;
    if (!fromTrash && !FPrompter.Confirm(QString::fromLatin1(kAskDeleteEntries))) return false;
    DeleteOrUndelete(positions, fromTrash);
    return true;
}

bool TPasswordManagerLogic::DeleteGroupCommand(int position) {
    // Checked before the question, so the user is not asked about a built-in group that
    // DeleteGroup would refuse.
    if (position < kFirstUserGroup || position >= groups.size()) return false;
    if (!FPrompter.Confirm(QString::fromLatin1(kAskDeleteGroup))) return false;
    DeleteGroup(position);
    return true;
}

bool TPasswordManagerLogic::EmptyTrashCommand() {
    if (!FPrompter.Confirm(QString::fromLatin1(kAskEmptyTrash))) return false;
    EmptyTrash();
    return true;
}

bool TPasswordManagerLogic::ReloadCommand() {
    return FPrompter.Confirm(QString::fromLatin1(kAskReload)) && loadall();
}

void TPasswordManagerLogic::SearchCommand(IPasswordManagerView& view, const QString& text, bool forward) {
    if (TrimBlanks(text.toLower()).isEmpty()) return;
    // Must precede the search: showing ALL lists the rows again, and CurrentRow and
    // LastSearchDirection are read after that.
    if (view.SelectedGroup() != kGroupAll) view.ShowGroup(kGroupAll);
    const TSearchResult r = Search(text, view.CurrentRow(), forward, LastSearchDirection);
    if (r.Row > 0) {
        // Remembered just for a hit. After a miss the selection and the direction stay, so
        // repeating the search starts from the same place.
        LastSearchDirection = forward ? 1 : 0;
        view.SelectRow(r.Row);
    }
    if (!r.Status.isEmpty()) view.ShowStatus(r.Status);
    if (r.Beep) view.Beep();
}

// The checks run before anything is changed, and the first that fails gives the warning.
bool TPasswordManagerLogic::ChangeMasterPassword(const QString& actual, const QString& fresh, const QString& repeated,
                                                 IOrganizerHost& host) {
    const QString current = TrimBlanks(actual);
    const QString next = TrimBlanks(fresh);
    if (current != FPassword) {
        FPrompter.Warn(QStringLiteral("The Actual Password is wrong!"));
        return false;
    }
    if (next.isEmpty()) {
        FPrompter.Warn(QStringLiteral("The New Password was not entered!"));
        return false;
    }
    // A character outside the code page would key the files under "?" and the
    // same password typed at the next start would not open them.
    if (const QString refusal = notebook::PasswordRefusal(next); !refusal.isEmpty()) {
        FPrompter.Warn(refusal);
        return false;
    }
    if (TrimBlanks(repeated) != next) {
        FPrompter.Warn(QString::fromLatin1(notebook::kNewPasswordMismatch));
        return false;
    }
    // Both files are written under the new password before the check file names
    // it, so a failure leaves the module openable with the old one.
    const QString old = FPassword;
    FPassword = next;
    // Forces both files to be written: Save does nothing without a flag, and even unchanged lists
    // have to be encrypted again under the new password.
    RecordsChanged = GroupsChanged = true;
    bool ok = Save();
    if (ok) {
        try {
            notebook::WriteCheckFile(FFolder, next);
        } catch (const rtl::Exception& e) {
            FPrompter.Warn(QString::fromUtf8(e.what()));
            ok = false;
        }
    }
    if (!ok) {
        FPassword = old;
        // The first Save may have cleared the flags, so they are set again. This second Save puts
        // a file already written under the new password back under the old one.
        RecordsChanged = GroupsChanged = true;
        Save();
        return false;
    }
    // The new password joins the session after the change has succeeded, so a failed attempt
    // leaves the entered passwords as they were.
    if (notebook::AddSessionPassword(next)) host.PopulateTreeView();
    return true;
}

}  // namespace organizer
