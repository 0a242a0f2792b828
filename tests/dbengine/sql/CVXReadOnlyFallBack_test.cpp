// A program that opens a database for one user while another program holds
// it that way goes on read-only. What it reads must follow the holder's
// commits: each statement sees the rows as the holder last committed them,
// never the pages it cached or read ahead before, nor a mix of old and new
// pages. The holder runs in a child process of its own (its locks are then
// truly another program's), driven through a pipe.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace {

using namespace dbengine;

constexpr int RowCount = 3000;
constexpr int ChangeRounds = 4;
constexpr int BackToBack = 1000;

std::string Num(int N) { return std::to_string(N); }
// The rows a round moves along the index on k, and those it deletes.
int MovedFrom(int Round) { return Round * 500; }
int DeletedFrom(int Round) { return 2000 + Round * 20; }

// The holder: makes the table, then on each command adds 1 to every v, moves
// a tenth of the rows to new keys, appends rows and deletes some, all in one
// transaction, and answers once it has committed.
struct THolder {
    pid_t Pid = -1;
    int ToParent[2] = {-1, -1};
    int ToChild[2] = {-1, -1};

    void Start(const std::filesystem::path& File) {
        ASSERT_EQ(0, pipe(ToParent));
        ASSERT_EQ(0, pipe(ToChild));
        Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) Run(File);
        // A holder that dies makes the reads below end, not wait.
        close(ToParent[1]);
        close(ToChild[0]);
        ToParent[1] = ToChild[0] = -1;
    }
    static void Change(int Round) {
        const std::string r = std::to_string(Round);
        sqltest::Exec(u"notes", u"UPDATE t SET v = v + 1");
        sqltest::Exec(u"notes", rtl::Utf8ToUtf16("UPDATE t SET k = k + 100000 WHERE id BETWEEN " + Num(MovedFrom(Round)) +
                                                 " AND " + Num(MovedFrom(Round) + 299)));
        sqltest::Exec(u"notes", rtl::Utf8ToUtf16("DELETE FROM t WHERE id BETWEEN " + Num(DeletedFrom(Round)) + " AND " +
                                                 Num(DeletedFrom(Round) + 9)));
        for (int i = 0; i < 50; ++i)
            sqltest::Exec(u"notes", rtl::Utf8ToUtf16("INSERT INTO t VALUES (" + std::to_string(100000 * (Round + 1) + i) +
                                                     ", " + std::to_string(i) + ", 1, 'added " + r + "')"));
    }
    [[noreturn]] void Run(const std::filesystem::path& File) {
        int status = 3;
        try {
            sqltest::InstallSql();
            TCVXComponentsScope scope;
            auto db = sqltest::OpenDatabase(File);
            sqltest::Exec(u"notes", u"CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, s VARCHAR(40), "
                                    u"INDEX tk (k))");
            db->StartTransaction();
            for (int i = 1; i <= RowCount; ++i)
                sqltest::Exec(u"notes", rtl::Utf8ToUtf16("INSERT INTO t VALUES (" + std::to_string(i) + ", " +
                                                         std::to_string(i * 7 % 1000) + ", 0, 'row " +
                                                         std::to_string(i) + "')"));
            db->Commit(true);
            std::int32_t reply = 0;
            if (write(ToParent[1], &reply, sizeof reply) != sizeof reply) _exit(2);
            std::int32_t command = 0;
            while (read(ToChild[0], &command, sizeof command) == sizeof command && command >= 0) {
                // Command Rounds + BackToBack: rounds 1 .. Rounds, one after the other.
                const int first = command >= BackToBack ? 1 : command;
                const int last = command >= BackToBack ? command - BackToBack : command;
                for (int round = first; round <= last; ++round) {
                    db->StartTransaction();
                    Change(round);
                    db->Commit(true);
                }
                if (write(ToParent[1], &command, sizeof command) != sizeof command) _exit(2);
            }
            db->Close();
            status = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "holder: %s\n", e.what());
        } catch (...) {
        }
        _exit(status);
    }
    // Whether the holder has answered (without waiting).
    bool Answered() {
        pollfd p{ToParent[0], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    std::int32_t Read() {
        std::int32_t v = -99;
        EXPECT_EQ(static_cast<ssize_t>(sizeof v), read(ToParent[0], &v, sizeof v));
        return v;
    }
    void Send(std::int32_t v) { EXPECT_EQ(static_cast<ssize_t>(sizeof v), write(ToChild[1], &v, sizeof v)); }
    int Finish() {
        Send(-1);
        int status = 0;
        waitpid(Pid, &status, 0);
        for (int fd : {ToParent[0], ToChild[1]}) close(fd);
        return status;
    }
};

// What the reader is asked after each commit, and what the holder's rows
// give for it after Round rounds (computed here from the same changes).
struct TExpected {
    std::map<int, std::pair<int, int>> Rows;  // id -> (k, v)
    void Start() {
        for (int i = 1; i <= RowCount; ++i) Rows[i] = {i * 7 % 1000, 0};
    }
    void Apply(int Round) {
        for (auto& [id, kv] : Rows) ++kv.second;
        for (auto& [id, kv] : Rows)
            if (id >= MovedFrom(Round) && id < MovedFrom(Round) + 300) kv.first += 100000;
        for (int id = DeletedFrom(Round); id < DeletedFrom(Round) + 10; ++id) Rows.erase(id);
        for (int i = 0; i < 50; ++i) Rows[100000 * (Round + 1) + i] = {i, 1};
    }
    std::string Summary() const {
        long long sumV = 0, sumK = 0;
        for (const auto& [id, kv] : Rows) {
            sumV += kv.second;
            sumK += kv.first;
        }
        return std::to_string(Rows.size()) + "|" + std::to_string(sumV) + "|" + std::to_string(sumK);
    }
    std::string Row(int Id) const {
        auto found = Rows.find(Id);
        if (found == Rows.end()) return "none";
        return std::to_string(found->second.first) + "|" + std::to_string(found->second.second);
    }
    int KeyedCount(int Below) const {
        int n = 0;
        for (const auto& [id, kv] : Rows) n += kv.first < Below;
        return n;
    }
};

std::string One(const std::string& Sql) {
    const std::vector<std::string> rows = sqltest::QueryRows(u"notes", Sql);
    return rows.empty() ? "none" : rows.front();
}

// The holder with its table committed, and this process's connection to
// the same file, gone read-only because the holder has it.
class CVXReadOnlyFallBack : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = dir.Path() / "notes.cvx";
        ASSERT_NO_FATAL_FAILURE(holder.Start(file));
        ASSERT_EQ(0, holder.Read());
        sqltest::InstallSql();
        scope.emplace();
        db.emplace();
        db->SetDatabaseName(u"notes");
        db->SetDatabaseFileName(file.u16string());
        db->Open();
        ASSERT_TRUE(db->ReadOnly) << "the other program holds the database";
    }
    // Closes this side, then lets the holder go: it must end well.
    void CloseAndExpectTheHolderEnded() {
        db->Close();
        const int status = holder.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    vktest::TTempDir dir{"cvxfallback"};
    THolder holder;
    // Made once the engine is set up.
    std::optional<TCVXComponentsScope> scope;
    std::optional<TCVXDatabase> db;
};

TEST_F(CVXReadOnlyFallBack, EveryStatementSeesTheHoldersLastCommit) {

    // Kept statements too: a program keeps its queries prepared.
    std::vector<std::unique_ptr<TCVXQuery>> kept;
    TCVXQuery& keyed = sqltest::PrepareKept(kept, u"notes", "SELECT k, v FROM t WHERE id = :id");
    auto keyedRow = [&](int Id) {
        keyed.Close();
        keyed.ParamByName(u"id").SetAsInteger(Id);
        keyed.Open();
        std::vector<std::string> rows = sqltest::RowTexts(keyed);
        keyed.Close();
        return rows.empty() ? std::string("none") : rows.front();
    };

    TExpected expected;
    expected.Start();
    for (int round = 0; round <= ChangeRounds; ++round) {
        if (round > 0) {
            holder.Send(round);
            ASSERT_EQ(round, holder.Read());
            expected.Apply(round);
        }
        SCOPED_TRACE("after round " + std::to_string(round));
        EXPECT_EQ(expected.Summary(), One("SELECT COUNT(*), SUM(v), SUM(k) FROM t"));
        EXPECT_EQ(std::to_string(expected.KeyedCount(500)), One("SELECT COUNT(*) FROM t WHERE k < 500"));
        for (int id : {1, 2, 97, 1500, DeletedFrom(round) + 3, RowCount, 100000 * (round + 1) + 7})
            EXPECT_EQ(expected.Row(id), keyedRow(id)) << "id " << id;
        EXPECT_EQ(expected.Row(MovedFrom(round) + 3), One("SELECT k, v FROM t WHERE id = " + Num(MovedFrom(round) + 3)));
    }

    kept.clear();
    CloseAndExpectTheHolderEnded();
}

// The holder commits round after round while the reader reads: each
// statement sees the table as one of the commits left it, never a mix, and
// no error (the holder takes no table lock, so without a second look at the
// file a statement that ran while it wrote a commit read some pages from
// before it and some from after: sums of no committed state within ten reads).
TEST_F(CVXReadOnlyFallBack, AStatementWhileTheHolderCommitsSeesOneCommit) {

    constexpr int Rounds = 30;
    std::set<std::string> states;
    TExpected expected;
    expected.Start();
    states.insert(expected.Summary());
    for (int round = 1; round <= Rounds; ++round) {
        expected.Apply(round);
        states.insert(expected.Summary());
    }
    holder.Send(BackToBack + Rounds);
    int reads = 0;
    while (true) {
        const bool done = holder.Answered();
        std::string summary;
        const std::string error = sqltest::ErrorOf([&] { summary = One("SELECT COUNT(*), SUM(v), SUM(k) FROM t"); });
        ++reads;
        if (error.empty()) {
            EXPECT_TRUE(states.count(summary)) << summary << " after " << reads << " reads";
        } else {
            ADD_FAILURE() << error;
        }
        if (done || ::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(BackToBack + Rounds, holder.Read());
    EXPECT_EQ(expected.Summary(), One("SELECT COUNT(*), SUM(v), SUM(k) FROM t")) << "the last commit";
    CloseAndExpectTheHolderEnded();
}

}  // namespace
