// The DISTINCT key set against std::unordered_set over generated keys: many
// repeats, keys of every length around the one-byte length mark, the empty
// key, keys longer than a block, and rounds after Clear that reuse the blocks
// and slot tables of the round before (a kept block made for one large key
// then takes many small ones). The query's pool keeps emptied sets within
// its bounds and lets go of their memory with the pool.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXRowKeys.h"

namespace dbengine {
namespace {

// A key of Size bytes from a small alphabet (so that long keys differ late,
// and short ones repeat), some with zero bytes.
std::string GeneratedKey(std::mt19937& Random, std::size_t Size) {
    std::string key(Size, '\0');
    for (char& c : key) c = static_cast<char>(Random() % 3 == 0 ? 0 : 'a' + Random() % 4);
    return key;
}

std::size_t GeneratedSize(std::mt19937& Random) {
    switch (Random() % 8) {
        case 0:
            return 0;
        case 1:
            return 253 + Random() % 5;  // around the long-key mark
        case 2:
            return 1000 + Random() % 3000;
        default:
            return 1 + Random() % 12;
    }
}

// Inserts and looks up Count generated keys in Set and in an oracle; they
// must answer alike, and the set's count must be the oracle's size.
void ExpectSameAsOracle(TCVXRowKeySet& Set, std::mt19937& Random, int Count, const std::string& Trace) {
    SCOPED_TRACE(Trace);
    std::unordered_set<std::string> oracle;
    std::vector<std::string> taken;
    for (int i = 0; i < Count; ++i) {
        std::string key;
        if (!taken.empty() && Random() % 3 == 0)
            key = taken[Random() % taken.size()];
        else
            key = GeneratedKey(Random, GeneratedSize(Random));
        if (Random() % 4 == 0) ASSERT_EQ(Set.Contains(key), oracle.count(key) == 1) << i;
        const bool fresh = oracle.insert(key).second;
        ASSERT_EQ(Set.Insert(key), fresh) << i << " size " << key.size();
        if (fresh) taken.push_back(key);
        ASSERT_TRUE(Set.Contains(key));
    }
    EXPECT_EQ(Set.Count(), oracle.size());
    for (const std::string& key : taken) ASSERT_FALSE(Set.Insert(key)) << key.size();
}

TEST(RowKeySet, AnswersAsAHashSetAcrossBlocksAndAfterClear) {
    std::mt19937 random(20261216);
    TCVXRowKeySet set;
    EXPECT_FALSE(set.Contains(""));
    ExpectSameAsOracle(set, random, 30000, "first round");
    const std::size_t room = set.RoomBytes();
    set.Clear();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_FALSE(set.Contains(""));
    ExpectSameAsOracle(set, random, 30000, "after Clear");
    // The same number of keys again needs no more room.
    EXPECT_LE(set.RoomBytes(), room * 5 / 4);
    set.Clear();
    ExpectSameAsOracle(set, random, 500, "a small round");
}

TEST(RowKeySet, ABlockKeptForALargeKeyTakesSmallKeysAfterClear) {
    for (const std::size_t large : {std::size_t(300000), std::size_t(1) << 18, std::size_t(700000)}) {
        SCOPED_TRACE(large);
        std::mt19937 random(static_cast<unsigned>(large));
        TCVXRowKeySet set;
        const std::string big = GeneratedKey(random, large);
        // A few small keys, then the large one in a block of its own.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(set.Insert(std::string(1, static_cast<char>('x' + i))));
        ASSERT_TRUE(set.Insert(big));
        ASSERT_FALSE(set.Insert(big));
        set.Clear();
        // Enough small keys to fill the first blocks and then the large one
        // past the offsets a block's keys may start at.
        ExpectSameAsOracle(set, random, 8000, "small keys after the large one");
        ASSERT_FALSE(set.Contains(big));
        ASSERT_TRUE(set.Insert(big));
        ASSERT_TRUE(set.Contains(big));
    }
}

TEST(RowKeySet, PoolsKeepEmptiedSetsWithinTheirBounds) {
    const std::size_t before = TCVXTablePool::KeySetRoomOfAllPools();
    const auto filled = [](std::size_t Bytes) {
        TCVXRowKeySet set;
        std::string key(200, 'k');
        for (std::size_t i = 0; set.RoomBytes() < Bytes; ++i) {
            key.replace(0, sizeof i, reinterpret_cast<const char*>(&i), sizeof i);
            set.Insert(key);
        }
        return set;
    };
    {
        TCVXTablePool pool;
        TCVXRowKeySet empty = pool.TakeKeySet();
        EXPECT_EQ(empty.Count(), 0u);
        TCVXRowKeySet small = filled(1 << 20);
        const std::size_t room = small.RoomBytes();
        pool.ReturnKeySet(std::move(small));
        EXPECT_EQ(pool.KeySetRoom(), room);
        EXPECT_EQ(TCVXTablePool::KeySetRoomOfAllPools(), before + room);
        // Taken back empty, with its room.
        TCVXRowKeySet again = pool.TakeKeySet();
        EXPECT_EQ(again.Count(), 0u);
        EXPECT_FALSE(again.Contains(std::string(200, 'k')));
        EXPECT_EQ(again.RoomBytes(), room);
        EXPECT_EQ(pool.KeySetRoom(), 0u);
        pool.ReturnKeySet(std::move(again));
        // Past the pool's bound a set is not kept.
        pool.ReturnKeySet(filled(TCVXTablePool::KeySetRoomPerPool));
        EXPECT_EQ(pool.KeySetRoom(), room);
        // Nor past the bound of all pools together.
        std::vector<std::unique_ptr<TCVXTablePool>> others;
        for (std::size_t kept = before + room; kept + TCVXTablePool::KeySetRoomPerPool / 2 <= TCVXTablePool::KeySetRoomAllPools;
             kept += others.back()->KeySetRoom()) {
            others.push_back(std::make_unique<TCVXTablePool>());
            others.back()->ReturnKeySet(filled(TCVXTablePool::KeySetRoomPerPool / 2));
            ASSERT_GT(others.back()->KeySetRoom(), 0u);
        }
        EXPECT_LE(TCVXTablePool::KeySetRoomOfAllPools(), TCVXTablePool::KeySetRoomAllPools);
        TCVXTablePool last;
        last.ReturnKeySet(filled(TCVXTablePool::KeySetRoomPerPool / 2));
        EXPECT_EQ(last.KeySetRoom(), 0u);
        EXPECT_LE(TCVXTablePool::KeySetRoomOfAllPools(), TCVXTablePool::KeySetRoomAllPools);
    }
    // Each pool's room went with it.
    EXPECT_EQ(TCVXTablePool::KeySetRoomOfAllPools(), before);
}

}  // namespace
}  // namespace dbengine
