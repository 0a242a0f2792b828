// The SELECT shapes a user's program walks that the order-book cases of
// sql_query.cpp do not: joins as users write them (three tables with filters,
// the same with its join conditions in WHERE, join columns without an index,
// LEFT JOINs, a filter on the joined table), a LIKE '%...%' scan, a filtered
// full scan on a column without an index, GROUP BY with COUNT/SUM/AVG over a
// whole table, and ORDER BY a column without an index over all rows. Our SQL engine runs next to SQLite in the same process on the
// same rows (one seeded generator); both keep their tables in a file.
//
// Tables (N rows in items, N/4 in orders, N/20 in customers):
//   customers (c_id PK, c_name, c_region 0..9, c_code: a number of its own, unique)
//   orders    (o_id PK, o_cust indexed, o_status 'F'/'O'/'P', o_day 0..999,
//              o_code: its customer's c_code; neither code has an index)
//   items     (i_id PK, i_order indexed, i_qty 1..50, i_price, i_grp 0..99,
//              i_val 0..999999, i_note: 24 lower-case letters of a..j)
//
// Cases (each iteration runs the same statement on both sides):
//   join3          customers of two regions x their 'F' orders x items with qty > 40
//   join3_where    join3 written as FROM a, b, c with the join conditions in WHERE
//   join_noindex   every customer with its orders, joined on the codes (no index)
//   left_join3     customers of one region LEFT JOIN orders LEFT JOIN items
//   join_right_filter  orders JOIN items, filtered on the items' qty only (2 %)
//   like_infix     items whose note contains "abc" (LIKE '%abc%')
//   filter_scan    items with i_val in a 2 % band (no index on i_val)
//   filter_scan_float  items with i_price in a 2 % band (a FLOAT column, no index)
//   filter_scan_text   items whose note lies in a 1 % band of texts (no index)
//   group_by       COUNT/SUM/AVG of items by i_grp (100 groups, every row)
//   order_all      every item ordered by i_val (no index on i_val)
//   filter_scan_1m filter_scan on 1,000,000 items; registered only with --large
//                  (filling both engines takes a while)
//
// Before timing, each case checks once that both engines return the same rows
// (as a multiset; numbers to 1e-9 relative). Time is the process's CPU time.
// Counters per case: ours_us and sqlite_us per iteration, vs_peer = ours / SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SqlBenchEngine.h"
#include "bench/SqlBenchPeer.h"
#include "dbengine/components/CVXMain.h"

namespace {

using namespace dbengine;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// --- The data -------------------------------------------------------------------------------

struct TCustomer {
    int Id, Region, Code;
    std::string Name;
};
struct TOrder {
    int Id, Cust, Day, Code;
    std::string Status;
};
struct TItem {
    int Id, Order, Qty, Grp, Val;
    double Price;
    std::string Note;
};

struct TData {
    std::vector<TCustomer> Customers;
    std::vector<TOrder> Orders;
    std::vector<TItem> Items;
    explicit TData(int Items_) {
        std::mt19937 r(44);
        const int customers = Items_ / 20, orders = Items_ / 4;
        for (int i = 1; i <= customers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Customer#%07d", i);
            // 7919 is prime: the codes are the ids shuffled, one per customer.
            Customers.push_back({i, static_cast<int>(r() % 10), 1 + static_cast<int>((i * 7919LL) % customers), name});
        }
        for (int i = 1; i <= orders; ++i) {
            const int cust = 1 + static_cast<int>(r() % customers);
            const int day = static_cast<int>(r() % 1000);
            Orders.push_back({i, cust, day, Customers[static_cast<std::size_t>(cust - 1)].Code,
                              std::string(1, "FOP"[r() % 3])});
        }
        for (int i = 1; i <= Items_; ++i) {
            std::string note(24, 'a');
            for (char& ch : note) ch = static_cast<char>('a' + r() % 10);
            Items.push_back({i, 1 + static_cast<int>(r() % orders), 1 + static_cast<int>(r() % 50),
                             static_cast<int>(r() % 100), static_cast<int>(r() % 1000000),
                             static_cast<double>(r() % 100000) / 100.0, note});
        }
    }
};

const char* const kSchema[] = {
    "CREATE TABLE customers (c_id INTEGER, c_name VARCHAR(20), c_region INTEGER, c_code INTEGER)",
    "CREATE UNIQUE INDEX customers_pk ON customers (c_id)",
    "CREATE TABLE orders (o_id INTEGER, o_cust INTEGER, o_status VARCHAR(1), o_day INTEGER, o_code INTEGER)",
    "CREATE UNIQUE INDEX orders_pk ON orders (o_id)",
    "CREATE INDEX orders_cust ON orders (o_cust)",
    "CREATE TABLE items (i_id INTEGER, i_order INTEGER, i_qty INTEGER, i_price FLOAT, i_grp INTEGER, "
    "i_val INTEGER, i_note VARCHAR(24))",
    "CREATE UNIQUE INDEX items_pk ON items (i_id)",
    "CREATE INDEX items_order ON items (i_order)",
};

using sqlbench::BenchFolder;
using sqlbench::SameRows;
using sqlbench::TRow;
using sqlbench::TRows;

// --- Our engine -----------------------------------------------------------------------------

class TOurs : public sqlbench::TOurEngine {
public:
    TOurs(const TData& D, const std::string& Name) : TOurEngine(Name, BenchFolder() / (Name + ".cvx")) {
        for (const char* s : kSchema) Exec(s);
        Begin();
        Fill("customers", D.Customers.size(), [&](std::size_t i, data::TFields& f) {
            const TCustomer& c = D.Customers[i];
            f[0].SetAsInteger(c.Id);
            f[1].SetAsString(rtl::Utf8ToUtf16(c.Name));
            f[2].SetAsInteger(c.Region);
            f[3].SetAsInteger(c.Code);
        });
        Fill("orders", D.Orders.size(), [&](std::size_t i, data::TFields& f) {
            const TOrder& o = D.Orders[i];
            f[0].SetAsInteger(o.Id);
            f[1].SetAsInteger(o.Cust);
            f[2].SetAsString(rtl::Utf8ToUtf16(o.Status));
            f[3].SetAsInteger(o.Day);
            f[4].SetAsInteger(o.Code);
        });
        Fill("items", D.Items.size(), [&](std::size_t i, data::TFields& f) {
            const TItem& t = D.Items[i];
            f[0].SetAsInteger(t.Id);
            f[1].SetAsInteger(t.Order);
            f[2].SetAsInteger(t.Qty);
            f[3].SetAsFloat(t.Price);
            f[4].SetAsInteger(t.Grp);
            f[5].SetAsInteger(t.Val);
            f[6].SetAsString(rtl::Utf8ToUtf16(t.Note));
        });
        Commit();
    }
};

// --- SQLite ---------------------------------------------------------------------------------

class TSQLite : public sqlbench::TSQLitePeer {
public:
    TSQLite(const TData& D, const std::string& Name) : TSQLitePeer(BenchFolder() / (Name + ".db")) {
        Exec("PRAGMA journal_mode=MEMORY");
        Exec("PRAGMA synchronous=OFF");
        for (const char* s : kSchema) Exec(s);
        Exec("BEGIN");
        for (const TCustomer& c : D.Customers)
            Insert("INSERT INTO customers VALUES (?, ?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int(s, 1, c.Id);
                sqlite3_bind_text(s, 2, c.Name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(s, 3, c.Region);
                sqlite3_bind_int(s, 4, c.Code);
            });
        for (const TOrder& o : D.Orders)
            Insert("INSERT INTO orders VALUES (?, ?, ?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int(s, 1, o.Id);
                sqlite3_bind_int(s, 2, o.Cust);
                sqlite3_bind_text(s, 3, o.Status.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(s, 4, o.Day);
                sqlite3_bind_int(s, 5, o.Code);
            });
        for (const TItem& t : D.Items)
            Insert("INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int(s, 1, t.Id);
                sqlite3_bind_int(s, 2, t.Order);
                sqlite3_bind_int(s, 3, t.Qty);
                sqlite3_bind_double(s, 4, t.Price);
                sqlite3_bind_int(s, 5, t.Grp);
                sqlite3_bind_int(s, 6, t.Val);
                sqlite3_bind_text(s, 7, t.Note.c_str(), -1, SQLITE_TRANSIENT);
            });
        Exec("COMMIT");
        Exec("ANALYZE");
    }
};

// Both engines over one data set, built when a case of that size first runs.
struct TEngines {
    TData Data;
    TOurs Ours;
    TSQLite Peer;
    explicit TEngines(int Items)
        : Data(Items), Ours(Data, "ours" + std::to_string(Items)), Peer(Data, "peer" + std::to_string(Items)) {}
};

// Owned by main, inside the engine's set-up and tear-down.
std::map<int, std::unique_ptr<TEngines>>* GEngines = nullptr;

TEngines& Engines(int Items) {
    auto& e = (*GEngines)[Items];
    if (!e) e = std::make_unique<TEngines>(Items);
    return *e;
}

// --- The cases ------------------------------------------------------------------------------

struct TCase {
    std::string Name;
    int Items;
    std::string Sql;  // the same text in both dialects
    // The parameter list of an iteration.
    std::function<std::vector<int>(int Iteration)> Params;
};

// Ordered results must also agree on the order of the ordering column.
bool SameOrder(const TRows& A, const TRows& B, std::size_t Column) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (!sqlbench::SameValue(A[i][Column], B[i][Column])) return false;
    return true;
}

constexpr int kRows = 100000;
constexpr int kLargeRows = 1000000;

std::vector<TCase> Cases(bool Large) {
    std::vector<TCase> c;
    c.push_back({"join3", kRows,
                 "SELECT c.c_name, o.o_id, o.o_day, i.i_qty, i.i_price FROM customers c "
                 "JOIN orders o ON o.o_cust = c.c_id JOIN items i ON i.i_order = o.o_id "
                 "WHERE c.c_region IN (:p1, :p2) AND o.o_status = 'F' AND i.i_qty > 40",
                 [](int it) { return std::vector<int>{it % 10, (it + 3) % 10}; }});
    c.push_back({"join3_where", kRows,
                 "SELECT c.c_name, o.o_id, o.o_day, i.i_qty, i.i_price FROM customers c, orders o, items i "
                 "WHERE o.o_cust = c.c_id AND i.i_order = o.o_id "
                 "AND c.c_region IN (:p1, :p2) AND o.o_status = 'F' AND i.i_qty > 40",
                 [](int it) { return std::vector<int>{it % 10, (it + 3) % 10}; }});
    c.push_back({"join_noindex", kRows,
                 "SELECT c.c_name, o.o_id, o.o_day FROM customers c JOIN orders o ON o.o_code = c.c_code",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"left_join3", kRows,
                 "SELECT c.c_name, o.o_id, i.i_id, i.i_qty FROM customers c "
                 "LEFT JOIN orders o ON o.o_cust = c.c_id LEFT JOIN items i ON i.i_order = o.o_id "
                 "WHERE c.c_region = :p1",
                 [](int it) { return std::vector<int>{it % 10}; }});
    c.push_back({"join_right_filter", kRows,
                 "SELECT o.o_id, o.o_day, i.i_id, i.i_price FROM orders o JOIN items i ON i.i_order = o.o_id "
                 "WHERE i.i_qty = :p1",
                 [](int it) { return std::vector<int>{1 + it % 50}; }});
    c.push_back({"like_infix", kRows, "SELECT i_note, i_id FROM items WHERE i_note LIKE '%abc%'",
                 [](int) { return std::vector<int>{}; }});
    const char* filter = "SELECT i_id, i_qty, i_val FROM items WHERE i_val BETWEEN :p1 AND :p2";
    const auto band = [](int it) {
        const int from = (it * 7919) % 980000;
        return std::vector<int>{from, from + 19999};
    };
    c.push_back({"filter_scan", kRows, filter, band});
    c.push_back({"filter_scan_float", kRows, "SELECT i_id, i_grp, i_price FROM items WHERE i_price BETWEEN :p1 AND :p2",
                 [](int it) { return std::vector<int>{it % 900, it % 900 + 20}; }});
    c.push_back({"filter_scan_text", kRows,
                 "SELECT i_id, i_note, i_qty FROM items WHERE i_note >= 'hj' AND i_note < 'i'",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"group_by", kRows,
                 "SELECT i_grp, COUNT(*), SUM(i_qty), AVG(i_price) FROM items GROUP BY i_grp",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"order_all", kRows, "SELECT i_id, i_qty, i_val FROM items ORDER BY i_val",
                 [](int) { return std::vector<int>{}; }});
    if (Large) c.push_back({"filter_scan_1m", kLargeRows, filter, band});
    return c;
}

void BM_Workload(benchmark::State& State, const TCase& C) {
    TEngines& e = Engines(C.Items);
    const bool ordered = C.Sql.find("ORDER BY") != std::string::npos;
    for (int it : {0, 1}) {
        const auto p = C.Params(it);
        const TRows ours = e.Ours.Rows(C.Sql, p), peer = e.Peer.Rows(C.Sql, p);
        std::string why;
        if (!SameRows(ours, peer, why) || (ordered && !SameOrder(ours, peer, 2) && (why = "order differs", true))) {
            State.SkipWithError((C.Name + ": results differ: " + why).c_str());
            return;
        }
    }
    double ours = 0, peer = 0;
    double sum = 0;  // the last (numeric) column of every row, read on both sides
    int it = 0;
    for (auto _ : State) {
        const auto params = C.Params(it++);
        double start = CpuSeconds();
        e.Ours.Run(C.Sql, params, [&](TCVXQuery& q) { sum += q.Fields()[q.FieldCount() - 1].AsFloat(); });
        ours += CpuSeconds() - start;
        start = CpuSeconds();
        e.Peer.Run(C.Sql, params, [&](sqlite3_stmt* s) { sum += sqlite3_column_double(s, sqlite3_column_count(s) - 1); });
        peer += CpuSeconds() - start;
    }
    benchmark::DoNotOptimize(sum);
    const double n = static_cast<double>(State.iterations());
    State.counters["ours_us"] = ours / n * 1e6;
    State.counters["sqlite_us"] = peer / n * 1e6;
    State.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --large adds the 1,000,000-row case; it is ours, so Google Benchmark must not see it.
    bool large = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--large") == 0)
            large = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    static const std::vector<TCase> cases = Cases(large);
    for (const TCase& c : cases)
        benchmark::RegisterBenchmark(c.Name.c_str(), BM_Workload, c)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        TCVXComponentsScope scope;
        std::map<int, std::unique_ptr<TEngines>> engines;
        GEngines = &engines;
        benchmark::RunSpecifiedBenchmarks();
        engines.clear();
        GEngines = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
