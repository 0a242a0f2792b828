// Database maintenance on real files: compacting (the file shrinks, the rows
// stay, the engine's checker finds nothing), the ways a compaction is stopped
// (a handler, an exception, the wait form's Abort: the old file keeps its
// bytes and no copy is left), changing the password (new, empty, back again;
// the replaced plain file is overwritten), the settings, repair with its
// kept original, the event families and their wait form, truncation, the
// executable database, and a compaction killed with SIGKILL at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <thread>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "tests/dbengine/components/MaintenanceSupport.h"

namespace {

using namespace dbengine;
using namespace maintenancetest;
namespace fs = std::filesystem;

constexpr char16_t kPassword[] = u"Sesame-7";

// The helpers open components of their own and close them before returning, so between two steps
// of a test the file is held only by what the test itself has open.
class Maintenance : public ::testing::Test {
protected:
    // Runs before each test body, ahead of the first table that is created with an index.
    void SetUp() override { InstallBTreeIndexFactory(); }

    // Components of one session need names of their own: Name tells them apart.
    std::unique_ptr<TCVXDatabase> Agenda(const rtl::String& Password = kPassword,
                                         const rtl::String& Name = u"agenda") {
        return Database(Name, File, Password);
    }
    // The agenda with the items table holding Ids 1..Count, then the rows
    // above Keep deleted; everything closed again.
    void CreateItems(int Count, int Keep, const rtl::String& Password = kPassword) {
        // CreateDatabase refuses a file that exists, so a test that calls this twice has to remove
        // the file in between.
        auto db = Agenda(Password);
        db->CreateDatabase();
        auto t = Items(u"agenda");
        DefineItems(*t);
        t->CreateTable();
        t->Open();
        for (int id = 1; id <= Count; ++id) AddItem(*t, id);
        // Deletes from the end and goes to the last row again after each deletion, so it does not
        // depend on where Delete leaves the cursor. With 1000 and 100 it removes 1000 down to 101
        // and stops at 100. The Bof check ends the loop if the table runs empty; with Count equal
        // to Keep nothing is deleted.
        for (t->Last(); !t->Bof() && t->FieldByName(u"Id").AsInteger() > Keep;) {
            t->Delete();
            t->Last();
        }
        t->Close();
        db->Close();
    }
    std::vector<std::string> StoredRows(const rtl::String& Password = kPassword) {
        // Named "reader" because the test's own component usually still holds the name "agenda" in
        // the same session. The table below finds its database through that name.
        auto db = Agenda(Password, u"reader");
        // A wrong password then raises an error instead of going to the scripted prompt.
        db->SilentMode = true;
        db->Open();
        auto t = Items(u"reader");
        t->Open();
        std::vector<std::string> rows = Rows(*t);
        t->Close();
        db->Close();
        return rows;
    }
    void ExpectClean(const std::string& Password = "Sesame-7") {
        // Reads the file without any database component. The password must be the one the file has
        // now, so tests that change it pass the new one. Every error in the report becomes a
        // failure of its own.
        const TCVXDiskCheckReport report = CheckDatabaseFile(SystemFileSystem(), File, {Password, {}});
        for (const std::string& e : report.Errors) ADD_FAILURE() << e;
    }
    bool Leftovers() const {
        // True if either the copy or the copy's journal is still there; an operation has to clear
        // away both.
        return fs::exists(Tmp) || fs::exists(fs::path(Tmp.string() + "-journal"));
    }
    // Both ends are included: Ids(1, 3) gives 1, 2, 3. It is empty when From is greater than To.
    static std::vector<int> Ids(int From, int To) {
        std::vector<int> ids;
        for (int i = From; i <= To; ++i) ids.push_back(i);
        return ids;
    }

    TCVXComponentsScope Scope;
    TWaitDialogs Dialogs;
    vktest::TTempDir Dir{"maintenance"};
    // Built from Dir, as is Tmp, so both must stay declared after it.
    fs::path File = Dir / "agenda.cvx";
    // The working copy of an operation that replaces the file in place: the database's name with
    // ".tmp" added.
    fs::path Tmp = Dir / "agenda.cvx.tmp";
};

TEST_F(Maintenance, CompactShrinksTheFileAndKeepsTheRows) {
    // 900 of the 1000 rows are deleted, which leaves plenty of unused space for the compaction to
    // drop.
    CreateItems(1000, 100);
    ExpectClean();
    const auto sizeBefore = fs::file_size(File);
    // Despite its name this reads the inode at the moment of the call. It is called once before
    // the compaction and once after.
    const auto inodeBefore = [&] {
        struct stat st{};
        ::stat(File.c_str(), &st);
        return st.st_ino;
    };
    const auto oldInode = inodeBefore();

    auto db = Agenda();
    EXPECT_TRUE(db->CompactDatabase());
    EXPECT_FALSE(db->Connected());
    EXPECT_LT(fs::file_size(File), sizeBefore);
    EXPECT_NE(inodeBefore(), oldInode) << "the copy took the name; the old file was not rewritten in place";
    EXPECT_FALSE(Leftovers());
    EXPECT_FALSE(fs::exists(Dir / "agenda.cvx.bak")) << "only a repair keeps the original";
    ExpectClean();
    EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 100)));

    // The index came along.
    auto db2 = Agenda(kPassword, u"second");
    db2->Open();
    auto t = Items(u"second");
    t->Open();
    t->SetIndexName(u"byId");
    EXPECT_TRUE(t->FindKey({data::TVariant(42)}));
    EXPECT_EQ(t->FieldByName(u"Name").AsString(), u"item 42");
    t->Close();
    db2->Close();

    // No handlers and not silent: the wait form with the family's text, its
    // bar moving up to 100, closed at the end.
    ASSERT_EQ(Dialogs.Wait.Forms, 1);
    const auto& calls = Dialogs.Wait.Calls;
    // Guards the indexes below, which count from both ends of the list.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "pos:0");
    EXPECT_EQ(calls[1], "show:Compacting Database...");
    EXPECT_EQ(calls[calls.size() - 2], "pos:100");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "visible"), 0) << "only the repair family shows at once";
}

TEST_F(Maintenance, AStoppedCompactionLeavesTheOldFileAndNoCopy) {
    CreateItems(300, 200);
    struct Case {
        const char* Name;
        std::function<void(TCVXDatabase&)> Arrange;
        std::int32_t Code;          // 0: the handler's own exception passes on
        const char* MessagePart;
    };
    // Three ways to stop: the handler clears Continue from 30 percent on, the wait form aborts at
    // 10, and the handler throws at 50. The first two end in the engine's error 30456, while the
    // exception keeps its own text.
    const std::vector<Case> cases = {
        {"handler answers stop",
         [](TCVXDatabase& db) {
             db.OnCompactProgress = [](void*, int PercentDone, bool& Continue) {
                 if (PercentDone >= 30) Continue = false;
             };
         },
         30456, "Terminated by User."},
        {"wait form Abort", [this](TCVXDatabase&) { Dialogs.Wait.AbortAt = 10; }, 30456, "Terminated by User."},
        {"handler raises",
         [](TCVXDatabase& db) {
             db.OnCompactProgress = [](void*, int PercentDone, bool&) {
                 if (PercentDone >= 50) throw std::runtime_error("disk on fire");
             };
         },
         0, "disk on fire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<char> before = ReadAll(File);
        // Clears the AbortAt of an earlier case, and therefore has to come before Arrange, which
        // may set it again.
        Dialogs.Wait = {};
        // A new component for each case, so that no handler of the previous one is left on it.
        auto db = Agenda();
        c.Arrange(*db);
        const std::string message = ErrorText([&] { db->CompactDatabase(); });
        if (c.Code) {
            // The compaction runs a second time here, since the first run gave only the text. It
            // has to stop in the same way, which also shows that a stopped run leaves the
            // component usable.
            EXPECT_EQ(CodeOf([&] { db->CompactDatabase(); }), c.Code);
            EXPECT_EQ(message.rfind("Operation CompactDatabase failed: ", 0), 0u) << message;
        }
        EXPECT_NE(message.find(c.MessagePart), std::string::npos) << message;
        EXPECT_FALSE(db->Connected());
        EXPECT_EQ(ReadAll(File), before);
        EXPECT_FALSE(Leftovers());
        ExpectClean();
        EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 200)));
    }
}

TEST_F(Maintenance, OperationsNeedAClosedDatabaseAndValidSettings) {
    CreateItems(3, 3);
    auto db = Agenda();
    db->Open();
    rtl::String log;
    // All the operations run against the same open component. They must be refused before doing
    // any work, so the connection survives each of them and the target files named here never
    // appear.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"compact", [&] { db->CompactDatabase(); }},
        {"compact into", [&] { db->CompactDatabase((Dir / "other.cvx").u16string()); }},
        {"repair", [&] { db->RepairDatabase(); }},
        {"repair into", [&] { db->RepairDatabase((Dir / "other.cvx").u16string(), log); }},
        {"password", [&] { db->ChangePassword(u"x"); }},
        {"settings", [&] { db->ChangeDatabaseSettings(log, false, u"x", craRijndael_128, 4096, 8, 10); }},
        {"truncate", [&] { db->TruncateDatabase(); }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorText(run), "Cannot perform this operation on an open database");
        EXPECT_TRUE(db->Connected());
    }
    db->Close();
    EXPECT_FALSE(fs::exists(Dir / "other.cvx"));

    const std::vector<char> before = ReadAll(File);
    // Zero is refused like a negative number. The check comes before the file is rewritten, as the
    // comparison of its bytes below shows.
    for (int bad : {0, -1}) {
        EXPECT_EQ(CodeOf([&] {
                      db->ChangeDatabaseSettings(log, false, kPassword, craRijndael_256, 4096, 8, bad);
                  }),
                  20274);
    }
    EXPECT_NE(ErrorText([&] { db->ChangeDatabaseSettings(log, false, kPassword, craRijndael_256, 4096, 8, 0); })
                  .find("MaxConnections value must be positive ( >= 0)"),
              std::string::npos);
    EXPECT_EQ(ReadAll(File), before);
    EXPECT_FALSE(Leftovers());
}

TEST_F(Maintenance, ChangePasswordToANewOneAndToNone) {
    CreateItems(20, 20);
    auto db = Agenda();
    // ChangePassword returns its log, and an empty log means success.
    EXPECT_EQ(db->ChangePassword(u"Open-Sesame-8"), u"");
    // The component takes over the new password itself, so the next change can open the file
    // without a SetPassword.
    EXPECT_EQ(db->Password(), u"Open-Sesame-8");
    EXPECT_EQ(db->CryptoAlgorithm, craRijndael_256);
    EXPECT_FALSE(Leftovers());
    ExpectClean("Open-Sesame-8");
    {  // The old password no longer opens it.
        auto old = Agenda(kPassword, u"old");
        old->SilentMode = true;
        EXPECT_EQ(CodeOf([&] { old->Open(); }), 30445);
        EXPECT_FALSE(old->Connected());
    }
    EXPECT_EQ(StoredRows(u"Open-Sesame-8"), ExpectedRows(Ids(1, 20)));

    // An empty password: a file without encryption that opens without one.
    EXPECT_EQ(db->ChangePassword(u"", craRijndael_128), u"");
    EXPECT_EQ(db->Password(), u"");
    // The component keeps the algorithm it was given, even though a file without a password is not
    // encrypted.
    EXPECT_EQ(db->CryptoAlgorithm, craRijndael_128);
    EXPECT_EQ(StoredRows(u""), ExpectedRows(Ids(1, 20)));
    {
        auto wrong = Agenda(u"Open-Sesame-8", u"wrong");
        wrong->SilentMode = true;
        EXPECT_EQ(CodeOf([&] {
                      wrong->Open();
                      wrong->Close();
                  }),
                  0)
            << "an unencrypted file needs no password";
    }
    const std::vector<char> plain = ReadAll(File);
    const std::string marker = "item 17";
    // Also the control for the search after the next change: it proves that the text can be found
    // in a plain file, so its absence later means something. Item 17 is among the 20 rows.
    ASSERT_NE(std::search(plain.begin(), plain.end(), marker.begin(), marker.end()), plain.end())
        << "the unencrypted file holds the text as it is";

    // Adding a password again: the plain file is overwritten before it goes,
    // so whoever still holds it (here: an open descriptor) reads no data.
    const int held = ::open(File.c_str(), O_RDONLY);
    // An open descriptor keeps the old file's contents reachable after its name has passed to the
    // new copy.
    ASSERT_GE(held, 0);
    EXPECT_EQ(db->ChangePassword(u"Third-Key-9", craRijndael_256), u"");
    std::vector<char> remains(plain.size());
    // A full count shows that the old file was not merely cut short, in which case fewer bytes
    // would come back.
    ASSERT_EQ(::pread(held, remains.data(), remains.size(), 0), static_cast<ssize_t>(plain.size()));
    ::close(held);
    // Every byte has to be zero, not just those that held rows.
    EXPECT_EQ(std::count(remains.begin(), remains.end(), 0), static_cast<std::ptrdiff_t>(remains.size()));
    const std::vector<char> encrypted = ReadAll(File);
    EXPECT_EQ(std::search(encrypted.begin(), encrypted.end(), marker.begin(), marker.end()), encrypted.end());
    EXPECT_EQ(StoredRows(u"Third-Key-9"), ExpectedRows(Ids(1, 20)));
    ExpectClean("Third-Key-9");
}

TEST_F(Maintenance, AFailedPasswordChangeKeepsPasswordAndFile) {
    CreateItems(5, 5);
    const std::vector<char> before = ReadAll(File);
    auto db = Agenda(u"not-the-password");
    // A failure to open the file is raised, whereas a stop during the run, as further down, comes
    // back as text in the log.
    EXPECT_EQ(CodeOf([&] { db->ChangePassword(u"new"); }), 30445);
    EXPECT_EQ(db->Password(), u"not-the-password");
    EXPECT_EQ(ReadAll(File), before);
    EXPECT_FALSE(Leftovers());

    // Stopped by its handler: the log says why, nothing changes.
    auto right = Agenda(kPassword, u"right");
    // Stops at the first progress call, whatever its percentage.
    right->OnChangePasswordProgress = [](void*, int, bool& Continue) { Continue = false; };
    const rtl::String log = right->ChangePassword(u"new");
    EXPECT_NE(log.find(u"Terminated by User.\r\n"), rtl::String::npos);
    EXPECT_EQ(right->Password(), kPassword);
    EXPECT_EQ(ReadAll(File), before);
    EXPECT_FALSE(Leftovers());
}

TEST_F(Maintenance, ChangeSettingsTakesEffectAtTheNextOpening) {
    CreateItems(50, 50);
    auto db = Agenda();
    // A value left from before, to show that a successful run empties the log.
    rtl::String log = u"stale";
    // The last three arguments are page size, pages per extent and connections; after the next
    // Open they read back as 8192, 4 and 10.
    EXPECT_TRUE(db->ChangeDatabaseSettings(log, false, u"Other-1", craRijndael_128, 8192, 4, 10));
    EXPECT_EQ(log, u"");
    EXPECT_EQ(db->Password(), u"Other-1");
    // The password is already the new one on the component, but the sizes are read from the file
    // when it opens.
    db->Open();
    EXPECT_EQ(db->PageSize, 8192);
    EXPECT_EQ(db->PageCountInExtent, 4);
    EXPECT_EQ(db->MaxConnections, 10);
    EXPECT_EQ(db->CryptoAlgorithm, craRijndael_128);
    db->Close();
    EXPECT_EQ(StoredRows(u"Other-1"), ExpectedRows(Ids(1, 50)));
    ExpectClean("Other-1");
}

TEST_F(Maintenance, CompactIntoAnotherFileLeavesTheOldOneAndNeverOverwrites) {
    CreateItems(40, 10);
    const std::vector<char> before = ReadAll(File);
    const fs::path copy = Dir / "copy.cvx";
    auto db = Agenda();
    EXPECT_TRUE(db->CompactDatabase(copy.u16string()));
    EXPECT_EQ(ReadAll(File), before);
    // The copy holds 10 of the 40 rows, without the space of the deleted ones.
    EXPECT_LT(fs::file_size(copy), before.size());
    {
        // The same file format and password under another component name, as db still holds
        // "agenda".
        auto other = Database(u"copydb", copy, kPassword);
        other->Open();
        auto t = Items(u"copydb");
        t->Open();
        EXPECT_EQ(Rows(*t), ExpectedRows(Ids(1, 10)));
        t->Close();
        other->Close();
    }
    // A file already there is not this operation's: refused, and kept.
    vktest::WriteFile(copy, "keep me", 7);
    EXPECT_NE(ErrorText([&] { db->CompactDatabase(copy.u16string()); }), "");
    // Stops the test if the refusal has removed the foreign file, since the next line reads it.
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(ReadAll(copy), std::vector<char>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(ReadAll(File), before);
}

TEST_F(Maintenance, ALeftoverCopyOfAnInterruptedRunDoesNotBlockTheNext) {
    CreateItems(30, 30);
    // Fifteen bytes that are no database. The name with ".tmp" belongs to the operation, which may
    // replace what it finds there, unlike a target file named by the caller.
    vktest::WriteFile(Tmp, "half a database", 15);
    auto db = Agenda();
    EXPECT_TRUE(db->CompactDatabase());
    EXPECT_FALSE(Leftovers());
    EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 30)));
}

TEST_F(Maintenance, RepairKeepsTheOriginalAndReportsItsLog) {
    CreateItems(60, 60);
    const std::vector<char> original = ReadAll(File);
    auto db = Agenda();
    EXPECT_EQ(db->RepairDatabase(), u"");
    ASSERT_TRUE(fs::exists(Dir / "agenda.cvx.bak"));
    // The kept original has to match the file as it was before the repair byte for byte, not just
    // hold the same rows.
    EXPECT_EQ(ReadAll(Dir / "agenda.cvx.bak"), original);
    EXPECT_FALSE(Leftovers());
    ExpectClean();
    EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 60)));
    // The repair family's wait form is made visible at once.
    ASSERT_GE(Dialogs.Wait.Calls.size(), 3u);
    EXPECT_EQ(Dialogs.Wait.Calls[1], "show:Repairing Database...");
    EXPECT_EQ(Dialogs.Wait.Calls[2], "visible");

    // This form returns a bool and writes its log to the parameter, so the old text must be gone
    // afterwards.
    rtl::String log = u"stale";
    const fs::path repaired = Dir / "repaired.cvx";
    EXPECT_TRUE(db->RepairDatabase(repaired.u16string(), log));
    EXPECT_EQ(log, u"");
    EXPECT_TRUE(fs::exists(repaired));

    // Stopped: the log, and an empty log would read "Unknown error".
    db->OnRepairProgress = [](void*, int, bool& Continue) { Continue = false; };
    // Read again because the first repair has replaced the file; the bytes in original no longer
    // describe it.
    const std::vector<char> before = ReadAll(File);
    const rtl::String stopped = db->RepairDatabase();
    EXPECT_NE(stopped.find(u"Terminated by User."), rtl::String::npos);
    EXPECT_EQ(ReadAll(File), before);
    EXPECT_FALSE(Leftovers());
}

// The header's version (offset 18, a double) and write state (offset 42).
void PatchFileHeader(const fs::path& File, double Version, std::uint8_t WriteState) {
    std::vector<char> bytes = ReadAll(File);
    // The patches reach up to byte 42, so a shorter file must not be touched. The assertion leaves
    // only this helper, not the test that called it.
    ASSERT_GT(bytes.size(), 64u);
    // Copied bytewise because offset 18 is not aligned for a double. It fills bytes 18 to 25.
    std::memcpy(bytes.data() + 18, &Version, sizeof Version);
    bytes[42] = static_cast<char>(WriteState);
    vktest::WriteFile(File, bytes.data(), bytes.size());
}

TEST_F(Maintenance, OpeningRepairsOrConvertsAndKeepsTheOriginal) {
    struct Case {
        const char* Name;
        double Version;
        std::uint8_t WriteState;
    };
    // The first case has the current version with write state 1 and leads to the question. The
    // second has version 2.5 and leads to the notice, with no question.
    for (const Case& c : {Case{"not closed properly, repair accepted", 7.4, 1}, Case{"old format", 2.5, 2}}) {
        SCOPED_TRACE(c.Name);
        // Removes the previous round's original, so that the one found below must come from this
        // round.
        fs::remove(Dir / "agenda.cvx.bak");
        CreateItems(25, 25);
        PatchFileHeader(File, c.Version, c.WriteState);
        // Taken after the header was patched, because the kept original must show the file as the
        // opening found it.
        const std::vector<char> original = ReadAll(File);
        Dialogs.ConfirmAnswer = true;
        Dialogs.Confirms.clear();
        Dialogs.Infos.clear();
        Dialogs.Warnings.clear();
        auto db = Agenda();
        db->Open();
        EXPECT_TRUE(db->Connected());
        // The sum covers both cases: one question and no notice, or no question and one notice.
        EXPECT_EQ(Dialogs.Confirms.size() + Dialogs.Infos.size(), 1u);
        EXPECT_TRUE(Dialogs.Warnings.empty()) << "a clean repair has no log to show";
        EXPECT_FALSE(db->FNoRequestAutoRepair);
        db->Close();
        ASSERT_TRUE(fs::exists(Dir / "agenda.cvx.bak"));
        EXPECT_EQ(ReadAll(Dir / "agenda.cvx.bak"), original);
        EXPECT_FALSE(Leftovers());
        ExpectClean();
        // Repaired for good: the next opening asks nothing.
        db->Open();
        db->Close();
        // Still 1 after the second opening, so the repaired header no longer gives a reason to
        // ask.
        EXPECT_EQ(Dialogs.Confirms.size() + Dialogs.Infos.size(), 1u);
        EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 25)));
        db.reset();
        // Lets CreateItems create the file again in the next round.
        fs::remove(File);
    }
}

TEST_F(Maintenance, EventFamiliesReplaceTheWaitForm) {
    CreateItems(10, 10);
    struct Counts {
        int Before = 0, Progress = 0, After = 0;
        std::vector<int> Percents;
    };
    {  // A Before handler alone: no wait form, and progress goes nowhere.
        Counts n;
        auto db = Agenda();
        // One handler of the family is enough to keep the wait form away, even though nothing then
        // shows the progress.
        db->BeforeCompact = [&](void* Sender) {
            EXPECT_EQ(Sender, db.get());
            ++n.Before;
        };
        db->AfterCompact = [&](void*) { ++n.After; };
        EXPECT_TRUE(db->CompactDatabase());
        EXPECT_EQ(n.Before, 1);
        EXPECT_EQ(n.After, 1);
        EXPECT_EQ(Dialogs.Wait.Forms, 0);
    }
    {  // All three: the progress handler sees the table as its sender, then the database at 100.
        Counts n;
        auto db = Agenda();
        db->BeforeChangePassword = [&](void*) { ++n.Before; };
        db->AfterChangePassword = [&](void*) { ++n.After; };
        std::vector<void*> senders;
        db->OnChangePasswordProgress = [&](void* Sender, int PercentDone, bool&) {
            senders.push_back(Sender);
            n.Percents.push_back(PercentDone);
        };
        // The same password again is not a shortcut: the file is still rewritten, with progress
        // and both events.
        EXPECT_EQ(db->ChangePassword(kPassword), u"");
        EXPECT_EQ(n.Before, 1);
        EXPECT_EQ(n.After, 1);
        // At least one call from a table and the final one from the database, which the checks of
        // front and back rely on.
        ASSERT_GE(n.Percents.size(), 2u);
        EXPECT_TRUE(std::is_sorted(n.Percents.begin(), n.Percents.end()));
        EXPECT_EQ(n.Percents.back(), 100);
        EXPECT_EQ(senders.back(), db.get());
        // The sender arrives as a void pointer, from which dynamic_cast cannot start, so it is
        // first turned back into the table type it was passed as.
        EXPECT_NE(dynamic_cast<data::TDataSet*>(static_cast<TCVXTable*>(senders.front())), nullptr);
        EXPECT_EQ(Dialogs.Wait.Forms, 0);
    }
    {  // The texts of the password and settings families.
        auto db = Agenda();
        // Empties the recorded calls, so that index 1 is again the title of the operation that
        // follows.
        Dialogs.Wait = {};
        EXPECT_EQ(db->ChangePassword(kPassword), u"");
        ASSERT_GE(Dialogs.Wait.Calls.size(), 2u);
        EXPECT_EQ(Dialogs.Wait.Calls[1], "show:Changing Database Password...");
        Dialogs.Wait = {};
        rtl::String log;
        EXPECT_TRUE(db->ChangeDatabaseSettings(log, false, kPassword, craRijndael_256, 4096, 8, 20));
        ASSERT_GE(Dialogs.Wait.Calls.size(), 2u);
        EXPECT_EQ(Dialogs.Wait.Calls[1], "show:Changing Database Settings...");
        EXPECT_EQ(Dialogs.Wait.Calls.back(), "close");
        Dialogs.Wait = {};
    }
    {  // Silent: no form, no handler.
        auto db = Agenda();
        db->SilentMode = true;
        EXPECT_TRUE(db->CompactDatabase());
        EXPECT_EQ(Dialogs.Wait.Forms, 0);
    }
    {  // Dialogs that have no wait form to give: the operations run without one.
        componenttest::TScriptedDialogs plain;
        auto db = Agenda();
        EXPECT_TRUE(db->CompactDatabase());
        EXPECT_EQ(db->ChangePassword(kPassword), u"");
        db->Open();
        auto t = Items(u"agenda");
        t->Open();
        // Copying a table must manage without a wait form too, not only the operations on the
        // whole database.
        EXPECT_TRUE(t->CopyTable(u"copied", u"", u""));
        t->Close();
        db->Close();
    }
    // Puts the fixture's dialogs back in charge after the block's own object has gone.
    SetEngineDialogs(&Dialogs);
}

TEST_F(Maintenance, TruncateKeepsACleanFile) {
    CreateItems(200, 200);
    const auto before = fs::file_size(File);
    auto db = Agenda();
    db->TruncateDatabase();
    EXPECT_FALSE(db->Connected());
    // Not strictly smaller: no row was deleted, so there may be nothing to cut off.
    EXPECT_LE(fs::file_size(File), before);
    ExpectClean();
    EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 200)));
}

TEST_F(Maintenance, ExecutableDatabaseIsTheStubFollowedByTheDatabase) {
    CreateItems(8, 8);
    const fs::path stub = Dir / "stub.bin";
    // Seventeen bytes, so the database starts at offset 17 of the finished file.
    const std::string stubBytes = "#!/bin/sh\nexit 0\n";
    vktest::WriteFile(stub, stubBytes.data(), stubBytes.size());
    const fs::path exe = Dir / "agenda.run";
    auto db = Agenda();
    db->MakeExecutableDatabase(stub.u16string(), exe.u16string());
    std::vector<char> expected(stubBytes.begin(), stubBytes.end());
    const std::vector<char> database = ReadAll(File);
    expected.insert(expected.end(), database.begin(), database.end());
    EXPECT_EQ(ReadAll(exe), expected);
    // The result must be runnable by its owner, although the stub was written as an ordinary file.
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // The engine finds the database behind the stub.
    auto run = Database(u"run", exe, kPassword);
    // The database bytes were copied unchanged, so the same password opens them behind the stub.
    run->Open();
    auto t = Items(u"run");
    t->Open();
    EXPECT_EQ(Rows(*t), ExpectedRows(Ids(1, 8)));
    t->Close();
    run->Close();
}

// A child compacts in a loop and is killed at a random moment; the database
// then opens with every row and the checker finds nothing, and the next
// compaction works.
TEST_F(Maintenance, CompactionKilledAtARandomMomentLosesNothing) {
    CreateItems(400, 150);
    // Seeded anew for each run, so the moments of the kills differ from run to run.
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never get back into the test framework. It loops until it is killed, and
        // an exception leads to _exit, which runs no destructors and so leaves the parent's
        // temporary directory alone.
        if (child == 0) {
            try {
                for (;;) {
                    auto db = Agenda();
                    db->SilentMode = true;
                    db->CompactDatabase();
                }
            } catch (...) {
            }
            ::_exit(3);
        }
        // Between 5 and 400 milliseconds, to hit different stages of the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 400)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An exit with code 3 means that a compaction raised an error in the child. The status
        // comes from waitpid, so the child is gone before the file is opened.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself (status " << status << ")";
        // Opened in silent mode, so whatever the kill left behind has to be dealt with without a
        // question.
        EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 150)));
        ExpectClean();
    }
    auto db = Agenda();
    EXPECT_TRUE(db->CompactDatabase());
    // Checked only after a compaction that ran to its end, since a kill may leave the copy behind.
    EXPECT_FALSE(Leftovers());
    EXPECT_EQ(StoredRows(), ExpectedRows(Ids(1, 150)));
    ExpectClean();
}

}  // namespace
