// A join on columns without an index gathers a filtered table's join keys in
// one pass over its stored records. Where the join counted that table's view
// first (a WHERE an index range serves), the pass reads each record's mark of
// the view instead of testing the WHERE again: the rows are sqlite's, the
// marks answer on the disk file, and marks made before the parameters or the
// table changed are never read (a prepared query run again, a transaction's
// uncommitted rows). A view of few of the table's records has only those
// read by the pass, each by its id.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "tests/dbengine/sql/SqliteOracle.h"

namespace dbengine {
namespace {

using namespace sqliteoracle;

struct TMarkCustomer {
    int Id;
    std::optional<int> Region, Code;
};
struct TMarkOrder {
    int Id;
    std::optional<int> Code;
    int Day;
};

class StoredPassMarks : public TMemoryAndDisk {
protected:
    StoredPassMarks() : TMemoryAndDisk(u"marks", "storedpassmarks") {
        Both("CREATE TABLE customers (c_id INTEGER, c_name VARCHAR(12), c_region INTEGER, c_code INTEGER)");
        Both("CREATE UNIQUE INDEX customers_pk ON customers (c_id)");
        Both("CREATE TABLE orders (o_id INTEGER, o_status VARCHAR(1), o_day INTEGER, o_code INTEGER)");
        Both("CREATE UNIQUE INDEX orders_pk ON orders (o_id)");
        // Codes repeat and some are NULL; some orders' codes name no customer.
        for (int i = 1; i <= 400; ++i) {
            TMarkCustomer c{i, i % 31 == 0 ? std::nullopt : std::optional<int>(i % 10),
                            i % 23 == 0 ? std::nullopt : std::optional<int>((i * 37) % 450)};
            FCustomers.push_back(c);
        }
        for (int i = 1; i <= 3200; ++i) FOrders.push_back({i, i % 41 == 0 ? std::nullopt : std::optional<int>((i * 7) % 480), i % 200});
        std::string rows;
        for (const TMarkCustomer& c : FCustomers)
            rows += (rows.empty() ? "(" : ", (") + std::to_string(c.Id) + ", 'n" + std::to_string(c.Id) + "', " +
                    Opt(c.Region) + ", " + Opt(c.Code) + ")";
        Both("INSERT INTO customers VALUES " + rows);
        rows.clear();
        for (const TMarkOrder& o : FOrders)
            rows += (rows.empty() ? "(" : ", (") + std::to_string(o.Id) + ", '" + "FOP"[o.Id % 3] + "', " +
                    std::to_string(o.Day) + ", " + Opt(o.Code) + ")";
        Both("INSERT INTO orders VALUES " + rows);
        Commit();
    }
    static std::string Opt(const std::optional<int>& V) { return V ? std::to_string(*V) : "NULL"; }
    // The nested loop's count of customers of Region paired by code with orders of ids up to High.
    std::int64_t PairsOf(int Region, int High) const {
        std::int64_t n = 0;
        for (const TMarkCustomer& c : FCustomers)
            for (const TMarkOrder& o : FOrders)
                if (c.Region == Region && c.Code && o.Code == c.Code && o.Id <= High) ++n;
        return n;
    }

    // The disk file's orders table (its counters of records read).
    TCVXTableData& OrdersData() {
        FProbe = std::make_unique<TCVXTable>();
        FProbe->SetDatabaseName(u"marks");
        FProbe->SetTableName(u"orders");
        FProbe->Open();
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(FProbe->Handle());
        if (!cursor || !cursor->TableData) throw std::runtime_error("no table data");
        return *cursor->TableData;
    }

    std::vector<TMarkCustomer> FCustomers;
    std::vector<TMarkOrder> FOrders;
    std::unique_ptr<TCVXTable> FProbe;
};

TEST_F(StoredPassMarks, JoinsOnColumnsWithoutAnIndexGiveSqlitesRowsAndReadTheMarks) {
    const std::vector<TOracleQuery> queries = {
        {"SELECT COUNT(*) FROM customers c, orders o WHERE o.o_code = c.c_code AND c.c_region = 3 AND o.o_id <= 1000", ""},
        {"SELECT c.c_region, COUNT(*), SUM(o.o_day) FROM customers c JOIN orders o ON o.o_code = c.c_code "
         "WHERE c.c_id <= 150 AND o.o_id <= 1000 GROUP BY c.c_region",
         ""},
        {"SELECT DISTINCT c.c_region, o.o_status FROM customers c, orders o WHERE o.o_code = c.c_code AND "
         "c.c_name LIKE '%1%' AND o.o_id <= 1000",
         ""},
        {"SELECT COUNT(*) FROM customers c LEFT JOIN orders o ON o.o_code = c.c_code WHERE c.c_id <= 150 AND "
         "o.o_id BETWEEN 200 AND 1400",
         ""},
        {"SELECT TOP 10 c.c_name, o.o_day, c.c_id, o.o_id FROM customers c, orders o WHERE o.o_code = c.c_code AND "
         "c.c_region = 4 AND o.o_id <= 1000 ORDER BY c.c_code DESC, c.c_id, o.o_id",
         "SELECT c.c_name, o.o_day, c.c_id, o.o_id FROM customers c, orders o WHERE o.o_code = c.c_code AND "
         "c.c_region = 4 AND o.o_id <= 1000 ORDER BY c.c_code DESC, c.c_id, o.o_id LIMIT 10"},
        // Every order, and none: the marks of a view of the whole table and of an empty one.
        {"SELECT COUNT(*) FROM customers c, orders o WHERE o.o_code = c.c_code AND c.c_region = 5 AND o.o_id >= 1", ""},
        {"SELECT COUNT(*) FROM customers c, orders o WHERE o.o_code = c.c_code AND c.c_region = 5 AND o.o_id > 5000", ""},
    };
    const std::uint64_t before = TStoredWalkFilter::RecordsAnsweredByMarks;
    ExpectSqlitesRowsOnBoth(FShared.Script, queries, u"marks",
                            [](const TOracleQuery& q) { return q.Ours.find("TOP") == std::string::npos; });
    EXPECT_GT(TStoredWalkFilter::RecordsAnsweredByMarks, before);
}

TEST_F(StoredPassMarks, MarksOfAnEarlierRunOrOfTheTableBeforeAChangeAreNotRead) {
    TCVXQuery q;
    q.SetDatabaseName(u"marks");
    q.SetSQL(u"SELECT COUNT(*) FROM customers c, orders o WHERE o.o_code = c.c_code AND c.c_region = :r AND "
             u"o.o_id <= :hi");
    q.Prepare();
    const auto count = [&](int Region, int High) {
        q.Close();
        q.ParamByName(u"r").SetValue(data::TVariant(Region));
        q.ParamByName(u"hi").SetValue(data::TVariant(High));
        q.Open();
        const std::int64_t n = q.Fields()[0].AsInteger();
        q.Close();
        return n;
    };
    const std::uint64_t before = TStoredWalkFilter::RecordsAnsweredByMarks;
    // Wider and narrower ranges in turn, each run's view marked anew.
    for (const auto& [region, high] : {std::pair{3, 1000}, {3, 2400}, {3, 500}, {7, 1600}, {3, 1000}})
        EXPECT_EQ(count(region, high), PairsOf(region, high)) << region << " " << high;
    EXPECT_GT(TStoredWalkFilter::RecordsAnsweredByMarks, before);
    // Uncommitted deletions and orders inside a transaction; the new orders
    // take the ids of deleted ones, within the ranges asked.
    FDisk.StartTransaction();
    Exec("DELETE FROM orders WHERE o_id BETWEEN 100 AND 300 OR o_id BETWEEN 501 AND 800", u"marks");
    FOrders.erase(std::remove_if(FOrders.begin(), FOrders.end(),
                                 [](const TMarkOrder& o) {
                                     return (o.Id >= 100 && o.Id <= 300) || (o.Id >= 501 && o.Id <= 800);
                                 }),
                  FOrders.end());
    std::string rows;
    for (int id = 501; id <= 800; ++id) {
        FOrders.push_back({id, (id * 11) % 480, 1});
        rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", 'F', 1, " + std::to_string((id * 11) % 480) + ")";
    }
    Exec("INSERT INTO orders VALUES " + rows, u"marks");
    for (const auto& [region, high] : {std::pair{3, 1000}, {3, 600}, {7, 2400}})
        EXPECT_EQ(count(region, high), PairsOf(region, high)) << region << " " << high;
    FDisk.Rollback();
}

TEST_F(StoredPassMarks, AFewOrdersOfARangeAreCountedAndGatheredWithoutReadingTheOthers) {
    // The range view of o_id <= High is counted from the index's entries,
    // each record judged on its stored bytes (the bound's part stays to
    // turn away a NULL id, which its NULL mark answers); where it shows
    // at most a third of the table, the pass that gathers its join keys
    // reads only its marked records, by id. An order without an id stays out.
    TCVXTableData& orders = OrdersData();
    struct TCase {
        int High;
        bool MarksWalked;
        // The view is counted from its range and its records alone are read, once each.
        bool ViewReadAlone;
    };
    const TCase cases[] = {{600, true, true}, {1000, true, true}, {1600, false, false}, {2400, false, false}, {0, true, true}};
    // No record is converted to be judged, not even one whose id is NULL.
    const auto run = [&](const char* When) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(When) + " o_id <= " + std::to_string(c.High));
            const std::uint64_t walks = TStoredWalkFilter::MarkedRecordWalks;
            const std::uint64_t drivingWalks = TCVXAOJoin::DrivingKeysReadFromStoredRecords;
            const std::int64_t stored = orders.StoredWalkReads, conversions = orders.SearchRecordConversions;
            const std::string sql =
                "SELECT COUNT(*) FROM customers c, orders o WHERE o.o_code = c.c_code AND c.c_region = 3 AND "
                "o.o_id <= " +
                std::to_string(c.High);
            EXPECT_EQ(OurRows(sql, u"marks"), std::vector<std::string>{std::to_string(PairsOf(3, c.High))});
            // The customers of region 3, few, drive the join: their keys are read by their marks too.
            EXPECT_EQ(TCVXAOJoin::DrivingKeysReadFromStoredRecords - drivingWalks, 1u);
            EXPECT_EQ(TStoredWalkFilter::MarkedRecordWalks - walks, c.MarksWalked ? 2u : 1u);
            if (!c.ViewReadAlone) continue;
            EXPECT_EQ(orders.SearchRecordConversions - conversions, 0);
            const auto inView = std::count_if(FOrders.begin(), FOrders.end(),
                                              [&](const TMarkOrder& o) { return o.Id <= c.High; });
            EXPECT_EQ(orders.StoredWalkReads - stored, inView);
        }
    };
    run("committed");
    // An order without an id, with the code of one of region 3's customers,
    // and some orders of the ranges gone, inside a transaction.
    FDisk.StartTransaction();
    const auto customer = std::find_if(FCustomers.begin(), FCustomers.end(),
                                       [](const TMarkCustomer& c) { return c.Region == 3 && c.Code; });
    ASSERT_NE(customer, FCustomers.end());
    Exec("INSERT INTO orders VALUES (NULL, 'F', 1, " + Opt(customer->Code) + ")", u"marks");
    Exec("DELETE FROM orders WHERE o_id BETWEEN 150 AND 250", u"marks");
    const std::vector<TMarkOrder> kept = FOrders;
    std::erase_if(FOrders, [](const TMarkOrder& o) { return o.Id >= 150 && o.Id <= 250; });
    run("uncommitted");
    FDisk.Rollback();
    FOrders = kept;
}

TEST_F(StoredPassMarks, ARangedUpdateChoosesItsRowsWithoutConvertingThem) {
    // The rows of o_id <= 600 come from the index's entries, judged on their
    // stored bytes: none is converted to be judged, not even the order
    // without an id (which the bound's part turns away), and it keeps its day.
    TCVXTableData& orders = OrdersData();
    FDisk.StartTransaction();
    Exec("INSERT INTO orders VALUES (NULL, 'F', 7, 1)", u"marks");
    const std::int64_t conversions = orders.SearchRecordConversions;
    EXPECT_EQ(Exec("UPDATE orders SET o_day = o_day + 1000 WHERE o_id <= 600", u"marks"), 600);
    EXPECT_EQ(orders.SearchRecordConversions - conversions, 0);
    EXPECT_EQ(OurRows("SELECT COUNT(*), MIN(o_day) FROM orders WHERE o_day >= 1000", u"marks"),
              std::vector<std::string>{"600|1000"});
    EXPECT_EQ(OurRows("SELECT o_day FROM orders WHERE o_id IS NULL", u"marks"), std::vector<std::string>{"7"});
    FDisk.Rollback();
}

}  // namespace
}  // namespace dbengine
