// SELECT statements of our SQL engine next to SQLite in the same run, on a
// small order-book in the shape of TPC-H: customer (5,000 rows), orders
// (25,000) and lineitem (100,000), with indexes on the keys and dates. Both
// engines get the same rows (one seeded generator), ours in a database file,
// SQLite's in a file too (journal in memory, no syncing needed: nothing is
// written while measuring).
//
// Cases (each iteration runs the same statements on both sides):
//   lookup_100     100 selective lookups by primary key (a parameter)
//   lookup_100_literal  the same lookups with the key written into the text:
//                  each statement prepared for its one run on both sides
//   lookup_100_expr  the lookups with the key an expression of the parameter
//   correlated_expr  1,000 orders, each with its customer's nation by a key
//                  computed from the outer row (o_custkey + 0)
//   join_on_expr   100 orders joined with a customer whose key is computed
//                  from the order (o_custkey + 1)
//   range_scan     rows of an index range on lineitem.l_shipdate (~1,000)
//   join_filter    customers of one nation joined with their orders (~1,000)
//   group_by       TPC-H Q1-like: COUNT/SUM/AVG by two flags over ~92% of lineitem
//   order_top10    the ten largest lineitems by price (TOP 10 / LIMIT 10)
//
// Before timing, each case checks once that both engines return the same
// rows (as a multiset; numbers compared to 1e-9 relative). Counters per case:
// ours_us and sqlite_us per iteration and vs_peer = ours / SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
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
using Clock = std::chrono::steady_clock;

// The row counts and ranges fix the size of each case's result. 25,000 orders over 5,000 customers
// give about 5 orders a customer, and 5,000 customers over 25 nations about 200 a nation, so one
// nation joins to about 1,000 orders. 25 of 2,500 days select about 1 % of the lineitems, again
// about 1,000 rows. Changing one constant shifts these selectivities and makes timings
// incomparable with earlier runs.
constexpr int kCustomers = 5000;
constexpr int kOrders = 25000;
constexpr int kLineitems = 100000;
constexpr int kNations = 25;
constexpr int kDays = 2500;
constexpr int kLookups = 100;
constexpr int kRangeDays = 25;

// Elapsed wall time in seconds. The clock is steady, so a change of the system time during a run
// cannot distort a measurement.
double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// --- The data -------------------------------------------------------------------------------

struct TCustomer {
    int Key, Nation;
    std::string Name;
    double AcctBal;
};
struct TOrder {
    int Key, CustKey, OrderDate;
    double TotalPrice;
    std::string Status;
};
struct TLineitem {
    // ShipDate is a day number 0..2499, not a calendar date, and is drawn independently of the
    // order's OrderDate. The member order here differs from the column order of the lineitem
    // table, so the loaders have to map each member by hand.
    int OrderKey, LineNumber, Quantity, ShipDate;
    double ExtendedPrice, Discount;
    std::string ReturnFlag, LineStatus;
};

// Draws a whole number of cents and divides by 100, so Max = 10000 gives 0.00 to 9999.99 and Max
// itself is not reached. Max * 100 is computed as an int, which limits Max to about 21 million.
double Cents(std::mt19937& R, int Max) { return static_cast<double>(R() % (Max * 100)) / 100.0; }

// Builds all three tables from one generator, whose draws are consumed in a fixed order:
// customers, orders, lineitems. One extra or removed draw changes every row generated after it.
struct TData {
    std::vector<TCustomer> Customers;
    std::vector<TOrder> Orders;
    std::vector<TLineitem> Lineitems;
    TData() {
        // The standard fixes the output of mt19937 for a given seed, and the values are reduced
        // with % instead of a library distribution, whose results may differ between
        // implementations.
        std::mt19937 r(32);
        for (int i = 1; i <= kCustomers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Customer#%09d", i);
            // The braces matter: in a braced list the initialisers are evaluated left to right, so
            // the nation is drawn before the balance. As ordinary function arguments their order
            // would be unspecified. The balance runs from -1000.00 to 8999.99.
            Customers.push_back({i, static_cast<int>(r() % kNations), name, Cents(r, 10000) - 1000});
        }
        // Order keys are 1..kOrders without gaps, which the cases that select a range of orders
        // rely on to get an exact count. The customer is drawn at random, so some customers may
        // have no order.
        for (int i = 1; i <= kOrders; ++i)
            Orders.push_back({i, 1 + static_cast<int>(r() % kCustomers), static_cast<int>(r() % kDays),
                              Cents(r, 400000), std::string(1, "FOP"[r() % 3])});
        // Four lines an order on average (1..7), up to kLineitems rows.
        for (int o = 1; static_cast<int>(Lineitems.size()) < kLineitems; o = o % kOrders + 1) {
            const int lines = 1 + static_cast<int>(r() % 7);
            for (int l = 1; l <= lines && static_cast<int>(Lineitems.size()) < kLineitems; ++l)
                Lineitems.push_back({o, l + static_cast<int>(Lineitems.size() / kOrders) * 7,
                                     1 + static_cast<int>(r() % 50), static_cast<int>(r() % kDays),
                                     Cents(r, 100000), static_cast<double>(r() % 11) / 100.0,
                                     std::string(1, "ANR"[r() % 3]), std::string(1, "FO"[r() % 2])});
        }
    }
};

// Built on first use and then shared, so both engines load from the same object and generation
// happens once per process.
const TData& Data() {
    static TData d;
    return d;
}

// Both engines run these same texts, so neither gets an index the other lacks. The keys are plain
// INTEGER columns with a separate unique index instead of INTEGER PRIMARY KEY, which SQLite would
// turn into its rowid and look up without a second index. c_nationkey and l_extendedprice have no
// index on purpose of the cases filtering or sorting by them.
const char* const kSchema[] = {
    "CREATE TABLE customer (c_custkey INTEGER, c_name VARCHAR(25), c_nationkey INTEGER, c_acctbal FLOAT)",
    "CREATE UNIQUE INDEX customer_pk ON customer (c_custkey)",
    "CREATE TABLE orders (o_orderkey INTEGER, o_custkey INTEGER, o_orderdate INTEGER, o_totalprice FLOAT, "
    "o_orderstatus VARCHAR(1))",
    "CREATE UNIQUE INDEX orders_pk ON orders (o_orderkey)",
    "CREATE INDEX orders_cust ON orders (o_custkey)",
    "CREATE TABLE lineitem (l_orderkey INTEGER, l_linenumber INTEGER, l_quantity INTEGER, l_extendedprice FLOAT, "
    "l_discount FLOAT, l_returnflag VARCHAR(1), l_linestatus VARCHAR(1), l_shipdate INTEGER)",
    "CREATE INDEX lineitem_order ON lineitem (l_orderkey)",
    "CREATE INDEX lineitem_ship ON lineitem (l_shipdate)",
};

using sqlbench::BenchFolder;
using sqlbench::SameRows;
using sqlbench::TRow;
using sqlbench::TRows;

// --- Our engine -----------------------------------------------------------------------------

class TOurs : public sqlbench::TOurEngine {
public:
    // Creates the schema, then loads all tables between one Begin and Commit. The field numbers in
    // the callbacks count from 0 and must follow the column order in kSchema; nothing here checks
    // a mismatch except the comparison with SQLite's rows before timing.
    TOurs() : TOurEngine("bench", BenchFolder() / "ours.cvx") {
        for (const char* s : kSchema) Exec(s);
        const TData& d = Data();
        Begin();
        Fill("customer", d.Customers.size(), [&](std::size_t i, data::TFields& f) {
            const TCustomer& c = d.Customers[i];
            f[0].SetAsInteger(c.Key);
            f[1].SetAsString(rtl::Utf8ToUtf16(c.Name));
            f[2].SetAsInteger(c.Nation);
            f[3].SetAsFloat(c.AcctBal);
        });
        Fill("orders", d.Orders.size(), [&](std::size_t i, data::TFields& f) {
            const TOrder& o = d.Orders[i];
            f[0].SetAsInteger(o.Key);
            f[1].SetAsInteger(o.CustKey);
            f[2].SetAsInteger(o.OrderDate);
            f[3].SetAsFloat(o.TotalPrice);
            f[4].SetAsString(rtl::Utf8ToUtf16(o.Status));
        });
        Fill("lineitem", d.Lineitems.size(), [&](std::size_t i, data::TFields& f) {
            const TLineitem& l = d.Lineitems[i];
            f[0].SetAsInteger(l.OrderKey);
            f[1].SetAsInteger(l.LineNumber);
            f[2].SetAsInteger(l.Quantity);
            f[3].SetAsFloat(l.ExtendedPrice);
            f[4].SetAsFloat(l.Discount);
            f[5].SetAsString(rtl::Utf8ToUtf16(l.ReturnFlag));
            f[6].SetAsString(rtl::Utf8ToUtf16(l.LineStatus));
            f[7].SetAsInteger(l.ShipDate);
        });
        Commit();
    }
};

// --- SQLite ---------------------------------------------------------------------------------

class TSQLite : public sqlbench::TSQLitePeer {
public:
    TSQLite() : TSQLitePeer(BenchFolder() / "sqlite.db") {
        Exec("PRAGMA journal_mode=MEMORY");
        Exec("PRAGMA synchronous=OFF");
        for (const char* s : kSchema) Exec(s);
        const TData& d = Data();
        Exec("BEGIN");
        for (const TCustomer& c : d.Customers)
            Insert("INSERT INTO customer VALUES (?, ?, ?, ?)",
                   [&](sqlite3_stmt* s) {
                       // Parameter positions count from 1, while the field numbers in TOurs count
                       // from 0: column 2 here is f[1] there.
                       sqlite3_bind_int(s, 1, c.Key);
                       sqlite3_bind_text(s, 2, c.Name.c_str(), -1, SQLITE_TRANSIENT);
                       sqlite3_bind_int(s, 3, c.Nation);
                       sqlite3_bind_double(s, 4, c.AcctBal);
                   });
        for (const TOrder& o : d.Orders)
            Insert("INSERT INTO orders VALUES (?, ?, ?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int(s, 1, o.Key);
                sqlite3_bind_int(s, 2, o.CustKey);
                sqlite3_bind_int(s, 3, o.OrderDate);
                sqlite3_bind_double(s, 4, o.TotalPrice);
                sqlite3_bind_text(s, 5, o.Status.c_str(), -1, SQLITE_TRANSIENT);
            });
        for (const TLineitem& l : d.Lineitems)
            Insert("INSERT INTO lineitem VALUES (?, ?, ?, ?, ?, ?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int(s, 1, l.OrderKey);
                sqlite3_bind_int(s, 2, l.LineNumber);
                sqlite3_bind_int(s, 3, l.Quantity);
                sqlite3_bind_double(s, 4, l.ExtendedPrice);
                sqlite3_bind_double(s, 5, l.Discount);
                sqlite3_bind_text(s, 6, l.ReturnFlag.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 7, l.LineStatus.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(s, 8, l.ShipDate);
            });
        Exec("COMMIT");
        // Gathers index statistics for SQLite's planner. It has to follow the load, since
        // statistics taken on empty tables would not describe the data being queried.
        Exec("ANALYZE");
    }
};

// The member order is the set-up order: Scope is constructed before the engines and, as members
// are destroyed in reverse, outlives both.
struct TEngines {
    TCVXComponentsScope Scope;
    TOurs Ours;
    TSQLite Peer;
};

// Created by the first case that runs, so merely registering the cases loads nothing. All cases
// share the one pair of loaded databases, which is destroyed at program exit.
TEngines& Engines() {
    static TEngines e;
    return e;
}

// --- The cases ------------------------------------------------------------------------------

struct TCase {
    const char* Name;
    std::string Ours, Peer;  // the same statement in each dialect
    // The parameter lists one iteration runs the statement with.
    std::function<std::vector<std::vector<int>>(int Iteration)> Params;
    // The values go into the text (":p1" replaced), each text prepared once.
    bool Literal = false;
};

// Sql with each ":pN" replaced by the number Params[N - 1].
std::string WithValues(std::string Sql, const std::vector<int>& Params) {
    // Replaces from the highest number down, because ":p1" is also the start of ":p10". Going
    // upwards with ten values, ":p10" would become the first value followed by a stray 0. The
    // inner search ends because a number put in never contains ":p".
    for (std::size_t i = Params.size(); i-- > 0;) {
        const std::string name = ":p" + std::to_string(i + 1);
        for (std::size_t at; (at = Sql.find(name)) != std::string::npos;)
            Sql.replace(at, name.size(), std::to_string(Params[i]));
    }
    return Sql;
}

// The list is built once and stays in place, so the position of a case serves as its identity
// between registration and BM_Query. The last column selected by each statement must be numeric,
// since the timed loop reads it as a floating-point value.
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = [] {
        std::vector<TCase> c;
        c.push_back({"lookup_100", "SELECT c_name, c_acctbal FROM customer WHERE c_custkey = :p1",
                     "SELECT c_name, c_acctbal FROM customer WHERE c_custkey = :p1", [](int it) {
                         std::vector<std::vector<int>> p;
                         // Scatters the keys instead of walking the index in order. 104729 % 5000
                         // = 4729 shares no factor with 5000, so the 100 keys of one iteration are
                         // distinct: iteration 0 starts with 1, 4730, 4459. The step of 7919 moves
                         // the next iteration to other keys, starting at 2920.
                         for (int i = 0; i < kLookups; ++i) p.push_back({1 + (it * 7919 + i * 104729) % kCustomers});
                         return p;
                     }});
        c.push_back({"lookup_100_literal", "SELECT c_name, c_acctbal FROM customer WHERE c_custkey = :p1",
                     "SELECT c_name, c_acctbal FROM customer WHERE c_custkey = :p1",
                     [](int it) {
                         std::vector<std::vector<int>> p;
                         // The same key formula as lookup_100, so the difference between the two
                         // cases is the cost of preparing each text and not of other rows.
                         for (int i = 0; i < kLookups; ++i) p.push_back({1 + (it * 7919 + i * 104729) % kCustomers});
                         return p;
                     },
                     true});
        // The expression yields :p1 itself, so this case finds the same rows as lookup_100 and
        // differs only in how the key is obtained.
        c.push_back({"lookup_100_expr", "SELECT c_name, c_acctbal FROM customer WHERE c_custkey = :p1 - 1 + 1",
                     "SELECT c_name, c_acctbal FROM customer WHERE c_custkey = :p1 - 1 + 1", [](int it) {
                         std::vector<std::vector<int>> p;
                         for (int i = 0; i < kLookups; ++i) p.push_back({1 + (it * 7919 + i * 104729) % kCustomers});
                         return p;
                     }});
        c.push_back({"correlated_expr",
                     "SELECT o.o_orderkey, (SELECT c.c_nationkey FROM customer c WHERE c.c_custkey = o.o_custkey + 0) "
                     "FROM orders o WHERE o.o_orderkey BETWEEN :p1 AND :p2",
                     "SELECT o.o_orderkey, (SELECT c.c_nationkey FROM customer c WHERE c.c_custkey = o.o_custkey + 0) "
                     "FROM orders o WHERE o.o_orderkey BETWEEN :p1 AND :p2",
                     [](int it) {
                         // The modulus leaves room for the whole range: from is at most 24,000 and
                         // the last key 24,999, so 1,000 orders are always selected. Iteration 1
                         // reads 614 to 1613.
                         const int from = 1 + (it * 613) % (kOrders - 1000);
                         return std::vector<std::vector<int>>{{from, from + 999}};
                     }});
        // An order of customer 5000 looks for customer 5001, which does not exist, so the inner
        // join may return fewer than 100 rows.
        c.push_back({"join_on_expr",
                     "SELECT o.o_orderkey, c.c_name, c.c_acctbal FROM orders o JOIN customer c ON c.c_custkey = o.o_custkey + 1 "
                     "WHERE o.o_orderkey BETWEEN :p1 AND :p2",
                     "SELECT o.o_orderkey, c.c_name, c.c_acctbal FROM orders o JOIN customer c ON c.c_custkey = o.o_custkey + 1 "
                     "WHERE o.o_orderkey BETWEEN :p1 AND :p2",
                     [](int it) {
                         const int from = 1 + (it * 613) % (kOrders - 100);
                         return std::vector<std::vector<int>>{{from, from + 99}};
                     }});
        c.push_back({"range_scan",
                     "SELECT l_orderkey, l_linenumber, l_extendedprice FROM lineitem WHERE l_shipdate BETWEEN :p1 AND :p2",
                     "SELECT l_orderkey, l_linenumber, l_extendedprice FROM lineitem WHERE l_shipdate BETWEEN :p1 AND :p2",
                     [](int it) {
                         // Days start at 0, so no 1 is added as for the keys. BETWEEN includes
                         // both ends, hence the - 1 in the upper bound: iteration 1 reads days 613
                         // to 637, which is 25 days.
                         const int from = (it * 613) % (kDays - kRangeDays);
                         return std::vector<std::vector<int>>{{from, from + kRangeDays - 1}};
                     }});
        c.push_back({"join_filter",
                     "SELECT c.c_name, o.o_orderkey, o.o_totalprice FROM customer c JOIN orders o "
                     "ON c.c_custkey = o.o_custkey WHERE c.c_nationkey = :p1",
                     "SELECT c.c_name, o.o_orderkey, o.o_totalprice FROM customer c JOIN orders o "
                     "ON c.c_custkey = o.o_custkey WHERE c.c_nationkey = :p1",
                     [](int it) { return std::vector<std::vector<int>>{{it % kNations}}; }});
        // The bound runs from 2300 to 2349. With days 0..2499, the lowest bound keeps 2301 of 2500
        // days, or 92 %, and the highest 94 %. Three return flags and two line statuses give at
        // most six groups.
        c.push_back({"group_by",
                     "SELECT l_returnflag, l_linestatus, COUNT(*), SUM(l_quantity), SUM(l_extendedprice), "
                     "AVG(l_discount) FROM lineitem WHERE l_shipdate <= :p1 GROUP BY l_returnflag, l_linestatus",
                     "SELECT l_returnflag, l_linestatus, COUNT(*), SUM(l_quantity), SUM(l_extendedprice), "
                     "AVG(l_discount) FROM lineitem WHERE l_shipdate <= :p1 GROUP BY l_returnflag, l_linestatus",
                     [](int it) { return std::vector<std::vector<int>>{{kDays - 200 + it % 50}}; }});
        // Order key and line number break ties in price; without them the engines could return
        // different rows at the tenth place. The parameter list holds one empty entry, meaning one
        // run without parameters; an empty outer list would run nothing.
        c.push_back({"order_top10",
                     "SELECT TOP 10 l_orderkey, l_linenumber, l_extendedprice FROM lineitem "
                     "ORDER BY l_extendedprice DESC, l_orderkey, l_linenumber",
                     "SELECT l_orderkey, l_linenumber, l_extendedprice FROM lineitem "
                     "ORDER BY l_extendedprice DESC, l_orderkey, l_linenumber LIMIT 10",
                     [](int) { return std::vector<std::vector<int>>{{}}; }});
        return c;
    }();
    return cases;
}

// Runs one case: first the comparison of results, then the timed loop, where each iteration does
// all its statements on our engine and then all on SQLite. Google Benchmark may call this several
// times with growing iteration counts, so the comparison is repeated per call and the parameters
// start again from iteration 0.
void BM_Query(benchmark::State& State, std::size_t CaseNo) {
    TEngines& e = Engines();
    const TCase& c = Cases()[CaseNo];
    // Same rows from both, checked once outside the timed loop (two parameter sets).
    for (int it : {0, 1}) {
        for (const auto& p : c.Params(it)) {
            std::string why;
            TRows ours, peer;
            if (c.Literal) {
                // Literal texts are checked through RunOnce, the same path the timed loop uses, so
                // the rows are collected here by hand as text.
                e.Ours.RunOnce(WithValues(c.Ours, p), [&](TCVXQuery& q) {
                    TRow row;
                    for (int i = 0; i < q.FieldCount(); ++i)
                        row.push_back(q.Fields()[i].IsNull() ? std::string("NULL") : rtl::U8(q.Fields()[i].AsString()));
                    ours.push_back(std::move(row));
                });
                e.Peer.RunOnce(WithValues(c.Peer, p), [&](sqlite3_stmt* s) {
                    TRow row;
                    for (int i = 0; i < sqlite3_column_count(s); ++i) {
                        // SQLite returns a null pointer for an SQL NULL, and a std::string must
                        // not be built from one. NULL becomes the same word as on our side so that
                        // the two compare equal.
                        const unsigned char* text = sqlite3_column_text(s, i);
                        row.push_back(text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
                    }
                    peer.push_back(std::move(row));
                });
            } else {
                ours = e.Ours.Rows(c.Ours, p);
                peer = e.Peer.Rows(c.Peer, p);
            }
            if (!SameRows(ours, peer, why)) {
                // Marks the case as failed in the report. The return keeps it out of the timed
                // loop, so no timing is shown for results that disagree.
                State.SkipWithError((std::string(c.Name) + ": results differ: " + why).c_str());
                return;
            }
        }
    }
    double ours = 0, peer = 0;
    double sum = 0;  // the last (numeric) column of every row, read on both sides
    int it = 0;
    // The benchmark's own time column covers both engines and the preparation of parameters; only
    // the counters set after the loop separate the two sides.
    for (auto _ : State) {
        const auto params = c.Params(it++);
        if (c.Literal) {
            // The texts are made before the clock starts: only their runs count.
            std::vector<std::string> ourTexts, peerTexts;
            for (const auto& p : params) {
                ourTexts.push_back(WithValues(c.Ours, p));
                peerTexts.push_back(WithValues(c.Peer, p));
            }
            auto start = Clock::now();
            for (const std::string& text : ourTexts)
                e.Ours.RunOnce(text, [&](TCVXQuery& q) { sum += q.Fields()[q.FieldCount() - 1].AsFloat(); });
            ours += Since(start);
            start = Clock::now();
            for (const std::string& text : peerTexts)
                e.Peer.RunOnce(text, [&](sqlite3_stmt* s) { sum += sqlite3_column_double(s, sqlite3_column_count(s) - 1); });
            peer += Since(start);
            // Literal cases end here; the code below would run the text with its ":pN" parameters.
            continue;
        }
        auto start = Clock::now();
        for (const auto& p : params)
            e.Ours.Run(c.Ours, p, [&](TCVXQuery& q) { sum += q.Fields()[q.FieldCount() - 1].AsFloat(); });
        ours += Since(start);
        start = Clock::now();
        for (const auto& p : params)
            e.Peer.Run(c.Peer, p, [&](sqlite3_stmt* s) { sum += sqlite3_column_double(s, sqlite3_column_count(s) - 1); });
        peer += Since(start);
    }
    // Without this use of the sum, the compiler could drop the additions as having no effect.
    benchmark::DoNotOptimize(sum);
    const double n = static_cast<double>(State.iterations());
    // The totals are in seconds, so 0.2 s over 1,000 iterations is reported as 200 microseconds.
    // One iteration covers all its parameter lists: for the lookups that is 100 statements, not
    // one.
    State.counters["ours_us"] = ours / n * 1e6;
    State.counters["sqlite_us"] = peer / n * 1e6;
    // Above 1 our engine is slower: 0.2 s against 0.1 s gives 2. A zero SQLite total gives 0
    // instead of a division by zero.
    State.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
}

// The initialiser runs before main, so the cases are registered by the time the benchmark's main
// looks for them. Calling Cases() here does not depend on the order of other globals being
// initialised, as its list is created on the first call.
const bool kRegistered = [] {
    for (std::size_t i = 0; i < Cases().size(); ++i)
        benchmark::RegisterBenchmark(Cases()[i].Name, BM_Query, i)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
