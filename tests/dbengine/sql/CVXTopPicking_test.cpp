// TOP with ORDER BY over one table: the rows are the first ones of the
// ordering (after the skipped ones), whether the table is sorted through an
// index or the wanted rows are picked in one pass. The expected rows are
// computed here from the inserted data: NULL sorts below every value, DESC
// reverses, ties are broken by the later keys of the ORDER BY.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/SqlTestSupport.h"

namespace dbengine {
namespace {

struct TRowData {
    int Id;
    std::optional<int> A;
    std::optional<double> D;
    std::string S;
};

std::vector<TRowData> Data() {
    std::vector<TRowData> rows;
    for (int i = 1; i <= 60; ++i) {
        std::optional<int> a;
        if (i % 9 != 0) a = (i * 37) % 11;  // many repeats, some NULL
        std::optional<double> d;
        if (i % 13 != 0) d = ((i * 53) % 17) / 4.0;
        rows.push_back({i, a, d, std::string(1, static_cast<char>('a' + (i * 7) % 5))});
    }
    return rows;
}

template <typename T>
int CompareOpt(const std::optional<T>& x, const std::optional<T>& y) {
    if (!x && !y) return 0;
    if (!x) return -1;
    if (!y) return 1;
    return *x < *y ? -1 : (*y < *x ? 1 : 0);
}

class TopPicking : public sqltest::TMemorySqlTest {
protected:
    void SetUp() override {
        TMemorySqlTest::SetUp();
        Exec(u"CREATE TABLE n (id INTEGER, a INTEGER, d FLOAT, s VARCHAR(5))");
        for (const TRowData& r : Data()) {
            const std::string a = r.A ? std::to_string(*r.A) : "NULL";
            const std::string d = r.D ? std::to_string(*r.D) : "NULL";
            Exec(rtl::Utf8ToUtf16("INSERT INTO n VALUES (" + std::to_string(r.Id) + ", " + a + ", " + d + ", '" +
                                  r.S + "')"));
        }
    }
    // The ids in the order the query gives them.
    std::vector<int> Ids(const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        std::vector<int> ids;
        for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.Fields()[0].AsInteger());
        return ids;
    }
};

TEST_F(TopPicking, TopWithOrderByGivesTheFirstRowsOfTheOrdering) {
    using TLess = std::function<int(const TRowData&, const TRowData&)>;
    const auto byId = [](const TRowData& x, const TRowData& y) { return x.Id < y.Id ? -1 : (x.Id > y.Id ? 1 : 0); };
    const struct {
        const char* Top;      // "TOP n" or "TOP n, m"
        const char* Where;    // empty: none
        const char* OrderBy;
        TLess Order;
        int Count, First;     // rows wanted and the first of them (1 = no skipping)
        std::function<bool(const TRowData&)> Keep;
    } cases[] = {
        {"TOP 5", "", "a, id", [&](auto& x, auto& y) { int c = CompareOpt(x.A, y.A); return c ? c : byId(x, y); }, 5,
         1, nullptr},
        {"TOP 7", "", "a DESC, id", [&](auto& x, auto& y) { int c = -CompareOpt(x.A, y.A); return c ? c : byId(x, y); },
         7, 1, nullptr},
        {"TOP 6", "", "d DESC, id DESC",
         [&](auto& x, auto& y) { int c = -CompareOpt(x.D, y.D); return c ? c : -byId(x, y); }, 6, 1, nullptr},
        {"TOP 4, 6", "", "d, id", [&](auto& x, auto& y) { int c = CompareOpt(x.D, y.D); return c ? c : byId(x, y); },
         4, 6, nullptr},
        {"TOP 5", "WHERE a > 3", "a, d DESC, id",
         [&](auto& x, auto& y) {
             int c = CompareOpt(x.A, y.A);
             if (!c) c = -CompareOpt(x.D, y.D);
             return c ? c : byId(x, y);
         },
         5, 1, [](const TRowData& r) { return r.A && *r.A > 3; }},
        // More than there are rows.
        {"TOP 100", "WHERE id > 50", "a, id",
         [&](auto& x, auto& y) { int c = CompareOpt(x.A, y.A); return c ? c : byId(x, y); }, 100, 1,
         [](const TRowData& r) { return r.Id > 50; }},
        // A text column: sorted through an index as before.
        {"TOP 5", "", "s, id",
         [&](auto& x, auto& y) { int c = x.S.compare(y.S); return c ? (c < 0 ? -1 : 1) : byId(x, y); }, 5, 1, nullptr},
    };
    for (const auto& c : cases) {
        const std::string where = *c.Where ? std::string(" ") + c.Where : "";
        const std::string sql = std::string("SELECT ") + c.Top + " id, a, d FROM n" + where + " ORDER BY " + c.OrderBy;
        SCOPED_TRACE(sql);
        std::vector<TRowData> rows;
        for (const TRowData& r : Data())
            if (!c.Keep || c.Keep(r)) rows.push_back(r);
        std::stable_sort(rows.begin(), rows.end(), [&](const TRowData& x, const TRowData& y) { return c.Order(x, y) < 0; });
        std::vector<int> expected;
        for (std::size_t i = static_cast<std::size_t>(c.First - 1); i < rows.size() && expected.size() < static_cast<std::size_t>(c.Count); ++i)
            expected.push_back(rows[i].Id);
        EXPECT_EQ(Ids(sql), expected);
        // The same rows as the start of the query without TOP.
        std::vector<int> all = Ids("SELECT id, a, d FROM n" + where + " ORDER BY " + c.OrderBy);
        all.erase(all.begin(), all.begin() + std::min<std::size_t>(all.size(), c.First - 1));
        if (all.size() > static_cast<std::size_t>(c.Count)) all.resize(static_cast<std::size_t>(c.Count));
        EXPECT_EQ(all, expected);
    }
}

TEST_F(TopPicking, TiesOnTheSortKeyKeepTheTableOrder) {
    // a alone: equal values come in the order the rows were written.
    std::vector<TRowData> rows = Data();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TRowData& x, const TRowData& y) { return CompareOpt(x.A, y.A) < 0; });
    std::vector<int> expected;
    for (std::size_t i = 0; i < 12; ++i) expected.push_back(rows[i].Id);
    EXPECT_EQ(Ids("SELECT TOP 12 id FROM n ORDER BY a"), expected);
}

TEST_F(TopPicking, DistinctTopThroughAnotherIndexGivesEachValueOnce) {
    // The WHERE is answered by the index on id, while DISTINCT needs a's order.
    Exec(u"CREATE TABLE r (id INTEGER, a INTEGER)");
    for (const char* v : {"(3, NULL)", "(3, NULL)", "(3, 1)", "(3, 1)", "(4, 2)", "(3, 2)", "(5, 1)"})
        Exec(std::string("INSERT INTO r VALUES ") + v);
    Exec(u"CREATE INDEX r_id ON r (id)");
    const struct {
        const char* Sql;
        std::vector<std::string> Rows;
    } cases[] = {
        {"SELECT DISTINCT TOP 4 a FROM r WHERE id = 3", {"1", "2", "NULL"}},
        {"SELECT DISTINCT TOP 2 a FROM r WHERE id = 3 ORDER BY a", {"1", "NULL"}},
        {"SELECT DISTINCT TOP 5 a FROM r WHERE id >= 3 AND id < 5", {"1", "2", "NULL"}},
        {"SELECT DISTINCT TOP 5 id, a FROM r WHERE id = 3", {"3|1", "3|2", "3|NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Rows(std::string(c.Sql)), c.Rows);
    }
}

TEST_F(TopPicking, EveryNumberAndDateTypeGivesTheRowsOfTheSortedResult) {
    // Negative values, NULLs and repeats in each column; rows deleted in
    // between leave holes the pass has to step over.
    Exec(u"CREATE TABLE m (id INTEGER, si SMALLINT, li LARGEINT, w WORD, sg SINGLE, cu CURRENCY, dt DATE, "
         u"ts TIMESTAMP)");
    for (int i = 1; i <= 80; ++i) {
        const auto v = [&](int mod, int shift, double scale) {
            return (i * 7 + shift) % 13 == 0 ? std::string("NULL")
                                             : std::to_string(((i * 31 + shift) % mod - mod / 2) / scale);
        };
        const std::string day = std::to_string(10 + (i * 11) % 17);
        const std::string dt = i % 10 == 0 ? "NULL" : "DATE '2004-03-" + day + "'";
        const std::string ts = i % 12 == 0 ? "NULL" : "TIMESTAMP '2004-03-" + day + " 1" + std::to_string(i % 10) + ":00:00'";
        Exec(rtl::Utf8ToUtf16("INSERT INTO m VALUES (" + std::to_string(i) + ", " + std::to_string((i * 31 + 1) % 9 - 4) + ", " +
                              (i % 5 == 0 ? "NULL" : std::to_string((i % 7 - 3) * 4000000000LL)) + ", " +
                              (i % 6 == 0 ? "NULL" : std::to_string((i * 5) % 9)) + ", " + v(11, 2, 4) + ", " +
                              v(7, 3, 8) + ", " + dt + ", " + ts + ")"));
    }
    Exec(u"DELETE FROM m WHERE id BETWEEN 20 AND 27 OR id = 1 OR id = 80");
    for (const char* column : {"si", "li", "w", "sg", "cu", "dt", "ts"}) {
        for (const char* order : {"", " DESC"}) {
            for (const char* top : {"TOP 9", "TOP 4, 6"}) {
                const std::string sorted = std::string("id FROM m ORDER BY ") + column + order + ", id DESC";
                SCOPED_TRACE(std::string(top) + " " + sorted);
                std::vector<int> all = Ids("SELECT " + sorted);
                ASSERT_EQ(all.size(), 70u);
                const std::size_t first = std::string(top) == "TOP 9" ? 0 : 5, count = std::string(top) == "TOP 9" ? 9 : 4;
                const std::vector<int> expected(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                all.begin() + static_cast<std::ptrdiff_t>(first + count));
                EXPECT_EQ(Ids(std::string("SELECT ") + top + " " + sorted), expected);
                // With the sort column alone, ties come in table order.
                std::vector<int> tiesInTableOrder = Ids(std::string("SELECT ") + top + " id FROM m ORDER BY " + column + order);
                std::vector<int> again = Ids(std::string("SELECT ") + top + " id FROM m ORDER BY " + column + order + ", id");
                EXPECT_EQ(tiesInTableOrder, again);
            }
        }
    }
}

// In a database file the pass reads the sort columns from the records as
// they are stored, none of them converted: here the columns lie at other
// offsets on disk than in memory (a MEMO ahead of them), with NULLs,
// negative values, freed slots and whole emptied pages, in a plain and an
// encrypted file. The rows must be those of the data sorted here.
class TopPickingOnDisk : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kRows = 1200;
    static bool Deleted(int Id) { return Id % 7 == 3 || (Id >= 300 && Id <= 520); }
    // Column values of row Id (nullopt: NULL), as numbers that order as the column does.
    static std::optional<double> Value(const std::string& Column, int Id) {
        if (Column == "si") return Id % 11 == 0 ? std::nullopt : std::optional<double>((Id * 31) % 41 - 20);
        if (Column == "li")
            return Id % 13 == 0 ? std::nullopt : std::optional<double>(((Id * 17) % 23 - 11) * 1000000000.0);
        if (Column == "fl") return Id % 9 == 0 ? std::nullopt : std::optional<double>(((Id * 29) % 37 - 18) / 4.0);
        if (Column == "cu") return Id % 10 == 0 ? std::nullopt : std::optional<double>(((Id * 7) % 19 - 9) / 8.0);
        if (Column == "dt") return Id % 12 == 0 ? std::nullopt : std::optional<double>(1 + (Id * 11) % 28);
        return Id % 8 == 0 ? std::nullopt : std::optional<double>((Id * 5) % 300);  // w
    }
    static std::string Literal(const std::string& Column, int Id) {
        const std::optional<double> v = Value(Column, Id);
        if (!v) return "NULL";
        if (Column == "dt") {
            const int day = static_cast<int>(*v);
            return std::string("DATE '2004-03-") + (day < 10 ? "0" : "") + std::to_string(day) + "'";
        }
        if (Column == "fl" || Column == "cu") return std::to_string(*v);
        return std::to_string(static_cast<long long>(*v));
    }
    static constexpr const char* kColumns[] = {"si", "li", "fl", "cu", "dt", "w"};

    void SetUp() override {
        sqltest::InstallSql();
        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"notes");
        Db->SetDatabaseFileName((Dir / "top.cvx").u16string());
        if (GetParam()) {
            Db->SetPassword(u"Correct-Horse-9");
            Db->CryptoAlgorithm = craRijndael_256;
        }
        Db->CreateDatabase();
        Db->Open();
        Exec("CREATE TABLE d (id INTEGER, note MEMO, si SMALLINT, li LARGEINT, fl FLOAT, cu CURRENCY, dt DATE, "
             "w WORD)");
        std::string rows;
        for (int id = 1; id <= kRows; ++id) {
            rows += std::string(id > 1 ? ", (" : "(") + std::to_string(id) + ", " +
                    (id % 300 == 1 ? "'note " + std::to_string(id) + "'" : std::string("NULL"));
            for (const char* c : kColumns) rows += ", " + Literal(c, id);
            rows += ")";
        }
        Db->StartTransaction();
        Exec("INSERT INTO d VALUES " + rows);
        Db->Commit();
        std::string sevenths;
        for (int id = 3; id <= kRows; id += 7) sevenths += (sevenths.empty() ? "" : ", ") + std::to_string(id);
        Exec("DELETE FROM d WHERE id IN (" + sevenths + ") OR (id >= 300 AND id <= 520)");
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }
    std::int64_t Exec(const std::string& Sql) { return sqltest::Exec(u"notes", rtl::Utf8ToUtf16(Sql)); }
    std::vector<int> Ids(const std::string& Sql) {
        TCVXQuery q;
        q.SetDatabaseName(u"notes");
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        std::vector<int> ids;
        for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.Fields()[0].AsInteger());
        return ids;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"top-picking"};
    std::unique_ptr<TCVXDatabase> Db;
};

TEST_P(TopPickingOnDisk, StoredSortColumnsGiveTheRowsOfTheSortedData) {
    for (const std::string column : kColumns) {
        for (const bool descending : {false, true}) {
            for (const auto& [skip, count] : {std::pair{0, 9}, std::pair{5, 4}, std::pair{0, 700}}) {
                // Ties are broken by id, the other way round from the column.
                std::vector<int> ids;
                for (int id = 1; id <= kRows; ++id)
                    if (!Deleted(id)) ids.push_back(id);
                std::stable_sort(ids.begin(), ids.end(), [&](int x, int y) {
                    int c = CompareOpt(Value(column, x), Value(column, y));
                    if (descending) c = -c;
                    return c != 0 ? c < 0 : (descending ? x < y : x > y);
                });
                const std::vector<int> expected(ids.begin() + skip,
                                                ids.begin() + std::min<std::size_t>(ids.size(), skip + count));
                const std::string top = "TOP " + std::to_string(count) + (skip ? ", " + std::to_string(skip + 1) : "");
                const std::string sql = "SELECT " + top + " id FROM d ORDER BY " + column +
                                        (descending ? " DESC, id" : ", id DESC");
                SCOPED_TRACE(sql);
                EXPECT_EQ(Ids(sql), expected);
            }
        }
    }
    // Ties of the sort column alone come in the table's order, which is the
    // order of the ids here (nothing was written after the deletes).
    std::vector<int> ids;
    for (int id = 1; id <= kRows; ++id)
        if (!Deleted(id)) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(), [](int x, int y) { return CompareOpt(Value("w", x), Value("w", y)) > 0; });
    EXPECT_EQ(Ids("SELECT TOP 40 id FROM d ORDER BY w DESC"), std::vector<int>(ids.begin(), ids.begin() + 40));
    // A filtered table goes the cursor's way, with the same rows.
    std::vector<int> kept;
    for (const int id : ids)
        if (Value("si", id) && *Value("si", id) > 0) kept.push_back(id);
    EXPECT_EQ(Ids("SELECT TOP 15 id FROM d WHERE si > 0 ORDER BY w DESC"),
              std::vector<int>(kept.begin(), kept.begin() + 15));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, TopPickingOnDisk, ::testing::Bool());

}  // namespace
}  // namespace dbengine
