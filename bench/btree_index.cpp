// A record index under load: 1,000,000 random 32-bit integer keys inserted
// into the engine's B-tree (4 KiB pages in an in-memory page store), then each
// looked up by key, next to the peers in the same run: std::map, and SQLite's
// index on the same keys (an in-memory database, one transaction, prepared
// statements). The counter vs_peer is our time over SQLite's; vs_map is our
// time over std::map's.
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

double SQLiteSeconds(const std::vector<std::int32_t>& Keys) {
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER, id INTEGER); CREATE INDEX tk ON t(k); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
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

}  // namespace

BENCHMARK_MAIN();
