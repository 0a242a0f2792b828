// UPDATE, DELETE and INSERT of our SQL engine next to SQLite in the same run,
// both on disk files: SQLite with a rollback journal (journal_mode=DELETE)
// and synchronous=FULL, ours as it always writes (journal, flushed at
// commit). The table t (id INTEGER primary key, k INTEGER indexed, f INTEGER,
// s VARCHAR(32)) holds N rows, the same on both sides (one seeded generator).
//
// Cases (each iteration runs the same statements on both sides):
//   keyed_update/N   100 x UPDATE t SET f = f + 1 WHERE id = :p, one transaction
//   keyed_delete/N   100 x DELETE FROM t WHERE id = :p, one transaction (the
//                    rows are put back after each iteration, untimed)
//   keyed_update_small_cache/N, keyed_delete_small_cache/N
//                    the same on a table of its own whose engine keeps a page
//                    cache of 4,096 pages (16 MiB, as with 1 GiB of free
//                    memory; SQLite keeps 2 MiB): 1,000,000 rows outgrow it,
//                    and the cache drops pages as the statements fetch new
//                    ones (100,000 rows fit)
//                    Each keyed case also counts per row changed, for both
//                    sides: reads_row (our read requests of the file, a batch
//                    or window being one; SQLite's page cache misses),
//                    writes_row (pages written to the database file) and,
//                    for ours, journal_row (units whose old bytes went to
//                    the journal)
//   range_update/N   UPDATE t SET f = f + 1 WHERE id BETWEEN :a AND :b over
//                    10 % of the rows, as a statement of its own (autocommit);
//                    stored_rows: the rows per statement changed on their
//                    stored bytes instead of record by record; page_writes:
//                    our writes of pages to the file per statement (a run of
//                    consecutive pages is one), gap_pages: unchanged pages
//                    among them, written to join the runs of changed ones;
//                    journal_pages: units whose old bytes went to the
//                    journal per statement (the pages the statement changed,
//                    and the head), which the kernel's share of the time
//                    follows
//   insert_commit    200 one-row INSERT transactions (wall time: fsync-bound)
//   file_size/N      bytes of the database file once N rows are in (no time;
//                    vs_peer is our size / SQLite's)
//   shape_*/N        statement shapes of the generator below (--shapes) that
//                    were furthest behind SQLite: a correlated subquery in
//                    SET, a text column and a parameter SET over a tenth of
//                    the ids, INSERT ... SELECT of a tenth, DELETE of a tenth
//                    by an id range and DELETE ... WHERE id IN (SELECT ...),
//                    and kept keyed SELECTs (a UNION of two, IN (SELECT) of
//                    a few codes, a correlated COUNT per code, a join keyed
//                    on its right table), joins of a few rows by a filter
//                    against a table filtered on an unindexed column (two
//                    and three tables), a three-table join whose small
//                    table's LIKE must not start it, a self join on the
//                    next id under a comparison of the pair, a SET value
//                    from a subquery of no row over a tenth of the ids, and
//                    most or all of the rows deleted and put back in one
//                    transaction, over tables of their own with a unique
//                    index on s; and reads of whole tables under a WHERE on
//                    an indexed column that most rows pass (IS NOT NULL, a
//                    wide bound), aggregated; joins on a key computed from
//                    the other row beside an OR or a subquery's bound, and
//                    before a third table
// N is 10,000 and 100,000; --large adds 1,000,000 (slow to fill).
//
// The statement cases compare process CPU time (vs_peer; the commits' fsyncs
// wait in the kernel and would hide the work of finding and changing the
// rows) and report wall time beside it (vs_peer_wall); ours_sys_us and
// sqlite_sys_us are the part of that CPU time spent in the kernel (writes
// and the flushes' work on the written pages, as the system's tick samples
// it). Before timing, each case runs one iteration on both sides and checks
// that the statements changed as many rows and left the same table (row
// count and sums).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDatabaseFile.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/storage/CVXMemory.h"
#include "bench/SqlBenchEngine.h"

namespace {

using namespace dbengine;
using Clock = std::chrono::steady_clock;

constexpr int kStatements = 100;
constexpr int kCommits = 200;

// Wall and process CPU seconds, and the part of the CPU spent in the kernel
// (system calls: reads, writes and the flushes' page work).
struct TTimes {
    double Wall = 0, Cpu = 0, Sys = 0;
};
double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double SysNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6;
}
class TStopwatch {
public:
    TStopwatch() : FWall(Clock::now()), FCpu(CpuNow()), FSys(SysNow()) {}
    void AddTo(TTimes& T) const {
        T.Wall += std::chrono::duration<double>(Clock::now() - FWall).count();
        T.Cpu += CpuNow() - FCpu;
        T.Sys += SysNow() - FSys;
    }

private:
    Clock::time_point FWall;
    double FCpu, FSys;
};

std::filesystem::path BenchFolder() {
    static std::filesystem::path dir = [] {
        // The fsync cases mean something only where the folder is on a disk
        // (TMPDIR may point elsewhere when the temporary folder is in memory).
        std::string pattern = (std::filesystem::temp_directory_path() / "vk_bench_dmlXXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// The row of id I.
struct TRow {
    int Id, K, F;
    std::string S;
};
TRow MakeRow(int Id) {
    char s[40];
    std::snprintf(s, sizeof s, "name-%08d-%05lld", Id, (Id * 7919LL) % 100000);
    return {Id, (Id * 37) % 1000, Id % 100, s};
}

// The checks: row count, sum of f, sum of id * f, sum of id.
using TSums = std::vector<double>;
const char* const kSumsSql = "SELECT COUNT(*), SUM(f), SUM(id * f), SUM(id) FROM t";

// The whole table, for the generated shapes' check.
const char* const kDumpSql = "SELECT id, k, f, s FROM t ORDER BY id";

// A statement parameter: an integer or a text.
struct TArg {
    bool IsText = false;
    int Number = 0;
    std::string Text;
    TArg(int N) : Number(N) {}
    TArg(std::string T) : IsText(true), Text(std::move(T)) {}
};

bool SameSums(const TSums& A, const TSums& B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (std::fabs(A[i] - B[i]) > 1e-9 * std::max(1.0, std::fabs(B[i]))) return false;
    return true;
}
std::string Text(const TSums& S) {
    std::string t;
    for (double v : S) t += (t.empty() ? "" : ", ") + std::to_string(static_cast<long long>(v));
    return t;
}

// A kept SELECT of a shape is read to its end on both sides; what it gave is
// one number to compare between the engines: the row count and the sum of
// the rows' hashes (so rows may come in any order), NULL as "NULL". Its rows
// are made texts on both sides, so a shape's SELECT should give few rows.
bool IsSelect(const std::string& Sql) { return Sql.rfind("SELECT", 0) == 0; }

struct TRowsSeen {
    std::int64_t Count = 0;
    std::uint64_t HashSum = 0;
    void Add(const std::string& Row) {
        ++Count;
        HashSum += std::hash<std::string>{}(Row);
    }
    std::int64_t Signature() const { return Count * 1000000000LL + static_cast<std::int64_t>(HashSum % 1000000000ULL); }
};

// --- Our engine -----------------------------------------------------------------------------

class TOurs {
public:
    TOurs(const std::string& Name, int Rows) : FEngine(Name, BenchFolder() / (Name + ".cvx")) {
        Exec("CREATE TABLE t (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(32), PRIMARY KEY (id))");
        Exec("CREATE INDEX t_k ON t (k)");
        FEngine.Begin();
        FEngine.Fill("t", static_cast<std::size_t>(Rows), [](std::size_t i, data::TFields& Fields) {
            const TRow r = MakeRow(static_cast<int>(i) + 1);
            Fields[0].SetAsInteger(r.Id);
            Fields[1].SetAsInteger(r.K);
            Fields[2].SetAsInteger(r.F);
            Fields[3].SetAsString(rtl::Utf8ToUtf16(r.S));
        });
        FEngine.Commit();
    }
    std::uintmax_t FileSize() const { return FEngine.FileSize(); }

    void Exec(const std::string& Sql) { FEngine.Exec(Sql); }
    // A statement kept prepared between runs (as a program would keep it),
    // run with Params as :p1, :p2, ...; the rows it changed.
    std::int64_t Run(const std::string& Sql, const std::vector<int>& Params) { return FEngine.Change(Sql, Params); }
    void Begin() { FEngine.Begin(); }
    void Commit() { FEngine.Commit(); }
    // A kept statement with integer and text parameters :p1, :p2, ...; the
    // rows it changed.
    std::int64_t RunArgs(const std::string& Sql, const std::vector<TArg>& Args) {
        TCVXQuery& q = FEngine.Query(Sql);
        for (std::size_t i = 0; i < Args.size(); ++i) {
            data::TParam& p = q.ParamByName(u"p" + rtl::IntToStr(static_cast<int>(i + 1)));
            if (Args[i].IsText)
                p.SetAsString(rtl::Utf8ToUtf16(Args[i].Text));
            else
                p.SetValue(data::TVariant(Args[i].Number));
        }
        if (IsSelect(Sql)) {
            q.Close();
            q.Open();
            TRowsSeen seen;
            for (; !q.Eof(); q.Next()) {
                std::string row;
                for (int i = 0; i < q.FieldCount(); ++i) {
                    const data::TField& f = q.Fields()[i];
                    row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : rtl::U8(f.AsString()));
                }
                seen.Add(row);
            }
            q.Close();
            return seen.Signature();
        }
        q.ExecSQL();
        return q.RowsAffected();
    }
    // A statement prepared for this run only; the rows it changed.
    std::int64_t ExecOnce(const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(FEngine.Database().DatabaseName());
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.ExecSQL();
        return q.RowsAffected();
    }
    // Every row of t in id order, as text.
    std::vector<std::string> Dump() {
        std::vector<std::string> rows;
        TCVXQuery q;
        q.SetDatabaseName(FEngine.Database().DatabaseName());
        q.SetSQL(rtl::Utf8ToUtf16(kDumpSql));
        q.Open();
        for (; !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row += (i ? "|" : "") + (q.Fields()[i].IsNull() ? std::string("NULL") : rtl::U8(q.Fields()[i].AsString()));
            rows.push_back(std::move(row));
        }
        q.Close();
        return rows;
    }
    TSums Sums() {
        TSums s;
        FEngine.Run(kSumsSql, {}, [&](TCVXQuery& q) {
            for (int i = 0; i < q.FieldCount(); ++i) s.push_back(q.Fields()[i].IsNull() ? 0.0 : q.Fields()[i].AsFloat());
        });
        return s;
    }

private:
    TCVXComponentsScope FScope;  // around the engine's whole life
    sqlbench::TOurEngine FEngine;
};

// --- SQLite ---------------------------------------------------------------------------------

class TSQLite {
public:
    TSQLite(const std::string& Name, int Rows) {
        FFile = BenchFolder() / (Name + ".db");
        std::filesystem::remove(FFile);
        if (sqlite3_open(FFile.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=FULL");
        Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, f INTEGER, s VARCHAR(32))");
        Exec("CREATE INDEX t_k ON t (k)");
        Exec("BEGIN");
        sqlite3_stmt* s = Statement("INSERT INTO t VALUES (?, ?, ?, ?)");
        for (int i = 1; i <= Rows; ++i) {
            const TRow r = MakeRow(i);
            sqlite3_reset(s);
            sqlite3_bind_int(s, 1, r.Id);
            sqlite3_bind_int(s, 2, r.K);
            sqlite3_bind_int(s, 3, r.F);
            sqlite3_bind_text(s, 4, r.S.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(std::string("sqlite insert: ") + sqlite3_errmsg(FDb));
        }
        Exec("COMMIT");
        Exec("ANALYZE");
    }
    ~TSQLite() {
        for (auto& [text, s] : FStatements) sqlite3_finalize(s);
        sqlite3_close(FDb);
        std::filesystem::remove(FFile);
    }
    std::uintmax_t FileSize() const { return std::filesystem::file_size(FFile); }

    void Exec(const std::string& Sql) {
        char* err = nullptr;
        if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("sqlite: " + m);
        }
    }
    std::int64_t Run(const std::string& Sql, const std::vector<int>& Params) {
        sqlite3_stmt* s = Statement(Sql);
        sqlite3_reset(s);
        for (std::size_t i = 0; i < Params.size(); ++i) sqlite3_bind_int(s, static_cast<int>(i + 1), Params[i]);
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(FDb));
        return sqlite3_changes(FDb);
    }
    void Begin() { Exec("BEGIN"); }
    void Commit() { Exec("COMMIT"); }
    std::int64_t RunArgs(const std::string& Sql, const std::vector<TArg>& Args) {
        sqlite3_stmt* s = Statement(Sql);
        sqlite3_reset(s);
        // By name: SQLite numbers the parameters in the order they first appear.
        for (std::size_t i = 0; i < Args.size(); ++i) {
            const int at = sqlite3_bind_parameter_index(s, (":p" + std::to_string(i + 1)).c_str());
            if (at <= 0) throw std::runtime_error("sqlite: no parameter :p" + std::to_string(i + 1));
            if (Args[i].IsText)
                sqlite3_bind_text(s, at, Args[i].Text.c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int(s, at, Args[i].Number);
        }
        if (IsSelect(Sql)) {
            TRowsSeen seen;
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(s); ++i) {
                    const unsigned char* t = sqlite3_column_text(s, i);
                    row += (i ? "|" : "") + (t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL"));
                }
                seen.Add(row);
            }
            if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(FDb));
            return seen.Signature();
        }
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(FDb));
        return sqlite3_changes(FDb);
    }
    std::int64_t ExecOnce(const std::string& Sql) {
        Exec(Sql);
        return sqlite3_changes(FDb);
    }
    std::vector<std::string> Dump() {
        std::vector<std::string> rows;
        sqlite3_stmt* s = Statement(kDumpSql);
        sqlite3_reset(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                row += (i ? "|" : "") + (t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL"));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    // Pages missed by the page cache (read from the file) and pages written
    // since the last call.
    void TakeCounts(std::int64_t& Misses, std::int64_t& Writes) {
        int current = 0, highest = 0;
        sqlite3_db_status(FDb, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
        Misses = current;
        sqlite3_db_status(FDb, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
        Writes = current;
    }
    TSums Sums() {
        sqlite3_stmt* s = Statement(kSumsSql);
        sqlite3_reset(s);
        TSums sums;
        if (sqlite3_step(s) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(s); ++i) sums.push_back(sqlite3_column_double(s, i));
        return sums;
    }

private:
    sqlite3_stmt* Statement(const std::string& Sql) {
        auto found = FStatements.find(Sql);
        if (found != FStatements.end()) return found->second;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(FDb));
        FStatements.emplace(Sql, s);
        return s;
    }

    std::filesystem::path FFile;
    sqlite3* FDb = nullptr;
    std::map<std::string, sqlite3_stmt*> FStatements;
};

// The two tables of N rows, filled once per size and kept for every case of that size.
struct TPair {
    explicit TPair(int Rows, const std::string& Suffix = "")
        : Ours("ours" + std::to_string(Rows) + Suffix, Rows), Peer("sqlite" + std::to_string(Rows) + Suffix, Rows),
          OurBytes(Ours.FileSize()), PeerBytes(Peer.FileSize()) {}
    TOurs Ours;
    TSQLite Peer;
    std::uintmax_t OurBytes, PeerBytes;
};

std::map<int, std::unique_ptr<TPair>>& Pairs() {
    static std::map<int, std::unique_ptr<TPair>> pairs;
    return pairs;
}

TPair& Pair(int Rows) {
    auto& p = Pairs()[Rows];
    if (!p) p = std::make_unique<TPair>(Rows);
    return *p;
}

// The pair of N rows whose engine keeps a small page cache: it is opened
// while the memory manager reports 1 GiB of free memory.
TPair& SmallCachePair(int Rows) {
    auto& p = Pairs()[-Rows];
    if (!p) {
        MemoryManager().SetFreeSystemMemorySource([] { return std::int64_t(1) << 30; });
        try {
            p = std::make_unique<TPair>(Rows, "small");
        } catch (...) {
            MemoryManager().SetFreeSystemMemorySource(nullptr);
            throw;
        }
        MemoryManager().SetFreeSystemMemorySource(nullptr);
    }
    return *p;
}

// The keys of iteration It: 100 distinct ids spread over the table.
std::vector<int> Keys(int Rows, int It) {
    std::vector<int> keys;
    for (int i = 0; i < kStatements; ++i)
        keys.push_back(1 + static_cast<int>((static_cast<long long>(It) * 7919 + static_cast<long long>(i) * 104729) % Rows));
    return keys;
}

// The file work of the timed transactions, both sides.
struct TCounts {
    std::uint64_t Reads = 0, Written = 0, Journaled = 0;
    std::int64_t PeerReads = 0, PeerWritten = 0;
};
struct TOurCountsNow {
    std::uint64_t Reads = TCVXDatabaseFile::ReadRequests, Written = TCVXDiskPageManager::PagesWritten,
                  Journaled = TCVXJournal::UnitsSaved;
    void AddTo(TCounts& C) const {
        C.Reads += TCVXDatabaseFile::ReadRequests - Reads;
        C.Written += TCVXDiskPageManager::PagesWritten - Written;
        C.Journaled += TCVXJournal::UnitsSaved - Journaled;
    }
};
void AddPeerCounts(TSQLite& Peer, TCounts& C) {
    std::int64_t misses = 0, writes = 0;
    Peer.TakeCounts(misses, writes);
    C.PeerReads += misses;
    C.PeerWritten += writes;
}
void ReportCounts(benchmark::State& State, const TCounts& C) {
    const double rows = static_cast<double>(std::max<benchmark::IterationCount>(State.iterations(), 1)) * kStatements;
    State.counters["reads_row"] = static_cast<double>(C.Reads) / rows;
    State.counters["writes_row"] = static_cast<double>(C.Written) / rows;
    State.counters["journal_row"] = static_cast<double>(C.Journaled) / rows;
    State.counters["peer_reads_row"] = static_cast<double>(C.PeerReads) / rows;
    State.counters["peer_writes_row"] = static_cast<double>(C.PeerWritten) / rows;
}

void Report(benchmark::State& State, const TTimes& Ours, const TTimes& Peer) {
    const double n = static_cast<double>(State.iterations());
    State.counters["ours_us"] = Ours.Cpu / n * 1e6;
    State.counters["sqlite_us"] = Peer.Cpu / n * 1e6;
    State.counters["ours_sys_us"] = Ours.Sys / n * 1e6;
    State.counters["sqlite_sys_us"] = Peer.Sys / n * 1e6;
    State.counters["vs_peer"] = Peer.Cpu > 0 ? Ours.Cpu / Peer.Cpu : 0;
    State.counters["vs_peer_wall"] = Peer.Wall > 0 ? Ours.Wall / Peer.Wall : 0;
}

// The same sums on both sides, else the case is skipped with the difference.
bool Agree(benchmark::State& State, TPair& P, const char* What) {
    const TSums ours = P.Ours.Sums(), peer = P.Peer.Sums();
    if (SameSums(ours, peer)) return true;
    State.SkipWithError((std::string(What) + ": tables differ: " + Text(ours) + " vs " + Text(peer)).c_str());
    return false;
}

// One transaction of keyed statements on one side; the rows changed.
template <class E>
std::int64_t KeyedTransaction(E& Engine, const std::string& Sql, const std::vector<int>& Keys) {
    std::int64_t changed = 0;
    Engine.Begin();
    for (int key : Keys) changed += Engine.Run(Sql, {key});
    Engine.Commit();
    return changed;
}

void PutBack(TPair& P, const std::vector<int>& Keys) {
    P.Ours.Begin();
    P.Peer.Begin();
    for (int key : Keys) {
        const TRow r = MakeRow(key);
        const std::string sql = "INSERT INTO t VALUES (" + std::to_string(r.Id) + ", " + std::to_string(r.K) + ", " +
                                std::to_string(r.F) + ", '" + r.S + "')";
        P.Ours.Exec(sql);
        P.Peer.Exec(sql);
    }
    P.Ours.Commit();
    P.Peer.Commit();
}

void KeyedUpdate(benchmark::State& State, TPair& p) {
    const int rows = static_cast<int>(State.range(0));
    const std::string sql = "UPDATE t SET f = f + 1 WHERE id = :p1";
    int it = 0;
    {
        const std::vector<int> keys = Keys(rows, it++);
        const std::int64_t ours = KeyedTransaction(p.Ours, sql, keys), peer = KeyedTransaction(p.Peer, sql, keys);
        if (ours != peer) return State.SkipWithError("keyed_update: row counts differ");
        if (!Agree(State, p, "keyed_update")) return;
    }
    TTimes ours, peer;
    TCounts counts;
    for (auto _ : State) {
        const std::vector<int> keys = Keys(rows, it++);
        const TOurCountsNow before;
        TStopwatch a;
        KeyedTransaction(p.Ours, sql, keys);
        a.AddTo(ours);
        before.AddTo(counts);
        TCounts ignored;  // the peer's work outside the timed transaction
        AddPeerCounts(p.Peer, ignored);
        TStopwatch b;
        KeyedTransaction(p.Peer, sql, keys);
        b.AddTo(peer);
        AddPeerCounts(p.Peer, counts);
    }
    Report(State, ours, peer);
    ReportCounts(State, counts);
}

void BM_KeyedUpdate(benchmark::State& State) { KeyedUpdate(State, Pair(static_cast<int>(State.range(0)))); }
void BM_KeyedUpdateSmallCache(benchmark::State& State) {
    KeyedUpdate(State, SmallCachePair(static_cast<int>(State.range(0))));
}

void KeyedDelete(benchmark::State& State, TPair& p) {
    const int rows = static_cast<int>(State.range(0));
    const std::string sql = "DELETE FROM t WHERE id = :p1";
    int it = 0;
    {
        const std::vector<int> keys = Keys(rows, it++);
        const std::int64_t ours = KeyedTransaction(p.Ours, sql, keys), peer = KeyedTransaction(p.Peer, sql, keys);
        if (ours != peer || ours != kStatements) return State.SkipWithError("keyed_delete: row counts differ");
        if (!Agree(State, p, "keyed_delete")) return;
        PutBack(p, keys);
        if (!Agree(State, p, "keyed_delete (rows put back)")) return;
    }
    TTimes ours, peer;
    TCounts counts;
    for (auto _ : State) {
        const std::vector<int> keys = Keys(rows, it++);
        const TOurCountsNow before;
        TStopwatch a;
        KeyedTransaction(p.Ours, sql, keys);
        a.AddTo(ours);
        before.AddTo(counts);
        TCounts ignored;  // the peer's work outside the timed transaction
        AddPeerCounts(p.Peer, ignored);
        TStopwatch b;
        KeyedTransaction(p.Peer, sql, keys);
        b.AddTo(peer);
        AddPeerCounts(p.Peer, counts);
        PutBack(p, keys);
    }
    Report(State, ours, peer);
    ReportCounts(State, counts);
}

void BM_KeyedDelete(benchmark::State& State) { KeyedDelete(State, Pair(static_cast<int>(State.range(0)))); }
void BM_KeyedDeleteSmallCache(benchmark::State& State) {
    KeyedDelete(State, SmallCachePair(static_cast<int>(State.range(0))));
}

void BM_RangeUpdate(benchmark::State& State) {
    const int rows = static_cast<int>(State.range(0));
    TPair& p = Pair(rows);
    const std::string sql = "UPDATE t SET f = f + 1 WHERE id BETWEEN :p1 AND :p2";
    const auto range = [&](int It) {
        const int width = rows / 10;
        const int from = 1 + static_cast<int>((static_cast<long long>(It) * 7919) % (rows - width));
        return std::vector<int>{from, from + width - 1};
    };
    int it = 0;
    {
        const std::vector<int> r = range(it++);
        const std::int64_t ours = p.Ours.Run(sql, r), peer = p.Peer.Run(sql, r);
        if (ours != peer || ours != rows / 10) return State.SkipWithError("range_update: row counts differ");
        if (!Agree(State, p, "range_update")) return;
    }
    TTimes ours, peer;
    const std::int64_t stored = TCVXDiskTableData::StoredIncrements;
    const std::uint64_t writes = TCVXDiskPageManager::PageWrites, gaps = TCVXDiskPageManager::GapPagesWritten,
                        journaled = TCVXJournal::UnitsSaved;
    for (auto _ : State) {
        const std::vector<int> r = range(it++);
        TStopwatch a;
        p.Ours.Run(sql, r);
        a.AddTo(ours);
        TStopwatch b;
        p.Peer.Run(sql, r);
        b.AddTo(peer);
    }
    Report(State, ours, peer);
    // Rows a statement changed on their stored bytes (all but its first).
    const auto perStatement = [&](double Count) {
        return Count / static_cast<double>(std::max<benchmark::IterationCount>(State.iterations(), 1));
    };
    State.counters["stored_rows"] = perStatement(static_cast<double>(TCVXDiskTableData::StoredIncrements - stored));
    State.counters["page_writes"] = perStatement(static_cast<double>(TCVXDiskPageManager::PageWrites - writes));
    State.counters["gap_pages"] = perStatement(static_cast<double>(TCVXDiskPageManager::GapPagesWritten - gaps));
    State.counters["journal_pages"] = perStatement(static_cast<double>(TCVXJournal::UnitsSaved - journaled));
}

void BM_InsertCommit(benchmark::State& State) {
    TTimes ours, peer;
    int round = 0;
    for (auto _ : State) {
        // Fresh, empty tables each round, so every round writes the same.
        State.PauseTiming();
        const std::string name = "commit" + std::to_string(round++);
        auto o = std::make_unique<TOurs>("ours_" + name, 0);
        auto s = std::make_unique<TSQLite>("sqlite_" + name, 0);
        State.ResumeTiming();
        TStopwatch a;
        for (int i = 1; i <= kCommits; ++i) {
            const TRow r = MakeRow(i);
            o->Begin();
            o->Run("INSERT INTO t VALUES (:p1, :p2, :p3, 'row')", {r.Id, r.K, r.F});
            o->Commit();
        }
        a.AddTo(ours);
        TStopwatch b;
        for (int i = 1; i <= kCommits; ++i) {
            const TRow r = MakeRow(i);
            s->Begin();
            s->Run("INSERT INTO t VALUES (?, ?, ?, 'row')", {r.Id, r.K, r.F});
            s->Commit();
        }
        b.AddTo(peer);
        State.PauseTiming();
        const bool same = SameSums(o->Sums(), s->Sums());
        o.reset();
        s.reset();
        State.ResumeTiming();
        if (!same) return State.SkipWithError("insert_commit: tables differ");
    }
    const double n = static_cast<double>(State.iterations());
    State.counters["ours_ms"] = ours.Wall / n * 1e3;
    State.counters["sqlite_ms"] = peer.Wall / n * 1e3;
    State.counters["vs_peer"] = peer.Wall > 0 ? ours.Wall / peer.Wall : 0;
    State.counters["vs_peer_cpu"] = peer.Cpu > 0 ? ours.Cpu / peer.Cpu : 0;
}

void BM_FileSize(benchmark::State& State) {
    const int rows = static_cast<int>(State.range(0));
    TPair& p = Pair(rows);
    for (auto _ : State) benchmark::DoNotOptimize(p.OurBytes);
    State.counters["ours_bytes"] = static_cast<double>(p.OurBytes);
    State.counters["sqlite_bytes"] = static_cast<double>(p.PeerBytes);
    State.counters["vs_peer"] = static_cast<double>(p.OurBytes) / static_cast<double>(p.PeerBytes);
}

// --- Generated DML shapes (--shapes) ------------------------------------------------------------
//
// Statement shapes of the families a program runs (keyed, by a secondary or
// unique text key, by lists and ranges, changing indexed or text columns,
// with subqueries, INSERT ... SELECT and one-row INSERTs), each run on both
// sides over tables of its own (t as above plus a unique index on s, and
// t0, an untouched copy of t's first rows for the subqueries), then the
// whole table compared row by row. Prints ours / SQLite (process CPU, and
// wall) per shape, the highest first:
//   bench_sql_dml --shapes [--shapes-runs=3] [--shapes-match=TEXT] [--shapes-rows=N] [--large]
//                 [--shapes-from=K] [--shapes-to=L] (the K-th to the L-th shape, from 0)
// --large adds 1,000,000 rows for the keyed shapes; --shapes-rows=N runs
// the shapes over N rows only (one size, as for a count of instructions).

struct TStatement {
    TStatement(std::string Text, std::vector<TArg> Values = {}, std::string PeerText = {})
        : Sql(std::move(Text)), Args(std::move(Values)), PeerSql(std::move(PeerText)) {}
    std::string Sql;
    std::vector<TArg> Args;
    std::string PeerSql;  // SQLite's text where the dialects differ (TOP n against LIMIT n); else Sql
};

// How an iteration's statements commit: in one transaction, each in one of
// its own, or each by itself (autocommit).
enum TCommits { tcOne, tcEach, tcAuto };

struct TShape {
    std::string Name;
    bool Keyed = false;        // also at 1,000,000 rows with --large
    TCommits Commits = tcOne;
    bool Kept = true;          // prepared once and bound (else a literal text prepared each time)
    bool Restore = false;      // the tables are put back afterwards (rows deleted, keys or texts changed)
    std::function<std::vector<TStatement>(int Rows, int It)> Make;
};

int SpreadKey(int Rows, int It, int I) {
    return 1 + static_cast<int>((static_cast<long long>(It) * 7919 + static_cast<long long>(I) * 104729) % Rows);
}

// Count statements, each made by One(key, i).
std::function<std::vector<TStatement>(int, int)> PerKey(int Count, std::function<TStatement(int Key, int I, int It)> One) {
    return [Count, One](int Rows, int It) {
        std::vector<TStatement> out;
        for (int i = 0; i < Count; ++i) out.push_back(One(SpreadKey(Rows, It, i), i, It));
        return out;
    };
}

// One statement over a tenth of the ids (From, From + width - 1).
std::function<std::vector<TStatement>(int, int)> PerRange(int Divisor, std::function<TStatement(int From, int To, int It)> One) {
    return [Divisor, One](int Rows, int It) {
        const int width = Rows / Divisor;
        const int from = 1 + static_cast<int>((static_cast<long long>(It) * 7919) % (Rows - width));
        return std::vector<TStatement>{One(from, from + width - 1, It)};
    };
}

std::string Num(int N) { return std::to_string(N); }

std::vector<TShape> Shapes() {
    std::vector<TShape> s;
    auto add = [&](TShape Shape) { s.push_back(std::move(Shape)); };
    // Keyed by the primary key.
    add({"update pk param", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id = :p1", {k}}; })});
    add({"update pk literal", true, tcOne, false, false, PerKey(100, [](int k, int, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id = " + Num(k), {}};
         })});
    add({"update pk autocommit", true, tcAuto, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id = :p1", {k}}; })});
    add({"update pk set const", true, tcOne, true, false,
         PerKey(100, [](int k, int i, int) { return TStatement{"UPDATE t SET f = :p2 WHERE id = :p1", {k, i}}; })});
    add({"update pk set indexed", true, tcOne, true, true,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET k = k + 1 WHERE id = :p1", {k}}; })});
    add({"update pk text grows", true, tcOne, true, true, PerKey(100, [](int k, int, int It) {
             char t[40];
             std::snprintf(t, sizeof t, "a-longer-text-%02d-%08d", It % 100, k);
             return TStatement{"UPDATE t SET s = :p2 WHERE id = :p1", {k, std::string(t)}};
         })});
    add({"update pk text shrinks", true, tcOne, true, true, PerKey(100, [](int k, int, int) {
             return TStatement{"UPDATE t SET s = :p2 WHERE id = :p1", {k, "s" + Num(k)}};
         })});
    add({"update pk several columns", true, tcOne, true, true, PerKey(100, [](int k, int, int It) {
             return TStatement{"UPDATE t SET f = f + 1, k = k + 3, s = :p2 WHERE id = :p1",
                               {k, "m" + Num(It) + "-" + Num(k)}};
         })});
    add({"update pk in list", true, tcOne, true, false, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 10; ++i) {
                 TStatement st{"UPDATE t SET f = f + 1 WHERE id IN (:p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :p10)", {}};
                 for (int j = 0; j < 10; ++j) st.Args.push_back(SpreadKey(Rows, It, i * 10 + j));
                 out.push_back(std::move(st));
             }
             return out;
         }});
    add({"update unique text key", true, tcOne, true, false, PerKey(100, [](int k, int, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE s = :p1", {MakeRow(k).S}};
         })});
    // The key in other forms: OR of two, CAST of the parameter, beside a
    // second indexed column, on the right, a LIKE prefix, under NOT, a range
    // OR a key, with another condition, an IN subquery of keys, IN of one.
    add({"update pk or pk", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id = :p1 OR id = :p2", {k, k + 1}}; })});
    add({"update pk cast", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id = CAST(:p1 AS INTEGER)", {k}}; })});
    add({"update pk and k", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE k = :p2 AND id = :p1", {k, (k * 37) % 1000}}; })});
    add({"update pk reversed", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE :p1 = id", {k}}; })});
    add({"update text prefix like", true, tcOne, true, false, PerKey(20, [](int k, int, int) {
             char t[40];
             std::snprintf(t, sizeof t, "name-%08d-%%", k);
             return TStatement{"UPDATE t SET f = f + 1 WHERE s LIKE :p1", {std::string(t)}};
         })});
    add({"update pk not ne", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE NOT (id <> :p1)", {k}}; })});
    add({"update pk range or pk", true, tcOne, true, false,
         PerKey(20, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id BETWEEN :p1 AND :p2 OR id = :p3", {k, k + 5, k + 100}}; })});
    add({"delete pk and f not null", true, tcOne, true, true,
         PerKey(100, [](int k, int, int) { return TStatement{"DELETE FROM t WHERE id = :p1 AND f IS NOT NULL", {k}}; })});
    add({"update pk in subquery of pks", true, tcOne, true, false,
         PerKey(20, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id IN (SELECT id FROM t0 WHERE id = :p1 OR id = :p2)", {k, k + 7}}; })});
    add({"update k between and id below", true, tcOne, true, false,
         PerKey(20, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE k BETWEEN :p1 AND :p2 AND id < 300", {k % 900, k % 900 + 3}}; })});
    add({"update pk in one", true, tcOne, true, false,
         PerKey(100, [](int k, int, int) { return TStatement{"UPDATE t SET f = f + 1 WHERE id IN (:p1)", {k}}; })});
    add({"update pk missing", true, tcOne, true, false, PerKey(100, [](int k, int, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id = :p1", {-k}};
         })});
    // The key computed from a parameter, or written as an expression.
    add({"update pk expr", true, tcOne, true, false, PerKey(100, [](int k, int, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id = :p1 - 1 + 1", {k}};
         })});
    add({"update pk literal expr", true, tcOne, false, false, PerKey(100, [](int k, int, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id = " + Num(k + 1) + " - 1", {}};
         })});
    add({"delete pk expr", true, tcOne, true, true,
         PerKey(100, [](int k, int, int) { return TStatement{"DELETE FROM t WHERE id = :p1 + 1 - 1", {k}}; })});
    // The key given by a subquery that reads no column of t's row: computed once per statement.
    add({"update pk max subquery", true, tcOne, true, false, PerKey(10, [](int k, int, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id = (SELECT MAX(id) FROM t0 WHERE id < :p1)", {k}};
         })});
    add({"delete pk min subquery", true, tcOne, true, true, PerKey(10, [](int k, int, int) {
             return TStatement{"DELETE FROM t WHERE id = (SELECT MIN(id) FROM t0 WHERE id > :p1)", {k}};
         })});
    add({"delete pk param", true, tcOne, true, true,
         PerKey(100, [](int k, int, int) { return TStatement{"DELETE FROM t WHERE id = :p1", {k}}; })});
    add({"delete pk literal", true, tcOne, false, true,
         PerKey(100, [](int k, int, int) { return TStatement{"DELETE FROM t WHERE id = " + Num(k), {}}; })});
    add({"delete unique text key", true, tcOne, true, true,
         PerKey(100, [](int k, int, int) { return TStatement{"DELETE FROM t WHERE s = :p1", {MakeRow(k).S}}; })});
    // By a secondary index.
    add({"update by k", false, tcOne, true, false, PerKey(10, [](int, int i, int It) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE k = :p1", {(It * 97 + i * 13) % 1000}};
         })});
    add({"update k range", false, tcAuto, true, false, [](int, int It) {
             const int from = (It * 131) % 900;
             return std::vector<TStatement>{{"UPDATE t SET f = f + 1 WHERE k BETWEEN :p1 AND :p2", {from, from + 99}}};
         }});
    add({"delete by k", false, tcOne, true, true, PerKey(10, [](int, int i, int It) {
             return TStatement{"DELETE FROM t WHERE k = :p1", {(It * 97 + i * 13) % 1000}};
         })});
    // A tenth of the rows by an id range.
    add({"update id between", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"update id half-open", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = f + 2 WHERE id >= :p1 AND id < :p2", {a, b + 1}};
         })});
    add({"update id range literal", false, tcAuto, false, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id BETWEEN " + Num(a) + " AND " + Num(b), {}};
         })});
    add({"update id range filtered", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = f + 1 WHERE id BETWEEN :p1 AND :p2 AND f < 30", {a, b}};
         })});
    add({"update id range set const", false, tcAuto, true, false, PerRange(10, [](int a, int b, int It) {
             return TStatement{"UPDATE t SET f = :p3 WHERE id BETWEEN :p1 AND :p2", {a, b, It}};
         })});
    add({"update id range set negative", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = -4 WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"update id range set literal", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = 4 WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"update id range set param expr", false, tcAuto, true, false, PerRange(10, [](int a, int b, int It) {
             return TStatement{"UPDATE t SET f = :p3 * 2 - 1 WHERE id BETWEEN :p1 AND :p2", {a, b, It}};
         })});
    add({"update id range set indexed", false, tcAuto, true, true, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET k = k + 1 WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"update id range several", false, tcAuto, true, true, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = f + 1, s = 'r' || s WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"update id range correlated", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = (SELECT t0.f + 7 FROM t0 WHERE t0.id = t.id) WHERE id BETWEEN :p1 AND :p2",
                               {a, b}};
         })});
    add({"update id range correlated expr", false, tcAuto, true, false, PerRange(10, [](int a, int b, int) {
             return TStatement{
                 "UPDATE t SET f = (SELECT t0.f + 7 FROM t0 WHERE t0.id = t.id - 1) WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"update id in subquery", false, tcAuto, true, false, [](int, int It) {
             return std::vector<TStatement>{
                 {"UPDATE t SET f = f + 1 WHERE id IN (SELECT id FROM t0 WHERE k BETWEEN :p1 AND :p2)",
                  {(It * 131) % 900, (It * 131) % 900 + 99}}};
         }});
    add({"delete id between", false, tcAuto, true, true, PerRange(10, [](int a, int b, int) {
             return TStatement{"DELETE FROM t WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    add({"delete id range filtered", false, tcAuto, true, true, PerRange(10, [](int a, int b, int) {
             return TStatement{"DELETE FROM t WHERE id BETWEEN :p1 AND :p2 AND f < 30", {a, b}};
         })});
    add({"delete in subquery", false, tcOne, true, true, PerKey(10, [](int, int i, int It) {
             return TStatement{"DELETE FROM t WHERE id IN (SELECT id FROM t0 WHERE k = :p1)", {(It * 97 + i * 13) % 1000}};
         })});
    // Inserts: ids past every row's.
    add({"insert select tenth", false, tcAuto, true, true, PerRange(10, [](int a, int b, int It) {
             return TStatement{"INSERT INTO t SELECT id + :p3, k, f, s || :p4 FROM t0 WHERE id BETWEEN :p1 AND :p2",
                               {a, b, 10000000 * (It + 1), "+" + Num(It)}};
         })});
    add({"insert one per transaction", false, tcEach, true, true, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 200; ++i) {
                 const int id = Rows * 10 + It * 1000 + i;
                 out.push_back({"INSERT INTO t VALUES (:p1, :p2, :p3, :p4)", {id, id % 1000, i, "i" + Num(id)}});
             }
             return out;
         }});
    add({"insert one literal", false, tcAuto, false, true, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 200; ++i) {
                 const int id = Rows * 10 + It * 1000 + i;
                 out.push_back({"INSERT INTO t VALUES (" + Num(id) + ", " + Num(id % 1000) + ", " + Num(i) + ", 'l" +
                                    Num(id) + "')",
                                {}});
             }
             return out;
         }});
    add({"insert 200 in one transaction", false, tcOne, true, true, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 200; ++i) {
                 const int id = Rows * 10 + It * 1000 + i;
                 out.push_back({"INSERT INTO t (id, k, f, s) VALUES (:p1, :p2, :p3, :p4)", {id, id % 1000, i, "j" + Num(id)}});
             }
             return out;
         }});
    // Writes over many rows chosen by what no index holds, index upkeep over
    // a range, texts that grow or shrink, values from a subquery, most of a
    // table deleted, keys given as a list, several rows in one INSERT, and
    // transactions that insert, change and delete the same rows. Shapes on
    // t2 end with a keyed SELECT of the rows they touched, so the two sides'
    // t2 are compared too (a whole-table sum would cost more than the write).
    const auto t2Sums = [](const char* Where, std::vector<TArg> Args) {
        return TStatement{std::string("SELECT COUNT(*), SUM(n), SUM(a), SUM(b), SUM(LENGTH(x)) FROM t2 WHERE ") + Where,
                          std::move(Args)};
    };
    add({"update by f equal", false, tcAuto, true, false, [](int, int It) {
             return std::vector<TStatement>{{"UPDATE t SET f = f + 100 WHERE f = :p1", {It % 100}}};
         }});
    add({"update by f below", false, tcAuto, true, false, [](int, int It) {
             return std::vector<TStatement>{{"UPDATE t SET f = f + 1 WHERE f < :p1", {10 + It}}};
         }});
    add({"update by text like suffix", false, tcAuto, true, false, [](int, int It) {
             return std::vector<TStatement>{{"UPDATE t SET f = f + 1 WHERE s LIKE :p1", {"%" + Num(It % 10)}}};
         }});
    // (x is 'L' || b as filled.)
    add({"update by text equal unindexed", false, tcAuto, true, false, [t2Sums](int, int It) {
             const int code = (It * 37) % 1000;
             return std::vector<TStatement>{{"UPDATE t2 SET x = x || 'u' WHERE x = :p1", {"L" + Num(code)}},
                                            t2Sums("b = :p1", {code})};
         }});
    add({"update by is null unindexed", false, tcOne, true, true, PerRange(10, [](int a, int b, int) {
             return TStatement{"UPDATE t SET f = NULL WHERE id BETWEEN :p1 AND :p2", {a, b}};
         })});
    s.back().Make = [make = s.back().Make](int Rows, int It) {
        std::vector<TStatement> out = make(Rows, It);
        out.push_back({"UPDATE t SET f = 7 WHERE f IS NULL"});
        return out;
    };
    add({"delete by f equal", false, tcAuto, true, true, [](int, int It) {
             return std::vector<TStatement>{{"DELETE FROM t WHERE f = :p1", {It % 100}}};
         }});
    add({"delete by text like suffix", false, tcAuto, true, true, [](int, int It) {
             return std::vector<TStatement>{{"DELETE FROM t WHERE s LIKE :p1", {"%" + Num(It % 10)}}};
         }});
    add({"delete by text equal unindexed", false, tcAuto, true, false, [t2Sums](int, int It) {
             const int code = (It * 41 + 3) % 1000;
             return std::vector<TStatement>{{"DELETE FROM t2 WHERE x = :p1", {"L" + Num(code)}}, t2Sums("b = :p1", {code})};
         }});
    add({"update k range set k", false, tcAuto, true, true, [](int, int It) {
             const int from = (It * 131) % 900;
             return std::vector<TStatement>{{"UPDATE t SET k = k + 1000 WHERE k BETWEEN :p1 AND :p2", {from, from + 99}}};
         }});
    add({"update f equal set k", false, tcAuto, true, true, [](int, int It) {
             return std::vector<TStatement>{{"UPDATE t SET k = k + 1 WHERE f = :p1", {It % 100}}};
         }});
    add({"update id range set ab", false, tcAuto, true, false, [t2Sums](int Rows, int It) {
             const int width = Rows / 10, from = 1 + (It * 7919) % (Rows - width);
             return std::vector<TStatement>{{"UPDATE t2 SET b = b + 1, a = a + 1 WHERE id BETWEEN :p1 AND :p2", {from, from + width - 1}},
                                            t2Sums("id BETWEEN :p1 AND :p2", {from, from + width - 1})};
         }});
    add({"update text grows many", false, tcAuto, true, true, [](int, int It) {
             return std::vector<TStatement>{{"UPDATE t SET s = s || '-longer' WHERE f = :p1", {It % 100}}};
         }});
    add({"update text shrinks many", false, tcAuto, true, true, [](int, int It) {
             return std::vector<TStatement>{{"UPDATE t SET s = 'q' || id WHERE f = :p1", {It % 100}}};
         }});
    add({"update id range set subquery", false, tcAuto, true, false, PerRange(10, [](int a, int b, int It) {
             return TStatement{"UPDATE t SET f = (SELECT MAX(f) FROM t0 WHERE k = :p3) WHERE id BETWEEN :p1 AND :p2",
                               {a, b, (It * 7) % 1000}};
         })});
    add({"update f equal set correlated", false, tcAuto, true, false, [](int, int It) {
             return std::vector<TStatement>{
                 {"UPDATE t SET f = (SELECT t0.f + 1 FROM t0 WHERE t0.id = t.id) WHERE f = :p1", {It % 100}}};
         }});
    add({"delete most and refill", false, tcOne, true, true, [](int Rows, int It) {
             const TArg from = Rows / 10 + It;
             return std::vector<TStatement>{{"DELETE FROM t WHERE id > :p1", {from}},
                                            {"INSERT INTO t SELECT id, k, f, s FROM t0 WHERE id > :p1", {from}}};
         }});
    add({"delete all and refill", false, tcOne, true, true, [](int, int) {
             return std::vector<TStatement>{{"DELETE FROM t"}, {"INSERT INTO t SELECT id, k, f, s FROM t0"}};
         }});
    const auto inList = [](bool Delete) {
        return [Delete](int Rows, int It) {
            std::vector<TStatement> out;
            for (int i = 0; i < 20; ++i) {
                std::vector<TArg> keys;
                for (int j = 0; j < 10; ++j) keys.push_back(SpreadKey(Rows, It, i * 10 + j));
                out.push_back({Delete ? "DELETE FROM t WHERE id IN (:p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :p10)"
                                      : "UPDATE t SET f = f + 1 WHERE id IN (:p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :p10)",
                               keys});
            }
            return out;
        };
    };
    add({"update id in list", false, tcOne, true, false, inList(false)});
    add({"delete id in list", false, tcOne, true, true, inList(true)});
    add({"insert several rows per statement", false, tcOne, true, true, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 40; ++i) {
                 std::vector<TArg> args;
                 for (int j = 0; j < 5; ++j) {
                     const int id = Rows * 10 + It * 1000 + i * 5 + j;
                     args.insert(args.end(), {id, id % 1000, j, "v" + Num(id)});
                 }
                 out.push_back({"INSERT INTO t VALUES (:p1, :p2, :p3, :p4), (:p5, :p6, :p7, :p8), (:p9, :p10, :p11, :p12), "
                                "(:p13, :p14, :p15, :p16), (:p17, :p18, :p19, :p20)",
                                args});
             }
             return out;
         }});
    add({"insert select filtered ordered", false, tcAuto, true, true, [](int, int It) {
             return std::vector<TStatement>{{"INSERT INTO t SELECT id + :p1, k, f, s || :p2 FROM t0 WHERE f = :p3 ORDER BY s DESC",
                                             {10000000 * (It + 1), "+" + Num(It), It % 100}}};
         }});
    add({"insert 200 several indexes", false, tcOne, true, false, [t2Sums](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 200; ++i) {
                 const int id = Rows * 10 + It * 1000 + i;
                 out.push_back({"INSERT INTO t2 VALUES (:p1, :p2, :p3, :p4, :p5)", {id, i % 100, id % 1000, i, "w" + Num(i)}});
             }
             out.push_back(t2Sums("id >= :p1", {Rows * 10 + It * 1000}));
             return out;
         }});
    add({"insert update delete same rows", false, tcOne, true, true, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 100; ++i) {
                 const int id = Rows * 10 + It * 1000 + i;
                 out.push_back({"INSERT INTO t VALUES (:p1, :p2, :p3, :p4)", {id, id % 1000, i, "m" + Num(id)}});
                 out.push_back({"UPDATE t SET f = f + 1, s = :p2 WHERE id = :p1", {id, "n" + Num(id)}});
                 if (i % 2) out.push_back({"DELETE FROM t WHERE id = :p1", {id}});
             }
             return out;
         }});
    // The ends and the order of the unique text index t_s: read from the index, not from every row.
    add({"select max text", false, tcOne, true, false,
         [](int, int) { return std::vector<TStatement>(20, TStatement{"SELECT MAX(s) FROM t"}); }});
    add({"select top text desc", false, tcOne, true, false, [](int, int) {
             return std::vector<TStatement>(
                 20, TStatement{"SELECT TOP 5 s FROM t ORDER BY s DESC", {}, "SELECT s FROM t ORDER BY s DESC LIMIT 5"});
         }});
    // Keyed reads over two inputs or through a subquery, each kept and
    // read to its end: a union of two keyed SELECTs, IN (SELECT) of a few
    // codes, a correlated count over a non-unique index, and a join whose
    // key is given on the right table.
    const auto fewCodes = [](int Width) {
        return [Width](int, int It) {
            std::vector<TStatement> out;
            for (int i = 0; i < 20; ++i) {
                const int a = (It * 97 + i * 13) % 900;
                out.push_back({"", {a, a + Width}});
            }
            return out;
        };
    };
    const auto withText = [](std::function<std::vector<TStatement>(int, int)> Make, std::string Sql) {
        return [Make, Sql](int Rows, int It) {
            std::vector<TStatement> out = Make(Rows, It);
            for (TStatement& st : out) st.Sql = Sql;
            return out;
        };
    };
    add({"select union keyed", false, tcOne, true, false, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i)
                 out.push_back({"SELECT id FROM t WHERE id = :p1 UNION SELECT id FROM t WHERE k = :p2",
                                {SpreadKey(Rows, It, i), (It * 97 + i * 13) % 1000}});
             return out;
         }});
    add({"select in subquery codes", false, tcOne, true, false,
         withText(fewCodes(3), "SELECT COUNT(*) FROM t WHERE k IN (SELECT code FROM t3 WHERE code BETWEEN :p1 AND :p2)")});
    add({"select correlated count by k", false, tcOne, true, false,
         withText(fewCodes(5), "SELECT code, (SELECT COUNT(*) FROM t WHERE t.k = t3.code) FROM t3 WHERE code BETWEEN :p1 AND :p2")});
    add({"select join key on right", false, tcOne, true, false,
         PerKey(20, [](int k, int, int) { return TStatement{"SELECT t.f, t0.f FROM t JOIN t0 ON t0.id = t.id WHERE t0.id = :p1", {k}}; })});
    // The same join keyed on its left table, and a LEFT join keyed on its
    // driving table (kept SELECTs that run their trees again).
    add({"select join key on left", false, tcOne, true, false,
         PerKey(20, [](int k, int, int) { return TStatement{"SELECT t.f, t0.f FROM t JOIN t0 ON t0.id = t.id WHERE t.id = :p1", {k}}; })});
    add({"select left join key", false, tcOne, true, false,
         PerKey(20, [](int k, int, int) { return TStatement{"SELECT t.id, t2.n FROM t LEFT JOIN t2 ON t2.id = t.id WHERE t.id = :p1", {k}}; })});
    // Joins and subqueries as users write them, over whole tables and
    // ranges of them (kept SELECTs giving few rows: counts, sums, TOP n),
    // the forms a probe of many found behind SQLite or mended: two- and
    // three-table joins on a key, a non-indexed column or an expression,
    // filters on both tables (the inner one's unindexed), LEFT joins with a
    // filter in ON or WHERE and an anti-join, a LEFT join under GROUP BY,
    // joins under ORDER BY ... TOP, a self join on the next id under a
    // comparison of the pair, EXISTS tied to a key and scalar subqueries
    // correlated by a key.
    const auto probe = [&](std::string Name, int Count, std::string Ours, std::string Peer,
                           std::function<std::vector<TArg>(int Rows, int It, int I)> Args) {
        add({std::move(Name), false, tcOne, true, false, [=](int Rows, int It) {
                 std::vector<TStatement> out;
                 for (int i = 0; i < Count; ++i) out.push_back({Ours, Args(Rows, It, i), Peer});
                 return out;
             }});
    };
    const auto same = [&](std::string Name, int Count, std::string Sql, std::function<std::vector<TArg>(int, int, int)> Args) {
        probe(std::move(Name), Count, Sql, {}, std::move(Args));
    };
    const auto none = [](int, int, int) { return std::vector<TArg>{}; };
    // A thousand ids from a spread start; a code of t3; a value of f.
    const auto idRange = [](int Rows, int It, int I) {
        const int from = 1 + static_cast<int>((static_cast<long long>(It) * 7919 + I * 104729LL) % (Rows - 1000));
        return std::vector<TArg>{from, from + 999};
    };
    const auto idStart = [idRange](int Rows, int It, int I) { return std::vector<TArg>{idRange(Rows, It, I)[0]}; };
    const auto code = [](int, int It, int I) { return std::vector<TArg>{(It * 97 + I * 13) % 1000}; };
    const auto fValue = [](int, int It, int I) { return std::vector<TArg>{(It * 7 + I * 31) % 100}; };
    same("join pk range sum", 10, "SELECT COUNT(*), SUM(t0.f) FROM t JOIN t0 ON t0.id = t.id WHERE t.id BETWEEN :p1 AND :p2", idRange);
    // Joins on the text column s (t's unique index on it keeps 20 of its 32
    // bytes): few driving rows seek their texts; half of t0 still seeks them,
    // at the edge where that pays against the merge.
    same("join text key left few", 10, "SELECT COUNT(*), SUM(b.id) FROM t0 a LEFT JOIN t b ON b.s = a.s WHERE a.k = :p1", code);
    same("join text key inner filtered inner", 10,
         "SELECT COUNT(*), SUM(b.id) FROM t0 a JOIN t b ON b.s = a.s WHERE a.k = :p1 AND b.f < 50", code);
    same("join text key left range", 10,
         "SELECT COUNT(*), COUNT(b.id), MAX(b.f) FROM t0 a LEFT JOIN t b ON b.s = a.s WHERE a.id BETWEEN :p1 AND :p1 + 100",
         idStart);
    same("join text key half driving", 2, "SELECT COUNT(*), SUM(b.id) FROM t0 a JOIN t b ON b.s = a.s WHERE a.f < 50", none);
    // Merged through the orders of the cut index and of a sorted copy (the
    // same join as a RIGHT one took SQLite over a minute a run at 10k rows).
    same("join text key comma both filtered", 2,
         "SELECT COUNT(*), SUM(b.id) FROM t0 a, t b WHERE b.s = a.s AND a.f < 20 AND b.f > 10", none);
    same("join non-indexed column", 2, "SELECT COUNT(*), SUM(t2.id) FROM t3 JOIN t2 ON t2.x = t3.label WHERE t3.code < :p1 + 5",
         [](int, int It, int I) { return std::vector<TArg>{(It + I) % 5}; });
    same("join on expr range", 10, "SELECT COUNT(*), SUM(t0.f) FROM t JOIN t0 ON t0.id = t.id + 1 WHERE t.id BETWEEN :p1 AND :p2",
         idRange);
    same("join inner non-indexed filter", 10,
         "SELECT COUNT(*), SUM(t0.f) FROM t JOIN t0 ON t0.id = t.id WHERE t.k = :p1 AND t0.f < 50", code);
    same("join filter on right index", 10, "SELECT COUNT(*), SUM(t.f) FROM t JOIN t0 ON t0.id = t.id WHERE t0.k = :p1", code);
    same("join whole pk", 1, "SELECT COUNT(*), SUM(t.f + t0.f) FROM t JOIN t0 ON t0.id = t.id", none);
    same("join3 range label", 5,
         "SELECT COUNT(*), SUM(t0.f) FROM t JOIN t0 ON t0.id = t.id JOIN t3 ON t3.code = t0.k "
         "WHERE t.id BETWEEN :p1 AND :p2 AND t3.label LIKE 'L1%'",
         idRange);
    same("join3 rows by k", 10,
         "SELECT t.id, t3.label FROM t JOIN t2 ON t2.id = t.id JOIN t3 ON t3.code = t2.b WHERE t.k = :p1 AND t2.a < 50", code);
    same("join3 comma", 10,
         "SELECT COUNT(*), SUM(t2.a) FROM t3, t, t2 WHERE t.k = t3.code AND t2.id = t.id AND t3.code BETWEEN :p1 AND :p1 + 2 "
         "AND t2.a > 10",
         code);
    same("left join filter in on", 10,
         "SELECT COUNT(*), COUNT(t2.id) FROM t LEFT JOIN t2 ON t2.id = t.id AND t2.n IS NULL WHERE t.id BETWEEN :p1 AND :p2", idRange);
    same("left join filter in where", 10,
         "SELECT COUNT(*), SUM(t.f) FROM t LEFT JOIN t2 ON t2.id = t.id WHERE t.id BETWEEN :p1 AND :p2 AND t2.n IS NULL", idRange);
    same("left join anti whole", 1, "SELECT COUNT(*) FROM t LEFT JOIN t3 ON t3.code = t.id WHERE t3.code IS NULL", none);
    same("left join group", 10,
         "SELECT t3.code, COUNT(t.id) FROM t3 LEFT JOIN t ON t.k = t3.code + 500 WHERE t3.code BETWEEN :p1 AND :p1 + 9 GROUP BY t3.code",
         code);
    // An OR of IN lists across both tables whose every branch tests b: its
    // OR of b's tests filters b through its indexes first (once every pair
    // of the join was made and tested: 80-230x SQLite's time at 10k rows).
    same("join or of in lists across both sides", 10,
         "SELECT COUNT(*), MIN(a.f) FROM t a JOIN t0 b ON b.id = a.id WHERE b.k IN (:p1, :p1 + 1, 7) OR "
         "a.f IN (1, 2) AND b.id IN (:p1 + 100, :p1 + 200)",
         code);
    same("join or of in lists on text key", 10,
         "SELECT a.id, b.s FROM t a JOIN t0 b ON b.s = a.s WHERE b.k IN (:p1, :p1 + 1, 7) OR "
         "a.f IN (1, 2) AND b.id IN (:p1 + 100, :p1 + 200)",
         code);
    // An OR across a join whose second branch tests only b.id, equal to
    // a.id on every joined row: a is filtered first by the OR of a.k's
    // range and a.id's through its two indexes (once every pair was made
    // and tested: 10-40x SQLite's time at 10k rows). The TOP form keeps
    // every row the OR lets through before its sort.
    const auto codeAndId = [](int Rows, int It, int I) {
        return std::vector<TArg>{(It * 97 + I * 13) % 1000, 1 + static_cast<int>((It * 7919LL + I * 104729LL) % (Rows - 200))};
    };
    same("join or through the join column", 10,
         "SELECT COUNT(*), SUM(b.n) FROM t a, t2 b WHERE b.id = a.id AND (a.k BETWEEN :p1 AND :p1 + 3 AND NOT EXISTS "
         "(SELECT 1 FROM t3 WHERE t3.code = a.id) OR b.id BETWEEN :p2 AND :p2 + 100)",
         codeAndId);
    probe("join or through the join column top", 10,
          "SELECT TOP 20 b.b, a.id, b.id FROM t a, t2 b WHERE b.id = a.id AND (a.k BETWEEN :p1 AND :p1 + 100 AND NOT EXISTS "
          "(SELECT 1 FROM t3 WHERE t3.code = a.id) OR b.id BETWEEN :p2 AND :p2 + 100) ORDER BY b.b, a.id, b.id",
          "SELECT b.b, a.id, b.id FROM t a, t2 b WHERE b.id = a.id AND (a.k BETWEEN :p1 AND :p1 + 100 AND NOT EXISTS "
          "(SELECT 1 FROM t3 WHERE t3.code = a.id) OR b.id BETWEEN :p2 AND :p2 + 100) ORDER BY b.b, a.id, b.id LIMIT 20",
          codeAndId);
    // TOP over LEFT joins ordered by the first table, the second sought by
    // a column only a descending index (t2_bd) leads, its WHERE part making
    // that join inner: the walk seeks t2's runs there and stops after a's
    // first codes (once every row was joined and sorted: 74x SQLite's time
    // at 10k rows).
    probe("left join top sought by a descending index", 10,
          "SELECT TOP 14 a.code, c.label, b.id FROM t3 a LEFT JOIN t2 b ON b.b = a.code LEFT JOIN t3 c ON c.code = b.b "
          "WHERE a.code < :p1 + 10 AND b.n IS NOT NULL ORDER BY a.code, b.id, c.code",
          "SELECT a.code, c.label, b.id FROM t3 a LEFT JOIN t2 b ON b.b = a.code LEFT JOIN t3 c ON c.code = b.b "
          "WHERE a.code < :p1 + 10 AND b.n IS NOT NULL ORDER BY a.code, b.id, c.code LIMIT 14",
          code);
    // Grouping over an IN of a subquery's few rows on the primary key: the
    // search lists their records from the index (once the grouping's pass
    // read every record: 9x SQLite's time at 10k rows).
    same("group over in subquery of few keys", 10,
         "SELECT a.f, COUNT(*), MAX(a.k) FROM t0 a WHERE a.id IN (SELECT b FROM t2 WHERE t2.a = :p1 AND t2.id < 5000) "
         "GROUP BY a.f",
         fValue);
    // The same few keys read one by one (an aggregate): the walk's first
    // step marks their records from the index (once every record was
    // walked: 12-16x SQLite's time at 10k rows).
    same("aggregate over in subquery of few keys", 10,
         "SELECT COUNT(*), MAX(a.f) FROM t a WHERE a.f > 2 AND a.id IN (SELECT b FROM t2 WHERE t2.a = :p1 AND t2.id < 2000)",
         fValue);
    // TOP ... ORDER BY a column held to a few keys (an IN list, an IN
    // subquery's rows): the keys' rows are read and sorted (once the index
    // was walked in order testing each entry: 17-60x SQLite's time at 10k
    // rows).
    probe("top in list on the order column", 10,
          "SELECT TOP 15 a.id, a.f FROM t0 a WHERE a.id IN (:p1, :p1 + 3, 7) AND a.f <> 3 ORDER BY a.id",
          "SELECT a.id, a.f FROM t0 a WHERE a.id IN (:p1, :p1 + 3, 7) AND a.f <> 3 ORDER BY a.id LIMIT 15", code);
    probe("top in subquery on the order column", 10,
          "SELECT TOP 5 a.id, a.k FROM t0 a WHERE a.id IN (SELECT b FROM t2 WHERE t2.a = :p1 AND t2.id < 2000) "
          "ORDER BY a.id DESC",
          "SELECT a.id, a.k FROM t0 a WHERE a.id IN (SELECT b FROM t2 WHERE t2.a = :p1 AND t2.id < 2000) "
          "ORDER BY a.id DESC LIMIT 5",
          fValue);
    // A few keys of an IN list beside a wide range of another index: their
    // union is read, the range judged on each record (once the range was
    // read: 12-15x SQLite's time at 10k rows).
    probe("top in list beside a wide range", 10,
          "SELECT TOP 3 a.k, a.s, a.id FROM t a WHERE a.k < :p1 + 300 AND a.id IN (:p2, :p2 + 9, 77) ORDER BY a.k DESC, a.id",
          "SELECT a.k, a.s, a.id FROM t a WHERE a.k < :p1 + 300 AND a.id IN (:p2, :p2 + 9, 77) ORDER BY a.k DESC, a.id LIMIT 3",
          codeAndId);
    // TOP ... ORDER BY over a join whose driving table an IN list holds to
    // a few keys, the other table's range keeping all its rows: the keys'
    // rows are sought and sorted (once one table was walked in the order,
    // each row's partner tested: 20-30x SQLite's time at 10k rows).
    probe("top join of an in list's few keys", 10,
          "SELECT TOP 12 b.id, a.id FROM t a, t2 b WHERE b.id = a.id AND (b.b < :p1 + 5000 AND a.s LIKE '%2%' AND "
          "a.id IN (:p2, :p2 + 9, 7)) ORDER BY b.id, a.id",
          "SELECT b.id, a.id FROM t a, t2 b WHERE b.id = a.id AND (b.b < :p1 + 5000 AND a.s LIKE '%2%' AND "
          "a.id IN (:p2, :p2 + 9, 7)) ORDER BY b.id, a.id LIMIT 12",
          codeAndId);
    // A LEFT join whose NULL rows a later inner join's ON drops all: an
    // inner join that may start from the one code (once joined outer, every
    // t row first: 181x SQLite's time at 10k rows).
    same("left join rows a later on drops", 10,
         "SELECT COUNT(*), MIN(a.s), SUM(b.f) FROM t a LEFT JOIN t0 b ON b.id = a.id JOIN t3 c ON c.code = b.k "
         "WHERE c.code = :p1",
         code);
    probe("join order top", 10, "SELECT TOP 10 t.id, t0.f FROM t JOIN t0 ON t0.id = t.id WHERE t.f = :p1 ORDER BY t.id DESC",
          "SELECT t.id, t0.f FROM t JOIN t0 ON t0.id = t.id WHERE t.f = :p1 ORDER BY t.id DESC LIMIT 10", fValue);
    probe("join order top non-indexed", 2, "SELECT TOP 10 t.id, t2.x FROM t JOIN t2 ON t2.id = t.id ORDER BY t2.b DESC, t.id",
          "SELECT t.id, t2.x FROM t JOIN t2 ON t2.id = t.id ORDER BY t2.b DESC, t.id LIMIT 10", none);
    // TOP over a join on two pairs of columns, and under a LEFT join (every
    // row of both joins once: hundreds of times SQLite's time at 10k rows).
    probe("join two keys top", 10,
          "SELECT TOP 10 a.b, b.f, a.id FROM t2 a JOIN t b ON b.id = a.id AND b.k = a.b WHERE a.a <> :p1 ORDER BY a.id DESC",
          "SELECT a.b, b.f, a.id FROM t2 a JOIN t b ON b.id = a.id AND b.k = a.b WHERE a.a <> :p1 ORDER BY a.id DESC LIMIT 10",
          fValue);
    probe("join two keys left top", 10,
          "SELECT TOP 10 a.b, c.label, a.id FROM t2 a JOIN t b ON b.id = a.id AND b.k = a.b LEFT JOIN t3 c ON c.code = b.k "
          "WHERE a.a <> :p1 ORDER BY a.b, a.id",
          "SELECT a.b, c.label, a.id FROM t2 a JOIN t b ON b.id = a.id AND b.k = a.b LEFT JOIN t3 c ON c.code = b.k "
          "WHERE a.a <> :p1 ORDER BY a.b, a.id LIMIT 10",
          fValue);
    same("join self next", 10, "SELECT COUNT(*) FROM t a JOIN t b ON b.id = a.id + 1 WHERE a.k = :p1 AND b.f > a.f", code);
    // A key computed from the other row beside a filter of OR, of a
    // subquery reading no outer row, and before a third table (each once
    // tested pair by pair: thousands of times SQLite's time at 10k rows).
    same("join computed key or", 2, "SELECT COUNT(*) FROM t a JOIN t0 b ON b.id = a.id + 1 WHERE b.k = :p1 OR a.f = :p1 + 7", code);
    same("join computed key subquery bound", 2,
         "SELECT a.k, COUNT(*), MAX(b.k) FROM t a JOIN t0 b ON b.id = a.id + 1 WHERE b.f > (SELECT MAX(f) FROM t0) - :p1 "
         "GROUP BY a.k",
         [](int, int It, int I) { return std::vector<TArg>{1 + (It + I) % 5}; });
    same("join computed key chain", 2, "SELECT COUNT(*), SUM(b.f) FROM t a JOIN t0 b ON b.id = a.id + 1 JOIN t3 c ON c.code = b.k",
         none);
    same("join self prev inner filter", 10, "SELECT COUNT(*) FROM t a, t b WHERE b.id = a.id - 1 AND a.k = :p1 AND b.f <> 3", code);
    // A key set equal to a value in WHERE: the table joined by that key is
    // filtered by the same value through its own index (once read whole for
    // its other filter: 30-40x SQLite's time at 10k rows).
    same("join key equal to value", 10,
         "SELECT a.id, b.label FROM t a JOIN t3 b ON b.code = a.k WHERE a.f < :p1 AND b.code = :p1 + 3", code);
    same("left join key equal to value", 10,
         "SELECT COUNT(*), MIN(a.f) FROM t a LEFT JOIN t3 b ON b.code = a.k WHERE a.id <> :p1 AND b.code = :p1", code);
    // Two filtered tables, the second's rows few through its index (its value
    // a parameter, not known when the join is built): the second leads and
    // the first is sought by its key (the first was read whole: 30-50x).
    same("join second few first filtered", 10,
         "SELECT COUNT(*) FROM t a JOIN t0 b ON b.id = a.id WHERE b.k = :p1 AND a.f <> 7", code);
    same("join second few first in range", 10,
         "SELECT a.id, b.s FROM t a JOIN t0 b ON b.id = a.k WHERE b.k = :p1 AND a.id > 5", code);
    // A text compared with a constant on a LEFT join's NULL side drops its
    // rows of NULLs, so the join runs as an inner one (once 190-270x).
    same("left join text bound on null side", 10,
         "SELECT COUNT(*), MAX(a.n) FROM t2 a LEFT JOIN t b ON b.id = a.id WHERE b.s > 'name-0000999' AND a.a <> :p1", code);
    // The inner table's only index on the join column orders it descending
    // (t2_bd): a key's rows are listed through it, where the table was
    // indexed whole in ascending order first (12-40x); a whole table in FROM
    // before a filtered one is met from the filtered one's few rows.
    same("join inner index descending", 10, "SELECT a.x FROM t3 b JOIN t2 a ON a.b = b.code WHERE b.code = :p1", code);
    same("join whole table then filtered few", 10,
         "SELECT a.x FROM t2 a, t3 b WHERE b.code = a.b AND b.label = 'L487'", none);
    // A column bounded by arithmetic on a scalar subquery: the bound is
    // worked out once a run, not for every record (3-6x where it was).
    same("filter bound from subquery arithmetic", 10,
         "SELECT COUNT(*) FROM t2 a WHERE a.x > 'L5' AND a.n > (SELECT MAX(n) FROM t2) - :p1", code);
    // An OR whose branch is an AND of a NULL test and a key: read through
    // the key, not the NULL test's range (60-90x).
    same("or branch and of key and null test", 10,
         "SELECT COUNT(*), MIN(a.id) FROM t2 a WHERE a.n IS NOT NULL AND a.id = :p1 OR a.b = :p1", code);
    // An IN subquery that reads its own tables alone, over a LEFT join's kept
    // table: it filters that table by its few keys before the join (once
    // tested on every joined row: 16-97x SQLite's time at 10k rows).
    same("left join in subquery", 10,
         "SELECT a.f, b.label FROM t a LEFT JOIN t3 b ON b.code = a.k WHERE a.id IN (SELECT b FROM t2 WHERE t2.a = :p1 "
         "AND t2.id < 5000) AND NOT EXISTS (SELECT 1 FROM t3 WHERE t3.code = a.f + 1000)",
         fValue);
    same("join sought by computed key and value", 10,
         "SELECT COUNT(*), SUM(a.f) FROM t a, t3 b WHERE b.code = a.k + 500 AND b.code = :p1", code);
    same("subquery exists keyed range", 10,
         "SELECT COUNT(*) FROM t WHERE t.id BETWEEN :p1 AND :p2 AND EXISTS (SELECT 1 FROM t2 WHERE t2.id = t.id AND t2.n IS NULL)",
         idRange);
    same("subquery scalar keyed list", 10,
         "SELECT t.id, (SELECT t2.x FROM t2 WHERE t2.id = t.id) FROM t WHERE t.id BETWEEN :p1 AND :p1 + 99", idStart);
    same("subquery scalar in where", 10,
         "SELECT COUNT(*) FROM t WHERE t.id BETWEEN :p1 AND :p2 AND t.f < (SELECT t2.a FROM t2 WHERE t2.id = t.id + 1)", idRange);
    // TOP n in an index's order under a filter on a nullable or repeating
    // indexed column (kept SELECTs, their rows compared with SQLite's): the
    // NULL rows of t2.n in primary-key order, the non-NULL ones in n's order
    // (ties in id order), k below a bound from the top down, and one value of
    // t2.a in (a, b)'s order of b, ties in id order.
    const auto top = [&](std::string Name, std::string Ours, std::string Peer, std::function<std::vector<TArg>(int It, int I)> Args) {
        add({std::move(Name), false, tcOne, true, false, [=](int, int It) {
                 std::vector<TStatement> out;
                 for (int i = 0; i < 20; ++i) out.push_back({Ours, Args(It, i), Peer});
                 return out;
             }});
    };
    const auto noArgs = [](int, int) { return std::vector<TArg>{}; };
    top("top null order pk", "SELECT TOP 5 id FROM t2 WHERE n IS NULL ORDER BY id",
        "SELECT id FROM t2 WHERE n IS NULL ORDER BY id LIMIT 5", noArgs);
    top("top not null order n id", "SELECT TOP 5 id, n FROM t2 WHERE n IS NOT NULL ORDER BY n, id",
        "SELECT id, n FROM t2 WHERE n IS NOT NULL ORDER BY n, id LIMIT 5", noArgs);
    top("top k below order desc", "SELECT TOP 10 k FROM t WHERE k < :p1 ORDER BY k DESC",
        "SELECT k FROM t WHERE k < :p1 ORDER BY k DESC LIMIT 10",
        [](int It, int I) { return std::vector<TArg>{(It * 97 + I * 13) % 1000}; });
    top("top fixed a order b desc id", "SELECT TOP 5 id FROM t2 WHERE a = :p1 ORDER BY b DESC, id",
        "SELECT id FROM t2 WHERE a = :p1 ORDER BY b DESC, id LIMIT 5",
        [](int It, int I) { return std::vector<TArg>{(It + I * 7) % 100}; });
    // TOP over joins ordered first by the leading table's index, which the
    // random statements found joined whole: a chain of inner joins each
    // seeking by a column equal to the leading key (columns shown twice), a
    // comma join before a LEFT join, and a LEFT join on a computed key
    // ordered by a text column with a unique index.
    const std::string chain = " a.code, c.label, c.label, a.code, b.id, c.code FROM t3 a JOIN t b ON b.k = a.code "
                              "JOIN t3 c ON c.code = b.k ORDER BY a.code, a.code, b.id, c.code";
    top("top join chain shown twice", "SELECT TOP 6" + chain, "SELECT" + chain + " LIMIT 6", noArgs);
    const std::string comma = " a.id, a.id, b.id, c.code FROM t a, t0 b LEFT JOIN t3 c ON c.code = b.k "
                              "WHERE b.id = a.id ORDER BY a.id, a.id, b.id, c.code";
    top("top comma before left join", "SELECT TOP 20" + comma, "SELECT" + comma + " LIMIT 20", noArgs);
    const std::string text = " a.s, a.f, a.k, a.id, b.code FROM t a LEFT JOIN t3 b ON b.code = a.k + 500 "
                             "ORDER BY a.s DESC, a.id, b.code";
    top("top left join computed key text order", "SELECT TOP 14" + text, "SELECT" + text + " LIMIT 14", noArgs);
    const std::string inner = " a.s, a.id, b.id FROM t a JOIN t2 b ON b.id = a.id ORDER BY a.s, a.id, b.id";
    top("top inner join text order", "SELECT TOP 12" + inner, "SELECT" + inner + " LIMIT 12", noArgs);
    // TOP over inner joins led by the first table's index whose partners are
    // sought by a text key (the driving rows filtered by a parameter), or
    // by a column of a partner found before.
    const std::string textKey = " a.id, a.s, a.f, b.id FROM t0 a JOIN t b ON b.s = a.s WHERE a.f <> :p1 ORDER BY a.id, b.id";
    top("top inner join text key filtered driving", "SELECT TOP 8" + textKey, "SELECT" + textKey + " LIMIT 8",
        [](int It, int I) { return std::vector<TArg>{(It * 7 + I * 3) % 100}; });
    const std::string partner = " a.id, b.f, c.label FROM t0 a JOIN t b ON b.id = a.id JOIN t3 c ON c.code = b.k "
                                "ORDER BY a.id DESC, b.id, c.code";
    top("top join chain sought by a partner's column", "SELECT TOP 8" + partner, "SELECT" + partner + " LIMIT 8", noArgs);
    const std::string computedFoot = " a.id, b.s, b.id, c.code FROM t a JOIN t0 b ON b.id = a.id + 1 JOIN t3 c ON c.code = b.k "
                                     "ORDER BY a.id DESC, b.id, c.code";
    top("top join chain after a computed key", "SELECT TOP 20" + computedFoot, "SELECT" + computedFoot + " LIMIT 20", noArgs);
    // A LEFT join after a computed key, and tables linked one to the next by
    // different columns (a text key, then a partner's column) whose smallest
    // table is not the one the order leads with.
    const std::string leftAfterComputed = " a.id, c.label, b.k, a.id, b.id, c.code FROM t a JOIN t0 b ON b.id = a.id + 1 "
                                          "LEFT JOIN t3 c ON c.code = b.k ORDER BY a.id DESC, a.id, b.id, c.code";
    top("top left join after a computed key", "SELECT TOP 6" + leftAfterComputed, "SELECT" + leftAfterComputed + " LIMIT 6",
        noArgs);
    const std::string linkedChain = " a.id, b.k, a.id, b.id, c.code FROM t0 a, t b JOIN t3 c ON c.code = b.k WHERE b.s = a.s "
                                    "ORDER BY a.id DESC, a.id, b.id, c.code";
    top("top chain linked by a text key and a partner's column", "SELECT TOP 8" + linkedChain,
        "SELECT" + linkedChain + " LIMIT 8", noArgs);
    // A comma join before a LEFT join ordered by the LEFT join's first table's index.
    const std::string commaLedByLeft = " b.k, a.s, a.k, a.id, b.id, c.code FROM t a, t0 b LEFT JOIN t3 c ON c.code = b.k "
                                       "WHERE b.id = a.id ORDER BY b.k, a.id, b.id, c.code";
    top("top comma before left join led by its first table", "SELECT TOP 17" + commaLedByLeft,
        "SELECT" + commaLedByLeft + " LIMIT 17", noArgs);
    // TOP over joins whose WHERE ORs tests of both tables, which the random
    // statements found joined whole and sorted: a NOT EXISTS beside a test
    // of the inner table, a LEFT join whose row of NULLs the WHERE reads
    // (with a subquery bound), ties of the leading column, a LEFT join of a
    // third table above the pair, and a WHERE that few pairs meet.
    const auto spread = [](int It, int I) {
        return std::vector<TArg>{1 + (It * 131 + I * 977) % 10000, 1 + (It * 17 + I * 311) % 1000};
    };
    const auto spreadOne = [](int It, int I) { return std::vector<TArg>{1 + (It * 131 + I * 977) % 10000}; };
    const auto below = [](int It, int I) { return std::vector<TArg>{1 + (It * 17 + I * 311) % 1000}; };
    const std::string orExists = " a.k, a.id, b.s, a.id, b.id FROM t a JOIN t0 b ON b.id = a.id WHERE a.id <> :p1 OR "
                                 "NOT EXISTS (SELECT 1 FROM t3 WHERE t3.code = a.f) AND b.k = :p2 ORDER BY a.k, a.id, b.id";
    top("top join where or exists", "SELECT TOP 1" + orExists, "SELECT" + orExists + " LIMIT 1", spread);
    const std::string orLeft = " a.id, b.id, a.s, a.id, b.id FROM t a LEFT JOIN t0 b ON b.id = a.id WHERE b.s LIKE '%63%' "
                               "OR b.k > (SELECT MAX(k) FROM t0) - :p1 ORDER BY a.id DESC, a.id, b.id";
    top("top left join where or subquery", "SELECT TOP 10" + orLeft, "SELECT" + orLeft + " LIMIT 10", below);
    const std::string orTies = " a.code, a.code, b.id FROM t3 a JOIN t b ON b.k = a.code WHERE a.label = 'L18' OR "
                               "b.id <> :p1 ORDER BY a.code DESC, a.code, b.id";
    top("top join where or ties", "SELECT TOP 7" + orTies, "SELECT" + orTies + " LIMIT 7", spreadOne);
    const std::string orThird = " a.id, b.f, c.label FROM t a JOIN t0 b ON b.id = a.id LEFT JOIN t3 c ON c.code = b.k "
                                "WHERE a.f = 7 OR b.k < :p1 ORDER BY a.id DESC";
    top("top join where or third table", "SELECT TOP 10" + orThird, "SELECT" + orThird + " LIMIT 10", below);
    const std::string orRare = " a.id, b.f FROM t a JOIN t0 b ON b.id = a.id WHERE a.f = 7 AND b.k < 5 OR b.id = :p1 "
                               "ORDER BY a.id";
    top("top join where or rare", "SELECT TOP 5" + orRare, "SELECT" + orRare + " LIMIT 5", spreadOne);
    // A LEFT join whose WHERE compares arithmetic over its NULL side (an
    // inner join then), and a filtered table that the few rows a smaller
    // table's filter keeps seek through its index (descending only on t2.b).
    const auto codeAndBound = [](int It, int I) {
        return std::vector<TArg>{1 + (It * 17 + I * 311) % 1000, 1 + (It * 131 + I * 977) % 1000};
    };
    const std::string nullSideSum = " b.code, a.x, a.a, a.id, b.code FROM t2 a LEFT JOIN t3 b ON b.code = a.b WHERE "
                                    "b.code + 1 = :p1 AND a.b > (SELECT MAX(b) FROM t2) - :p2 ORDER BY b.code, a.id, b.code";
    top("top left join sum over null side", "SELECT TOP 3" + nullSideSum, "SELECT" + nullSideSum + " LIMIT 3",
        codeAndBound);
    const std::string nullSideCount = "SELECT COUNT(*) FROM t2 a LEFT JOIN t3 b ON b.code = a.b WHERE a.n <> :p2 AND "
                                      "b.code + 1 = :p1";
    top("left join sum over null side count", nullSideCount, nullSideCount, codeAndBound);
    const std::string fewSeekLarger = "SELECT COUNT(*), MAX(b.label), MIN(b.code) FROM t a, t3 b WHERE b.code = a.k AND "
                                      "a.f >= :p2 / 20 AND b.code + 1 = :p1 AND a.id > (SELECT MAX(id) FROM t) - :p2 * 5";
    top("join few small rows seek filtered larger", fewSeekLarger, fewSeekLarger, codeAndBound);
    // DISTINCT over a list that shows a column twice, of one table and of a join.
    add({"distinct column shown twice", false, tcOne, true, false, [](int, int) {
             return std::vector<TStatement>(2, TStatement{"SELECT DISTINCT a.k, a.k FROM t a"});
         }});
    add({"distinct join column shown twice", false, tcOne, true, false, [](int, int) {
             return std::vector<TStatement>(2, TStatement{"SELECT DISTINCT a.f, a.f FROM t a JOIN t0 b ON b.id = a.id"});
         }});
    // Costs that grew with the table where SQLite's stay flat: a range on the
    // second column of (a, b) after an equality on the first, EXISTS tied to
    // an indexed column, an aggregate subquery as a bound, and a text
    // parameter for an INTEGER key.
    const auto abRange = [](int, int It, int I) {
        const int b = (It * 13 + I * 71) % 900;
        return std::vector<TArg>{(It + I * 7) % 100, b, b + 50};
    };
    add({"select ab range second", false, tcOne, true, false, [abRange](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i)
                 out.push_back({"SELECT id FROM t2 WHERE a = :p1 AND b BETWEEN :p2 AND :p3", abRange(Rows, It, i)});
             return out;
         }});
    add({"update ab range second", false, tcOne, true, false, [abRange](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i)
                 out.push_back({"UPDATE t2 SET n = n + 1 WHERE a = :p1 AND b BETWEEN :p2 AND :p3", abRange(Rows, It, i)});
             return out;
         }});
    add({"select not exists correlated", false, tcOne, true, false, [](int, int) {
             return std::vector<TStatement>(
                 5, TStatement{"SELECT COUNT(*) FROM t3 WHERE NOT EXISTS (SELECT 1 FROM t2 WHERE t2.a = t3.code)"});
         }});
    add({"select exists correlated", false, tcOne, true, false, [](int, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 5; ++i)
                 out.push_back({"SELECT COUNT(*) FROM t3 WHERE EXISTS (SELECT 1 FROM t WHERE t.k = t3.code AND t.f = :p1)",
                                {(It + i) % 100}});
             return out;
         }});
    add({"select uncorrelated avg bound", false, tcOne, true, false, PerKey(5, [](int k, int, int) {
             return TStatement{"SELECT COUNT(*) FROM t WHERE id > (SELECT AVG(id) FROM t0 WHERE id < :p1)", {k}};
         })});
    // A scalar subquery that reads no row of the enclosing query, under a
    // range and under an equality of an indexed column: the subquery is
    // built and run once per statement, the rest is the statement's own tree.
    add({"select uncorrelated bound", false, tcOne, true, false, [](int, int) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i) out.push_back({"SELECT id FROM t WHERE id > (SELECT MAX(id) FROM t0) - :p1", {5 + i}});
             return out;
         }});
    add({"select uncorrelated key k", false, tcOne, true, false, PerKey(20, [](int k, int, int) {
             return TStatement{"SELECT COUNT(*) FROM t WHERE k = (SELECT k FROM t0 WHERE id = :p1)", {k}};
         })});
    add({"select id text key", false, tcOne, true, false, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i)
                 out.push_back({"SELECT f FROM t WHERE id = :p1", {std::to_string(SpreadKey(Rows, It, i))}});
             return out;
         }});
    // Counts an index answers from its entries, and TOP n whose last sort
    // column the index leaves to the rows it reads.
    add({"select count distinct indexed", false, tcOne, true, false,
         [](int, int) { return std::vector<TStatement>(2, TStatement{"SELECT COUNT(DISTINCT k) FROM t"}); }});
    add({"select count distinct pk", false, tcOne, true, false,
         [](int, int) { return std::vector<TStatement>(2, TStatement{"SELECT COUNT(DISTINCT id) FROM t"}); }});
    add({"select count k equal", false, tcOne, true, false, [](int, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i) out.push_back({"SELECT COUNT(*) FROM t WHERE k = :p1", {(It * 97 + i * 13) % 1000}});
             return out;
         }});
    add({"select count id range", false, tcOne, true, false, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i) {
                 const int low = SpreadKey(Rows, It, i);
                 out.push_back({"SELECT COUNT(*) FROM t WHERE id BETWEEN :p1 AND :p2", {low, low + 50}});
             }
             return out;
         }});
    add({"select group by indexed range", false, tcOne, true, false, [](int, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i) {
                 const int low = (It * 97 + i * 13) % 900;
                 out.push_back({"SELECT k, COUNT(*) FROM t WHERE k BETWEEN :p1 AND :p2 GROUP BY k", {low, low + 5}});
             }
             return out;
         }});
    add({"select top order k id", false, tcOne, true, false, [](int, int) {
             return std::vector<TStatement>(20, TStatement{"SELECT TOP 10 id, k FROM t ORDER BY k, id", {},
                                                           "SELECT id, k FROM t ORDER BY k, id LIMIT 10"});
         }});
    add({"select top order b desc id", false, tcOne, true, false, [](int, int) {
             return std::vector<TStatement>(20, TStatement{"SELECT TOP 5 id, b FROM t2 ORDER BY b DESC, id", {},
                                                           "SELECT id, b FROM t2 ORDER BY b DESC, id LIMIT 5"});
         }});
    add({"select top k equal id desc", false, tcOne, true, false, [](int, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 20; ++i)
                 out.push_back({"SELECT TOP 3 id FROM t WHERE k = :p1 ORDER BY k DESC, id DESC", {(It * 97 + i * 13) % 1000},
                                "SELECT id FROM t WHERE k = :p1 ORDER BY k DESC, id DESC LIMIT 3"});
             return out;
         }});
    add({"select top id desc no row passes", false, tcOne, true, false, [](int Rows, int It) {
             std::vector<TStatement> out;
             for (int i = 0; i < 5; ++i)
                 out.push_back({"SELECT TOP 5 id, f FROM t WHERE id < :p1 AND f > 1000 ORDER BY id DESC",
                                {SpreadKey(Rows, It, i)},
                                "SELECT id, f FROM t WHERE id < :p1 AND f > 1000 ORDER BY id DESC LIMIT 5"});
             return out;
         }});
    // Reads over whole tables furthest behind SQLite among many forms tried
    // (LIKE, unindexed filters, aggregates, GROUP BY, orders, DISTINCT,
    // UNION, derived tables): a WHERE on an indexed column most rows pass,
    // a UNION of two scans, a function in WHERE, orders of all rows, MIN and
    // MAX of a text. t0 is t without the index on s; t2.x is an unindexed
    // text of 1,000 values; f (0..99) is indexed nowhere.
    auto scan = [&](std::string Name, int Times, std::string Sql, std::string PeerSql = {}) {
        add({"scan " + Name, false, tcOne, true, false, [Times, Sql, PeerSql](int, int) {
                 return std::vector<TStatement>(Times, TStatement{Sql, {}, PeerSql});
             }});
    };
    scan("is not null sum", 2, "SELECT SUM(b) FROM t2 WHERE n IS NOT NULL");
    scan("is not null count", 2, "SELECT COUNT(*) FROM t2 WHERE n IS NOT NULL");
    scan("is not null text", 2, "SELECT MAX(x) FROM t2 WHERE n IS NOT NULL");
    scan("is not null top", 20, "SELECT TOP 100 id, x FROM t2 WHERE n IS NOT NULL AND x <> 'L7'",
         "SELECT id, x FROM t2 WHERE n IS NOT NULL AND x <> 'L7' LIMIT 100");
    // Runs of equal keys of a one-column index read in stored order (a
    // third of t2 is NULL in n), aggregated and cut short by a TOP.
    scan("is null sum", 2, "SELECT SUM(id) FROM t2 WHERE n IS NULL");
    scan("is null min max avg", 2, "SELECT MIN(b), MAX(a), AVG(id) FROM t2 WHERE n IS NULL");
    scan("is null top", 20, "SELECT TOP 5 id, b FROM t2 WHERE n IS NULL", "SELECT id, b FROM t2 WHERE n IS NULL LIMIT 5");
    scan("equal run desc sum", 20, "SELECT SUM(id), MAX(x) FROM t2 WHERE b = 7");
    scan("indexed range wide", 2, "SELECT SUM(f) FROM t WHERE k > 10");
    scan("indexed range wide nullable", 2, "SELECT SUM(b) FROM t2 WHERE n > 10");
    scan("listing pk wide", 2, "SELECT id, s FROM t WHERE id > 100");
    scan("length", 2, "SELECT COUNT(*) FROM t2 WHERE LENGTH(x) = 3");
    scan("min max text", 2, "SELECT MIN(s), MAX(s) FROM t0");
    scan("group by min max", 2, "SELECT f, MIN(s), MAX(id) FROM t0 GROUP BY f");
    scan("order all rows", 1, "SELECT id FROM t0 ORDER BY f, id DESC");
    scan("order text all rows", 1, "SELECT id FROM t2 ORDER BY x, id");
    scan("distinct two", 2, "SELECT DISTINCT f, k - f FROM t0 WHERE k < 100");
    scan("union values", 2, "SELECT f FROM t0 UNION SELECT a FROM t2");
    scan("derived filter top", 2, "SELECT TOP 5 id, g FROM (SELECT id, f * 2 AS g FROM t0 WHERE f > 50) d ORDER BY g DESC, id",
         "SELECT id, g FROM (SELECT id, f * 2 AS g FROM t0 WHERE f > 50) d ORDER BY g DESC, id LIMIT 5");
    return s;
}

// Random SELECTs over the shapes' tables (--random-shapes=N
// [--random-seed=S]): one, two or three tables joined on their keys (inner,
// LEFT and comma joins, a key computed from the other row), WHERE terms on
// indexed and unindexed columns (equalities, ranges narrow and wide, lists,
// NULL tests, LIKE, IN and EXISTS subqueries, a scalar subquery bound),
// plain columns, DISTINCT, aggregates and GROUP BY with HAVING, and ORDER BY
// with TOP. Each shape runs three statements with parameters spread over the
// table; rows compare with SQLite's like the other shapes. A search for the
// query forms furthest behind SQLite that no shape above walks.
class TRandomShapeWriter {
public:
    explicit TRandomShapeWriter(unsigned Seed) : R(Seed) {}

    TShape Next(int Number) {
        Params.clear();
        Aliases.clear();
        Joined.clear();
        Used.clear();
        From();
        std::vector<std::string> terms;
        for (int i = Pick(4); i > 0; --i) terms.push_back(Term());
        std::string where;
        for (std::size_t i = 0; i < terms.size(); ++i) where += (i ? (Chance(6) ? " OR " : " AND ") : "") + terms[i];
        if (!Joined.empty()) where = Joined + (where.empty() ? "" : " AND (" + where + ")");
        if (!where.empty()) where = " WHERE " + where;
        std::string list, tail;
        int top = 0;
        switch (Pick(5)) {
            case 0:
            case 1: {  // columns, perhaps ordered with TOP
                const int n = 1 + Pick(3);
                std::vector<std::string> shown;
                for (int i = 0; i < n; ++i) shown.push_back(AnyColumn());
                const bool distinct = Chance(5);
                for (std::size_t i = 0; i < shown.size(); ++i) list += (i ? ", " : "") + shown[i];
                if (!distinct && Chance(2)) {
                    // Ties settled by every table's key, so that a TOP cuts the same rows.
                    std::string order = " ORDER BY " + shown[0] + (Chance(2) ? " DESC" : "");
                    for (const TAlias& a : Aliases) order += ", " + a.Name + "." + a.Table->Key;
                    tail = order;
                    if (Chance(3) == false) top = 1 + Pick(20);
                    for (const TAlias& a : Aliases) list += ", " + a.Name + "." + a.Table->Key;
                }
                if (distinct) list = "DISTINCT " + list;
                break;
            }
            case 2:
            case 3: {  // aggregates of the whole
                list = "COUNT(*)";
                for (int i = Pick(3); i > 0; --i) list += ", " + Aggregate();
                break;
            }
            default: {  // grouped
                const std::string by = GroupColumn();
                list = by + ", COUNT(*), " + Aggregate();
                tail = " GROUP BY " + by + (Chance(3) ? " HAVING COUNT(*) > 1" : "");
                break;
            }
        }
        const std::string body = list + " FROM " + FromText + where + tail;
        const std::string ours = "SELECT " + (top ? "TOP " + Num(top) + " " : std::string()) + body;
        const std::string peer = "SELECT " + body + (top ? " LIMIT " + Num(top) : std::string());
        std::vector<TParam> params = Params;
        return {"random " + Num(Number) + ": " + ours, false, tcOne, true, false, [ours, peer, params](int Rows, int It) {
                    std::vector<TStatement> out;
                    for (int i = 0; i < 3; ++i) {
                        std::vector<TArg> args;
                        for (std::size_t j = 0; j < params.size(); ++j) {
                            const long long h = (It * 7919LL + i * 104729LL + static_cast<long long>(j) * 15485863LL) % 1000003;
                            const int range = params[j].Range > 0 ? params[j].Range : Rows;
                            args.push_back(params[j].From + static_cast<int>(h % range));
                        }
                        out.push_back({ours, args, peer});
                    }
                    return out;
                }};
    }

private:
    struct TColumn {
        const char* Name;
        int Range;  // values 0 .. Range - 1 (ids: 0 for 1 .. rows); -1 a text
        bool Nullable = false;
    };
    struct TTable {
        const char* Name;
        const char* Key;
        std::vector<TColumn> Columns;
    };
    struct TAlias {
        std::string Name;
        const TTable* Table;
    };
    struct TParam {
        int From, Range;
    };

    static const std::vector<TTable>& Tables() {
        static const std::vector<TTable> tables = {
            {"t", "id", {{"id", 0}, {"k", 1000}, {"f", 100}, {"s", -1}}},
            {"t0", "id", {{"id", 0}, {"k", 1000}, {"f", 100}, {"s", -1}}},
            {"t2", "id", {{"id", 0}, {"a", 100}, {"b", 1000}, {"n", 1000, true}, {"x", -1}}},
            {"t3", "code", {{"code", 1000}, {"label", -1}}},
        };
        return tables;
    }
    static const TTable& Table(const std::string& Name) {
        for (const TTable& t : Tables())
            if (Name == t.Name) return t;
        throw std::logic_error("no table " + Name);
    }

    int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(R); }
    bool Chance(int N) { return Pick(N) == 0; }

    std::string Param(const TColumn& C, int Offset = 0) {
        Params.push_back({(C.Range == 0 ? 1 : 0) + Offset, C.Range});
        return ":p" + Num(static_cast<int>(Params.size()));
    }

    // The FROM clause: a table, or tables joined on keys that find at most a
    // few rows of the other side for each row.
    void From() {
        struct TJoin {
            const char *Left, *Right, *On;
        };
        static const TJoin joins[] = {
            {"t", "t0", "B.id = A.id"},         {"t", "t2", "B.id = A.id"},     {"t", "t3", "B.code = A.k"},
            {"t2", "t3", "B.code = A.b"},       {"t", "t0", "B.id = A.id + 1"}, {"t3", "t", "B.k = A.code"},
            {"t", "t3", "B.code = A.k + 500"},  {"t0", "t", "B.s = A.s"},       {"t2", "t", "B.id = A.id AND B.k = A.b"},
            {"t3", "t2", "B.b = A.code"},
        };
        auto alias = [&](const char* Name) {
            Aliases.push_back({std::string(1, static_cast<char>('a' + Aliases.size())), &Table(Name)});
            return std::string(Name) + " " + Aliases.back().Name;
        };
        auto on = [&](std::string Text, const std::string& A, const std::string& B) {
            for (std::size_t at; (at = Text.find("A.")) != std::string::npos;) Text.replace(at, 1, A);
            for (std::size_t at; (at = Text.find("B.")) != std::string::npos;) Text.replace(at, 1, B);
            return Text;
        };
        const int kind = Pick(6);
        if (kind < 2) {
            FromText = alias(Tables()[static_cast<std::size_t>(Pick(4))].Name);
            return;
        }
        const TJoin& j = joins[Pick(static_cast<int>(std::size(joins)))];
        FromText = alias(j.Left);
        const std::string right = alias(j.Right);
        const std::string cond = on(j.On, "a", "b");
        if (kind == 5) {
            FromText += ", " + right;
            Joined = cond;
        } else {
            FromText += (kind == 4 ? " LEFT JOIN " : " JOIN ") + right + " ON " + cond;
        }
        if (Chance(3) && (std::string(j.Right) == "t" || std::string(j.Right) == "t0" || std::string(j.Right) == "t2")) {
            // A third table on the second's key.
            const std::string third = alias("t3");
            const std::string col = std::string(j.Right) == "t2" ? "b" : "k";
            FromText += std::string(Chance(3) ? " LEFT JOIN " : " JOIN ") + third + " ON c.code = b." + col;
        }
    }

    std::pair<const TAlias*, const TColumn*> Column(bool Text = true) {
        for (;;) {
            const TAlias& a = Aliases[static_cast<std::size_t>(Pick(static_cast<int>(Aliases.size())))];
            const TColumn& c = a.Table->Columns[static_cast<std::size_t>(Pick(static_cast<int>(a.Table->Columns.size())))];
            if (Text || c.Range >= 0) return {&a, &c};
        }
    }
    static std::string Name(const std::pair<const TAlias*, const TColumn*>& C) { return C.first->Name + "." + C.second->Name; }
    std::string AnyColumn() { return Name(Column()); }
    std::string GroupColumn() {
        for (;;) {
            const auto c = Column(false);
            if (c.second->Range > 0 && c.second->Range <= 1000) return Name(c);
        }
    }
    std::string Aggregate() {
        static const char* functions[] = {"SUM", "MIN", "MAX", "COUNT"};
        const char* f = functions[Pick(4)];
        const auto c = Column(std::string(f) != "SUM");
        return std::string(f) + "(" + Name(c) + ")";
    }

    // A term on a column no other term of the WHERE reads: two terms on
    // one column tend to contradict each other (a = 1 AND a + 1 = 5), which
    // SQLite reads off the text without touching a row.
    std::string Term() {
        std::pair<const TAlias*, const TColumn*> c;
        std::string n;
        for (int tries = 0; tries < 20; ++tries) {
            c = Column();
            n = Name(c);
            if (std::find(Used.begin(), Used.end(), n) == Used.end()) break;
        }
        Used.push_back(n);
        const TColumn& col = *c.second;
        const bool named = std::string(col.Name) == "s";  // 'name-...' texts; x and label are 'L' and a number
        if (col.Range < 0) {
            switch (Pick(3)) {
                case 0: return named ? n + " LIKE 'name-0000" + Num(Pick(10)) + "%'" : n + " LIKE 'L" + Num(1 + Pick(9)) + "%'";
                case 1: return n + " LIKE '%" + Num(10 + Pick(90)) + "%'";
                default: return named ? n + " > 'name-000" + Num(1 + Pick(9)) + "'" : n + " = 'L" + Num(Pick(1000)) + "'";
            }
        }
        if (col.Nullable && Chance(3)) return n + (Chance(2) ? " IS NULL" : " IS NOT NULL");
        switch (Pick(11)) {
            case 0:
            case 1: return n + " = " + Param(col);
            case 2: return n + " BETWEEN " + Param(col) + " AND " + Param(col, 0) + " + " + Num(Chance(2) ? 3 : 100);
            case 3: return n + (Chance(2) ? " < " : " >= ") + Param(col);
            case 4: return n + " IN (" + Param(col) + ", " + Param(col) + ", 7)";
            case 5: return n + " <> " + Param(col);
            case 6: return n + " + 1 = " + Param(col, 1);
            case 7: return n + " IN (SELECT k FROM t0 WHERE id BETWEEN " + Param({"id", 0}) + " AND " + Param({"id", 0}) + ")";
            case 8: return std::string(Chance(2) ? "NOT " : "") + "EXISTS (SELECT 1 FROM t3 WHERE t3.code = " + n + ")";
            case 9: return n + " > (SELECT MAX(" + col.Name + ") FROM " + c.first->Table->Name + ") - " + Param(col);
            default: return n + " IN (SELECT b FROM t2 WHERE t2.a = " + Param({"a", 100}) + " AND t2.id < " + Param({"id", 0}) + ")";
        }
    }

    std::mt19937 R;
    std::vector<TParam> Params;
    std::vector<TAlias> Aliases;
    std::string Joined;             // a comma join's condition
    std::vector<std::string> Used;  // the columns the WHERE's terms read
    std::string FromText;
};

// Shapes of given texts (--sql=TEXT, repeatable), to weigh one form found
// above against its variants: each runs three times per run, every :pN an
// id spread over the table; "SELECT TOP n ..." is "SELECT ... LIMIT n" for SQLite.
std::vector<TShape> GivenShapes(const std::vector<std::string>& Texts) {
    std::vector<TShape> out;
    for (const std::string& text : Texts) {
        int params = 0;
        while (text.find(":p" + Num(params + 1)) != std::string::npos) ++params;
        std::string peer;
        if (text.rfind("SELECT TOP ", 0) == 0) {
            const std::size_t end = text.find(' ', 11);
            peer = "SELECT" + text.substr(end) + " LIMIT " + text.substr(11, end - 11);
        }
        out.push_back({text, false, tcOne, true, false, [text, peer, params](int Rows, int It) {
                           std::vector<TStatement> statements;
                           for (int i = 0; i < 3; ++i) {
                               std::vector<TArg> args;
                               for (int j = 0; j < params; ++j) args.push_back(SpreadKey(Rows, It, i * 5 + j));
                               statements.push_back({text, args, peer});
                           }
                           return statements;
                       }});
    }
    return out;
}

std::vector<TShape> RandomShapes(unsigned Seed, int Count) {
    TRandomShapeWriter writer(Seed);
    std::vector<TShape> out;
    for (int i = 0; i < Count; ++i) out.push_back(writer.Next(i));
    return out;
}

// The tables of the shapes: t of Rows rows with a unique index on s, t0
// holding t's rows as filled, t2 (as many rows: a two-column index on (a, b),
// a nullable n with about a third NULL, b also indexed descending) and t3
// (1,000 codes, the k values of t's first rows).
struct TShapeTables {
    explicit TShapeTables(int Rows) : Pair(Rows, "shapes") {
        for (const char* sql : {"CREATE UNIQUE INDEX t_s ON t (s)",
                                "CREATE TABLE t0 (id INTEGER, k INTEGER, f INTEGER, s VARCHAR(32), PRIMARY KEY (id))",
                                "INSERT INTO t0 SELECT id, k, f, s FROM t"}) {
            Pair.Ours.Exec(sql);
            Pair.Peer.Exec(sql);
        }
        Pair.Ours.Exec("CREATE INDEX t0_k ON t0 (k)");
        Pair.Peer.Exec("CREATE INDEX t0_k ON t0 (k)");
        for (const char* sql : {"CREATE TABLE t2 (id INTEGER, a INTEGER, b INTEGER, n INTEGER, x VARCHAR(20), PRIMARY KEY (id))",
                                "INSERT INTO t2 SELECT id, f, k, CASE WHEN f < 33 THEN NULL ELSE k END, 'L' || k FROM t",
                                "CREATE INDEX t2_ab ON t2 (a, b)", "CREATE INDEX t2_n ON t2 (n)", "CREATE INDEX t2_bd ON t2 (b DESC)",
                                "CREATE TABLE t3 (code INTEGER, label VARCHAR(20), PRIMARY KEY (code))",
                                "INSERT INTO t3 SELECT k, 'L' || k FROM t0 WHERE id <= 1000"}) {
            Pair.Ours.Exec(sql);
            Pair.Peer.Exec(sql);
        }
        Pair.Peer.Exec("ANALYZE");
    }
    void Restore() {
        for (const char* sql : {"DELETE FROM t", "INSERT INTO t SELECT id, k, f, s FROM t0"}) {
            Pair.Ours.Exec(sql);
            Pair.Peer.Exec(sql);
        }
    }
    TPair Pair;
};

template <class E>
__attribute__((noinline)) std::int64_t RunShapeIteration(E& Engine, const TShape& Shape, const std::vector<TStatement>& Statements) {
    std::int64_t changed = 0;
    if (Shape.Commits == tcOne) Engine.Begin();
    for (const TStatement& st : Statements) {
        if (Shape.Commits == tcEach) Engine.Begin();
        const std::string& text = (std::is_same_v<E, TSQLite> && !st.PeerSql.empty()) ? st.PeerSql : st.Sql;
        changed += Shape.Kept ? Engine.RunArgs(text, st.Args) : Engine.ExecOnce(text);
        if (Shape.Commits == tcEach) Engine.Commit();
    }
    if (Shape.Commits == tcOne) Engine.Commit();
    return changed;
}

struct TShapeResult {
    std::string Name;
    int Rows = 0;
    double Ours = 0, Peer = 0, OursWall = 0, PeerWall = 0;
    std::string Fault;
};

// From, To: the shapes of the source to run, by their place in it (from 0).
int RunShapes(int Runs, const std::string& Match, bool Large, int OnlyRows, int From, int To,
              const std::function<std::vector<TShape>()>& Source) {
    TCVXComponentsScope scope;
    std::vector<TShapeResult> results;
    std::vector<int> sizes = {10000, 100000};
    if (Large) sizes.push_back(1000000);
    if (OnlyRows > 0) sizes = {OnlyRows};
    for (int rows : sizes) {
        std::vector<TShape> shapes;
        int at = -1;
        for (TShape& shape : Source())
            if (++at >= From && at <= To && (rows < 1000000 || shape.Keyed) && (Match.empty() || shape.Name.find(Match) != std::string::npos))
                shapes.push_back(std::move(shape));
        if (shapes.empty()) continue;
        TShapeTables tables(rows);
        TPair& p = tables.Pair;
        for (const TShape& shape : shapes) {
            TShapeResult r;
            r.Name = shape.Name;
            r.Rows = rows;
            TTimes ours, peer;
            try {
                for (int it = 0; it <= Runs; ++it) {
                    const std::vector<TStatement> statements = shape.Make(rows, it);
                    TStopwatch a;
                    const std::int64_t o = RunShapeIteration(p.Ours, shape, statements);
                    TTimes oursNow;
                    a.AddTo(oursNow);
                    TStopwatch b;
                    const std::int64_t q = RunShapeIteration(p.Peer, shape, statements);
                    TTimes peerNow;
                    b.AddTo(peerNow);
                    if (o != q && r.Fault.empty())
                        r.Fault = "rows changed " + std::to_string(o) + " vs " + std::to_string(q) + " (run " + Num(it) + ")";
                    if (it == 0 && oursNow.Cpu > 2.0 && oursNow.Cpu > 50 * peerNow.Cpu) {
                        // Far behind already: the first run stands for all of them.
                        ours.Cpu = oursNow.Cpu * Runs;
                        ours.Wall = oursNow.Wall * Runs;
                        peer.Cpu = peerNow.Cpu * Runs;
                        peer.Wall = peerNow.Wall * Runs;
                        break;
                    }
                    if (it == 0) continue;  // the first run prepares and warms both sides
                    ours.Cpu += oursNow.Cpu;
                    ours.Wall += oursNow.Wall;
                    peer.Cpu += peerNow.Cpu;
                    peer.Wall += peerNow.Wall;
                }
                const std::vector<std::string> a = p.Ours.Dump(), b = p.Peer.Dump();
                if (a != b && r.Fault.empty()) {
                    std::size_t i = 0;
                    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
                    r.Fault = "tables differ at row " + Num(static_cast<int>(i)) + ": " + (i < a.size() ? a[i] : "(end)") +
                              " vs " + (i < b.size() ? b[i] : "(end)") + " (" + Num(static_cast<int>(a.size())) + " vs " +
                              Num(static_cast<int>(b.size())) + " rows)";
                }
            } catch (const std::exception& e) {
                r.Fault = std::string("error: ") + e.what();
                try {
                    p.Ours.Commit();
                } catch (...) {
                }
                try {
                    p.Peer.Exec("ROLLBACK");
                } catch (...) {
                }
            }
            r.Ours = ours.Cpu;
            r.Peer = peer.Cpu;
            r.OursWall = ours.Wall;
            r.PeerWall = peer.Wall;
            std::printf("%-34s %8d  ours %10.0f us  sqlite %10.0f us  cpu %6.2f  wall %6.2f  %s\n", r.Name.c_str(), rows,
                        r.Ours / Runs * 1e6, r.Peer / Runs * 1e6, r.Peer > 0 ? r.Ours / r.Peer : 0,
                        r.PeerWall > 0 ? r.OursWall / r.PeerWall : 0, r.Fault.c_str());
            std::fflush(stdout);
            results.push_back(r);
            if (shape.Restore || !r.Fault.empty()) tables.Restore();
        }
    }
    std::sort(results.begin(), results.end(), [](const TShapeResult& A, const TShapeResult& B) {
        return A.Ours / std::max(A.Peer, 1e-9) > B.Ours / std::max(B.Peer, 1e-9);
    });
    std::printf("\n-- highest ours / sqlite (process CPU) --\n");
    int faults = 0;
    for (const TShapeResult& r : results) {
        std::printf("%6.2f  wall %6.2f  %-34s %8d  %s\n", r.Peer > 0 ? r.Ours / r.Peer : 0,
                    r.PeerWall > 0 ? r.OursWall / r.PeerWall : 0, r.Name.c_str(), r.Rows, r.Fault.c_str());
        faults += !r.Fault.empty();
    }
    return faults == 0 ? 0 : 2;
}


// --- Registered shapes -----------------------------------------------------------------------

std::map<int, std::unique_ptr<TShapeTables>>& ShapeTables() {
    static std::map<int, std::unique_ptr<TShapeTables>> tables;
    return tables;
}

// One of the generated shapes as a case: each iteration runs the shape's
// statements on both sides (tables put back untimed where it needs them),
// after a first untimed one whose row counts and tables must agree.
void BM_Shape(benchmark::State& State, const std::string& Name) {
    const int rows = static_cast<int>(State.range(0));
    TShape shape;
    for (TShape& s : Shapes())
        if (s.Name == Name) shape = std::move(s);
    if (!shape.Make) return State.SkipWithError(("no shape " + Name).c_str());
    auto& tables = ShapeTables()[rows];
    if (!tables) tables = std::make_unique<TShapeTables>(rows);
    TPair& p = tables->Pair;
    int it = 0;
    {
        const std::vector<TStatement> statements = shape.Make(rows, it++);
        const std::int64_t ours = RunShapeIteration(p.Ours, shape, statements);
        const std::int64_t peer = RunShapeIteration(p.Peer, shape, statements);
        if (ours != peer) return State.SkipWithError((Name + ": row counts differ").c_str());
        if (p.Ours.Dump() != p.Peer.Dump()) return State.SkipWithError((Name + ": tables differ").c_str());
        if (shape.Restore) tables->Restore();
    }
    TTimes ours, peer;
    for (auto _ : State) {
        const std::vector<TStatement> statements = shape.Make(rows, it++);
        TStopwatch a;
        RunShapeIteration(p.Ours, shape, statements);
        a.AddTo(ours);
        TStopwatch b;
        RunShapeIteration(p.Peer, shape, statements);
        b.AddTo(peer);
        if (shape.Restore) {
            State.PauseTiming();
            tables->Restore();
            State.ResumeTiming();
        }
    }
    Report(State, ours, peer);
}

void Register(bool Large) {
    std::vector<int> sizes = {10000, 100000};
    if (Large) sizes.push_back(1000000);
    for (int n : sizes) {
        // File sizes first: they are the tables as filled, before any case changes them.
        benchmark::RegisterBenchmark("file_size", BM_FileSize)->Arg(n)->Iterations(1);
    }
    for (int n : sizes) {
        benchmark::RegisterBenchmark("keyed_update", BM_KeyedUpdate)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("keyed_delete", BM_KeyedDelete)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("range_update", BM_RangeUpdate)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : sizes) {
        if (n < 100000) continue;
        benchmark::RegisterBenchmark("keyed_update_small_cache", BM_KeyedUpdateSmallCache)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("keyed_delete_small_cache", BM_KeyedDeleteSmallCache)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
    }
    // Shapes the generator (--shapes) found furthest behind SQLite, over
    // tables of their own (t with a unique index on s, and its copy t0).
    const std::pair<const char*, const char*> shapes[] = {
        {"shape_update_range_correlated", "update id range correlated"},
        {"shape_update_range_text", "update id range several"},
        {"shape_update_range_set_param", "update id range set const"},
        {"shape_insert_select", "insert select tenth"},
        {"shape_delete_range", "delete id between"},
        {"shape_delete_in_subquery", "delete in subquery"},
        {"shape_select_union_keyed", "select union keyed"},
        {"shape_select_in_subquery", "select in subquery codes"},
        {"shape_select_correlated_count", "select correlated count by k"},
        {"shape_select_join_key_on_right", "select join key on right"},
        {"shape_join_inner_filter", "join inner non-indexed filter"},
        {"shape_join3_rows_by_k", "join3 rows by k"},
        {"shape_join3_range_label", "join3 range label"},
        {"shape_join_self_next", "join self next"},
        {"shape_join_self_prev_inner_filter", "join self prev inner filter"},
        {"shape_join_order_top", "join order top"},
        {"shape_join_order_top_non_indexed", "join order top non-indexed"},
        {"shape_exists_keyed_range", "subquery exists keyed range"},
        {"shape_update_range_set_subquery", "update id range set subquery"},
        {"shape_delete_all_refill", "delete all and refill"},
        {"shape_delete_most_refill", "delete most and refill"},
        // A kept query whose bound is a subquery reading no row of it.
        {"shape_select_uncorrelated_bound", "select uncorrelated bound"},
        // Reads of whole tables whose WHERE an index could serve but the
        // search finds too wide to read through it.
        {"shape_scan_is_not_null_sum", "scan is not null sum"},
        {"shape_scan_is_not_null_count", "scan is not null count"},
        {"shape_scan_length", "scan length"},
        {"shape_scan_is_not_null_text", "scan is not null text"},
        {"shape_scan_is_not_null_top", "scan is not null top"},
        {"shape_scan_indexed_range_wide", "scan indexed range wide"},
        // A kept join under COUNT and SUM whose filtered input is copied
        // apart in the join's order at every run.
        {"shape_join_filter_on_right_index", "join filter on right index"},
        // Joins on a key computed from the other row that tested every pair.
        {"shape_join_computed_key_or", "join computed key or"},
        {"shape_join_computed_key_subquery_bound", "join computed key subquery bound"},
        {"shape_join_computed_key_chain", "join computed key chain"},
        // TOP n whose last rows wanted lie in a long run of ties on the
        // index's column, the run's ids (no index entry holds them) read.
        {"shape_top_not_null_order_n_id", "top not null order n id"},
        // Two tables, the second sought by a key computed from the first's
        // rows and kept to one row or none by its own key.
        {"shape_join_sought_by_computed_key_and_value", "join sought by computed key and value"},
        // TOP over a join on two pairs of columns, alone and under a LEFT join.
        // A key equal to a value filters the table it joins, inner and LEFT.
        {"shape_join_key_equal_to_value", "join key equal to value"},
        {"shape_left_join_in_subquery", "left join in subquery"},
        {"shape_left_join_key_equal_to_value", "left join key equal to value"},
        {"shape_join_two_keys_top", "join two keys top"},
        {"shape_join_two_keys_left_top", "join two keys left top"},
        // TOP over joins led by the first table's index (see the shapes).
        {"shape_top_join_chain_shown_twice", "top join chain shown twice"},
        {"shape_top_comma_before_left_join", "top comma before left join"},
        {"shape_top_left_join_computed_key_text_order", "top left join computed key text order"},
        {"shape_top_inner_join_text_order", "top inner join text order"},
        {"shape_top_inner_join_text_key_filtered_driving", "top inner join text key filtered driving"},
        {"shape_top_join_chain_sought_by_a_partners_column", "top join chain sought by a partner's column"},
        {"shape_top_join_chain_after_a_computed_key", "top join chain after a computed key"},
        {"shape_top_left_join_after_a_computed_key", "top left join after a computed key"},
        {"shape_top_chain_linked_by_a_text_key_and_a_partners_column", "top chain linked by a text key and a partner's column"},
        {"shape_top_comma_before_left_join_led_by_its_first_table", "top comma before left join led by its first table"},
        {"shape_top_join_where_or_exists", "top join where or exists"},
        {"shape_top_left_join_where_or_subquery", "top left join where or subquery"},
        {"shape_top_join_where_or_ties", "top join where or ties"},
        {"shape_top_join_where_or_third_table", "top join where or third table"},
        {"shape_top_join_where_or_rare", "top join where or rare"},
        {"shape_distinct_column_shown_twice", "distinct column shown twice"},
        {"shape_distinct_join_column_shown_twice", "distinct join column shown twice"},
        // Joins on a text column whose driving rows are few (see the shapes).
        {"shape_join_text_key_left_few", "join text key left few"},
        {"shape_join_text_key_inner_filtered_inner", "join text key inner filtered inner"},
        {"shape_join_text_key_left_range", "join text key left range"},
        {"shape_join_text_key_half_driving", "join text key half driving"},
    };
    for (int n : {10000, 100000})
        for (const auto& [name, shape] : shapes)
            benchmark::RegisterBenchmark(name, BM_Shape, std::string(shape))
                ->Arg(n)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(n >= 100000 ? 5 : 20);
    benchmark::RegisterBenchmark("insert_commit", BM_InsertCommit)->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
    // --large adds the tables of 1,000,000 rows (they take a while to fill).
    bool large = false, shapes = false;
    int shapeRuns = 3, shapeRows = 0, randomShapes = 0, shapesFrom = 0, shapesTo = 1 << 30;
    unsigned randomSeed = 1;
    std::vector<std::string> givenTexts;
    std::string shapeMatch;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (i > 0 && std::strcmp(argv[i], "--shapes") == 0)
            shapes = true;
        else if (i > 0 && std::strncmp(argv[i], "--shapes-runs=", 14) == 0)
            shapeRuns = std::max(1, std::atoi(argv[i] + 14));
        else if (i > 0 && std::strncmp(argv[i], "--shapes-match=", 15) == 0)
            shapeMatch = argv[i] + 15;
        else if (i > 0 && std::strncmp(argv[i], "--shapes-rows=", 14) == 0)
            shapeRows = std::max(1, std::atoi(argv[i] + 14));
        else if (i > 0 && std::strncmp(argv[i], "--random-shapes=", 16) == 0)
            shapes = true, randomShapes = std::max(1, std::atoi(argv[i] + 16));
        else if (i > 0 && std::strncmp(argv[i], "--shapes-from=", 14) == 0)
            shapesFrom = std::atoi(argv[i] + 14);
        else if (i > 0 && std::strncmp(argv[i], "--shapes-to=", 12) == 0)
            shapesTo = std::atoi(argv[i] + 12);
        else if (i > 0 && std::strncmp(argv[i], "--sql=", 6) == 0)
            shapes = true, givenTexts.push_back(argv[i] + 6);
        else if (i > 0 && std::strncmp(argv[i], "--random-seed=", 14) == 0)
            randomSeed = static_cast<unsigned>(std::strtoul(argv[i] + 14, nullptr, 10));
        else
            args.push_back(argv[i]);
    }
    if (shapes) {
        const int status = RunShapes(shapeRuns, shapeMatch, large, shapeRows, shapesFrom, shapesTo, [&] {
            if (!givenTexts.empty()) return GivenShapes(givenTexts);
            return randomShapes ? RandomShapes(randomSeed, randomShapes) : Shapes();
        });
        ShapeTables().clear();
        Pairs().clear();
        std::filesystem::remove_all(BenchFolder());
        return status;
    }
    int n = static_cast<int>(args.size());
    Register(large);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShapeTables().clear();
    Pairs().clear();
    std::filesystem::remove_all(BenchFolder());
    return 0;
}
