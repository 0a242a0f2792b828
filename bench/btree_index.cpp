// A record index under load: 1,000,000 random 32-bit integer keys inserted
// into the engine's B-tree (4 KiB pages in an in-memory page store), then each
// looked up by key, next to the peers in the same run: std::map, and SQLite's
// index on the same keys (an in-memory database, one transaction, prepared
// statements). The counter vs_peer is our time over SQLite's; vs_map is our
// time over std::map's.
//
// Then a walk over the whole index, first to last by next steps and back by
// prior steps, each step reading its record (the index's GetRecordBuffer
// without a cursor's position cache), against SQLite walking its index both
// ways and reading each row (ORDER BY the indexed column, ascending and
// descending). Trees of 200,000 keys, built before the timing. The test
// table's record reader (a std::map) takes much of our time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "tests/dbengine/btree/BTreeTestSupport.h"

namespace {

using namespace dbengine;
using namespace btreetest;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 1000000;

std::vector<std::int32_t> Keys() {
    std::mt19937 rng(42);
    std::vector<std::int32_t> keys(kKeys);
    for (auto& k : keys) k = static_cast<std::int32_t>(rng());
    return keys;
}

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

double OursSeconds(const std::vector<std::int32_t>& Keys) {
    const auto start = Clock::now();
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    auto row = t.Table.NewRecord();
    for (int i = 0; i < kKeys; ++i) {
        t.Table.SetInt(row, 0, Keys[std::size_t(i)]);
        t.Index.InsertRecord(t.SessionID, TCVXPageItemID{i / 100, std::uint16_t(i % 100)}, row.data());
    }
    TCVXRecordKeyRef& keyRef = t.Index.KeyRef();
    TCVXKeyBuffer key = keyRef.AllocShortKeyBuffer();
    std::int64_t found = 0;
    for (int i = 0; i < kKeys; ++i) {
        t.Table.SetInt(row, 0, Keys[std::size_t(i)]);
        keyRef.MakeShortKeyFromRecordBuffer(row.data(), key.data());
        TCVXKeyPath path;
        TCVXBTreePageRef root = t.Index.Tree().GetIndexPage(t.SessionID, t.IndexDef.RootPageNo, 1);
        found += t.Index.Tree().FindByCondition(*root, t.SessionID, true, key.data(), scEqual, path);
    }
    if (found != kKeys) throw std::runtime_error("lookup missed");
    return Seconds(start);
}

double MapSeconds(const std::vector<std::int32_t>& Keys) {
    const auto start = Clock::now();
    std::multimap<std::int32_t, std::int64_t> m;
    for (int i = 0; i < kKeys; ++i) m.emplace(Keys[std::size_t(i)], i);
    std::int64_t found = 0;
    for (int i = 0; i < kKeys; ++i) found += m.find(Keys[std::size_t(i)]) != m.end();
    benchmark::DoNotOptimize(found);
    return Seconds(start);
}

// SQLite's side: an in-memory table t(k, id) indexed on k, a transaction
// open, and Insert prepared to add (k, id).
sqlite3* OpenIndexedPeer(sqlite3_stmt** Insert) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER, id INTEGER); CREATE INDEX tk ON t(k); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, Insert, nullptr);
    return db;
}

double SQLiteSeconds(const std::vector<std::int32_t>& Keys) {
    const auto start = Clock::now();
    sqlite3_stmt* ins = nullptr;
    sqlite3* db = OpenIndexedPeer(&ins);
    for (int i = 0; i < kKeys; ++i) {
        sqlite3_bind_int(ins, 1, Keys[std::size_t(i)]);
        sqlite3_bind_int(ins, 2, i);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ? LIMIT 1", -1, &sel, nullptr);
    std::int64_t found = 0;
    for (int i = 0; i < kKeys; ++i) {
        sqlite3_bind_int(sel, 1, Keys[std::size_t(i)]);
        found += sqlite3_step(sel) == SQLITE_ROW;
        sqlite3_reset(sel);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    if (found != kKeys) throw std::runtime_error("sqlite lookup missed");
    return Seconds(start);
}

void BM_BTreeInsertAndLookup(benchmark::State& State) {
    const std::vector<std::int32_t> keys = Keys();
    double ours = 0, map = 0, sqlite = 0;
    for (auto _ : State) {
        ours = OursSeconds(keys);
        map = MapSeconds(keys);
        sqlite = SQLiteSeconds(keys);
        State.SetIterationTime(ours);
    }
    State.counters["ours_s"] = ours;
    State.counters["map_s"] = map;
    State.counters["sqlite_s"] = sqlite;
    State.counters["vs_peer"] = ours / sqlite;
    State.counters["vs_map"] = ours / map;
}
BENCHMARK(BM_BTreeInsertAndLookup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kWalkKeys = 200000;

// Both walks; answers the records met (twice the keys when whole).
std::int64_t WalkOurs(TIndexedTable& T) {
    std::int64_t met = 0;
    auto buffer = T.Table.NewRecord();
    for (const bool forward : {true, false}) {
        TCVXNavigationInfo nav;
        nav.GetRecordMode = forward ? grmNext : grmPrior;
        (forward ? nav.FirstPosition : nav.LastPosition) = true;
        nav.RecordBuffer = buffer.data();
        for (;;) {
            T.Index.GetRecordBuffer(T.SessionID, nav, nullptr, 0);
            if (nav.GetRecordResult != grrOK) break;
            ++met;
        }
    }
    return met;
}

std::int64_t WalkSQLite(sqlite3* Db) {
    std::int64_t met = 0;
    for (const char* sql : {"SELECT k, id FROM t INDEXED BY tk ORDER BY k",
                            "SELECT k, id FROM t INDEXED BY tk ORDER BY k DESC"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(Db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(st, 1));
            ++met;
        }
        sqlite3_finalize(st);
    }
    return met;
}

void BM_BTreeCursorWalk(benchmark::State& State) {
    std::mt19937 rng(7);
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    sqlite3_stmt* ins = nullptr;
    sqlite3* db = OpenIndexedPeer(&ins);
    for (int i = 0; i < kWalkKeys; ++i) {
        const auto k = static_cast<std::int32_t>(rng());
        t.Insert(t.Table.Row(k));
        sqlite3_bind_int(ins, 1, k);
        sqlite3_bind_int(ins, 2, i);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double ours = 0, sqlite = 0;
    for (auto _ : State) {
        auto start = Clock::now();
        const std::int64_t oursMet = WalkOurs(t);
        ours += Seconds(start);
        start = Clock::now();
        const std::int64_t sqliteMet = WalkSQLite(db);
        sqlite += Seconds(start);
        if (oursMet != 2 * kWalkKeys || sqliteMet != 2 * kWalkKeys) State.SkipWithError("a walk missed records");
    }
    sqlite3_close(db);
    State.counters["vs_peer"] = ours / sqlite;
    State.SetItemsProcessed(State.iterations() * 2 * kWalkKeys);
}
BENCHMARK(BM_BTreeCursorWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
