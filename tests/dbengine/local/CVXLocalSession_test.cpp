// The local session over the engines the start-up registers: sharing of disk
// database objects, the process-wide "MEMORY" and "TEMP", passwords,
// transactions and creating files; and the start-up itself.
#include "dbengine/local/CVXLocalSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/storage/CVXCipher.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;
using storagetest::CodeOf;

// Each test runs inside one start-up and owns its sessions and its folder. Tests keep plain
// references to sessions and leave many of them connected, so cleaning up rests on the order in
// TearDown and not on each test disconnecting.
class LocalSession : public ::testing::Test {
protected:
    void SetUp() override { InitializeEngine(); }
    void TearDown() override {
        // The sessions go first because some may still be connected, and the matching finalize
        // call takes away the process databases and the disk factory when the start-up count
        // reaches zero.
        Sessions.clear();
        FinalizeEngine();
    }

    // The session comes back set up but not connected, so a test can still change it or expect the
    // connect to fail. The reference stays good when later calls grow the vector: only the
    // unique_ptrs move, not the sessions they own. An empty File serves the process databases,
    // which are found by Name alone.
    TCVXLocalSession& NewSession(const std::filesystem::path& File, const std::string& Password = "",
                                 const rtl::String& SessionName = u"", const rtl::String& Name = u"agenda") {
        auto s = std::make_unique<TCVXLocalSession>();
        s->DatabaseName = Name;
        s->DatabaseFileName = File.u16string();
        s->SessionName = SessionName;
        s->MultiUser = true;
        s->GetPassword().Password = Password;
        Sessions.push_back(std::move(s));
        return *Sessions.back();
    }
    // The session that creates the file stays in Sessions but is left disconnected. It therefore
    // adds nothing to the session lists or to the count of disk databases that the tests check
    // afterwards.
    void CreateFile(const std::filesystem::path& File, const std::string& Password = "") {
        TCVXLocalSession& s = NewSession(File, Password);
        s.CreateDatabase();
        EXPECT_FALSE(s.GetConnected());
    }

    vktest::TTempDir Dir{"localsession"};
    std::vector<std::unique_ptr<TCVXLocalSession>> Sessions;
};

TEST_F(LocalSession, TwoSessionsOnOneFileShareOneDatabaseObject) {
    const auto file = Dir / "agenda.db";
    CreateFile(file);
    TCVXLocalSession& a = NewSession(file);
    a.SetConnected(true);
    // Another spelling of the same file: a dot segment and a link.
    std::filesystem::create_directory_symlink(Dir.Path(), Dir / "link");
    TCVXLocalSession& b = NewSession(Dir / "." / "agenda.db");
    TCVXLocalSession& c = NewSession(Dir / "link" / "agenda.db");
    b.SetConnected(true);
    c.SetConnected(true);
    EXPECT_EQ(a.DatabaseData(), b.DatabaseData());
    EXPECT_EQ(a.DatabaseData(), c.DatabaseData());
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 1u);
    // The three are a, b and c. The session that created the file was never connected, so it is
    // not in the list.
    EXPECT_EQ(a.DatabaseData()->SessionList().size(), 3u);
    EXPECT_NE(a.SessionID, b.SessionID) << "each multi-user connection has its own number";
    // Session names compare without regard to case; a different one gets its own object.
    TCVXLocalSession& d = NewSession(file, "", u"");
    d.SessionName = u"";
    d.SetConnected(true);
    EXPECT_EQ(d.DatabaseData(), a.DatabaseData());
    TCVXLocalSession& e = NewSession(file, "", u"Calendar");
    TCVXLocalSession& f = NewSession(file, "", u"CALENDAR");
    e.SetConnected(true);
    f.SetConnected(true);
    EXPECT_NE(e.DatabaseData(), a.DatabaseData());
    EXPECT_EQ(e.DatabaseData(), f.DatabaseData());
    // One object serves the empty session name (a to d) and a second one serves "Calendar" in both
    // spellings, although all six sessions name the same file.
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 2u);
}

// Matching a file name costs a look at each folder of its path: a session
// that opens a file no other has open works it out once, not once to look for
// the file's database object and again to list the new one.
TEST_F(LocalSession, AConnectWorksOutTheFilesCanonicalNameOnce) {
    const auto file = Dir / "agenda.db";
    CreateFile(file);
    TCVXLocalSession& first = NewSession(Dir / "." / "agenda.db");
    // The counter is shared by the whole process and creating the file may already have moved it,
    // so only the difference across one connect means anything. It is read again before the second
    // connect for the same reason.
    std::uint64_t before = TCVXDatabaseList::CanonicalNamesMade;
    first.SetConnected(true);
    EXPECT_EQ(TCVXDatabaseList::CanonicalNamesMade - before, 1u);
    TCVXLocalSession& second = NewSession(file);
    before = TCVXDatabaseList::CanonicalNamesMade;
    second.SetConnected(true);
    // Joining an object that is already open costs one name as well: the lookup still needs the
    // canonical form to find it, here from a different spelling than the one first used.
    EXPECT_EQ(TCVXDatabaseList::CanonicalNamesMade - before, 1u);
    EXPECT_EQ(first.DatabaseData(), second.DatabaseData());
}

// The name a file is matched by is the standard library's weakly canonical
// form of its absolute path, for names that are there and names that are not:
// links to folders and files, dot and dot-dot segments, a relative name, a
// missing file, a missing folder, a dangling link, a name under a file.
TEST_F(LocalSession, CanonicalNamesAreTheWeaklyCanonicalFormOfTheAbsolutePath) {
    namespace fs = std::filesystem;
    const fs::path root = Dir.Path();
    fs::create_directories(root / "real" / "inner");
    { std::ofstream(root / "real" / "agenda.db") << "x"; }
    fs::create_directory_symlink(root / "real", root / "folder-link");
    fs::create_symlink(root / "real" / "agenda.db", root / "file-link");
    fs::create_symlink(root / "real" / "gone.db", root / "dangling");
    // The current folder belongs to the whole process, so it is put back when the test body ends.
    // That also happens before the fixture removes the temporary folder, which the test has made
    // current. Old is read when cwd is constructed, so this must stay ahead of the change below.
    struct TCwd {
        fs::path Old = fs::current_path();
        ~TCwd() { fs::current_path(Old); }
    } cwd;
    // From here "../agenda.db" means real/agenda.db, which exists, while plain "agenda.db" means
    // real/inner/agenda.db, which does not. The relative names thus cover both cases.
    fs::current_path(root / "real" / "inner");
    const fs::path names[] = {
        root / "real" / "agenda.db",
        root / "folder-link" / "agenda.db",
        root / "file-link",
        root / "real" / "." / "inner" / ".." / "agenda.db",
        root / "folder-link" / "inner" / ".." / "agenda.db",
        fs::path("..") / "agenda.db",
        "agenda.db",
        root / "real" / "missing.db",
        root / "folder-link" / "missing.db",
        root / "no-folder" / "deeper" / "missing.db",
        root / "dangling",
        root / "real" / "agenda.db" / "under-a-file.db",
    };
    for (const fs::path& name : names) {
        SCOPED_TRACE(name.string());
        std::error_code ec;
        // The name is made absolute first because weakly_canonical can leave a relative name
        // relative when its first part does not exist, as with plain "agenda.db" here.
        fs::path expected = fs::weakly_canonical(fs::absolute(name), ec);
        // Where the library reports an error instead of a path, the expected name is the absolute
        // one tidied as text only, with dot segments folded and no links followed.
        if (ec) expected = fs::absolute(name).lexically_normal();
        EXPECT_EQ(TCVXDatabaseList::CanonicalName(name), expected);
    }
}

// This needs a temporary folder on a file system that tells upper from lower case; elsewhere both
// names would reach one file.
TEST_F(LocalSession, FileNamesDifferingInCaseAreTwoDatabases) {
    CreateFile(Dir / "Agenda.db");
    CreateFile(Dir / "agenda.db");
    TCVXLocalSession& upper = NewSession(Dir / "Agenda.db");
    TCVXLocalSession& lower = NewSession(Dir / "agenda.db");
    upper.SetConnected(true);
    lower.SetConnected(true);
    EXPECT_NE(upper.DatabaseData(), lower.DatabaseData());
}

TEST_F(LocalSession, MemoryAndTempAreTheProcessDatabasesButLowerCaseNamesAFile) {
    TCVXLocalSession& m = NewSession({}, "", u"", u"MEMORY");
    m.SetConnected(true);
    EXPECT_EQ(m.DatabaseData(), DatabaseList().FindProcessDatabase(u"MEMORY"));
    EXPECT_EQ(m.DiskDatabase(), nullptr);
    // A process database gives out no session number, even though the fixture sets MultiUser on
    // this session too.
    EXPECT_EQ(m.SessionID, 0);
    TCVXLocalSession& t = NewSession({}, "", u"", u"TEMP");
    t.SetConnected(true);
    EXPECT_EQ(t.DatabaseData(), DatabaseList().FindProcessDatabase(u"TEMP"));

    const auto file = Dir / "memory";
    CreateFile(file);
    TCVXLocalSession& lower = NewSession(file, "", u"", u"memory");
    lower.SetConnected(true);
    ASSERT_NE(lower.DiskDatabase(), nullptr) << "'memory' in lower case is a disk database";
    EXPECT_NE(lower.DatabaseData(), m.DatabaseData());
    // The object takes its name from the file's path, not from the session's DatabaseName
    // "memory".
    EXPECT_EQ(lower.DatabaseData()->DatabaseName, std::filesystem::path(file).u16string());
    // Without a file of that name it is a disk database that cannot be opened.
    TCVXLocalSession& missing = NewSession(Dir / "none", "", u"", u"memory");
    EXPECT_NE(CodeOf([&] { missing.SetConnected(true); }), 0);
    EXPECT_FALSE(missing.GetConnected());
    // The one object left belongs to the session named lower; the failed open did not leave an
    // entry behind.
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 1u);
    // A disconnected session of a process database leaves it in the list.
    m.SetConnected(false);
    EXPECT_NE(DatabaseList().FindProcessDatabase(u"MEMORY"), nullptr);
}

TEST_F(LocalSession, ASecondSessionWithAWrongPasswordIsDisconnectedBeforeTheError) {
    const auto file = Dir / "secret.db";
    CreateFile(file, "correct horse");
    TCVXLocalSession& first = NewSession(file, "correct horse");
    first.SetConnected(true);
    // Kept so the object can be examined after the second session has failed. The pointer stays
    // valid because first remains connected until the end of that part.
    TCVXDatabaseData* shared = first.DatabaseData();
    TCVXLocalSession& second = NewSession(file, "wrong");
    EXPECT_EQ(CodeOf([&] { second.SetConnected(true); }), 20298);
    EXPECT_FALSE(second.GetConnected());
    EXPECT_EQ(second.DatabaseData(), nullptr);
    EXPECT_EQ(second.GetPassword().Password, "wrong") << "the session did not take the database's password";
    EXPECT_TRUE(first.GetConnected());
    // Only first is still listed, so the refused session was taken out of the shared object again.
    EXPECT_EQ(shared->SessionList().size(), 1u);
    rtl::TStringList tables;
    // Asking a disconnected session for its tables runs into the same password check as a connect,
    // and the session is still disconnected afterwards.
    EXPECT_EQ(CodeOf([&] { second.GetTablesList(tables); }), 20298) << "the table list needs the password too";
    EXPECT_FALSE(second.GetConnected());
    // The right password joins; a wrong one on the first connection is the file's 30445.
    TCVXLocalSession& third = NewSession(file, "correct horse");
    third.SetConnected(true);
    EXPECT_EQ(third.DatabaseData(), shared);
    first.SetConnected(false);
    third.SetConnected(false);
    second.SetConnected(false);
    // The object has to be gone before the next step. With it still open, a wrong password would
    // be compared with the shared object and give 20298; with none open, the file itself is opened
    // and gives 30445.
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 0u);
    TCVXLocalSession& fresh = NewSession(file, "nope");
    EXPECT_EQ(CodeOf([&] { fresh.SetConnected(true); }), 30445);
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 0u);
}

TEST_F(LocalSession, TheLastDisconnectFreesTheObjectAndAReconnectOpensTheFileAgain) {
    const auto file = Dir / "cycle.db";
    CreateFile(file);
    TCVXLocalSession& a = NewSession(file);
    TCVXLocalSession& b = NewSession(file);
    a.SetConnected(true);
    b.SetConnected(true);
    a.SetConnected(false);
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 1u);
    b.SetConnected(false);
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 0u);
    EXPECT_FALSE(b.GetConnected());
    b.SetConnected(false);  // nothing happens
    a.SetConnected(true);
    EXPECT_TRUE(a.GetConnected());
    EXPECT_GT(a.GetDBFileConnectionsCount(), 0);
    EXPECT_EQ(a.PageSize, 4096);
    EXPECT_EQ(a.MaxSessionCount, 500);
}

TEST_F(LocalSession, TransactionsAndCreatingAnOpenDatabase) {
    const auto file = Dir / "tx.db";
    CreateFile(file);
    TCVXLocalSession& s = NewSession(file);
    s.SetConnected(true);
    EXPECT_EQ(CodeOf([&] { s.Commit(false); }), 20229);
    s.StartTransaction();
    // Starting twice does not nest. The single rollback below ends the transaction, and a further
    // commit or rollback then fails with 20229, the same code as when none was ever started.
    s.StartTransaction();
    s.Rollback();
    EXPECT_FALSE(s.InTransaction);
    EXPECT_EQ(CodeOf([&] { s.Commit(false); }), 20229);
    EXPECT_EQ(CodeOf([&] { s.Rollback(); }), 20229);
    s.StartTransaction();
    s.Commit(true);
    EXPECT_FALSE(s.InTransaction);
    // Creating a file that an open database object names.
    TCVXLocalSession& creator = NewSession(file);
    EXPECT_EQ(CodeOf([&] { creator.CreateDatabase(); }), 20092);
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 1u);
    TCVXLocalSession& mem = NewSession({}, "", u"", u"MEMORY");
    // The process databases exist from start-up on, so creating one is refused with the same code
    // as creating a file that is already open.
    EXPECT_EQ(CodeOf([&] { mem.CreateDatabase(); }), 20092);
}

TEST_F(LocalSession, SuppressingHeaderErrorsReachesOnlyDiskDatabases) {
    const auto file = Dir / "hdr.db";
    CreateFile(file);
    TCVXLocalSession& s = NewSession(file);
    s.SetConnected(true);
    EXPECT_FALSE(s.GetSuppressDBHeaderErrors());
    s.SetSuppressDBHeaderErrors(true);
    EXPECT_TRUE(s.GetSuppressDBHeaderErrors());
    TCVXLocalSession& m = NewSession({}, "", u"", u"MEMORY");
    m.SetConnected(true);
    m.SetSuppressDBHeaderErrors(true);
    // The setter raises no error on a process database but has no effect there, so the flag still
    // reads false.
    EXPECT_FALSE(m.GetSuppressDBHeaderErrors());
    EXPECT_EQ(m.GetDBFileConnectionsCount(), 0);
}

// --- Start-up ----------------------------------------------------------------------------------

TEST(EngineStartup, RunsOnceInModuleOrderAndCleansUpAtTheLastCall) {
    // No fixture is used here, so the test pairs the start-up and finalize calls itself. The
    // counts below hold only if no other start-up is outstanding.
    InitializeEngine();
    const std::vector<std::string> order{"CVXDecUtil", "CVXCipher", "CVXMemory", "CVXCompression",
                                         "CVXPPM",     "CVXTypesRoutines", "CVXDiskEngine"};
    EXPECT_EQ(EngineStartupLog(), order);
    // Kept to compare with the lookup after the second start-up, which shows that the object was
    // not replaced.
    TCVXDatabaseData* memory = DatabaseList().FindProcessDatabase(u"MEMORY");
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(DatabaseList().FindProcessDatabase(u"TEMP"), nullptr);
    EXPECT_EQ(DatabaseList().FindProcessDatabase(u"memory"), nullptr);
    InitializeEngine();
    EXPECT_EQ(EngineStartupCount(), 2);
    EXPECT_EQ(DatabaseList().FindProcessDatabase(u"MEMORY"), memory) << "a second start-up changes nothing";
    const auto names = CipherNames();
    // rfind with position 0 can match only at the start, so this looks for a cipher whose name
    // begins with "Rijndael".
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("Rijndael", 0) == 0; }));
    EXPECT_EQ(rtl::UpperCaseA(std::string(1, char(97))), std::string(1, char(65)));
    EXPECT_EQ(rtl::LowerCaseA(std::string(1, char(65))), std::string(1, char(97)));
    EXPECT_NE(DiskDatabaseFactory(), nullptr);
    // The count goes from 2 to 1, so everything registered stays. The next call brings it to 0,
    // and only then do the process databases and the disk factory go.
    FinalizeEngine();
    EXPECT_NE(DatabaseList().FindProcessDatabase(u"MEMORY"), nullptr);
    FinalizeEngine();
    EXPECT_EQ(EngineStartupCount(), 0);
    EXPECT_EQ(DatabaseList().FindProcessDatabase(u"MEMORY"), nullptr);
    EXPECT_EQ(DiskDatabaseFactory(), nullptr);
    FinalizeEngine();  // unmatched: nothing happens
    // The count stops at 0 and does not become negative, so a later start-up would still count as
    // the first.
    EXPECT_EQ(EngineStartupCount(), 0);
}

// This also relies on a count of zero, when no disk database factory is registered. The session is
// a local variable because the fixture would have started the engine.
TEST(EngineStartup, WithoutStartUpADiskSessionIsRefusedClearly) {
    TCVXLocalSession s;
    s.DatabaseName = u"agenda";
    s.DatabaseFileName = u"/nonexistent/agenda.db";
    EXPECT_EQ(CodeOf([&] { s.SetConnected(true); }), 30339);
    EXPECT_FALSE(s.GetConnected());
}

}  // namespace
