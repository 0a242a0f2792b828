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

std::string Opt(const std::optional<int>& v) { return v ? std::to_string(*v) : "NULL"; }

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
        for (const TCustomer& c : Customers()) rows.push_back(std::to_string(c.Key) + ", " + Opt(c.Nation));
        // The repeated key breaks the unique index: those rows go to a second table.
        rows.resize(300);
        Insert("customer", rows);
        Exec("CREATE TABLE customer2 (c_key INTEGER, c_nation SMALLINT)");
        rows.clear();
        for (const TCustomer& c : Customers()) rows.push_back(std::to_string(c.Key) + ", " + Opt(c.Nation));
        Insert("customer2", rows);
        rows.clear();
        for (const TOrder& o : Orders()) rows.push_back(std::to_string(o.Key) + ", " + Opt(o.Cust));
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
    Exec("CREATE TABLE f (id INTEGER, s SMALLINT, i INTEGER, b LARGEINT, w WORD, t VARCHAR(4))");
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
        rows.push_back(std::to_string(id) + ", " + Opt(r.S) + ", " + Opt(r.I) + ", " +
                       (r.B ? std::to_string(*r.B) : "NULL") + ", " + Opt(r.W) + ", 'x'");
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

}  // namespace
}  // namespace dbengine
