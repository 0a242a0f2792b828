// Filtered tables that a grouping or a join reads in key order, where many
// rows share a key: the rows and groups are the ones computed here from the
// inserted data, for filters an index answers and filters it does not, with
// NULL keys, HAVING and outer joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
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

// Builds 400 predictable rows, loads them into an indexed table, then runs each query and
// recomputes its answer in plain C++ from the same rows. The fixture inserts what Lines() returns
// and the tests call Lines() again for their expectations, so it must stay deterministic. Each
// case pairs an SQL condition with a C++ predicate, and both sides are compared as sorted text
// rows.
struct TLine {
    int Id;
    std::optional<int> G;  // few distinct values, some NULL
    int Day;
    int Qty;
};

// Row 1 gets g 3, day 13 and qty 2. Keys run 0 to 3, with NULL for the 23 multiples of 17. As 13
// and 50 share no factor, each day 0 to 49 comes exactly 8 times in 400 rows.
std::vector<TLine> Lines() {
    std::vector<TLine> rows;
    for (int i = 1; i <= 400; ++i) {
        std::optional<int> g;
        if (i % 17 != 0) g = (i * 7) % 4;
        rows.push_back({i, g, (i * 13) % 50, 1 + i % 9});
    }
    return rows;
}

class SortedInputs : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        // The INSERT below names no columns, so this order must match the order in which the
        // values are written.
        Exec(u"CREATE TABLE line (id INTEGER, g INTEGER, shipday INTEGER, qty INTEGER)");
        // Only shipday and g are indexed; a filter on qty alone has no index to use.
        Exec(u"CREATE INDEX line_shipday ON line (shipday)");
        Exec(u"CREATE INDEX line_g ON line (g)");
        std::string values;
        for (const TLine& l : Lines()) {
            if (!values.empty()) values += ", ";
            values += "(" + std::to_string(l.Id) + ", " + (l.G ? std::to_string(*l.G) : "NULL") + ", " +
                      std::to_string(l.Day) + ", " + std::to_string(l.Qty) + ")";
        }
        Exec(rtl::Utf8ToUtf16("INSERT INTO line VALUES " + values));
        Exec(u"CREATE TABLE grp (g INTEGER, name VARCHAR(5))");
        // Key 2 stands twice so that one line row yields two joined rows; 7 matches no line, and
        // key 3 of line is absent here.
        Exec(u"INSERT INTO grp VALUES (0, 'zero'), (1, 'one'), (2, 'two'), (2, 'deux'), (7, 'seven'), (NULL, 'none')");
    }
};

std::string G(const std::optional<int>& g) { return g ? std::to_string(*g) : "NULL"; }

TEST_F(SortedInputs, GroupingAFilteredTableGivesEveryGroupOnce) {
    const struct {
        const char* Where;
        // Must state the same condition as Where, since it alone decides which rows the expected
        // result counts.
        std::function<bool(const TLine&)> Keep;
        // 0 leaves HAVING out. With 40 the NULL group always drops out, as it has at most 23 rows.
        int MinCount;  // HAVING COUNT(*) >= MinCount
    } cases[] = {
        {"shipday <= 40", [](const TLine& l) { return l.Day <= 40; }, 0},
        {"shipday BETWEEN 10 AND 12", [](const TLine& l) { return l.Day >= 10 && l.Day <= 12; }, 0},
        {"qty > 4", [](const TLine& l) { return l.Qty > 4; }, 0},
        {"qty > 4 AND shipday < 45", [](const TLine& l) { return l.Qty > 4 && l.Day < 45; }, 40},
        {"shipday > 99", [](const TLine&) { return false; }, 0},
    };
    for (const auto& c : cases) {
        std::string sql = std::string("SELECT g, COUNT(*), SUM(qty), MIN(shipday) FROM line WHERE ") + c.Where +
                          " GROUP BY g";
        if (c.MinCount) sql += " HAVING COUNT(*) >= " + std::to_string(c.MinCount);
        SCOPED_TRACE(sql);
        struct TAgg {
            int Count = 0, Sum = 0, Min = 1 << 30;
        };
        // An entry appears only when a row passes the filter, so "shipday > 99" expects no groups
        // at all rather than one with count 0.
        std::map<std::string, TAgg> groups;
        for (const TLine& l : Lines()) {
            if (!c.Keep(l)) continue;
            TAgg& a = groups[G(l.G)];
            ++a.Count;
            a.Sum += l.Qty;
            a.Min = std::min(a.Min, l.Day);
        }
        std::vector<std::string> expected;
        for (const auto& [g, a] : groups)
            if (a.Count >= c.MinCount)
                expected.push_back(g + "|" + std::to_string(a.Count) + "|" + std::to_string(a.Sum) + "|" +
                                   std::to_string(a.Min));
        // The vectors are compared position by position, so the order is that of the text, not of
        // the numeric keys.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Rows(sql), expected);
    }
}

TEST_F(SortedInputs, JoiningAFilteredTableOnAKeyManyRowsShare) {
    // Must mirror the grp rows inserted in SetUp.
    const std::vector<std::pair<std::optional<int>, std::string>> grp{{0, "zero"}, {1, "one"}, {2, "two"},
                                                                     {2, "deux"}, {7, "seven"}, {{}, "none"}};
    const struct {
        const char* Join;
        const char* Where;  // on line
        std::function<bool(const TLine&)> Keep;
    } cases[] = {
        {"JOIN", "l.shipday <= 3", [](const TLine& l) { return l.Day <= 3; }},
        {"JOIN", "l.qty = 2", [](const TLine& l) { return l.Qty == 2; }},
        {"LEFT JOIN", "l.shipday BETWEEN 5 AND 6", [](const TLine& l) { return l.Day >= 5 && l.Day <= 6; }},
    };
    for (const auto& c : cases) {
        const std::string sql = std::string("SELECT l.id, r.name FROM line l ") + c.Join +
                                " grp r ON l.g = r.g WHERE " + c.Where;
        SCOPED_TRACE(sql);
        std::vector<std::string> expected;
        for (const TLine& l : Lines()) {
            if (!c.Keep(l)) continue;
            bool matched = false;
            for (const auto& [g, name] : grp) {
                // NULL equals nothing, not even the NULL key of "none". Id 54 (day 2, g 2) passes
                // the first filter and gives both "54|two" and "54|deux".
                if (!l.G || !g || *l.G != *g) continue;
                expected.push_back(std::to_string(l.Id) + "|" + name);
                matched = true;
            }
            // Rows with key 3 or NULL end here: ids 185 and 85, both on day 5, give "185|NULL" and
            // "85|NULL". An inner join drops them.
            if (!matched && std::string(c.Join) == "LEFT JOIN") expected.push_back(std::to_string(l.Id) + "|NULL");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Rows(sql), expected);
    }
}

}  // namespace
}  // namespace dbengine
