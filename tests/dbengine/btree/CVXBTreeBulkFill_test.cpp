// A tree filled at once from a whole table against one built by inserting
// the same records one by one: over random tables with duplicate keys and
// NULLs, for each kind of key and the page sizes in use, both walk the same
// records in the same order both ways, seek to the same records, number the
// records alike, pass the tree's own check, and stay alike through later
// inserts and deletes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/dbengine/btree/BTreeTestSupport.h"

namespace {

using namespace dbengine;
using namespace btreetest;

struct TKeyKind {
    const char* What;
    std::function<std::unique_ptr<TCVXIndexDef>()> Def;
    std::int32_t KeyFieldCount;
    // Text longer than the indexed size: a seek past a key lands somewhere in
    // the run of entries whose cut keys equal it, wherever the tree's shape
    // puts it (in a tree built by inserts too); the reader then checks records.
    bool Cut = false;
};

std::vector<TKeyKind> KeyKinds() {
    return {
        {"integer", [] { return MakeIndexDef({Col("K")}); }, 1},
        {"integer descending", [] { return MakeIndexDef({Col("K", 20, true)}); }, 1},
        {"text cut to 6 bytes", [] { return MakeIndexDef({Col("S", 6)}); }, 1, true},
        {"text case-insensitive", [] { return MakeIndexDef({Col("S", 20, false, true)}); }, 1},
        {"text case-insensitive descending cut", [] { return MakeIndexDef({Col("S", 5, true, true)}); }, 1, true},
        {"integer descending then text case-insensitive",
         [] { return MakeIndexDef({Col("K", 20, true), Col("S", 8, false, true)}); }, 2, true},
    };
}

// A random row: few distinct values (many duplicates, also differing only in
// case or past a cut), about one value in eight NULL.
std::vector<std::uint8_t> RandomRow(const TTable& T, std::mt19937& Rng) {
    static const char* const kStems[] = {"ab", "AB", "Ab", "abcdef", "ABCDEF", "abcdefgh", "zz", ""};
    auto r = T.NewRecord();
    if (Rng() % 8 == 0)
        T.SetNull(r, 0);
    else
        T.SetInt(r, 0, static_cast<std::int32_t>(Rng() % 40) - 20);
    if (Rng() % 8 == 0)
        T.SetNull(r, 1);
    else
        T.SetText(r, 1, std::string(kStems[Rng() % 8]) + std::to_string(Rng() % 12));
    return r;
}

struct TPair {
    TPair(const TKeyKind& Kind, std::int32_t PageSize)
        : Inserted({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 30}}, Kind.Def(), PageSize),
          Bulk({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 30}}, Kind.Def(), PageSize) {}

    // Rows into the first tree one by one, into the second at once (it must be empty).
    void Fill(const std::vector<std::vector<std::uint8_t>>& Rows) {
        std::vector<std::uint8_t> entries(Rows.size() * static_cast<std::size_t>(Bulk.Index.BulkEntrySize()));
        std::vector<const std::uint8_t*> order;
        for (std::size_t i = 0; i < Rows.size(); ++i) {
            const TCVXPageItemID id = Inserted.Insert(Rows[i]);
            Bulk.Table.Records[TTable::Key(id)] = Rows[i];
            std::uint8_t* entry = entries.data() + i * static_cast<std::size_t>(Bulk.Index.BulkEntrySize());
            Bulk.Index.MakeBulkEntry(id, Rows[i].data(), entry);
            order.push_back(entry);
        }
        Bulk.NextPage = Inserted.NextPage;
        Bulk.NextItem = Inserted.NextItem;
        // The records arrive in any order: the fill sorts them.
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(Rows.size())));
        Bulk.Index.BulkInsert(Bulk.SessionID, order);
    }

    void ExpectAlike(const TKeyKind& Kind, std::mt19937& Rng) {
        ASSERT_NO_THROW(Inserted.Index.CheckIntegrity(Inserted.SessionID));
        ASSERT_NO_THROW(Bulk.Index.CheckIntegrity(Bulk.SessionID));
        const auto forward = Inserted.Scan(true);
        ASSERT_EQ(forward.size(), Inserted.Table.Records.size());
        ASSERT_EQ(Bulk.Scan(true), forward);
        auto backward = Bulk.Scan(false);
        std::reverse(backward.begin(), backward.end());
        ASSERT_EQ(backward, forward);

        for (std::size_t i = 0; i < forward.size(); i += 1 + forward.size() / 40) {
            const auto& record = Bulk.Table.Records.at(TTable::Key(forward[i]));
            EXPECT_EQ(Bulk.Index.GetRecNoByRecordID(Bulk.SessionID, forward[i], record.data()),
                      static_cast<std::int64_t>(i) + 1);
            TCVXPageItemID id{-1, 0};
            Bulk.Index.GetRecordIDByRecNo(Bulk.SessionID, static_cast<std::int64_t>(i) + 1, id);
            EXPECT_EQ(id, forward[i]);
        }
        for (int probe = 0; probe < 60; ++probe) {
            const auto key = RandomRow(Bulk.Table, Rng);
            for (const TCVXSearchCondition op : {scEqual, scGreater, scGreaterEqual}) {
                for (std::int32_t fields = 1; fields <= Kind.KeyFieldCount; ++fields) {
                    TCVXScanSearchCondition bound;
                    SetBound(bound, op, key, fields);
                    TCVXPageItemID want{-1, 0}, got{-1, 0};
                    const bool found = Inserted.Index.FindFirstRecord(Inserted.SessionID, bound, want, nullptr, 0);
                    ASSERT_EQ(Bulk.Index.FindFirstRecord(Bulk.SessionID, bound, got, nullptr, 0), found);
                    if (!found) continue;
                    if (Kind.Cut && op == scGreater) {
                        EXPECT_EQ(ShortKey(got), ShortKey(want));
                    } else {
                        EXPECT_EQ(got, want);
                    }
                }
            }
        }
    }

    // The key bytes a record's entry holds, in one case (the rows' text is ASCII).
    std::vector<std::uint8_t> ShortKey(const TCVXPageItemID& Id) {
        std::vector<std::uint8_t> entry(static_cast<std::size_t>(Bulk.Index.BulkEntrySize()));
        Bulk.Index.MakeBulkEntry(Id, Bulk.Table.Records.at(TTable::Key(Id)).data(), entry.data());
        entry.resize(entry.size() - 6);
        for (std::uint8_t& c : entry) c = static_cast<std::uint8_t>(std::tolower(c));
        return entry;
    }

    TIndexedTable Inserted, Bulk;
};

TEST(BTreeBulkFill, BuildsTheTreeInsertsWouldForEveryKeyKindAndPageSize) {
    std::mt19937 rng(44);
    for (const TKeyKind& kind : KeyKinds()) {
        for (const std::int32_t pageSize : {256, 1024, 4096}) {
            for (const int rows : {0, 1, 17, 300, static_cast<int>(800 + rng() % 2200)}) {
                SCOPED_TRACE(std::string(kind.What) + ", page " + std::to_string(pageSize) + ", rows " +
                             std::to_string(rows));
                TPair pair(kind, pageSize);
                std::vector<std::vector<std::uint8_t>> table;
                for (int i = 0; i < rows; ++i) table.push_back(RandomRow(pair.Bulk.Table, rng));
                pair.Fill(table);
                pair.ExpectAlike(kind, rng);
                if (::testing::Test::HasFatalFailure()) return;

                // The full pages take further inserts (splits) and deletes (merges) as a grown tree does.
                std::vector<TCVXPageItemID> ids = pair.Inserted.Scan(true);
                std::shuffle(ids.begin(), ids.end(), rng);
                ids.resize(ids.size() / 3);
                for (const TCVXPageItemID& id : ids) {
                    pair.Inserted.Delete(id);
                    pair.Bulk.Delete(id);
                }
                for (int i = 0; i < rows / 3 + 5; ++i) {
                    const auto row = RandomRow(pair.Bulk.Table, rng);
                    pair.Inserted.Insert(row);
                    pair.Bulk.Insert(row);
                }
                pair.ExpectAlike(kind, rng);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(BTreeBulkFill, RefusesATreeThatIsNotEmpty) {
    const TKeyKind kind = KeyKinds()[0];
    TPair pair(kind, 256);
    pair.Bulk.Insert(pair.Bulk.Table.Row(3));
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(pair.Bulk.Index.BulkEntrySize()));
    const auto row = pair.Bulk.Table.Row(4);
    pair.Bulk.Index.MakeBulkEntry({90, 1}, row.data(), entry.data());
    std::vector<const std::uint8_t*> order{entry.data()};
    EXPECT_THROW(pair.Bulk.Index.BulkInsert(pair.Bulk.SessionID, order), ECVXException);
    EXPECT_EQ(pair.Bulk.Scan().size(), 1u);
}

}  // namespace
