// The SELECT shapes a user's program walks that the order-book cases of
// sql_query.cpp do not: joins as users write them (three tables with filters,
// the same with its join conditions in WHERE, join columns without an index,
// LEFT JOINs, a filter on the joined table), a LIKE '%...%' scan, a filtered
// full scan on a column without an index, GROUP BY with COUNT/SUM/AVG over a
// whole table, and ORDER BY a column without an index over all rows. Our SQL engine runs next to SQLite in the same process on the
// same rows (one seeded generator); both keep their tables in a file.
//
// Tables (N rows in items and parts, N/4 in orders, N/20 in customers):
//   customers (c_id PK, c_name, c_region 0..9, c_code: a number of its own, unique)
//   orders    (o_id PK, o_cust indexed, o_status 'F'/'O'/'P', o_day 0..999,
//              o_code: its customer's c_code; neither code has an index)
//   items     (i_id PK, i_order indexed, i_qty 1..50, i_price, i_grp 0..99,
//              i_val 0..999999, i_note: 24 lower-case letters of a..j)
//   parts     (p_id PK, p_item: an item or NULL (no index), p_kind: 12 words or NULL,
//              p_label: mixed case with digits, '_' and '%', p_weight FLOAT 30 % NULL,
//              p_rank 0..999, 70 % NULL)
//
// Cases (each iteration runs the same statement on both sides):
//   join3          customers of two regions x their 'F' orders x items with qty > 40
//   join3_where    join3 written as FROM a, b, c with the join conditions in WHERE
//   join3_big_first        items JOIN orders JOIN customers of one region (largest table first)
//   join3_comma_big_first  COUNT(*) of the same as FROM items, orders, customers
//   join_noindex   every customer with its orders, joined on the codes (no index)
//   left_join3     customers of one region LEFT JOIN orders LEFT JOIN items
//   join_right_filter  orders JOIN items, filtered on the items' qty only (2 %)
//   like_infix     items whose note contains "abc" (LIKE '%abc%')
//   filter_scan    items with i_val in a 2 % band (no index on i_val)
//   filter_scan_float  items with i_price in a 2 % band (a FLOAT column, no index)
//   filter_scan_text   items whose note lies in a 1 % band of texts (no index)
//   group_by       COUNT/SUM/AVG of items by i_grp (100 groups, every row)
//   order_all      every item ordered by i_val (no index on i_val)
//   join_both_filtered  customers of one region JOIN their orders filtered by an OR
//   exists_correlated   customers with an 'F' order before a day (correlated EXISTS)
//   not_exists          customers without orders (correlated NOT EXISTS)
//   in_subquery         orders that have an item of a given qty (IN over a subquery)
//   distinct_two        the distinct pairs of two columns without an index (5,000 of 100,000 rows)
//   max_indexed         MIN and MAX of an indexed column over the whole table
//   in_list_indexed     items of four orders (IN over an indexed column)
//   in_list_pk          three items by key (IN over the unique index)
//   or_indexed          items of one order OR one item by key (an OR over two indexes)
//   min_where_indexed   MIN of the key among the items of one qty (2 %): the key's index is
//                       walked until a row of that qty
//   max_where_indexed   MAX of the order among the items of one group (1 %), from the index's end
//   top_order_indexed   the first ten items by order, then id (an index on the order only)
//   top_order_indexed_where  the same backwards through the index, of items with qty > 40 to 44
//   count_distinct_indexed   COUNT(DISTINCT) of the indexed order column
//   left_chain_where    items LEFT JOIN orders LEFT JOIN customers, WHERE filtering all three
//   comma_or_like       items, orders, customers as FROM items with OR, range and LIKE filters
//   distinct_indexed    the distinct values of the indexed order column
//   count_distinct_plain     COUNT(DISTINCT) of a column without an index (100 values)
//   distinct_left_chain the distinct (group, region) pairs of items LEFT JOIN orders LEFT JOIN customers
//   top_left_chain      the first ten rows of items LEFT JOIN orders LEFT JOIN customers by the item's value
//   max_only_indexed    MAX of the order alone over all items, from the end of its index
//   derived_where_indexed  the items of one order through a derived table of items with
//                       a computed column (WHERE over the derived table's indexed column)
//   derived_group_join  per customer of one region its order count and day sum, from a
//                       derived table grouping all orders by customer, joined to customers
//   group_float         COUNT(*) per price (a FLOAT column, ~63,000 values) with HAVING
//   distinct_float      the distinct prices of half the items
//   in_subquery_text    parts whose kind (text, 10 % NULL) is among a day's order statuses
//   scan_nulls_or       an OR over two mostly-NULL columns of parts (no index)
//   filter_scan_1m filter_scan on 1,000,000 items; registered only with --large
//                  (filling both engines takes a while)
//
// --sweep runs no case: it times several hundred generated query shapes over
// the same tables and lists those where we are furthest behind SQLite (see
// RunSweep below).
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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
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

// A part: many of its columns are NULL, its label mixes letter case with
// digits and the LIKE wildcards, and it names an item without an index.
struct TPart {
    int Id;
    std::optional<int> Item, Rank;
    std::optional<std::string> Kind;
    std::string Label;
    std::optional<double> Weight;
};

struct TData {
    std::vector<TCustomer> Customers;
    std::vector<TOrder> Orders;
    std::vector<TItem> Items;
    std::vector<TPart> Parts;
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
        // Drawn apart from the other tables, so that their rows stay as they were.
        std::mt19937 p(4404);
        static const char* const kinds[] = {"bolt", "nut", "gear", "spring", "washer", "pin",
                                            "clip", "rod", "cap", "ring", "seal", "valve"};
        static const char labelChars[] = "abcdefghijABCDEFGHIJ0123456789 -_%";
        for (int i = 1; i <= Items_; ++i) {
            TPart t{i, {}, {}, {}, {}, {}};
            if (p() % 5) t.Item = 1 + static_cast<int>(p() % static_cast<unsigned>(Items_));
            if (p() % 10 < 3) t.Rank = static_cast<int>(p() % 1000);
            if (p() % 10) t.Kind = kinds[p() % 12];
            t.Label.resize(8 + p() % 12);
            for (char& ch : t.Label) ch = labelChars[p() % (sizeof labelChars - 1)];
            if (p() % 10 < 7) t.Weight = (static_cast<double>(p() % 200000) - 50000.0) / 100.0;
            Parts.push_back(std::move(t));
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
    "CREATE TABLE parts (p_id INTEGER, p_item INTEGER, p_kind VARCHAR(12), p_label VARCHAR(24), p_weight FLOAT, "
    "p_rank INTEGER)",
    "CREATE UNIQUE INDEX parts_pk ON parts (p_id)",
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
        Fill("parts", D.Parts.size(), [&](std::size_t i, data::TFields& f) {
            const TPart& t = D.Parts[i];
            f[0].SetAsInteger(t.Id);
            if (t.Item) f[1].SetAsInteger(*t.Item);
            if (t.Kind) f[2].SetAsString(rtl::Utf8ToUtf16(*t.Kind));
            f[3].SetAsString(rtl::Utf8ToUtf16(t.Label));
            if (t.Weight) f[4].SetAsFloat(*t.Weight);
            if (t.Rank) f[5].SetAsInteger(*t.Rank);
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
        for (const TPart& t : D.Parts)
            Insert("INSERT INTO parts VALUES (?, ?, ?, ?, ?, ?)", [&](sqlite3_stmt* s) {
                sqlite3_bind_int(s, 1, t.Id);
                if (t.Item) sqlite3_bind_int(s, 2, *t.Item); else sqlite3_bind_null(s, 2);
                if (t.Kind) sqlite3_bind_text(s, 3, t.Kind->c_str(), -1, SQLITE_TRANSIENT); else sqlite3_bind_null(s, 3);
                sqlite3_bind_text(s, 4, t.Label.c_str(), -1, SQLITE_TRANSIENT);
                if (t.Weight) sqlite3_bind_double(s, 5, *t.Weight); else sqlite3_bind_null(s, 5);
                if (t.Rank) sqlite3_bind_int(s, 6, *t.Rank); else sqlite3_bind_null(s, 6);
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
    c.push_back({"join3_big_first", kRows,
                 "SELECT c.c_name, o.o_id, i.i_qty FROM items i JOIN orders o ON i.i_order = o.o_id "
                 "JOIN customers c ON o.o_cust = c.c_id WHERE c.c_region = :p1",
                 [](int it) { return std::vector<int>{it % 10}; }});
    c.push_back({"join3_comma_big_first", kRows,
                 "SELECT COUNT(*) FROM items i, orders o, customers c "
                 "WHERE i.i_order = o.o_id AND o.o_cust = c.c_id AND c.c_region = :p1",
                 [](int it) { return std::vector<int>{it % 10}; }});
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
    // Shapes the sweep (--sweep) found far behind SQLite.
    c.push_back({"join_both_filtered", kRows,
                 "SELECT c.c_name, o.o_day, o.o_id FROM customers c JOIN orders o ON o.o_cust = c.c_id "
                 "WHERE c.c_region = :p1 AND (o.o_day < 50 OR o.o_status = 'P')",
                 [](int it) { return std::vector<int>{it % 10}; }});
    c.push_back({"exists_correlated", kRows,
                 "SELECT c_id FROM customers c WHERE EXISTS (SELECT o_id FROM orders o "
                 "WHERE o.o_cust = c.c_id AND o.o_status = 'F' AND o.o_day < :p1)",
                 [](int it) { return std::vector<int>{50 + it % 100}; }});
    c.push_back({"not_exists", kRows,
                 "SELECT c_id FROM customers c WHERE NOT EXISTS (SELECT o_id FROM orders o WHERE o.o_cust = c.c_id)",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"in_subquery", kRows,
                 "SELECT o_id, o_day FROM orders WHERE o_id IN (SELECT i_order FROM items WHERE i_qty = :p1)",
                 [](int it) { return std::vector<int>{1 + it % 50}; }});
    c.push_back({"distinct_two", kRows, "SELECT DISTINCT i_qty, i_grp FROM items",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"max_indexed", kRows, "SELECT MIN(i_order), MAX(i_order) FROM items",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"in_list_indexed", kRows, "SELECT i_id, i_val FROM items WHERE i_order IN (:p1, :p2, :p3, :p4)",
                 [](int it) {
                     const int o = 1 + (it * 7919) % 24000;
                     return std::vector<int>{o, o + 500, o + 40, o + 3};
                 }});
    c.push_back({"in_list_pk", kRows, "SELECT i_id, i_qty, i_val FROM items WHERE i_id IN (:p1, :p2, :p3)",
                 [](int it) {
                     const int i = 1 + (it * 7919) % 90000;
                     return std::vector<int>{i, i + 895, i + 7700};
                 }});
    c.push_back({"or_indexed", kRows, "SELECT i_id, i_val FROM items WHERE i_order = :p1 OR i_id = :p2",
                 [](int it) { return std::vector<int>{1 + (it * 7919) % 24000, 1 + (it * 104729) % 99000}; }});
    // Index order with an early stop (TOP n is written LIMIT n for SQLite).
    c.push_back({"min_where_indexed", kRows, "SELECT MIN(i_id) FROM items WHERE i_qty = :p1",
                 [](int it) { return std::vector<int>{1 + it % 50}; }});
    c.push_back({"max_where_indexed", kRows, "SELECT MAX(i_order) FROM items WHERE i_grp = :p1",
                 [](int it) { return std::vector<int>{it % 100}; }});
    c.push_back({"top_order_indexed", kRows, "SELECT TOP 10 i_id, i_val, i_order FROM items ORDER BY i_order, i_id",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"top_order_indexed_where", kRows,
                 "SELECT TOP 10 i_id, i_val, i_order FROM items WHERE i_qty > :p1 ORDER BY i_order DESC, i_id",
                 [](int it) { return std::vector<int>{40 + it % 5}; }});
    c.push_back({"count_distinct_indexed", kRows, "SELECT COUNT(DISTINCT i_order) FROM items",
                 [](int) { return std::vector<int>{}; }});
    // Join shapes of the sweep: a LEFT chain whose WHERE drops the
    // NULL-extended rows, and a comma join filtered by OR and LIKE.
    c.push_back({"left_chain_where", kRows,
                 "SELECT i.i_qty, o.o_day, c.c_name, c.c_id FROM items i LEFT JOIN orders o ON o.o_id = i.i_order "
                 "LEFT JOIN customers c ON c.c_id = o.o_cust "
                 "WHERE i.i_qty > 40 AND o.o_day BETWEEN :p1 AND :p2 AND c.c_region = :p3",
                 [](int it) { return std::vector<int>{it % 900, it % 900 + 99, it % 10}; }});
    c.push_back({"comma_or_like", kRows,
                 "SELECT i.i_qty, o.o_day, c.c_name, c.c_id FROM items i, orders o, customers c "
                 "WHERE c.c_id = o.o_cust AND o.o_id = i.i_order AND (i.i_qty = :p1 OR i.i_grp = 2) "
                 "AND o.o_day BETWEEN 100 AND 199 AND c.c_name LIKE '%12%'",
                 [](int it) { return std::vector<int>{1 + it % 50}; }});
    // DISTINCT over whole numbers: one indexed column (24,539 values), a
    // COUNT(DISTINCT) of a column without an index, and the LEFT chain whose
    // NULL rows take part.
    c.push_back({"distinct_indexed", kRows, "SELECT DISTINCT i_order FROM items",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"count_distinct_plain", kRows, "SELECT COUNT(DISTINCT i_grp) FROM items",
                 [](int) { return std::vector<int>{}; }});
    c.push_back({"distinct_left_chain", kRows,
                 "SELECT DISTINCT i.i_grp, c.c_region FROM items i LEFT JOIN orders o ON o.o_id = i.i_order "
                 "AND o.o_status = 'F' LEFT JOIN customers c ON c.c_id = o.o_cust",
                 [](int) { return std::vector<int>{}; }});
    // A chain listed with its filtered table first and its unfiltered
    // smallest table last: the join starts at the filtered one.
    c.push_back({"join3_filtered_or", kRows,
                 "SELECT COUNT(*) FROM items i JOIN orders o ON o.o_id = i.i_order "
                 "JOIN customers c ON c.c_id = o.o_cust WHERE i.i_grp = :p1 AND (o.o_day < 50 OR o.o_status = 'P')",
                 [](int it) { return std::vector<int>{it % 100}; }});
    // TOP over a LEFT chain ordered by the first table's columns (and the
    // joined keys): only that table's leading rows need joining.
    c.push_back({"top_left_chain", kRows,
                 "SELECT TOP 10 i.i_qty, o.o_day, c.c_name, i.i_id, o.o_id, c.c_id FROM items i "
                 "LEFT JOIN orders o ON o.o_id = i.i_order AND o.o_status = 'F' "
                 "LEFT JOIN customers c ON c.c_id = o.o_cust ORDER BY i.i_val DESC, i.i_id, o.o_id, c.c_id",
                 [](int) { return std::vector<int>{}; }});
    // MAX of an indexed column without a filter: the end of its index.
    c.push_back({"max_only_indexed", kRows, "SELECT MAX(i_order) FROM items",
                 [](int) { return std::vector<int>{}; }});
    // An indexed equality over a named derived table with a computed
    // column: the WHERE part reads the derived table's plain column, which
    // the index of the table below it answers.
    c.push_back({"derived_where_indexed", kRows,
                 "SELECT g.i_id, g.q FROM (SELECT i_id, i_qty * 2 AS q, i_order FROM items) g WHERE g.i_order = :p1",
                 [](int it) { return std::vector<int>{1 + (it * 7919) % 24000}; }});
    // A derived table that groups, joined to a filtered table.
    c.push_back({"derived_group_join", kRows,
                 "SELECT c.c_name, g.n, g.s FROM (SELECT o_cust, COUNT(*) AS n, SUM(o_day) AS s FROM orders "
                 "GROUP BY o_cust) g JOIN customers c ON c.c_id = g.o_cust WHERE c.c_region = :p1",
                 [](int it) { return std::vector<int>{it % 10}; }});
    // Families (--families) still behind SQLite: GROUP BY and DISTINCT of a
    // FLOAT column with many values, IN over a subquery of texts, and a
    // filter over mostly-NULL columns that no index serves.
    c.push_back({"group_float", kRows, "SELECT i_price, COUNT(*) FROM items GROUP BY i_price HAVING COUNT(*) > :p1",
                 [](int it) { return std::vector<int>{2 + it % 3}; }});
    c.push_back({"distinct_float", kRows, "SELECT DISTINCT i_price FROM items WHERE i_grp < :p1",
                 [](int it) { return std::vector<int>{40 + it % 20}; }});
    c.push_back({"in_subquery_text", kRows,
                 "SELECT COUNT(*) FROM parts WHERE p_kind IN (SELECT o_status FROM orders WHERE o_day = :p1)",
                 [](int it) { return std::vector<int>{it % 1000}; }});
    c.push_back({"scan_nulls_or", kRows, "SELECT COUNT(*) FROM parts WHERE p_rank > :p1 OR p_weight < -490",
                 [](int it) { return std::vector<int>{980 + it % 15}; }});
    if (Large) c.push_back({"filter_scan_1m", kLargeRows, filter, band});
    return c;
}

// SQLite's spelling of a case's statement: "SELECT TOP n ..." is "SELECT ... LIMIT n".
std::string PeerSql(const std::string& Sql) {
    if (Sql.rfind("SELECT TOP ", 0) != 0) return Sql;
    const std::size_t end = Sql.find(' ', 11);
    return "SELECT" + Sql.substr(end) + " LIMIT " + Sql.substr(11, end - 11);
}

void BM_Workload(benchmark::State& State, const TCase& C) {
    TEngines& e = Engines(C.Items);
    const bool ordered = C.Sql.find("ORDER BY") != std::string::npos;
    const std::string peerSql = PeerSql(C.Sql);
    for (int it : {0, 1}) {
        const auto p = C.Params(it);
        const TRows ours = e.Ours.Rows(C.Sql, p), peer = e.Peer.Rows(peerSql, p);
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
        e.Peer.Run(peerSql, params, [&](sqlite3_stmt* s) { sum += sqlite3_column_double(s, sqlite3_column_count(s) - 1); });
        peer += CpuSeconds() - start;
    }
    benchmark::DoNotOptimize(sum);
    const double n = static_cast<double>(State.iterations());
    State.counters["ours_us"] = ours / n * 1e6;
    State.counters["sqlite_us"] = peer / n * 1e6;
    State.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
}

// --- Correlated subqueries next to many kept statements --------------------------------------
//
// A program keeps its statements prepared. These cases run a subquery that
// reads the outer row (so it runs once per outer row) first with only its own
// statement kept, then with 300 other statements prepared and run once
// before, kept by both engines for the whole case: the time of a run must
// not depend on how many statements are kept.
//   correlated_per_row  customers of one region with their latest order day
//                       (a correlated scalar subquery, 500 runs of it)
//   correlated_kept300  the same with 300 more statements kept on both sides

const char* const kCorrelatedPerRow =
    "SELECT c.c_id, (SELECT MAX(o.o_day) FROM orders o WHERE o.o_cust = c.c_id) FROM customers c "
    "WHERE c.c_region = :p1";

// The statements kept beside the measured one: lookups and filters over all three tables.
std::vector<std::string> KeptStatements(int Count) {
    std::vector<std::string> texts;
    for (int k = 0; k < Count; ++k) {
        const std::string n = std::to_string(k + 1);
        if (k % 3 == 0)
            texts.push_back("SELECT i_id, i_qty FROM items WHERE i_order = " + n);
        else if (k % 3 == 1)
            texts.push_back("SELECT o_id, o_day FROM orders WHERE o_cust = " + n);
        else
            texts.push_back("SELECT c_name FROM customers WHERE c_region = " + std::to_string(k % 10) +
                            " AND c_code < " + n);
    }
    return texts;
}

void BM_CorrelatedKept(benchmark::State& State, int Kept) {
    TEngines& e = Engines(kRows);
    const std::vector<std::string> kept = KeptStatements(Kept);
    for (const std::string& sql : kept) {
        (void)e.Ours.Rows(sql, {});
        (void)e.Peer.Rows(sql, {});
    }
    for (int it : {0, 1}) {
        const std::vector<int> p{it % 10};
        std::string why;
        if (!SameRows(e.Ours.Rows(kCorrelatedPerRow, p), e.Peer.Rows(kCorrelatedPerRow, p), why)) {
            State.SkipWithError(("results differ: " + why).c_str());
            return;
        }
    }
    double ours = 0, peer = 0, sum = 0;
    int it = 0;
    for (auto _ : State) {
        const std::vector<int> p{it++ % 10};
        double start = CpuSeconds();
        e.Ours.Run(kCorrelatedPerRow, p, [&](TCVXQuery& q) { sum += q.Fields()[1].AsFloat(); });
        ours += CpuSeconds() - start;
        start = CpuSeconds();
        e.Peer.Run(kCorrelatedPerRow, p, [&](sqlite3_stmt* s) { sum += sqlite3_column_double(s, 1); });
        peer += CpuSeconds() - start;
    }
    benchmark::DoNotOptimize(sum);
    // Our kept statements go (with the tables they keep open); SQLite's stay
    // prepared, costing the cases after this one nothing but a longer list to look a text up in.
    for (const std::string& sql : kept) e.Ours.Forget(sql);
    const double n = static_cast<double>(State.iterations());
    State.counters["ours_us"] = ours / n * 1e6;
    State.counters["sqlite_us"] = peer / n * 1e6;
    State.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
}

// --- The sweep of query shapes (--sweep) ------------------------------------------------------
//
// Many SELECT shapes over the same 100,000 items, generated from parts a user
// combines: joins of two and three tables (JOIN ... ON, filters inside ON,
// comma joins with the join in WHERE, LEFT JOINs with the filters in ON or in
// WHERE, join columns with and without an index, the tables named in either
// order), each table filtered by an equality, a range, IN, LIKE or OR on an
// indexed or a plain column, followed by plain rows, COUNT(*), GROUP BY,
// DISTINCT, ORDER BY over all rows or ORDER BY with TOP; and one-table shapes:
// GROUP BY on indexed and plain columns, HAVING, COUNT(DISTINCT), DISTINCT,
// ORDER BY with TOP, MIN/MAX, IN and EXISTS subqueries, filters of every kind.
// Each shape is checked against SQLite once (same rows as a multiset), then
// run alternately on both engines; the time of a side is its fastest run. The
// shapes are listed by the ratio, highest first; a shape whose rows differ or
// that fails is listed apart.
//
//   bench_sql_workloads --sweep [--sweep-runs=3] [--sweep-top=40] [--sweep-match=TEXT]

struct TShape {
    std::string Name, Ours, Theirs;
    bool Ordered = false;  // the order of the rows is compared too (the ORDER BY keys decide every row)
};

struct TShapeFilter {
    const char* Name;
    const char* Sql;
};

// Per table: a filter on an indexed column, on plain columns, and the kinds a user writes.
const std::vector<TShapeFilter> kCustomerFilters = {
    {"", ""},
    {"c.region=", "c.c_region = 3"},
    {"c.regionIN", "c.c_region IN (1, 4, 7)"},
    {"c.id<", "c.c_id <= 500"},
    {"c.nameLIKE", "c.c_name LIKE '%12%'"},
    {"c.OR", "(c.c_region = 1 OR c.c_code < 200)"},
};
const std::vector<TShapeFilter> kOrderFilters = {
    {"", ""},
    {"o.status=", "o.o_status = 'F'"},
    {"o.dayRange", "o.o_day BETWEEN 100 AND 199"},
    {"o.id<", "o.o_id <= 5000"},
    {"o.statusIN", "o.o_status IN ('F', 'P')"},
    {"o.OR", "(o.o_day < 50 OR o.o_status = 'P')"},
};
const std::vector<TShapeFilter> kItemFilters = {
    {"", ""},
    {"i.qty>", "i.i_qty > 40"},
    {"i.grp=", "i.i_grp = 7"},
    {"i.LIKE", "i.i_note LIKE '%abc%'"},
    {"i.val<", "i.i_val < 20000"},
    {"i.id<", "i.i_id <= 10000"},
    {"i.OR", "(i.i_qty = 1 OR i.i_grp = 2)"},
};

// A join: its tables in FROM order (by alias letter) and the condition that
// joins each table after the first to those before it.
struct TShapeJoin {
    const char* Name;
    std::vector<char> Tables;
    std::vector<std::string> Conditions;  // Conditions[k] joins Tables[k + 1]
};

const std::vector<TShapeJoin> kShapeJoins = {
    {"c-o", {'c', 'o'}, {"o.o_cust = c.c_id"}},
    {"c-o(code)", {'c', 'o'}, {"o.o_code = c.c_code"}},
    {"o-i", {'o', 'i'}, {"i.i_order = o.o_id"}},
    {"i-o", {'i', 'o'}, {"o.o_id = i.i_order"}},
    {"c-o-i", {'c', 'o', 'i'}, {"o.o_cust = c.c_id", "i.i_order = o.o_id"}},
    {"c-o(code)-i", {'c', 'o', 'i'}, {"o.o_code = c.c_code", "i.i_order = o.o_id"}},
    {"i-o-c", {'i', 'o', 'c'}, {"o.o_id = i.i_order", "c.c_id = o.o_cust"}},
};

std::string ShapeTable(char T) {
    return T == 'c' ? "customers c" : (T == 'o' ? "orders o" : "items i");
}

TShape Dialects(std::string Name, const std::string& Select, const std::string& Rest, int Top = 0) {
    if (Top == 0) return {std::move(Name), Select + Rest, Select + Rest};
    return {std::move(Name), "SELECT TOP " + std::to_string(Top) + " " + Select.substr(7) + Rest,
            Select + Rest + " LIMIT " + std::to_string(Top)};
}

std::vector<TShape> SweepShapes() {
    std::vector<TShape> shapes;
    std::mt19937 r(2026);
    // Columns by table: one shown, a plain one to group by, a number to add up, the key.
    const auto shown = [](char t) { return t == 'c' ? "c.c_name" : (t == 'o' ? "o.o_day" : "i.i_qty"); };
    const auto group = [](char t) { return t == 'c' ? "c.c_region" : (t == 'o' ? "o.o_status" : "i.i_grp"); };
    const auto number = [](char t) { return t == 'c' ? "c.c_code" : (t == 'o' ? "o.o_day" : "i.i_val"); };
    const auto key = [](char t) { return t == 'c' ? "c.c_id" : (t == 'o' ? "o.o_id" : "i.i_id"); };
    const char* const styles[] = {"on", "on+filter", "comma", "left", "left+where"};
    const char* const tails[] = {"rows", "count", "group", "distinct", "order", "top"};
    for (const TShapeJoin& j : kShapeJoins) {
        for (const char* style : styles) {
            for (const char* tail : tails) {
                for (int sample = 0; sample < 2; ++sample) {
                    // A filter per table, drawn; the first sample filters every table it can.
                    std::vector<std::string> where, on(j.Tables.size());
                    std::string name = std::string(j.Name) + " " + style + " " + tail + " [";
                    for (std::size_t k = 0; k < j.Tables.size(); ++k) {
                        const auto& list = j.Tables[k] == 'c' ? kCustomerFilters
                                           : j.Tables[k] == 'o' ? kOrderFilters
                                                                : kItemFilters;
                        const std::size_t pick = sample == 0 ? 1 + r() % (list.size() - 1) : r() % list.size();
                        const TShapeFilter& f = list[pick];
                        if (!*f.Sql) continue;
                        name += std::string(k ? " " : "") + f.Name;
                        const bool inOn = k > 0 && (std::strcmp(style, "on+filter") == 0 || std::strcmp(style, "left") == 0);
                        (inOn ? on[k] : where.emplace_back()) = f.Sql;
                    }
                    name += "]";
                    std::string from = ShapeTable(j.Tables[0]);
                    const bool comma = std::strcmp(style, "comma") == 0;
                    const bool left = std::strncmp(style, "left", 4) == 0;
                    for (std::size_t k = 1; k < j.Tables.size(); ++k) {
                        if (comma) {
                            from += ", " + ShapeTable(j.Tables[k]);
                            where.insert(where.begin(), j.Conditions[k - 1]);
                        } else {
                            from += std::string(left ? " LEFT JOIN " : " JOIN ") + ShapeTable(j.Tables[k]) + " ON " +
                                    j.Conditions[k - 1] + (on[k].empty() ? "" : " AND " + on[k]);
                        }
                    }
                    std::string rest = " FROM " + from;
                    for (std::size_t k = 0; k < where.size(); ++k) rest += (k ? " AND " : " WHERE ") + where[k];
                    const char first = j.Tables.front(), last = j.Tables.back();
                    const std::string t = tail;
                    std::string cols;
                    for (char c : j.Tables) cols += std::string(cols.empty() ? "" : ", ") + shown(c);
                    if (t == "rows") {
                        shapes.push_back(Dialects(name, "SELECT " + cols + ", " + key(last), rest));
                    } else if (t == "count") {
                        shapes.push_back(Dialects(name, "SELECT COUNT(*)", rest));
                    } else if (t == "group") {
                        shapes.push_back(Dialects(name,
                                                  std::string("SELECT ") + group(first) + ", COUNT(*), SUM(" +
                                                      number(last) + ")",
                                                  rest + " GROUP BY " + group(first)));
                    } else if (t == "distinct") {
                        shapes.push_back(Dialects(name, std::string("SELECT DISTINCT ") + group(first) + ", " + group(last),
                                                  rest));
                    } else if (t == "order") {
                        shapes.push_back(Dialects(name, "SELECT " + cols + ", " + key(last),
                                                  rest + " ORDER BY " + number(last) + ", " + key(last)));
                    } else {
                        // Every table's key breaks ties, so that the ten rows are the same ones on both sides.
                        std::string keys;
                        for (char c : j.Tables) keys += std::string(", ") + key(c);
                        shapes.push_back(Dialects(name, "SELECT " + cols + keys,
                                                  rest + " ORDER BY " + number(first) + " DESC" + keys, 10));
                    }
                }
            }
        }
    }
    // One table, and subqueries.
    const std::pair<const char*, const char*> single[] = {
        {"group idx", "SELECT i_order, COUNT(*), SUM(i_qty) FROM items GROUP BY i_order"},
        {"group plain", "SELECT i_grp, COUNT(*), SUM(i_qty), AVG(i_price) FROM items GROUP BY i_grp"},
        {"group plain many", "SELECT i_qty, i_grp, COUNT(*) FROM items GROUP BY i_qty, i_grp"},
        {"group plain where", "SELECT i_grp, COUNT(*), MAX(i_val) FROM items WHERE i_qty > 25 GROUP BY i_grp"},
        {"group idx where", "SELECT o_cust, COUNT(*) FROM orders WHERE o_status = 'F' GROUP BY o_cust"},
        {"group text", "SELECT o_status, COUNT(*), MIN(o_day), MAX(o_day) FROM orders GROUP BY o_status"},
        {"group having count", "SELECT i_order, COUNT(*) FROM items GROUP BY i_order HAVING COUNT(*) > 8"},
        {"group having sum", "SELECT i_grp, SUM(i_qty) FROM items GROUP BY i_grp HAVING SUM(i_qty) > 25500"},
        {"group many having", "SELECT i_val, COUNT(*) FROM items GROUP BY i_val HAVING COUNT(*) > 1"},
        {"count distinct plain", "SELECT COUNT(DISTINCT i_grp) FROM items"},
        {"count distinct many", "SELECT COUNT(DISTINCT i_val) FROM items"},
        {"count distinct idx", "SELECT COUNT(DISTINCT i_order) FROM items"},
        {"count distinct group", "SELECT i_grp, COUNT(DISTINCT i_qty) FROM items GROUP BY i_grp"},
        {"distinct plain", "SELECT DISTINCT i_grp FROM items"},
        {"distinct idx", "SELECT DISTINCT i_order FROM items"},
        {"distinct two", "SELECT DISTINCT i_qty, i_grp FROM items"},
        {"distinct where", "SELECT DISTINCT o_day FROM orders WHERE o_status = 'F'"},
        {"count all", "SELECT COUNT(*) FROM items"},
        {"count where", "SELECT COUNT(*) FROM items WHERE i_qty = 7"},
        {"sum all", "SELECT SUM(i_val), AVG(i_price), MIN(i_qty), MAX(i_qty) FROM items"},
        {"max plain", "SELECT MAX(i_val) FROM items"},
        {"max idx", "SELECT MAX(i_order) FROM items"},
        {"min idx where", "SELECT MIN(i_id) FROM items WHERE i_qty = 50"},
        {"filter eq plain", "SELECT i_id, i_val FROM items WHERE i_qty = 17"},
        {"filter in plain", "SELECT i_id, i_val FROM items WHERE i_qty IN (3, 17, 33)"},
        {"filter or plain", "SELECT i_id, i_val FROM items WHERE i_qty = 1 OR i_grp = 2"},
        {"filter or idx", "SELECT i_id, i_val FROM items WHERE i_order = 77 OR i_id = 5000"},
        {"filter in idx", "SELECT i_id, i_val FROM items WHERE i_order IN (5, 500, 5000, 15000)"},
        {"filter and plain", "SELECT i_id, i_val FROM items WHERE i_qty > 25 AND i_grp < 10 AND i_val > 500000"},
        {"filter not", "SELECT i_id FROM items WHERE NOT (i_qty < 50)"},
        {"filter ne", "SELECT COUNT(*) FROM items WHERE i_grp <> 3"},
        {"filter like prefix", "SELECT i_id, i_note FROM items WHERE i_note LIKE 'abc%'"},
        {"filter like suffix", "SELECT i_id, i_note FROM items WHERE i_note LIKE '%abc'"},
        {"filter like two", "SELECT i_id FROM items WHERE i_note LIKE '%ab%cd%'"},
        {"filter like underscore", "SELECT i_id FROM items WHERE i_note LIKE 'a_c%'"},
        {"filter idx range", "SELECT i_id, i_val FROM items WHERE i_order BETWEEN 1000 AND 1400"},
        {"filter float", "SELECT i_id FROM items WHERE i_price > 995"},
        {"filter text eq", "SELECT o_id FROM orders WHERE o_status = 'P' AND o_day = 17"},
        {"filter expr", "SELECT i_id FROM items WHERE i_qty * 2 + 1 = 41"},
        {"filter expr col", "SELECT i_id FROM items WHERE i_qty = i_grp"},
        {"in subquery", "SELECT o_id, o_day FROM orders WHERE o_id IN (SELECT i_order FROM items WHERE i_qty = 50)"},
        {"in subquery idx", "SELECT o_id FROM orders WHERE o_cust IN (SELECT c_id FROM customers WHERE c_region = 3)"},
        {"not in subquery", "SELECT c_id FROM customers WHERE c_id NOT IN (SELECT o_cust FROM orders WHERE o_day < 500)"},
        {"exists", "SELECT c_id FROM customers c WHERE EXISTS "
                   "(SELECT o_id FROM orders o WHERE o.o_cust = c.c_id AND o.o_status = 'F' AND o.o_day < 100)"},
        {"not exists", "SELECT c_id FROM customers c WHERE NOT EXISTS (SELECT o_id FROM orders o WHERE o.o_cust = c.c_id)"},
        {"exists plain", "SELECT c_id FROM customers c WHERE EXISTS "
                         "(SELECT o_id FROM orders o WHERE o.o_code = c.c_code AND o.o_day = 5)"},
        {"scalar subquery", "SELECT COUNT(*) FROM items WHERE i_val > (SELECT AVG(i_val) FROM items)"},
        {"distinct join", "SELECT DISTINCT c.c_region FROM customers c JOIN orders o ON o.o_cust = c.c_id"},
        {"count distinct join", "SELECT COUNT(DISTINCT o.o_cust) FROM orders o JOIN items i ON i.i_order = o.o_id "
                                "WHERE i.i_qty = 50"},
        {"group join having", "SELECT o.o_cust, COUNT(*) FROM orders o JOIN items i ON i.i_order = o.o_id "
                              "GROUP BY o.o_cust HAVING COUNT(*) > 30"},
    };
    for (const auto& [name, sql] : single) shapes.push_back(Dialects(name, sql, ""));
    const std::pair<const char*, const char*> tops[] = {
        {"top plain", "SELECT i_id, i_val FROM items"},
        {"top plain where", "SELECT i_id, i_val FROM items WHERE i_grp = 4"},
        {"top text", "SELECT i_id, i_note FROM items"},
        {"top idx", "SELECT i_id, i_order FROM items"},
        {"top idx where", "SELECT i_id, i_order FROM items WHERE i_qty > 45"},
        {"top group", "SELECT i_grp, SUM(i_val) FROM items GROUP BY i_grp"},
    };
    const char* const topOrders[] = {" ORDER BY i_val DESC, i_id", " ORDER BY i_note, i_id", " ORDER BY i_order, i_id",
                                     " ORDER BY i_order, i_id", " ORDER BY i_order DESC, i_id", " ORDER BY i_grp"};
    for (std::size_t k = 0; k < std::size(tops); ++k)
        shapes.push_back(Dialects(tops[k].first, tops[k].second, topOrders[k], 10));
    return shapes;
}

// --- Families of shapes (--families) ----------------------------------------------------------
//
// The kinds of SELECT a user writes that the sweep above does not vary: LIKE
// patterns of every form (prefix, suffix, infix with '_', NOT LIKE, on a
// number, on mixed-case text, with ESCAPE), filtered full scans over
// integer, float, text and mostly-NULL columns (OR, IN, BETWEEN, IS NULL,
// expressions), GROUP BY on text, two columns, an expression, with HAVING,
// COUNT(DISTINCT), MIN/MAX and NULL groups, ORDER BY text, float, DESC, two
// keys, TOP with a first row and NULL keys, and joins: on columns without an
// index, LEFT joins to the mostly-NULL table, self-joins, joins that group and
// order, IN/EXISTS subqueries and DISTINCT. --sweep-rows=1000000 runs them
// over a million items (with --sweep-match=scan for the filtered scans).
//
//   bench_sql_workloads --families [--sweep-runs=3] [--sweep-top=40] [--sweep-match=TEXT] [--sweep-rows=N]

std::vector<TShape> FamilyShapes() {
    std::vector<TShape> shapes;
    const auto add = [&](const std::string& Name, const std::string& Sql) { shapes.push_back(Dialects(Name, Sql, "")); };
    // Ordered: the order by keys that decide every row is compared too.
    const auto ordered = [&](const std::string& Name, const std::string& Select, const std::string& Rest, int Top = 0) {
        shapes.push_back(Dialects(Name, Select, Rest, Top));
        shapes.back().Ordered = true;
    };
    // LIKE.
    const std::pair<const char*, const char*> likes[] = {
        {"like infix underscore", "SELECT i_id, i_note FROM items WHERE i_note LIKE '%a_c%'"},
        {"like infix long", "SELECT i_id FROM items WHERE i_note LIKE '%abcde%'"},
        {"like infix count", "SELECT COUNT(*) FROM items WHERE i_note LIKE '%jj%'"},
        {"like not infix", "SELECT COUNT(*) FROM items WHERE i_note NOT LIKE '%a%'"},
        {"like not prefix", "SELECT i_id FROM items WHERE i_note NOT LIKE 'a%' AND i_qty = 3"},
        {"like two or", "SELECT i_id FROM items WHERE i_note LIKE '%abc%' OR i_note LIKE '%jih%'"},
        {"like and range", "SELECT i_id, i_val FROM items WHERE i_note LIKE '%ab%' AND i_val < 100000"},
        {"like fixed width", "SELECT i_id FROM items WHERE i_note LIKE '_____abc%'"},
        {"like prefix long", "SELECT i_id, i_note FROM items WHERE i_note LIKE 'abcd%'"},
        {"like all", "SELECT COUNT(*) FROM items WHERE i_note LIKE '%'"},
        {"like integer", "SELECT i_id, i_val FROM items WHERE i_val LIKE '%777%'"},
        {"like integer prefix", "SELECT COUNT(*) FROM items WHERE i_val LIKE '12%'"},
        {"like mixed case", "SELECT p_id, p_label FROM parts WHERE UPPER(p_label) LIKE '%AB%'"},
        {"like mixed prefix", "SELECT p_id FROM parts WHERE UPPER(p_label) LIKE 'A%'"},
        {"like escape", "SELECT p_id, p_label FROM parts WHERE p_label LIKE '%1!_%' ESCAPE '!'"},
        {"like escape percent", "SELECT p_id FROM parts WHERE p_label LIKE '%!%9%' ESCAPE '!'"},
        {"like nulls", "SELECT p_id FROM parts WHERE p_kind LIKE '%in%'"},
        {"like not nulls", "SELECT COUNT(*) FROM parts WHERE p_kind IS NOT NULL AND p_kind NOT LIKE 's%'"},
        {"like upper", "SELECT i_id FROM items WHERE UPPER(i_note) LIKE '%ABC%'"},
        {"like join", "SELECT c.c_name, o.o_id FROM customers c JOIN orders o ON o.o_cust = c.c_id "
                      "WHERE c.c_name LIKE '%77%'"},
    };
    for (const auto& [name, sql] : likes) add(name, sql);
    // Filtered full scans on columns without an index.
    const std::pair<const char*, const char*> scans[] = {
        {"scan int eq", "SELECT i_id, i_val, i_note FROM items WHERE i_val = 500000"},
        {"scan int band", "SELECT i_id, i_qty FROM items WHERE i_val >= 250000 AND i_val < 260000"},
        {"scan int not between", "SELECT COUNT(*) FROM items WHERE i_val NOT BETWEEN 1000 AND 998000"},
        {"scan int long in", "SELECT i_id FROM items WHERE i_val IN (5, 77, 1234, 50000, 99999, 123456, 777777, 999999)"},
        {"scan int in", "SELECT i_id, i_val FROM items WHERE i_grp IN (1, 2, 3) AND i_qty IN (7, 8)"},
        {"scan int or", "SELECT i_id FROM items WHERE i_val < 5000 OR i_val > 995000 OR i_qty = 3"},
        {"scan int ne", "SELECT i_id FROM items WHERE i_qty <> 1 AND i_grp <> 2 AND i_val > 990000"},
        {"scan expr mul", "SELECT i_id FROM items WHERE i_qty * i_grp > 4800"},
        {"scan expr add", "SELECT i_id, i_val FROM items WHERE i_val + i_qty < 2000"},
        {"scan expr float", "SELECT i_id FROM items WHERE i_price * 2 > 1995"},
        {"scan float band", "SELECT i_id, i_price FROM items WHERE i_price BETWEEN 500.25 AND 505.75"},
        {"scan float or", "SELECT COUNT(*) FROM items WHERE i_price < 1 OR i_price > 999"},
        {"scan text eq", "SELECT i_id FROM items WHERE i_note = 'abcdefghijabcdefghijabcd'"},
        {"scan text gt", "SELECT i_id, i_note FROM items WHERE i_note > 'jj'"},
        {"scan text in", "SELECT p_id FROM parts WHERE p_kind IN ('gear', 'nut', 'valve')"},
        {"scan text ne", "SELECT COUNT(*) FROM parts WHERE p_kind IS NOT NULL AND p_kind <> 'bolt'"},
        {"scan all rows", "SELECT i_id, i_val FROM items WHERE i_val >= 0"},
        {"scan count", "SELECT COUNT(*) FROM items WHERE i_val BETWEEN 100000 AND 300000"},
        {"scan null", "SELECT p_id FROM parts WHERE p_rank IS NULL AND p_weight IS NULL"},
        {"scan not null", "SELECT p_id, p_rank FROM parts WHERE p_rank IS NOT NULL AND p_rank < 100"},
        {"scan null float", "SELECT p_id, p_weight FROM parts WHERE p_weight BETWEEN -10 AND 10"},
        {"scan null or", "SELECT COUNT(*) FROM parts WHERE p_rank > 990 OR p_weight < -490"},
        {"scan null coalesce", "SELECT p_id FROM parts WHERE COALESCE(p_rank, 1000) < 50"},
        {"scan null abs", "SELECT p_id FROM parts WHERE ABS(COALESCE(p_weight, 100)) < 5"},
        {"scan null item", "SELECT p_id, p_item FROM parts WHERE p_item < 2000"},
        {"scan many columns", "SELECT i_id, i_order, i_qty, i_price, i_grp, i_val, i_note FROM items "
                              "WHERE i_grp = 42"},
    };
    for (const auto& [name, sql] : scans) add(name, sql);
    // GROUP BY.
    const std::pair<const char*, const char*> groups[] = {
        {"group text nulls", "SELECT p_kind, COUNT(*), COUNT(p_rank), SUM(p_weight), AVG(p_rank) FROM parts GROUP BY p_kind"},
        {"group text items", "SELECT d.f, COUNT(*) FROM (SELECT SUBSTRING(i_note, 1, 1) AS f FROM items) d GROUP BY d.f"},
        {"group two text", "SELECT p_kind, p_rank, COUNT(*) FROM parts WHERE p_rank < 20 GROUP BY p_kind, p_rank"},
        {"group expr", "SELECT d.q, COUNT(*), MAX(d.v) FROM (SELECT i_qty * 2 AS q, i_val AS v FROM items) d GROUP BY d.q"},
        {"group expr sum", "SELECT d.g, COUNT(*) FROM (SELECT i_grp + i_qty AS g FROM items) d GROUP BY d.g"},
        {"group having avg", "SELECT i_grp, AVG(i_val) FROM items GROUP BY i_grp HAVING AVG(i_val) > 500000"},
        {"group having min", "SELECT i_qty, MIN(i_val), MAX(i_price) FROM items GROUP BY i_qty HAVING MIN(i_val) < 20"},
        {"group count distinct text", "SELECT i_grp, COUNT(DISTINCT SUBSTRING(i_note, 1, 2)) FROM items GROUP BY i_grp"},
        {"group min max text", "SELECT i_grp, MIN(i_note), MAX(i_note) FROM items GROUP BY i_grp"},
        {"group float", "SELECT i_price, COUNT(*) FROM items GROUP BY i_price HAVING COUNT(*) > 3"},
        {"group nulls int", "SELECT p_rank, COUNT(*), SUM(p_weight) FROM parts GROUP BY p_rank"},
        {"group sum float nulls", "SELECT COUNT(p_weight), SUM(p_weight), AVG(p_weight), MIN(p_weight), MAX(p_weight) FROM parts"},
        {"group count col", "SELECT COUNT(p_item), COUNT(p_kind), COUNT(DISTINCT p_kind) FROM parts"},
        {"group where text", "SELECT i_grp, COUNT(*), SUM(i_val) FROM items WHERE i_note LIKE 'a%' GROUP BY i_grp"},
        {"group many groups", "SELECT i_val, SUM(i_qty) FROM items GROUP BY i_val"},
        {"group many extremes", "SELECT i_val, MIN(i_price), MAX(i_qty), AVG(i_grp), COUNT(i_note) FROM items GROUP BY i_val"},
        {"group many float", "SELECT i_price, COUNT(*), SUM(i_qty) FROM items GROUP BY i_price"},
        {"group many text", "SELECT i_note, COUNT(*) FROM items GROUP BY i_note HAVING COUNT(*) > 0"},
        {"group two many", "SELECT i_grp, i_qty, SUM(i_val), AVG(i_price) FROM items GROUP BY i_grp, i_qty"},
        {"group join", "SELECT c.c_region, COUNT(*), SUM(o.o_day) FROM customers c JOIN orders o ON o.o_cust = c.c_id "
                       "GROUP BY c.c_region"},
        {"group join3", "SELECT c.c_region, SUM(i.i_qty), AVG(i.i_price) FROM customers c JOIN orders o ON o.o_cust = c.c_id "
                        "JOIN items i ON i.i_order = o.o_id WHERE o.o_status = 'F' GROUP BY c.c_region"},
        {"group join text", "SELECT o.o_status, COUNT(DISTINCT o.o_cust), SUM(i.i_qty) FROM orders o "
                            "JOIN items i ON i.i_order = o.o_id WHERE i.i_grp < 10 GROUP BY o.o_status"},
    };
    for (const auto& [name, sql] : groups) add(name, sql);
    // ORDER BY over all (or many) rows, the keys deciding every row.
    ordered("order text", "SELECT i_note, i_id FROM items", " ORDER BY i_note, i_id");
    ordered("order float", "SELECT i_price, i_id FROM items", " ORDER BY i_price, i_id");
    ordered("order desc", "SELECT i_val, i_id FROM items", " ORDER BY i_val DESC, i_id");
    ordered("order two keys", "SELECT i_grp, i_val, i_id FROM items", " ORDER BY i_grp, i_val DESC, i_id");
    ordered("order where", "SELECT i_val, i_id FROM items WHERE i_qty > 25", " ORDER BY i_val, i_id");
    ordered("order expr", "SELECT i_qty * i_grp AS m, i_id FROM items", " ORDER BY m, i_id");
    ordered("order expr desc", "SELECT i_val - i_qty * 3 AS m, i_id FROM items", " ORDER BY m DESC, i_id");
    ordered("order expr nulls top", "SELECT COALESCE(p_rank, 5) * 2 + p_item AS m, p_id FROM parts",
            " ORDER BY m, p_id", 50);
    ordered("order expr float", "SELECT i_price * 3 - i_qty AS m, i_id FROM items", " ORDER BY m, i_id");
    ordered("order text desc top", "SELECT i_note, i_id FROM items", " ORDER BY i_note DESC, i_id", 100);
    ordered("order float top", "SELECT i_price, i_id FROM items", " ORDER BY i_price DESC, i_id", 10);
    ordered("order two top", "SELECT i_grp, i_val, i_id FROM items", " ORDER BY i_grp DESC, i_val, i_id", 50);
    ordered("order nulls", "SELECT p_rank, p_id FROM parts", " ORDER BY p_rank, p_id");
    ordered("order nulls desc", "SELECT p_weight, p_id FROM parts", " ORDER BY p_weight DESC, p_id");
    ordered("order nulls top", "SELECT p_rank, p_id FROM parts", " ORDER BY p_rank, p_id", 20);
    ordered("order kind", "SELECT p_kind, p_id FROM parts WHERE p_rank < 300", " ORDER BY p_kind, p_id");
    ordered("order group", "SELECT i_qty, SUM(i_val) AS s FROM items", " GROUP BY i_qty ORDER BY s DESC");
    ordered("order join", "SELECT o.o_day, i.i_id FROM orders o JOIN items i ON i.i_order = o.o_id",
            " WHERE i.i_grp = 3 ORDER BY o.o_day, i.i_id");
    ordered("order join top", "SELECT c.c_name, o.o_day, o.o_id FROM customers c JOIN orders o ON o.o_cust = c.c_id",
            " ORDER BY o.o_day DESC, o.o_id", 25);
    // Joins.
    const std::pair<const char*, const char*> joins[] = {
        {"join parts item", "SELECT p.p_id, i.i_val FROM parts p JOIN items i ON i.i_id = p.p_item WHERE p.p_rank < 10"},
        {"join items parts", "SELECT i.i_id, p.p_id FROM items i JOIN parts p ON p.p_item = i.i_id WHERE i.i_qty = 7"},
        {"join noindex both", "SELECT COUNT(*) FROM parts p JOIN items i ON i.i_val = p.p_rank WHERE p.p_weight > 400"},
        {"join left parts", "SELECT i.i_id, p.p_id, p.p_kind FROM items i LEFT JOIN parts p ON p.p_item = i.i_id "
                            "WHERE i.i_grp = 5"},
        {"join left parts null", "SELECT COUNT(*) FROM items i LEFT JOIN parts p ON p.p_item = i.i_id WHERE p.p_id IS NULL"},
        {"join left nulls", "SELECT p.p_id, i.i_qty FROM parts p LEFT JOIN items i ON i.i_id = p.p_item WHERE p.p_kind = 'gear'"},
        {"join self", "SELECT a.o_id, b.o_id FROM orders a JOIN orders b ON b.o_cust = a.o_cust AND b.o_id > a.o_id "
                      "WHERE a.o_day = 5"},
        {"join self plain", "SELECT COUNT(*) FROM customers a JOIN customers b ON b.c_code = a.c_id WHERE a.c_region = 2"},
        {"join3 filters each", "SELECT c.c_name, o.o_day, i.i_val FROM customers c JOIN orders o ON o.o_cust = c.c_id "
                               "JOIN items i ON i.i_order = o.o_id WHERE c.c_code < 2000 AND o.o_day > 900 "
                               "AND i.i_val < 500000"},
        {"join3 parts", "SELECT o.o_id, i.i_id, p.p_id FROM orders o JOIN items i ON i.i_order = o.o_id "
                        "JOIN parts p ON p.p_item = i.i_id WHERE o.o_day = 7"},
        {"join3 left parts", "SELECT o.o_id, i.i_id, p.p_kind FROM orders o JOIN items i ON i.i_order = o.o_id "
                             "LEFT JOIN parts p ON p.p_item = i.i_id WHERE o.o_status = 'P' AND o.o_day < 20"},
        {"join group order", "SELECT c.c_id, COUNT(*) FROM customers c JOIN orders o ON o.o_cust = c.c_id "
                             "WHERE o.o_day < 100 GROUP BY c.c_id HAVING COUNT(*) > 2"},
        {"join distinct", "SELECT DISTINCT o.o_status, i.i_qty FROM orders o JOIN items i ON i.i_order = o.o_id "
                          "WHERE i.i_grp = 9"},
        {"in subquery plain", "SELECT i_id FROM items WHERE i_val IN (SELECT p_rank FROM parts WHERE p_weight > 440)"},
        {"in subquery text", "SELECT COUNT(*) FROM parts WHERE p_kind IN (SELECT o_status FROM orders WHERE o_day = 3)"},
        {"not in subquery plain", "SELECT COUNT(*) FROM items WHERE i_id NOT IN (SELECT p_item FROM parts WHERE p_item IS NOT NULL)"},
        {"exists plain col", "SELECT COUNT(*) FROM items i WHERE i.i_id <= 300 AND EXISTS (SELECT p_id FROM parts p "
                             "WHERE p.p_item = i.i_id AND p.p_kind = 'nut')"},
        {"not exists plain", "SELECT COUNT(*) FROM orders o WHERE NOT EXISTS (SELECT i_id FROM items i WHERE "
                             "i.i_order = o.o_id AND i.i_qty > 45)"},
        {"distinct text", "SELECT DISTINCT p_kind FROM parts"},
        {"distinct text long", "SELECT DISTINCT SUBSTRING(i_note, 1, 3) FROM items"},
        {"distinct float", "SELECT DISTINCT i_price FROM items WHERE i_grp < 50"},
        {"distinct nulls", "SELECT DISTINCT p_rank, p_kind FROM parts"},
    };
    for (const auto& [name, sql] : joins) add(name, sql);
    return shapes;
}

bool SameSequence(const TRows& A, const TRows& B, std::string& Why) {
    if (A.size() != B.size()) return (Why = "row count differs", false);
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < A[i].size(); ++j)
            if (j >= B[i].size() || !sqlbench::SameValue(A[i][j], B[i][j]))
                return (Why = "order differs at row " + std::to_string(i) + ": " + A[i][j] + " vs " +
                              (j < B[i].size() ? B[i][j] : "-"),
                        false);
    return true;
}

struct TShapeTime {
    const TShape* Shape;
    double Ours = 0, Peer = 0;
    std::size_t Rows = 0;
    std::string Failure;
};

int RunSweep(int Runs, int Top, const std::string& Match, bool Families, int Rows) {
    TCVXComponentsScope scope;
    TEngines e(Rows);
    const std::vector<TShape> shapes = Families ? FamilyShapes() : SweepShapes();
    std::vector<TShapeTime> times;
    for (const TShape& s : shapes) {
        if (!Match.empty() && s.Name.find(Match) == std::string::npos && s.Ours.find(Match) == std::string::npos)
            continue;
        TShapeTime t{&s};
        try {
            const TRows ours = e.Ours.Rows(s.Ours, {}), peer = e.Peer.Rows(s.Theirs, {});
            t.Rows = peer.size();
            std::string why;
            if (!SameRows(ours, peer, why))
                t.Failure = "rows differ: " + why;
            else if (s.Ordered && !SameSequence(ours, peer, why))
                t.Failure = why;
        } catch (const std::exception& x) {
            t.Failure = std::string("failed: ") + x.what();
        }
        if (t.Failure.empty()) {
            double sum = 0;
            t.Ours = t.Peer = 1e30;
            for (int k = 0; k < Runs; ++k) {
                double start = CpuSeconds();
                e.Ours.Run(s.Ours, {}, [&](TCVXQuery& q) { sum += q.Fields()[0].IsNull() ? 0 : 1; });
                t.Ours = std::min(t.Ours, CpuSeconds() - start);
                start = CpuSeconds();
                e.Peer.Run(s.Theirs, {}, [&](sqlite3_stmt* st) { sum += sqlite3_column_type(st, 0) == SQLITE_NULL ? 0 : 1; });
                t.Peer = std::min(t.Peer, CpuSeconds() - start);
            }
            benchmark::DoNotOptimize(sum);
        }
        // Each shape is timed as the only statement kept open: hundreds of
        // kept statements (each keeping its tables open) slow some shapes down.
        e.Ours.Forget(s.Ours);
        times.push_back(t);
        std::fprintf(stderr, "\r%zu/%zu", times.size(), shapes.size());
    }
    std::fprintf(stderr, "\n");
    std::vector<TShapeTime*> ranked;
    for (TShapeTime& t : times)
        if (t.Failure.empty()) ranked.push_back(&t);
    std::sort(ranked.begin(), ranked.end(), [](const TShapeTime* a, const TShapeTime* b) {
        return a->Ours / std::max(a->Peer, 1e-9) > b->Ours / std::max(b->Peer, 1e-9);
    });
    std::printf("%zu shapes, the fastest of %d runs each; highest ratio first\n", ranked.size(), Runs);
    std::printf("%8s %10s %10s %8s  %s\n", "vs_peer", "ours_ms", "sqlite_ms", "rows", "shape");
    for (std::size_t k = 0; k < ranked.size() && static_cast<int>(k) < Top; ++k) {
        const TShapeTime& t = *ranked[k];
        std::printf("%8.2f %10.3f %10.3f %8zu  %s\n         %s\n", t.Ours / std::max(t.Peer, 1e-9), t.Ours * 1e3,
                    t.Peer * 1e3, t.Rows, t.Shape->Name.c_str(), t.Shape->Ours.c_str());
    }
    double total = 0, totalPeer = 0;
    for (const TShapeTime* t : ranked) {
        total += t->Ours;
        totalPeer += t->Peer;
    }
    std::printf("all shapes: ours %.1f ms, sqlite %.1f ms (%.2f); median ratio %.2f\n", total * 1e3, totalPeer * 1e3,
                total / std::max(totalPeer, 1e-9),
                ranked.empty() ? 0.0 : ranked[ranked.size() / 2]->Ours / std::max(ranked[ranked.size() / 2]->Peer, 1e-9));
    int failed = 0;
    for (const TShapeTime& t : times)
        if (!t.Failure.empty()) {
            ++failed;
            std::printf("NOT COMPARED %s: %s\n         %s\n", t.Shape->Name.c_str(), t.Failure.c_str(), t.Shape->Ours.c_str());
        }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --large adds the 1,000,000-row case; it is ours, so Google Benchmark must not see it.
    bool large = false, sweep = false, families = false;
    int runs = 3, top = 40, rows = kRows;
    std::string match;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (i > 0 && std::strcmp(argv[i], "--sweep") == 0)
            sweep = true;
        else if (i > 0 && std::strncmp(argv[i], "--sweep-runs=", 13) == 0)
            runs = std::max(1, std::atoi(argv[i] + 13));
        else if (i > 0 && std::strncmp(argv[i], "--sweep-top=", 12) == 0)
            top = std::atoi(argv[i] + 12);
        else if (i > 0 && std::strncmp(argv[i], "--sweep-match=", 14) == 0)
            match = argv[i] + 14;
        else if (i > 0 && std::strcmp(argv[i], "--families") == 0)
            families = true;
        else if (i > 0 && std::strncmp(argv[i], "--sweep-rows=", 13) == 0)
            rows = std::max(1000, std::atoi(argv[i] + 13));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (sweep || families) return RunSweep(runs, top, match, families, rows);
    static const std::vector<TCase> cases = Cases(large);
    for (const TCase& c : cases)
        benchmark::RegisterBenchmark(c.Name.c_str(), BM_Workload, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("correlated_per_row", BM_CorrelatedKept, 0)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("correlated_kept300", BM_CorrelatedKept, 300)->Unit(benchmark::kMicrosecond);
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
