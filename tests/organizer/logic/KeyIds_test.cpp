// The key table under long random runs of adds, sets, lookups and erases,
// checked against std::unordered_map after every step: keys spread over the
// whole 64 bits, and keys as a table's bookmarks give them (a page number and
// a slot, many sharing their low bits), where erasing from long probe runs
// must keep every other key findable. Room made ahead (Reserve) keeps every
// key findable. Clear starts afresh, also in the middle of a run (the room
// kept from before serves the keys that come after).

#include "organizer/logic/KeyIds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <unordered_map>
#include <vector>

using organizer::TKeyIds;

namespace {

struct TKeyKind {
    const char* Name;
    std::function<std::uint64_t(std::mt19937_64&)> Draw;
};

}  // namespace

TEST(KeyIds, RandomRunsMatchAnUnorderedMap) {
    const std::vector<TKeyKind> kinds = {
        {"any 64 bits", [](std::mt19937_64& r) { return r(); }},
        // A page of a few thousand and a slot of two, as the table's bookmarks.
        {"bookmarks", [](std::mt19937_64& r) {
             const std::uint64_t page = r() % 3000;  // drawn first on every compiler
             return page | ((r() % 2) << 32);
         }},
        // Few distinct keys: adds meet keys already there, erases meet absent ones.
        {"few keys", [](std::mt19937_64& r) { return r() % 40; }},
        // Multiples of a large power of two: the same low bits everywhere.
        {"high bits only", [](std::mt19937_64& r) { return (r() % 5000) << 40; }},
    };
    for (const TKeyKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        std::mt19937_64 random(20261214);
        TKeyIds table;
        std::unordered_map<std::uint64_t, std::int64_t> oracle;
        std::vector<std::uint64_t> used;
        std::int64_t next = 1;
        for (int step = 0; step < 40000; ++step) {
            // Now and then a key used before, so that erases and sets hit.
            const std::uint64_t key =
                !used.empty() && random() % 2 == 0 ? used[random() % used.size()] : kind.Draw(random);
            used.push_back(key);
            const int op = static_cast<int>(random() % 10);
            if (op < 4) {
                const auto [value, added] = table.FindOrAdd(key, next);
                const auto [it, oracleAdded] = oracle.try_emplace(key, next);
                ASSERT_EQ(added, oracleAdded) << step;
                ASSERT_EQ(value, it->second) << step;
                if (added) ++next;
            } else if (op < 5) {
                table.Set(key, next);
                oracle[key] = next++;
            } else if (op < 8) {
                table.Erase(key);
                oracle.erase(key);
            } else {
                const auto it = oracle.find(key);
                ASSERT_EQ(table.Find(key), it == oracle.end() ? 0 : it->second) << step;
            }
            ASSERT_EQ(table.Count(), oracle.size()) << step;
            // Room made ahead now and then (more than the keys there, or
            // less): the keys there are still found.
            if (step % 7000 == 3000) table.Reserve(table.Count() + static_cast<std::size_t>(random() % 20000));
            if (step % 13000 == 12999) {
                table.Clear();
                oracle.clear();
                ASSERT_EQ(table.Find(key), 0) << step;
            }
            if (step % 5000 == 4999 || step % 7000 == 3000) {
                for (const auto& [k, v] : oracle) ASSERT_EQ(table.Find(k), v) << step;
            }
        }
        for (const auto& [k, v] : oracle) ASSERT_EQ(table.Find(k), v);
        table.Clear();
        EXPECT_EQ(table.Count(), 0u);
        for (const auto& [k, v] : oracle) ASSERT_EQ(table.Find(k), 0);
        table.Reserve(100000);
        EXPECT_EQ(table.Find(7), 0);
        EXPECT_EQ(table.FindOrAdd(7, 3), std::make_pair(std::int64_t{3}, true));
        EXPECT_EQ(table.FindOrAdd(7, 4), std::make_pair(std::int64_t{3}, false));
    }
}
