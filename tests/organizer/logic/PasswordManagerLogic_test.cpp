// The password manager without its window: both files on disk (checked by an
// independent reader), group renumbering, the mended failure paths, views,
// ordering, trash and groups, search, the texts it copies and exports, the
// imports, the quality score and the URL rule.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/PasswordManagerLogic.h"
#include "tests/common/Command.h"
#include "organizer/logic/ModuleUnlock.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"
#include "notebook/logic/NameChecks.h"

using notebook::TVelKeep;
using organizer::TPasswordManagerLogic;

namespace {

// Python run after the shared decryption script. It walks the layout itself: a count, then for
// each record a group number, one byte for deleted and six texts. The last line prints how many
// bytes are left over, so surplus data shows up even when the texts look right.
const std::string kRecordsOracle = orgtest::kNoteFileDecryptPy + R"PY(
count = take('i')
print('N', count)
for _ in range(count):
    print('group', take('i'), 'deleted', take('B'))
    for f in ('title', 'username', 'password', 'url', 'email', 'info'): print(f, repr(text()))
print('rest', len(p) - pos)
)PY";

const std::string kPasswordRawOracle = orgtest::kNoteFileDecryptPy + "print(p.hex())\n";

// Group 2 is UNDEFINED, the place of entries without a group of their own; 1 is the trash, and
// positions from 3 on are added groups.
TVelKeep Entry(const QString& title, int group = 2) {
    TVelKeep e;
    e.group = group;
    e.title = title;
    return e;
}

// GoogleTest builds a new fixture for each test. Managers from Make share its directory, password
// and prompter: a second one reads what the first saved, and the warnings of all of them gather in
// one list.
class PasswordManagerTest : public ::testing::Test {
protected:
    void SetUp() override { orgtest::StartProgram(); }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    QString Password = QStringLiteral("master pw");
    TPasswordManagerLogic Make() { return TPasswordManagerLogic(Dir.path, Password, Prompter); }
    static std::vector<QString> Titles(const TPasswordManagerLogic& pm, const std::vector<int>& rows) {
        std::vector<QString> t;
        for (int r : rows) t.push_back(pm.Entries[static_cast<std::size_t>(r)].title);
        return t;
    }
};

}  // namespace

TEST_F(PasswordManagerTest, RecordsFileDecryptsToTheEntryLayout) {
    if (!vktest::HaveTool("openssl")) GTEST_SKIP() << "openssl missing";
    TPasswordManagerLogic pm = Make();
    TVelKeep e;
    e.group = 1;
    e.deleted = true;
    // A null title must be written as an empty text, not left out, or the five texts after it
    // would shift; the reader prints title ''.
    e.title = QString();
    e.username = QStringLiteral(u"j\u00f6e");
    e.password = QStringLiteral("p@ss \u20ac");
    e.url = QStringLiteral("https://x.example");
    e.email = QStringLiteral("j@x.example");
    e.info = QStringLiteral("line 1\r\nline 2");
    pm.Append(e);
    ASSERT_TRUE(pm.Save());
    const auto r = vktest::RunCommand({"python3", "-c", kRecordsOracle, pm.RecordsFileName().toStdString(), "master pw"});
    ASSERT_TRUE(r.Ok()) << r.Err;
    EXPECT_EQ(r.Out,
              "N 1\n"
              "group 1 deleted 1\n"
              "title ''\n"
              "username 'jöe'\n"
              "password 'p@ss €'\n"
              "url 'https://x.example'\n"
              "email 'j@x.example'\n"
              "info 'line 1\\r\\nline 2'\n"
              "rest 0\n");
    EXPECT_FALSE(QFileInfo::exists(pm.GroupListFileName()));  // only built-in groups: no file
}

// Groups are stored in the order they were added but sorted by name on loading, so b at 3 and a at
// 4 change places. The records hold positions, not names, and must be renumbered with them: "in b"
// goes from 3 to 4, "in a" from 4 to 3.
TEST_F(PasswordManagerTest, GroupsComeBackSortedWithTheirEntriesRenumbered) {
    TPasswordManagerLogic pm = Make();
    pm.AddGroup(QStringLiteral("b"), 3);
    pm.AddGroup(QStringLiteral("a"), 5);
    pm.Append(Entry(QStringLiteral("in b"), 3));
    pm.Append(Entry(QStringLiteral("in a"), 4));
    pm.Append(Entry(QStringLiteral("trash"), 1));
    ASSERT_TRUE(pm.Save());
    if (vktest::HaveTool("openssl")) {
        const auto r = vktest::RunCommand({"python3", "-c", kPasswordRawOracle, pm.GroupListFileName().toStdString(), "master pw"});
        ASSERT_TRUE(r.Ok()) << r.Err;
        EXPECT_EQ(r.Out, "62ac330d0a61ac350d0a\n");  // "b¬3\r\na¬5\r\n" in Windows-1252
    }
    TPasswordManagerLogic again = Make();
    ASSERT_TRUE(again.loadall());
    EXPECT_EQ(again.groups, (QStringList{"ALL", "TRASH", "UNDEFINED", "a", "b"}));
    EXPECT_EQ(again.groupicons, (std::vector<int>{0, 1, 2, 5, 3}));
    EXPECT_EQ(again.Entries[0].group, 4);
    EXPECT_EQ(again.Entries[1].group, 3);
    EXPECT_EQ(again.Entries[2].group, 1);
    // The new numbers do not count as a change: the old group order and the old numbers on disk
    // still agree with each other.
    EXPECT_FALSE(again.RecordsChanged || again.GroupsChanged);
    // Saving and loading again changes nothing more.
    again.GroupsChanged = true;
    // Only the group flag is set, yet the stored records must end up matching too. The list now
    // goes out as a, b; a records file still holding 3 for "in b" would open it in group a, and
    // the check on third would see 3 instead of 4.
    ASSERT_TRUE(again.Save());
    TPasswordManagerLogic third = Make();
    ASSERT_TRUE(third.loadall());
    EXPECT_EQ(third.groups, again.groups);
    EXPECT_EQ(third.Entries[0].group, 4);
}

TEST_F(PasswordManagerTest, EmptyListsShredTheirFilesAndMissingFilesLoadAsBuiltInsOnly) {
    TPasswordManagerLogic pm = Make();
    pm.AddGroup(QStringLiteral("g"), 3);
    pm.Append(Entry(QStringLiteral("x"), 3));
    ASSERT_TRUE(pm.Save());
    ASSERT_TRUE(QFileInfo::exists(pm.RecordsFileName()) && QFileInfo::exists(pm.GroupListFileName()));
    // The entry x sits in group 3, so this moves it to UNDEFINED and marks both lists as changed.
    // Clearing Entries directly on the next line sets no flag of its own.
    pm.DeleteGroup(3);
    pm.Entries.clear();
    ASSERT_TRUE(pm.Save());
    EXPECT_FALSE(QFileInfo::exists(pm.RecordsFileName()));
    EXPECT_FALSE(QFileInfo::exists(pm.GroupListFileName()));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pm.loadall());
        EXPECT_EQ(pm.groups, (QStringList{"ALL", "TRASH", "UNDEFINED"}));
        EXPECT_TRUE(pm.Entries.empty());
    }
}

TEST_F(PasswordManagerTest, FilesThatDoNotDecryptOrParseAreRefusedAndLeftAlone) {
    TPasswordManagerLogic pm = Make();
    pm.AddGroup(QStringLiteral("g"), 3);
    pm.Append(Entry(QStringLiteral("keep me"), 3));
    ASSERT_TRUE(pm.Save());
    const auto records = orgtest::ReadBytes(pm.RecordsFileName());
    const auto groups = orgtest::ReadBytes(pm.GroupListFileName());

    TPasswordManagerLogic wrong(Dir.path, QStringLiteral("other"), Prompter);
    // An unsaved entry serves as the marker: if a failed load emptied the list before decrypting,
    // the size check below would find 0.
    wrong.Append(Entry(QStringLiteral("in memory")));
    EXPECT_FALSE(wrong.loadall());
    ASSERT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_EQ(wrong.Entries.size(), 1u);  // nothing replaced by an empty list
    EXPECT_EQ(orgtest::ReadBytes(pm.RecordsFileName()), records);

    // A records file that decrypts but whose stream is damaged.
    QByteArray plain("\x05\0\0\0", 4), cipher;
    // The plain text is only a little-endian count of 5 with no records behind it. Encrypted under
    // the right password it passes decryption, so the refusal has to come from parsing, where the
    // stream ends too early.
    ASSERT_TRUE(notebook::EncryptToBytes(plain, Password, cipher));
    orgtest::WriteBytes(pm.RecordsFileName(), cipher);
    TPasswordManagerLogic damaged = Make();
    EXPECT_FALSE(damaged.loadall());
    EXPECT_EQ(Prompter.Warnings.size(), 2u);
    EXPECT_EQ(orgtest::ReadBytes(pm.GroupListFileName()), groups);
}

// With no records file to try the password on, the group list has to serve as the proof. Otherwise
// any text would pass like a first-use password, and the groups would stay behind under the old
// one.
TEST_F(PasswordManagerTest, UnlockWithoutRecordsRefusesAPasswordThatLosesTheGroupList) {
    {
        TPasswordManagerLogic pm = Make();
        pm.AddGroup(QStringLiteral("g"), 3);
        ASSERT_TRUE(pm.Save());  // groups only, no records file
        notebook::WriteCheckFile(Dir.path, Password);
    }
    orgtest::TScriptedHost host;
    // Scripted answers are used up one per prompt; once the list is empty, a prompt counts as
    // cancelled.
    host.Passwords = {QStringLiteral("someone else")};
    QString password;
    EXPECT_FALSE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, password));
    EXPECT_EQ(host.AskedKinds, std::vector<int>{3});
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_TRUE(notebook::CheckFilePasswordOK(Password, notebook::CheckFileOf(Dir.path)));  // check file kept

    host.Passwords = {Password};
    // Forgets the passwords entered so far, so that the answer must come from the prompt again.
    notebook::SessionPasswords.reset();
    EXPECT_TRUE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, password));
    EXPECT_EQ(password, Password);
}

TEST_F(PasswordManagerTest, UnlockFirstUseAndWithRecords) {
    orgtest::TScriptedHost host;
    QString password;
    EXPECT_FALSE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, password));  // prompt cancelled
    host.Passwords = {QStringLiteral("first")};
    ASSERT_TRUE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, password));
    EXPECT_EQ(password, QStringLiteral("first"));
    EXPECT_EQ(host.TreeRebuilds, 1);
    EXPECT_TRUE(notebook::CheckFilePasswordOK(QStringLiteral("first"), notebook::CheckFileOf(Dir.path)));
    TPasswordManagerLogic pm(Dir.path, password, Prompter);
    pm.Append(Entry(QStringLiteral("x")));
    ASSERT_TRUE(pm.Save());
    // The entered password opens it again without a prompt; a wrong one stops it
    // with a word (a cancelled prompt needs none).
    QString again;
    EXPECT_TRUE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, again));
    EXPECT_EQ(again, QStringLiteral("first"));
    notebook::SessionPasswords.reset();
    EXPECT_FALSE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, again));
    EXPECT_TRUE(Prompter.Warnings.empty());
    host.Passwords = {QStringLiteral("wrong")};
    EXPECT_FALSE(organizer::UnlockPasswordManager(Dir.path, host, Prompter, again));
    EXPECT_EQ(Prompter.Warnings, std::vector<QString>{QString::fromLatin1(organizer::kWrongPassword)});
}

// Titles are compared without regard to case, so b at 2 and B at 10 tie; the tie goes by position
// as text, where "10" comes before "2". With the title at 5 in front, the order starts 5, 10, 2.
// Entry 7 is in the trash, so ALL shows ten of the eleven.
TEST_F(PasswordManagerTest, OrderingBreaksTiesOnThePositionAsTextAndDescendingReversesAll) {
    TPasswordManagerLogic pm = Make();
    for (int i = 0; i < 11; ++i) pm.Append(Entry(QStringLiteral("z%1").arg(i)));
    pm.Entries[2].title = QStringLiteral("b");
    pm.Entries[10].title = QStringLiteral("B");
    // The character that parts name and icon in the group file may occur in a title; it must
    // neither move the entry nor garble the position that comes back.
    pm.Entries[5].title = QStringLiteral(u"a\u00ACb");
    pm.Entries[7].group = 1;
    auto rows = pm.orderrecords(organizer::kGroupAll, organizer::kColTitle, false);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ((std::vector<int>(rows.begin(), rows.begin() + 3)), (std::vector<int>{5, 10, 2}));
    // index counts from 0 and is -1 for an entry not shown, while EntryAtRow takes grid rows from
    // 1: entry 10 has index 1 and stands in row 2.
    EXPECT_EQ(pm.Entries[7].index, -1);
    EXPECT_EQ(pm.Entries[10].index, 1);
    EXPECT_EQ(pm.EntryAtRow(2), 10);
    rows = pm.orderrecords(organizer::kGroupAll, organizer::kColTitle, true);
    EXPECT_EQ((std::vector<int>(rows.end() - 3, rows.end())), (std::vector<int>{2, 10, 5}));
    EXPECT_EQ(pm.orderrecords(organizer::kGroupTrash, organizer::kColTitle, false), std::vector<int>{7});
    EXPECT_TRUE(pm.orderrecords(4, organizer::kColTitle, false).empty());
}

TEST_F(PasswordManagerTest, EmptyTrashDeleteAndGroupDeletion) {
    TPasswordManagerLogic pm = Make();
    // Two trash entries stand side by side at the front, so a loop that erases while moving
    // forward and skips one entry after each hit would leave e1 behind.
    const int groups[] = {1, 1, 2, 3, 1};
    for (int i = 0; i < 5; ++i) pm.Append(Entry(QStringLiteral("e%1").arg(i), groups[i]));
    pm.RecordsChanged = false;
    pm.EmptyTrash();
    ASSERT_EQ(pm.Entries.size(), 2u);
    EXPECT_EQ(pm.Entries[0].title, QStringLiteral("e2"));
    EXPECT_EQ(pm.Entries[1].title, QStringLiteral("e3"));
    EXPECT_TRUE(pm.RecordsChanged);

    // Deleting in the trash view restores to UNDEFINED, not the former group.
    pm.DeleteOrUndelete({1}, false);
    EXPECT_EQ(pm.Entries[1].group, 1);
    pm.DeleteOrUndelete({1}, true);
    EXPECT_EQ(pm.Entries[1].group, 2);

    pm.AddGroup(QStringLiteral("g3"), 3);
    pm.AddGroup(QStringLiteral("g4"), 4);
    pm.AddGroup(QStringLiteral("g5"), 5);
    pm.Entries[0].group = 4;
    pm.Entries[1].group = 5;
    pm.GroupsChanged = pm.RecordsChanged = false;
    // Deleting position 4 closes the gap in names and icons, so higher group numbers have to drop
    // by one: the entry in 4 falls back to 2, and the one in 5 now reads 4 and still means g5.
    pm.DeleteGroup(4);
    EXPECT_EQ(pm.groups, (QStringList{"ALL", "TRASH", "UNDEFINED", "g3", "g5"}));
    EXPECT_EQ(pm.groupicons, (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(pm.Entries[0].group, 2);
    EXPECT_EQ(pm.Entries[1].group, 4);
    EXPECT_TRUE(pm.GroupsChanged && pm.RecordsChanged);
    pm.Clone(1);
    EXPECT_EQ(pm.Entries.back().title, QStringLiteral("e3 Clone"));
    EXPECT_EQ(pm.Entries.back().group, 4);
}

TEST_F(PasswordManagerTest, SearchContinuesAfterAForwardHitAndReportsTheEnds) {
    TPasswordManagerLogic pm = Make();
    const char* titles[] = {"a key", "b", "c KEY", "d", "e"};
    for (const char* t : titles) pm.Append(Entry(QString::fromLatin1(t)));
    pm.Entries[3].info = QStringLiteral("the key is here");
    pm.Entries[4].password = QStringLiteral("key");  // passwords are not searched
    // Search works on grid rows, so the entries need an ordering first. By title, rows 1 to 5 are
    // entries 0 to 4 here.
    pm.orderrecords(organizer::kGroupAll, organizer::kColTitle, false);
    // The last argument is the direction of the previous search: -1 for none, 1 for forward, 0 for
    // backward. With none, the current row itself is tried, so row 1 is found; the text is trimmed
    // and matched without regard to case.
    auto r = pm.Search(QStringLiteral("  Key "), 1, true, -1);
    EXPECT_EQ(r.Row, 1);
    // After a forward search the current row is skipped and the search goes on from row 2, else it
    // would stay on row 1 for ever.
    r = pm.Search(QStringLiteral("key"), 1, true, 1);
    EXPECT_EQ(r.Row, 3);
    EXPECT_EQ(r.Status, QStringLiteral("The search text was found"));
    r = pm.Search(QStringLiteral("key"), 3, true, 1);
    EXPECT_EQ(r.Row, 4);
    r = pm.Search(QStringLiteral("key"), 4, true, 1);
    EXPECT_EQ(r.Row, 0);
    EXPECT_TRUE(r.Beep);
    EXPECT_EQ(r.Status, QStringLiteral("The search text was not found"));
    EXPECT_EQ(pm.Search(QStringLiteral("key"), 4, false, 1).Row, 4);  // backward after forward starts at the row
    EXPECT_EQ(pm.Search(QStringLiteral("key"), 4, false, 0).Row, 3);
    EXPECT_EQ(pm.Search(QStringLiteral("key"), 5, true, -1).Status, QStringLiteral("The Search reached the last Entry"));
    // Row 1 holds the text itself, yet for a backward search the first row counts as the end, and
    // that is reported instead of a hit.
    EXPECT_EQ(pm.Search(QStringLiteral("key"), 1, false, -1).Status, QStringLiteral("The Search reached the first Entry"));
    EXPECT_EQ(pm.Search(QStringLiteral("   "), 1, true, -1).Status, QString());
}

namespace {

// The window as the commands see it: a selected group, a current row, the status bar.
class TFakePmView : public organizer::IPasswordManagerView {
public:
    explicit TFakePmView(TPasswordManagerLogic& pm) : Pm(pm) {}
    TPasswordManagerLogic& Pm;
    int Group = organizer::kGroupAll;
    int Row = 1;
    std::vector<std::string> Log;
    int SelectedGroup() const override { return Group; }
    // Orders the manager's list anew, which also sets LastSearchDirection back to -1. A command
    // that showed the group again on each search would therefore never get past its first hit.
    void ShowGroup(int position) override {
        Group = position;
        Pm.orderrecords(position, organizer::kColTitle, false);
        Log.push_back("show " + std::to_string(position));
    }
    int CurrentRow() const override { return Row; }
    void SelectRow(int row) override {
        Row = row;
        Log.push_back("row " + std::to_string(row));
    }
    void ShowStatus(const QString& text) override { Log.push_back(text.toStdString()); }
    void Beep() override { Log.push_back("beep"); }
};

using TLines = std::vector<std::string>;

}  // namespace

TEST_F(PasswordManagerTest, DeletingAndEmptyingAskFirstAndChangeNothingOnNo) {
    TPasswordManagerLogic pm = Make();
    for (const char* t : {"a", "b", "c"}) pm.Append(Entry(QString::fromLatin1(t)));
    pm.AddGroup(QStringLiteral("work"), 3);
    pm.Entries[2].group = 3;
    pm.RecordsChanged = pm.GroupsChanged = false;

    // No: nothing moves and nothing is marked.
    EXPECT_FALSE(pm.DeleteEntriesCommand({0, 1}, organizer::kGroupAll));
    EXPECT_FALSE(pm.DeleteGroupCommand(3));
    EXPECT_EQ(Prompter.Questions, (std::vector<QString>{"Do you want to delete the selected entries?",
                                                        "Do you want to delete the selected group?"}));
    EXPECT_EQ(pm.Entries[0].group, 2);
    EXPECT_EQ(pm.groups.size(), 4);
    EXPECT_FALSE(pm.RecordsChanged || pm.GroupsChanged);

    // Yes: to the trash; in the trash view back to UNDEFINED without a question.
    Prompter.Questions.clear();
    // One answer serves one question; the questions after it get No again until another answer is
    // scripted.
    Prompter.Answers = {true};
    EXPECT_TRUE(pm.DeleteEntriesCommand({0, 2}, 3));
    EXPECT_EQ(pm.Entries[0].group, 1);
    EXPECT_EQ(pm.Entries[2].group, 1);
    EXPECT_TRUE(pm.RecordsChanged);
    EXPECT_TRUE(pm.DeleteEntriesCommand({2}, organizer::kGroupTrash));
    EXPECT_EQ(pm.Entries[2].group, 2);
    EXPECT_EQ(Prompter.Questions.size(), 1u);
    EXPECT_FALSE(pm.DeleteEntriesCommand({}, organizer::kGroupAll));  // no entry selected: no question
    EXPECT_EQ(Prompter.Questions.size(), 1u);

    // Built-in groups are never offered for deletion.
    EXPECT_FALSE(pm.DeleteGroupCommand(organizer::kGroupUndefined));
    EXPECT_EQ(Prompter.Questions.size(), 1u);

    // Empty Trash: No keeps the trash, Yes empties it.
    EXPECT_FALSE(pm.EmptyTrashCommand());
    EXPECT_EQ(Prompter.Questions.back(), QStringLiteral("Do you want to empty the Trash?"));
    EXPECT_TRUE(pm.TrashHasEntries());
    Prompter.Answers = {true};
    EXPECT_TRUE(pm.EmptyTrashCommand());
    EXPECT_FALSE(pm.TrashHasEntries());
    EXPECT_EQ(pm.Entries.size(), 2u);

    // Reload asks and, on No, keeps what is in memory.
    pm.Append(Entry(QStringLiteral("unsaved")));
    EXPECT_FALSE(pm.ReloadCommand());
    EXPECT_EQ(Prompter.Questions.back(),
              QStringLiteral("If you reload the Password Manager Database you will lose any new changes. Are you sure?"));
    EXPECT_EQ(pm.Entries.size(), 3u);
    Prompter.Answers = {true};
    EXPECT_TRUE(pm.ReloadCommand());
    EXPECT_TRUE(pm.Entries.empty());  // nothing was ever saved
}

TEST_F(PasswordManagerTest, SearchShowsAllFirstAndRemembersItsDirection) {
    TPasswordManagerLogic pm = Make();
    for (const char* t : {"a key", "b", "c key", "d"}) pm.Append(Entry(QString::fromLatin1(t)));
    pm.Entries[2].group = 1;  // in the trash: ALL does not show it
    pm.Entries[3].info = QStringLiteral("KEY");
    TFakePmView view(pm);
    view.Group = organizer::kGroupUndefined;
    pm.orderrecords(view.Group, organizer::kColTitle, false);

    // A blank text does nothing at all, not even the switch to ALL.
    pm.SearchCommand(view, QStringLiteral(" \t "), true);
    EXPECT_TRUE(view.Log.empty());

    pm.SearchCommand(view, QStringLiteral("Key"), true);
    // The switch to ALL comes first because rows depend on the ordering of the list; the direction
    // is then -1 and row 1 itself is tried.
    EXPECT_EQ(view.Log, (TLines{"show 0", "row 1", "The search text was found"}));
    EXPECT_EQ(pm.LastSearchDirection, 1);
    view.Log.clear();
    pm.SearchCommand(view, QStringLiteral("key"), true);  // goes on after the hit: "d" by its notes
    // There is no second show: ALL is already on view, and ordering again would reset the
    // direction and find row 1 once more.
    EXPECT_EQ(view.Log, (TLines{"row 3", "The search text was found"}));
    view.Log.clear();
    pm.SearchCommand(view, QStringLiteral("key"), true);
    EXPECT_EQ(view.Log, (TLines{"The Search reached the last Entry", "beep"}));
    view.Log.clear();
    pm.SearchCommand(view, QStringLiteral("key"), false);  // backward after forward starts at the row itself
    EXPECT_EQ(view.Log, (TLines{"row 3", "The search text was found"}));
    EXPECT_EQ(pm.LastSearchDirection, 0);
    view.Log.clear();
    pm.SearchCommand(view, QStringLiteral("zzz"), false);
    EXPECT_EQ(view.Log, (TLines{"The search text was not found", "beep"}));

    // Every new ordering of the list forgets the direction.
    pm.orderrecords(organizer::kGroupAll, organizer::kColTitle, false);
    EXPECT_EQ(pm.LastSearchDirection, -1);

    // A current row that shows no entry ends the search quietly.
    view.Log.clear();
    view.Row = 0;
    pm.SearchCommand(view, QStringLiteral("key"), true);
    EXPECT_TRUE(view.Log.empty());
}

TEST_F(PasswordManagerTest, ImportThenExportGivesTheExactText) {
    struct TCase {
        const char* what;
        TPasswordManagerLogic::TImportFormat format;
        QByteArray file;
    } cases[] = {
        {"KeePass", TPasswordManagerLogic::KeePass,
         "[Mail]\r\nGroup: G\r\nUserName: joe\r\nURL: http://m\r\nPassword: pw\r\nNotes: n1\r\nCreation: x\r\nn2\r\n"},
        {"KeePassX", TPasswordManagerLogic::KeePassX,
         "  Title:    Mail\n  Username: joe\n  Url:      http://m\n  Password: pw\n  Comment:  n1\nn2\nlast\n"},
        {"Oubliette", TPasswordManagerLogic::Oubliette,
         "Account:\nAccount: Mail\nUsername: joe\nPassword: pw\nCategory:\nURL: http://m\nEmail: \nNotes: n1\n\n\nExtra:n2\n"},
    };
    for (const auto& c : cases) {
        TPasswordManagerLogic pm = Make();
        // Starts as true so that the check below proves Import sets it and does not merely leave
        // it alone.
        bool cut = true;
        EXPECT_EQ(pm.Import(c.format, c.file, &cut), 1) << c.what;
        EXPECT_FALSE(cut);
        EXPECT_TRUE(pm.RecordsChanged);
        EXPECT_EQ(pm.ExportText(),
                  QByteArray("Title:     Mail\r\n"
                             "User Name: joe\r\n"
                             "Password:  pw\r\n"
                             "URL:       http://m\r\n"
                             "Email:     \r\n"
                             "Info:      n1\r\nn2\r\n"
                             "\r\n"))
            << c.what;
    }
}

TEST_F(PasswordManagerTest, ExportIsWindows1252AndIncludesTheTrash) {
    TPasswordManagerLogic pm = Make();
    TVelKeep e = Entry(QStringLiteral(u"Caf\u00e9 \u4e2d"), 1);
    pm.Append(e);
    // The accented e is the single byte E9; the Chinese character has no place in Windows-1252 and
    // becomes a question mark. The entry is in group 1, the trash, and is exported all the same.
    EXPECT_EQ(pm.ExportText(), QByteArray("Title:     Caf\xE9 ?\r\nUser Name: \r\nPassword:  \r\nURL:       \r\n"
                                          "Email:     \r\nInfo:      \r\n\r\n"));
    EXPECT_EQ(TPasswordManagerLogic::CopyEntryText(e),
              QStringLiteral(u"Title:     Caf\u00e9 \u4e2d\r\nUser Name: \r\nPassword:  \r\nURL:       \r\nEmail:     \r\nInfo:      \r\n"));
}

TEST_F(PasswordManagerTest, ImportCutShortKeepsItsEntriesAndMarksThemChanged) {
    TPasswordManagerLogic pm = Make();
    bool cut = false;
    // [A] has its seven lines, [B] only two. The broken entry is dropped, the return value counts
    // the one kept, and the list must be marked for saving although the import is reported as cut
    // short.
    EXPECT_EQ(pm.Import(TPasswordManagerLogic::KeePass, "[A]\nG\nU: u\nR: r\nP: p\nN: n\nC\n[B]\nG\n", &cut), 1);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(pm.RecordsChanged);
    EXPECT_EQ(pm.Entries.size(), 1u);
}

TEST_F(PasswordManagerTest, DetailsPageEscapesEntryTextAndNeverShowsThePassword) {
    TVelKeep e = Entry(QStringLiteral("<b>x</b>"));
    e.username = QStringLiteral("bob");
    e.password = QStringLiteral("s3cr<t");
    e.url = QStringLiteral("\"><script>");
    e.info = QStringLiteral("a & b\r\nc");
    // Title, URL and notes go into HTML, so angle brackets, ampersands and quotes must be escaped,
    // or the URL here would open a script element. The line break in the notes becomes an HTML
    // one.
    const QString masked = TPasswordManagerLogic::DetailsHtml(e, false);
    EXPECT_EQ(masked,
              "<table width=100%>\r\n"
              "<tr><td colspan=2 bgcolor=Gray><b><font size=3>&lt;b&gt;x&lt;/b&gt;</font></b></td></tr>\r\n"
              "<tr><td><i>U.Name:</i> ***</td><td><i>Password:</i> ******</td></tr>\r\n"
              "<tr><td colspan=2><i>URL:</i> &quot;&gt;&lt;script&gt;</td></tr>\r\n"
              "<tr><td colspan=2>a &amp; b<br>c</td></tr>\r\n"
              "</table>");
    EXPECT_TRUE(TPasswordManagerLogic::DetailsHtml(e, true).contains(QStringLiteral("</i> bob</td>")));
    TPasswordManagerLogic pm = Make();
    EXPECT_EQ(pm.GridRow(e, false), (QStringList{"<b>x</b>", "***", "", "\"><script>", "UNDEFINED"}));
    pm.Append(e);
    EXPECT_EQ(pm.Caption(), QStringLiteral("Password Manager (1)"));
    EXPECT_EQ(TPasswordManagerLogic::EntryCountText(1), QStringLiteral("1 entry"));
    EXPECT_EQ(TPasswordManagerLogic::EntryCountText(3), QStringLiteral("3 entries"));
}

// A new master password that the code page cannot hold, or that was not typed the
// same twice, is refused before anything is written: the old one still opens.
TEST_F(PasswordManagerTest, AMasterPasswordThatWouldLockItsOwnerOutIsRefused) {
    TPasswordManagerLogic pm = Make();
    pm.Append(Entry(QStringLiteral("x"), 3));
    ASSERT_TRUE(pm.Save());
    const QByteArray records = orgtest::ReadBytes(pm.RecordsFileName());
    const QByteArray check = orgtest::ReadBytes(notebook::CheckFileOf(Dir.path));
    orgtest::TScriptedHost host;
    struct TCase {
        QString Fresh, Repeated, Warning;
    };
    const QString refusal = notebook::PasswordRefusal(QStringLiteral("пароль"));
    ASSERT_FALSE(refusal.isEmpty());
    // Each case fails on one rule only. The Cyrillic password is typed alike both times, so just
    // the code page can refuse it; the euro sign fits the code page, so the second case fails on
    // the differing repetition. An empty repetition counts as a mismatch too.
    const TCase cases[] = {
        {QStringLiteral("пароль"), QStringLiteral("пароль"), refusal},
        {QStringLiteral("mot de passe €"), QStringLiteral("mot de passe"), QString::fromLatin1(notebook::kNewPasswordMismatch)},
        {QStringLiteral("new pw"), QString(), QString::fromLatin1(notebook::kNewPasswordMismatch)},
    };
    for (const TCase& c : cases) {
        Prompter.Warnings.clear();
        EXPECT_FALSE(pm.ChangeMasterPassword(QStringLiteral("master pw"), c.Fresh, c.Repeated, host));
        EXPECT_EQ(Prompter.Warnings, std::vector<QString>{c.Warning});
        EXPECT_EQ(pm.MasterPassword(), QStringLiteral("master pw"));
        // A refusal must leave the files byte for byte as they were, because a change done halfway
        // could leave records and check file under different passwords.
        EXPECT_EQ(orgtest::ReadBytes(pm.RecordsFileName()), records);
        EXPECT_EQ(orgtest::ReadBytes(notebook::CheckFileOf(Dir.path)), check);
    }
    // Sixteen UTF-16 units are keyed as they are, so any character serves there.
    ASSERT_TRUE(pm.ChangeMasterPassword(QStringLiteral("master pw"), QStringLiteral("пароль-пароль-16"),
                                        QStringLiteral("пароль-пароль-16"), host));
}

TEST_F(PasswordManagerTest, MasterPasswordChangeChecksBothTextsAndRewritesEverything) {
    TPasswordManagerLogic pm = Make();
    pm.AddGroup(QStringLiteral("g"), 3);
    pm.Append(Entry(QStringLiteral("x"), 3));
    orgtest::TScriptedHost host;
    EXPECT_FALSE(pm.ChangeMasterPassword(QStringLiteral("master"), QStringLiteral("new"), QStringLiteral("new"), host));
    // The current password is accepted with blanks round it, so the second check is reached: a new
    // password of blanks alone counts as not entered.
    EXPECT_FALSE(pm.ChangeMasterPassword(QStringLiteral(" master pw "), QStringLiteral("  "), QString(), host));
    EXPECT_EQ(Prompter.Warnings, (std::vector<QString>{"The Actual Password is wrong!", "The New Password was not entered!"}));
    // Both new texts are trimmed before they are compared. The manager was never saved, so the
    // group and entry that reopened finds below show that the change itself writes both files.
    ASSERT_TRUE(pm.ChangeMasterPassword(QStringLiteral("master pw"), QStringLiteral(" new pw "), QStringLiteral("new pw"), host));
    EXPECT_EQ(pm.MasterPassword(), QStringLiteral("new pw"));
    EXPECT_EQ(host.TreeRebuilds, 1);
    EXPECT_TRUE(notebook::CheckFilePasswordOK(QStringLiteral("new pw"), notebook::CheckFileOf(Dir.path)));
    TPasswordManagerLogic reopened(Dir.path, QStringLiteral("new pw"), Prompter);
    ASSERT_TRUE(reopened.loadall());
    EXPECT_EQ(reopened.groups.size(), 4);
    EXPECT_EQ(reopened.Entries.at(0).group, 3);

    // The same password again rewrites both files and the check file under it.
    ASSERT_TRUE(QFile::remove(pm.RecordsFileName()) && QFile::remove(pm.GroupListFileName()));
    // The files are gone and no list has changed, so their return shows that everything is written
    // regardless of the flags.
    ASSERT_TRUE(pm.ChangeMasterPassword(QStringLiteral("new pw"), QStringLiteral("new pw"), QStringLiteral("new pw"), host));
    EXPECT_TRUE(QFileInfo::exists(pm.RecordsFileName()) && QFileInfo::exists(pm.GroupListFileName()));
    EXPECT_FALSE(pm.RecordsChanged || pm.GroupsChanged);
    EXPECT_EQ(host.TreeRebuilds, 1);  // already among the entered passwords
    EXPECT_TRUE(notebook::CheckFilePasswordOK(QStringLiteral("new pw"), notebook::CheckFileOf(Dir.path)));
    TPasswordManagerLogic again(Dir.path, QStringLiteral("new pw"), Prompter);
    ASSERT_TRUE(again.loadall());
    EXPECT_EQ(again.Entries.size(), 1u);
}

// Each kind of character present counts 18 once: small letters, capitals, digits, blanks,
// punctuation. Each character beyond the tenth adds 2. Abcdef1!xyZ has four kinds and 11
// characters, 4 * 18 + 2 = 74; twenty small letters give 18 + 2 * 10 = 38. The longest case has
// all five kinds and 31 characters, which makes 132, so the score is not capped at 100.
TEST(PasswordQuality, ScoreTable) {
    struct TCase {
        const char16_t* password;
        int score;
    } cases[] = {
        {u"abc", 18},
        {u"Abcdef1!xyZ", 74},
        {u"abcdefghijklmnopqrst", 38},
        {u"  ab cd  ", 36},                   // the inner blank counts, the outer ones are trimmed
        {u"\u0394\u03b1", 36},                // Greek capital and small letters
        {u"$+<=>^`|~", 18},                   // symbols count as punctuation
        {u"Aa1 !aaaaaaaaaaaaaaaaaaaaaaaaaa", 90 + 2 * 21},
        {u"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(organizer::PasswordQuality(QString::fromUtf16(c.password)), c.score)
            << QString::fromUtf16(c.password).toStdString();
}

TEST(PasswordManagerRules, GroupNamesEntryFieldsAndUrls) {
    const QStringList groups = {"ALL", "TRASH", "UNDEFINED", "Bank", "\u00c9t\u00e9"};
    // The last argument is the position of the group being edited, which is left out of the
    // comparison; -1 leaves none out.
    EXPECT_TRUE(organizer::groupNameExists(groups, QStringLiteral("all"), -1));
    EXPECT_TRUE(organizer::groupNameExists(groups, QStringLiteral("Undefined"), -1));
    EXPECT_FALSE(organizer::groupNameExists(groups, QStringLiteral("BANK"), 3));  // editing itself
    EXPECT_TRUE(organizer::groupNameExists(groups, QStringLiteral("BANK"), 4));
    EXPECT_FALSE(organizer::groupNameExists(groups, QStringLiteral("\u00e9t\u00e9"), -1));  // ASCII case only
    // The replaced character parts name and icon number in the group file, so one inside a name
    // would split the line in the wrong place; it becomes a hyphen.
    EXPECT_EQ(organizer::CleanEntryField(QStringLiteral("  my\u00acgroup \t")), QStringLiteral("my-group"));

    struct TCase {
        const char* stored;
        const char* opened;
    } urls[] = {
        {"example.com/x", "http://example.com/x"},
        {"HTTPS://Example.com", "https://example.com"},
        {"www.example.com", "http://www.example.com"},
        {"C:\\x\\http.exe", ""},
        {"file:///etc/http", ""},
        {"javascript:alert('www.')", ""},
        {"  ", ""},
    };
    for (const auto& u : urls)
        EXPECT_EQ(organizer::OpenUrlTarget(QString::fromLatin1(u.stored)).toString(), QString::fromLatin1(u.opened))
            << u.stored;
}
