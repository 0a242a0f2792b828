// A filtered table joined to a much larger one through an index on its join
// column (the inner input jumps to each driving key and goes on from where the
// previous key's rows ended), and table filters made of integer comparisons
// (answered from the record bytes): the rows are the ones a nested loop over
// the inserted data gives, and the same as the general evaluation of the same
// condition gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

struct TCustomer {
    int Key;
    std::optional<int> Nation;
};
struct TOrder {
    int Key;
    std::optional<int> Cust;  // some NULL, some naming no customer
};

std::vector<TCustomer> Customers() {
    std::vector<TCustomer> rows;
    for (int i = 1; i <= 300; ++i) {
        std::optional<int> nation;
        if (i % 29 != 0) nation = (i * 11) % 13;
        rows.push_back({i, nation});
    }
    // A repeated key: the driving input then has equal keys in a row.
    rows.push_back({40, 3});
    rows.push_back({40, 3});
    return rows;
}

std::vector<TOrder> Orders() {
    std::vector<TOrder> rows;
    for (int i = 1; i <= 2400; ++i) {
        std::optional<int> cust;
        if (i % 97 != 0) cust = 1 + (i * 7919) % 330;  // 301..330 have no customer
        rows.push_back({i, cust});
    }
    return rows;
}

std::string LookupOpt(const std::optional<int>& v) { return v ? std::to_string(*v) : "NULL"; }

// The rows "driving|inner" (positions) a nested loop pairs where Match holds,
// with "driving|NULL" for a LEFT JOIN's driving row that meets none; sorted.
template <class TDriving, class TInner, class FMatch>
std::vector<std::string> NestedLoopRows(const std::vector<TDriving>& Driving, const std::vector<TInner>& Inner,
                                        const std::string& Join, FMatch&& Match) {
    std::vector<std::string> rows;
    for (std::size_t x = 0; x < Driving.size(); ++x) {
        bool matched = false;
        for (std::size_t y = 0; y < Inner.size(); ++y) {
            if (!Match(Driving[x], Inner[y])) continue;
            rows.push_back(std::to_string(x) + "|" + std::to_string(y));
            matched = true;
        }
        if (!matched && Join == "LEFT JOIN") rows.push_back(std::to_string(x) + "|NULL");
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class JoinLookups : public sqltest::TMemorySqlTest {
protected:
    void Insert(const std::string& Table, const std::vector<std::string>& Rows) {
        for (std::size_t i = 0; i < Rows.size(); i += 200) {
            std::string values;
            for (std::size_t j = i; j < Rows.size() && j < i + 200; ++j) values += (j > i ? ", (" : "(") + Rows[j] + ")";
            Exec("INSERT INTO " + Table + " VALUES " + values);
        }
    }
    void CreateOrderBook() {
        Exec("CREATE TABLE customer (c_key INTEGER, c_nation SMALLINT)");
        Exec("CREATE UNIQUE INDEX customer_pk ON customer (c_key)");
        Exec("CREATE TABLE orders (o_key INTEGER, o_cust INTEGER)");
        Exec("CREATE INDEX orders_cust ON orders (o_cust)");
        std::vector<std::string> rows;
        for (const TCustomer& c : Customers()) rows.push_back(std::to_string(c.Key) + ", " + LookupOpt(c.Nation));
        // The repeated key breaks the unique index: those rows go to a second table.
        rows.resize(300);
        Insert("customer", rows);
        Exec("CREATE TABLE customer2 (c_key INTEGER, c_nation SMALLINT)");
        rows.clear();
        for (const TCustomer& c : Customers()) rows.push_back(std::to_string(c.Key) + ", " + LookupOpt(c.Nation));
        Insert("customer2", rows);
        rows.clear();
        for (const TOrder& o : Orders()) rows.push_back(std::to_string(o.Key) + ", " + LookupOpt(o.Cust));
        Insert("orders", rows);
    }
};

// Customers of a few nations (a filtered scan, sorted apart) joined to the
// orders through the index on o_cust: inner, left and right joins, with an
// extra ON term over both tables, and a driving input with a repeated key.
TEST_F(JoinLookups, AFilteredTableJoinedThroughAnIndexGivesTheNestedLoopsRows) {
    CreateOrderBook();
    const struct {
        const char* Table;
        const char* Join;
        const char* Where;  // on the customers
        std::function<bool(const TCustomer&)> Keep;
        const char* Extra;  // an extra ON term, or empty
        std::function<bool(const TCustomer&, const TOrder&)> ExtraHolds;
    } cases[] = {
        {"customer", "JOIN", "c.c_nation = 4", [](const TCustomer& c) { return c.Nation == 4; }, "", nullptr},
        {"customer", "JOIN", "c.c_nation = 12", [](const TCustomer& c) { return c.Nation == 12; }, "", nullptr},
        {"customer", "LEFT JOIN", "c.c_nation = 7", [](const TCustomer& c) { return c.Nation == 7; }, "", nullptr},
        {"customer", "JOIN", "c.c_nation >= 11", [](const TCustomer& c) { return c.Nation && *c.Nation >= 11; },
         "c.c_key + o.o_key <> 1000", [](const TCustomer& c, const TOrder& o) { return c.Key + o.Key != 1000; }},
        {"customer", "LEFT JOIN", "c.c_nation < 2", [](const TCustomer& c) { return c.Nation && *c.Nation < 2; },
         "o.o_key > 1200", [](const TCustomer&, const TOrder& o) { return o.Key > 1200; }},
        {"customer2", "JOIN", "c.c_nation = 3", [](const TCustomer& c) { return c.Nation == 3; }, "", nullptr},
        {"customer2", "LEFT JOIN", "c.c_nation = 3", [](const TCustomer& c) { return c.Nation == 3; },
         "o.o_key < 1500", [](const TCustomer&, const TOrder& o) { return o.Key < 1500; }},
    };
    for (const auto& c : cases) {
        std::string sql = std::string("SELECT c.c_key, o.o_key FROM ") + c.Table + " c " + c.Join +
                          " orders o ON c.c_key = o.o_cust";
        if (*c.Extra) sql += std::string(" AND ") + c.Extra;
        sql += std::string(" WHERE ") + c.Where;
        SCOPED_TRACE(sql);
        std::vector<TCustomer> customers = Customers();
        if (std::string(c.Table) == "customer") customers.resize(300);
        std::vector<std::string> expected;
        for (const TCustomer& cu : customers) {
            if (!c.Keep(cu)) continue;
            bool matched = false;
            for (const TOrder& o : Orders()) {
                if (!o.Cust || *o.Cust != cu.Key) continue;
                if (c.ExtraHolds && !c.ExtraHolds(cu, o)) continue;
                expected.push_back(std::to_string(cu.Key) + "|" + std::to_string(o.Key));
                matched = true;
            }
            if (!matched && std::string(c.Join) == "LEFT JOIN") expected.push_back(std::to_string(cu.Key) + "|NULL");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Rows(sql), expected);
    }
    // The same join with the orders driving (RIGHT JOIN keeps every order).
    const std::string sql =
        "SELECT c.c_key, o.o_key FROM customer c RIGHT JOIN orders o ON c.c_key = o.o_cust WHERE o.o_key <= 700";
    SCOPED_TRACE(sql);
    std::vector<std::string> expected;
    for (const TOrder& o : Orders()) {
        if (o.Key > 700) continue;
        const bool known = o.Cust && *o.Cust <= 300;
        expected.push_back((known ? std::to_string(*o.Cust) : "NULL") + "|" + std::to_string(o.Key));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rows(sql), expected);
}

// Each condition is compared with the same condition written so that it is
// evaluated the general way (an arithmetic operand), over columns of several
// integer widths with NULLs and values beyond 32 bits; the rows must be the
// same, and the plain conditions are also checked against the data.
TEST_F(JoinLookups, IntegerComparisonFiltersGiveTheGeneralEvaluationsRows) {
    Exec("CREATE TABLE f (id INTEGER, s SMALLINT, i INTEGER, b LARGEINT, w WORD, t VARCHAR(4), u VARCHAR(4))");
    Exec("CREATE INDEX f_i ON f (i)");
    struct TF {
        int Id;
        std::optional<int> S, I;
        std::optional<long long> B;
        std::optional<int> W;
    };
    std::vector<TF> data;
    std::vector<std::string> rows;
    for (int id = 1; id <= 120; ++id) {
        TF r{id, {}, {}, {}, {}};
        if (id % 11 != 0) r.S = (id * 7) % 19 - 9;
        if (id % 13 != 0) r.I = (id * 5) % 23 - 4;
        if (id % 7 != 0) r.B = (id % 3 == 0 ? 5000000000LL : -5000000000LL) + id % 5;
        if (id % 17 != 0) r.W = (id * 3) % 10;
        data.push_back(r);
        rows.push_back(std::to_string(id) + ", " + LookupOpt(r.S) + ", " + LookupOpt(r.I) + ", " +
                       (r.B ? std::to_string(*r.B) : "NULL") + ", " + LookupOpt(r.W) + ", 'x', " +
                       (id % 9 == 0 ? std::string("NULL") : "'" + std::string(1, "aBcD"[id % 4]) + "'"));
    }
    for (const std::string& r : rows) Exec("INSERT INTO f VALUES (" + r + ")");
    const struct {
        const char* Fast;
        const char* General;
        std::function<bool(const TF&)> Keep;  // nullptr: NULL handling left to the comparison
    } cases[] = {
        {"s = -3", "s + 0 = -3", [](const TF& r) { return r.S == -3; }},
        {"-3 = s", "-3 = s + 0", [](const TF& r) { return r.S == -3; }},
        {"s < 2", "s + 0 < 2", nullptr},
        {"5 > s", "5 > s + 0", nullptr},
        {"i <> 5", "i + 0 <> 5", nullptr},
        {"i >= 3 AND s <= 0", "i + 0 >= 3 AND s + 0 <= 0", [](const TF& r) { return r.I && *r.I >= 3 && r.S && *r.S <= 0; }},
        {"i >= 3 AND i < 9 AND s > -5", "i + 0 >= 3 AND i + 0 < 9 AND s + 0 > -5",
         [](const TF& r) { return r.I && *r.I >= 3 && *r.I < 9 && r.S && *r.S > -5; }},
        {"b > 4999999999", "b + 0 > 4999999999", [](const TF& r) { return r.B && *r.B > 4999999999LL; }},
        {"b = -4999999998", "b + 0 = -4999999998", [](const TF& r) { return r.B == -4999999998LL; }},
        {"b < 0 AND s >= 0", "b + 0 < 0 AND s + 0 >= 0", [](const TF& r) { return r.B && *r.B < 0 && r.S && *r.S >= 0; }},
        {"w = 7", "w + 0 = 7", [](const TF& r) { return r.W == 7; }},
        {"w > 3 AND s < 0", "w + 0 > 3 AND s + 0 < 0", [](const TF& r) { return r.W > 3 && r.S && *r.S < 0; }},
        {"s = 2 OR i = 2", "s + 0 = 2 OR i + 0 = 2", nullptr},
        {"s = 1000000", "s + 0 = 1000000", [](const TF&) { return false; }},
        // OR groups and IN lists: a group holds at any of its terms; a NULL
        // column where no term holds goes the general way.
        {"s = 2 OR i = 2 OR w = 0", "s + 0 = 2 OR i + 0 = 2 OR w + 0 = 0", nullptr},
        {"(s < 0 OR w = 7) AND i > 2", "(s + 0 < 0 OR w + 0 = 7) AND i + 0 > 2", nullptr},
        {"i > 2 AND (b > 0 OR s = 1)", "i + 0 > 2 AND (b + 0 > 0 OR s + 0 = 1)", nullptr},
        {"s IN (-3, 0, 4)", "s + 0 IN (-3, 0, 4)", [](const TF& r) { return r.S == -3 || r.S == 0 || r.S == 4; }},
        {"s IN (-3, 1000000)", "s + 0 IN (-3, 1000000)", [](const TF& r) { return r.S == -3; }},
        {"s IN (1, 2.5)", "s + 0 IN (1, 2.5)", [](const TF& r) { return r.S == 1; }},
        {"b IN (5000000000, -4999999998) OR w IN (1, 2)", "b + 0 IN (5000000000, -4999999998) OR w + 0 IN (1, 2)",
         nullptr},
        {"i = 3 OR s IS NULL", "i + 0 = 3 OR s + 0 IS NULL", nullptr},
        {"t IN ('X', 'y')", "UPPER(t) IN ('X', 'Y')", [](const TF&) { return true; }},
        {"(t = 'y' OR t LIKE 'x%') AND w < 5", "(UPPER(t) = 'Y' OR LOWER(t) LIKE 'x%') AND w + 0 < 5",
         [](const TF& r) { return r.W && *r.W < 5; }},
        {"t LIKE 'X%' OR t = 'Y'", "LOWER(t) LIKE 'X%' OR UPPER(t) = 'Y'", nullptr},
        // NOT: the opposite comparison on a non-NULL column (a comparison here
        // is never NULL); a NULL column goes the general way.
        {"NOT (s < 2)", "NOT (s + 0 < 2)", nullptr},
        {"NOT (5 > s)", "NOT (5 > s + 0)", nullptr},
        {"NOT (i = 3)", "NOT (i + 0 = 3)", nullptr},
        {"NOT (b >= 5000000000)", "NOT (b + 0 >= 5000000000)", nullptr},
        {"NOT (i <> 7) AND s > -5", "NOT (i + 0 <> 7) AND s + 0 > -5", nullptr},
        {"NOT (NOT (s <= 0))", "NOT (NOT (s + 0 <= 0))", nullptr},
        {"NOT (s < 0 OR i > 5)", "NOT (s + 0 < 0 OR i + 0 > 5)", nullptr},
        {"NOT (s < 0 AND i = 3)", "NOT (s + 0 < 0 AND i + 0 = 3)", nullptr},
        {"NOT (s = 2) OR i = 2", "NOT (s + 0 = 2) OR i + 0 = 2", nullptr},
        {"(NOT (s > 3) OR b = 5000000000) AND NOT (i < 0)", "(NOT (s + 0 > 3) OR b + 0 = 5000000000) AND NOT (i + 0 < 0)",
         nullptr},
        {"NOT (s BETWEEN 0 AND 3)", "NOT (s + 0 BETWEEN 0 AND 3)", nullptr},
        {"NOT (s IN (3, 0, 4))", "NOT (s + 0 IN (3, 0, 4))", nullptr},
        {"NOT (i IN (SELECT s FROM f WHERE id < 40))", "NOT (i + 0 IN (SELECT s FROM f WHERE id < 40))", nullptr},
        {"NOT (i NOT IN (SELECT s FROM f WHERE id < 40))", "NOT (i + 0 NOT IN (SELECT s FROM f WHERE id < 40))",
         nullptr},
        {"NOT (s > (SELECT MIN(i) FROM f))", "NOT (s + 0 > (SELECT MIN(i) FROM f))", nullptr},
        {"NOT (t LIKE '%x')", "NOT (TRIM(t) LIKE '%x')", [](const TF&) { return false; }},
        {"NOT (t NOT LIKE '_') AND NOT (i > 5)", "NOT (TRIM(t) NOT LIKE '_') AND NOT (i + 0 > 5)", nullptr},
        {"NOT (t = 'X') OR s = 1", "NOT (TRIM(t) = 'X') OR s + 0 = 1", [](const TF&) { return true; }},
        {"NOT (u < 'b')", "NOT (TRIM(u) < 'b')", nullptr},
        {"NOT (u LIKE '%a')", "NOT (TRIM(u) LIKE '%a')", nullptr},
        {"NOT (u BETWEEN 'b' AND 'c') AND NOT (s IN (1, 2))", "NOT (TRIM(u) BETWEEN 'b' AND 'c') AND NOT (s + 0 IN (1, 2))",
         nullptr},
    };
    for (const auto& c : cases) {
        const std::string fast = std::string("SELECT id FROM f WHERE ") + c.Fast;
        const std::string general = std::string("SELECT id FROM f WHERE ") + c.General;
        SCOPED_TRACE(fast);
        const std::vector<std::string> got = Rows(fast);
        EXPECT_EQ(got, Rows(general));
        if (c.Keep) {
            std::vector<std::string> expected;
            for (const TF& r : data)
                if (c.Keep(r)) expected.push_back(std::to_string(r.Id));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected);
        }
    }
}


// The inner table's join column of each integer type, the driving one a
// LARGEINT: driving keys on, between, below and above the inner keys, past
// the inner type's range on both sides, and NULL on both sides. Inner and left
// joins give the nested loop's rows.
TEST_F(JoinLookups, JoinColumnsOfDifferentIntegerTypesMeetAsNumbers) {
    const long long driving[] = {-5000000000LL, -40000, -129, -128, -1, 0, 1, 5, 127, 128, 255, 256, 32767,
                                 32768, 65535, 65536, 70000, 4294967295LL, 4294967296LL, 5000000000LL};
    std::vector<std::optional<long long>> drivingKeys;
    for (long long k : driving) drivingKeys.emplace_back(k);
    for (long long k : {0LL, 5LL, 32767LL}) drivingKeys.emplace_back(k);  // repeated keys
    drivingKeys.emplace_back(std::nullopt);
    Exec("CREATE TABLE d (tag INTEGER, k LARGEINT)");
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < drivingKeys.size(); ++i)
        rows.push_back(std::to_string(i) + ", " + (drivingKeys[i] ? std::to_string(*drivingKeys[i]) : "NULL"));
    Insert("d", rows);

    const struct {
        const char* Type;
        long long Low, High;
    } types[] = {
        {"SHORTINT", -128, 127},    {"BYTE", 0, 255},     {"SMALLINT", -32768, 32767},
        {"WORD", 0, 65535},         {"INTEGER", -2147483648LL, 2147483647LL},
        {"CARDINAL", 0, 4294967295LL}, {"LARGEINT", -9000000000LL, 9000000000LL},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.Type);
        const std::string table = std::string("i_") + t.Type;
        Exec("CREATE TABLE " + table + " (id INTEGER, k " + t.Type + ")");
        Exec("CREATE INDEX " + table + "_k ON " + table + " (k)");
        // Both ends of the range, the driving keys that fit (some twice), and
        // NULLs: far more rows than the driving table has.
        std::vector<std::optional<long long>> keys = {t.Low, t.High, t.High};
        for (long long k : driving)
            if (k >= t.Low && k <= t.High && k % 2 == 0) keys.insert(keys.end(), 3, k);
        for (int i = 0; i < 400; ++i) {
            if (i % 37 == 0) keys.emplace_back(std::nullopt);
            keys.emplace_back(t.Low + (static_cast<long long>(i) * 7919) % std::min<long long>(t.High - t.Low, 300));
        }
        rows.clear();
        for (std::size_t i = 0; i < keys.size(); ++i)
            rows.push_back(std::to_string(i) + ", " + (keys[i] ? std::to_string(*keys[i]) : "NULL"));
        Insert(table, rows);
        // The inner side read as it is stored, and as a sorted copy of its filtered rows (all of them).
        for (const char* join : {"JOIN", "LEFT JOIN", "JOIN filtered"}) {
            const bool filtered = std::string(join) == "JOIN filtered";
            const std::string sql = "SELECT d.tag, i.id FROM d " + std::string(filtered ? "JOIN" : join) + " " +
                                    table + " i ON d.k = i.k WHERE d.tag >= 0" + (filtered ? " AND i.id >= 0" : "");
            SCOPED_TRACE(sql);
            EXPECT_EQ(Rows(sql), NestedLoopRows(drivingKeys, keys, join, [](const auto& a, const auto& b) {
                          return a && b && *a == *b;
                      }));
        }
    }
}


// Two join columns over a two-column index of narrow types: a driving value
// past the second column's range on either side, with the first column
// present, absent and past its own range.
TEST_F(JoinLookups, ATwoColumnKeyPastTheInnerTypesRangeMeetsNothingAndSkipsNothing) {
    Exec("CREATE TABLE d2 (tag INTEGER, a LARGEINT, b LARGEINT)");
    Exec("CREATE TABLE i2 (id INTEGER, a SMALLINT, b SHORTINT)");
    Exec("CREATE INDEX i2_ab ON i2 (a, b)");
    using TPair = std::pair<std::optional<long long>, std::optional<long long>>;
    std::vector<TPair> inner;
    for (int i = 0; i < 500; ++i) {
        const long long a = (i * 31) % 40 - 20;
        std::optional<long long> b = (i * 17) % 256 - 128;
        if (i % 23 == 0) b.reset();
        inner.emplace_back(a, b);
    }
    inner.emplace_back(32767, 127);
    inner.emplace_back(-32768, -128);
    std::vector<TPair> driving;
    for (long long a : {-40000LL, -32768LL, -20LL, -3LL, 0LL, 7LL, 19LL, 25LL, 32767LL, 40000LL})
        for (long long b : {-1000LL, -129LL, -128LL, -5LL, 0LL, 3LL, 127LL, 128LL, 1000LL}) driving.emplace_back(a, b);
    driving.emplace_back(std::nullopt, 3);
    driving.emplace_back(0, std::nullopt);
    const auto text = [](const std::optional<long long>& v) { return v ? std::to_string(*v) : std::string("NULL"); };
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < driving.size(); ++i)
        rows.push_back(std::to_string(i) + ", " + text(driving[i].first) + ", " + text(driving[i].second));
    Insert("d2", rows);
    rows.clear();
    for (std::size_t i = 0; i < inner.size(); ++i)
        rows.push_back(std::to_string(i) + ", " + text(inner[i].first) + ", " + text(inner[i].second));
    Insert("i2", rows);
    for (const char* join : {"JOIN", "LEFT JOIN"}) {
        const std::string sql = "SELECT d.tag, i.id FROM d2 d " + std::string(join) +
                                " i2 i ON d.a = i.a AND d.b = i.b WHERE d.tag >= 0";
        SCOPED_TRACE(sql);
        EXPECT_EQ(Rows(sql), NestedLoopRows(driving, inner, join, [](const TPair& d, const TPair& i) {
                      return d.first && d.second && i.second && d == i;
                  }));
    }
}


// Inner runs of one row, of a few rows and of far more than a leaf page
// holds (the seek can tell the length of the short runs only), met by
// repeated driving keys, with extra ON terms that reject the whole run of a
// key, some of its rows or none, in inner, left and right joins.
TEST_F(JoinLookups, InnerRunsOfEveryLengthGiveTheNestedLoopsRows) {
    Exec("CREATE TABLE dr (tag INTEGER, k INTEGER)");
    Exec("CREATE TABLE ir (id INTEGER, k INTEGER)");
    Exec("CREATE INDEX ir_k ON ir (k)");
    // Key k has k % 4 == 0 ? 1 : k % 4 == 1 ? 3 : k % 4 == 2 ? 0 : 9 rows; keys
    // 50 and 51 have 1500 rows each.
    std::vector<int> inner;
    for (int k = 1; k <= 120; ++k) {
        const int n = k == 50 || k == 51 ? 1500 : (k % 4 == 0 ? 1 : k % 4 == 1 ? 3 : k % 4 == 2 ? 0 : 9);
        for (int i = 0; i < n; ++i) inner.push_back(k);
    }
    std::vector<int> driving;
    for (int k = 0; k <= 122; k += 1 + k % 3) {
        driving.push_back(k);
        if (k % 5 == 0) driving.push_back(k);  // a repeated key
    }
    for (int k : {50, 51, 51}) driving.push_back(k);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < driving.size(); ++i) rows.push_back(std::to_string(i) + ", " + std::to_string(driving[i]));
    Insert("dr", rows);
    rows.clear();
    // Scattered ids: a run's rows are not in id order.
    for (std::size_t i = 0; i < inner.size(); ++i)
        rows.push_back(std::to_string((i * 7919) % inner.size()) + ", " + std::to_string(inner[i]));
    Insert("ir", rows);
    std::vector<std::pair<int, int>> innerRows;  // (id, k)
    for (std::size_t i = 0; i < inner.size(); ++i)
        innerRows.emplace_back(static_cast<int>((i * 7919) % inner.size()), inner[i]);

    const struct {
        const char* Extra;
        std::function<bool(int Tag, int Id, int K)> Holds;
    } extras[] = {
        {"", nullptr},
        // Every row of the lower keys rejected, none of the others.
        {"d.k > 60 OR i.id < 0", [](int, int, int k) { return k > 60; }},
        // Some rows of a key, and the whole of a long run.
        {"i.id < 3000 AND d.k <> 51", [](int, int id, int k) { return id < 3000 && k != 51; }},
        {"i.id > d.tag * 40", [](int tag, int id, int) { return id > tag * 40; }},
    };
    for (const auto& e : extras) {
        for (const char* join : {"JOIN", "LEFT JOIN", "RIGHT JOIN"}) {
            const bool right = std::string(join) == "RIGHT JOIN";
            // The right join drives from the inner rows; the driving table is then the one sought.
            const std::string sql = right ? "SELECT d.tag, i.id FROM dr d RIGHT JOIN ir i ON d.k = i.k" +
                                                std::string(*e.Extra ? std::string(" AND (") + e.Extra + ")" : "") +
                                                " WHERE i.id < 400"
                                          : "SELECT d.tag, i.id FROM dr d " + std::string(join) + " ir i ON d.k = i.k" +
                                                std::string(*e.Extra ? std::string(" AND (") + e.Extra + ")" : "") +
                                                " WHERE d.tag >= 0";
            SCOPED_TRACE(sql);
            std::vector<std::string> expected;
            if (right) {
                for (const auto& [id, k] : innerRows) {
                    if (id >= 400) continue;
                    bool matched = false;
                    for (std::size_t t = 0; t < driving.size(); ++t) {
                        if (driving[t] != k || (e.Holds && !e.Holds(static_cast<int>(t), id, k))) continue;
                        expected.push_back(std::to_string(t) + "|" + std::to_string(id));
                        matched = true;
                    }
                    if (!matched) expected.push_back("NULL|" + std::to_string(id));
                }
            } else {
                for (std::size_t t = 0; t < driving.size(); ++t) {
                    bool matched = false;
                    for (const auto& [id, k] : innerRows) {
                        if (driving[t] != k || (e.Holds && !e.Holds(static_cast<int>(t), id, k))) continue;
                        expected.push_back(std::to_string(t) + "|" + std::to_string(id));
                        matched = true;
                    }
                    if (!matched && std::string(join) == "LEFT JOIN") expected.push_back(std::to_string(t) + "|NULL");
                }
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Rows(sql), expected);
        }
    }
}

// A filtered driving table no larger than the inner one is read as stored,
// not sorted apart: its keys come in any order, repeat next to each other and
// apart, are NULL, and lie outside the inner column's range. Every driving
// row then seeks its key (or rewinds to the run of the row before when the key
// repeats); the rows are a nested loop's, with and without an index on the
// inner join column, for inner, left and right joins.
TEST_F(JoinLookups, AnUnsortedFilteredDrivingTableGivesTheNestedLoopsRows) {
    Exec("CREATE TABLE ud (tag INTEGER, k INTEGER, keep SMALLINT)");
    Exec("CREATE TABLE ui (id INTEGER, k SMALLINT)");
    Exec("CREATE INDEX ui_k ON ui (k)");
    Exec("CREATE TABLE un (id INTEGER, k SMALLINT)");  // no index: one is made for the join
    std::vector<std::optional<int>> driving;
    for (int i = 0; i < 160; ++i) {
        std::optional<int> k = (i * 37) % 131 - 5;  // -5..125, scattered
        if (i % 17 == 0) k.reset();
        driving.push_back(k);
        if (i % 9 == 0) driving.push_back(k);  // the same key next in line
    }
    for (int k : {40000, -40000, 3, 125, 3}) driving.push_back(k);
    std::vector<std::optional<int>> inner;
    for (int i = 0; i < 1700; ++i) inner.push_back(i % 23 == 0 ? std::optional<int>() : std::optional<int>((i * 53) % 117));
    std::vector<std::string> rows;
    const auto kept = [](int Tag) { return Tag % 4 != 1; };
    for (std::size_t t = 0; t < driving.size(); ++t)
        rows.push_back(std::to_string(t) + ", " + LookupOpt(driving[t]) + (kept(static_cast<int>(t)) ? ", 1" : ", 0"));
    Insert("ud", rows);
    rows.clear();
    for (std::size_t i = 0; i < inner.size(); ++i) rows.push_back(std::to_string(i) + ", " + LookupOpt(inner[i]));
    Insert("ui", rows);
    Insert("un", rows);

    for (const char* table : {"ui", "un"}) {
        for (const char* join : {"JOIN", "LEFT JOIN", "RIGHT JOIN"}) {
            for (const char* extra : {"", " AND i.id > d.tag * 5"}) {
                const bool right = std::string(join) == "RIGHT JOIN";
                // The right join drives from its right input: the filtered table goes there.
                const std::string sql =
                    right ? std::string("SELECT d.tag, i.id FROM ") + table + " i RIGHT JOIN ud d ON i.k = d.k" + extra +
                                " WHERE d.keep = 1"
                          : std::string("SELECT d.tag, i.id FROM ud d ") + join + " " + table +
                                " i ON d.k = i.k" + extra + " WHERE d.keep = 1";
                SCOPED_TRACE(sql);
                std::vector<std::string> expected;
                for (std::size_t t = 0; t < driving.size(); ++t) {
                    const int tag = static_cast<int>(t);
                    if (!kept(tag)) continue;
                    bool matched = false;
                    for (std::size_t i = 0; i < inner.size(); ++i) {
                        if (!driving[t] || !inner[i] || *driving[t] != *inner[i]) continue;
                        if (*extra && static_cast<int>(i) <= tag * 5) continue;
                        expected.push_back(std::to_string(t) + "|" + std::to_string(i));
                        matched = true;
                    }
                    if (!matched && std::string(join) != "JOIN") expected.push_back(std::to_string(t) + "|NULL");
                }
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(Rows(sql), expected);
            }
        }
    }
}

}  // namespace
}  // namespace dbengine
