#include "dbengine/storage/CVXArrays.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

#include <cstring>

#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

std::vector<std::uint8_t> StreamBytes(TCVXMemoryStream& s) {
    const auto* p = static_cast<const std::uint8_t*>(s.Buffer());
    return std::vector<std::uint8_t>(p, p + s.Size());
}

}  // namespace

TEST(IntegerArray, GrowsByADoublingStepUpToItsMaximum) {
    TCVXIntegerArray a(0, 10, 100);
    EXPECT_EQ(a.AllocItemCount(), 0);
    a.Append(1);
    EXPECT_EQ(a.AllocItemCount(), 20);  // step 20
    for (int i = 2; i <= 20; ++i) a.Append(i);
    EXPECT_EQ(a.AllocItemCount(), 20);
    a.Append(21);
    EXPECT_EQ(a.AllocItemCount(), 60);  // step 40
    for (int i = 22; i <= 61; ++i) a.Append(i);
    EXPECT_EQ(a.AllocItemCount(), 140);  // step 80
    for (int i = 62; i <= 141; ++i) a.Append(i);
    EXPECT_EQ(a.AllocItemCount(), 240);  // step capped at 100
    EXPECT_EQ(a.ItemCount(), 141);
    EXPECT_EQ(a[140], 141);

    // Shrinking releases slots only when more than the shrink step are spare.
    a.SetSize(235);
    EXPECT_EQ(a.AllocItemCount(), 240);
    a.SetSize(5);
    EXPECT_EQ(a.AllocItemCount(), 5);
    EXPECT_EQ(a.DeAllocBy(), 20);
    a.SetSize(0);
    EXPECT_EQ(a.AllocItemCount(), 0);
    // A size taken larger than one step goes to the size itself.
    TCVXIntegerArray b(500, 10, 100);
    EXPECT_EQ(b.AllocItemCount(), 500);
    EXPECT_EQ(b[499], 0);
}

TEST(IntegerArray, InsertDeleteAndLookups) {
    TCVXIntegerArray a;
    a.Insert(7, 30);  // into an empty array: position 0
    a.Insert(0, 10);
    a.Insert(1, 20);
    a.Insert(99, 40);  // beyond the end: appended
    ASSERT_EQ(a.ItemCount(), 4);
    EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), (std::vector<int>{10, 20, 30, 40}));
    a.Append(20);
    EXPECT_EQ(a.IndexOf(20), 1);
    EXPECT_EQ(a.IndexOf(99), -1);
    EXPECT_TRUE(a.IsValueExists(40));
    a.Delete(1);
    EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), (std::vector<int>{10, 30, 40, 20}));
    EXPECT_EQ(a.AllocItemCount(), 20);  // slots stay allocated
    EXPECT_THROW(a.Delete(4), rtl::Exception);
    EXPECT_THROW((void)a[-1], rtl::Exception);

    TCVXIntegerArray copy;
    copy.Assign(a);
    EXPECT_EQ(copy.ItemCount(), 4);
    EXPECT_EQ(copy[3], 20);
}

TEST(BlockHeadersArray, FindsTheBlockHoldingAPosition) {
    TCVXCompressedStreamBlockHeadersArray h;
    EXPECT_EQ(h.FindPosition(50), 0);
    for (std::int64_t p : {0, 100, 200}) {
        TCVXCompressedStreamBlockHeader x;
        x.CompressedSize = static_cast<std::int32_t>(p + 1);
        h.AppendItem(x, p);
    }
    struct {
        std::int64_t pos, index;
    } cases[] = {{-5, 0}, {0, 0}, {99, 0}, {100, 1}, {199, 1}, {200, 2}, {100000, 2}};
    for (const auto& c : cases) EXPECT_EQ(h.FindPosition(c.pos), c.index) << c.pos;
    EXPECT_EQ(h.Items(2).CompressedSize, 201);

    h.SetSize(5);  // new entries are zero
    EXPECT_EQ(h.Items(4).CompressedSize, 0);
    EXPECT_EQ(h.Positions(4), 0);
    h.SetSize(2);
    h.SetSize(3);
    EXPECT_EQ(h.Items(2).CompressedSize, 0);
    h.SetSize(0);
    EXPECT_EQ(h.ItemCount(), 0);
    EXPECT_EQ(h.AllocItemCount(), 0);
}

// Walking a sparse bitmap both ways from every start visits exactly its set
// bits in order: zero bytes are passed whole, so the cases put set bits at
// byte edges, in the last partial byte and far apart.
TEST(BitsArray, FindWalksTheSetBitsBothWaysAcrossEmptyBytes) {
    const struct {
        std::int32_t Size;
        std::vector<std::int32_t> Set;
    } cases[] = {
        {1, {}}, {1, {0}}, {8, {7}}, {9, {8}}, {13, {0, 12}}, {64, {7, 8, 63}},
        {1003, {0, 15, 16, 512, 1001, 1002}}, {5000, {4999}}, {5000, {0}}, {4097, {2048}},
        // Eight-byte stretches: set bits on word edges, inside words and after a partial word.
        {130, {1, 63, 64, 71, 72, 127, 128, 129}}, {200, {136, 199}}, {71, {0, 1, 2, 3, 4, 5, 6, 7, 8, 70}},
    };
    for (const auto& c : cases) {
        TCVXBitsArray b;
        b.SetSize(c.Size);
        for (std::int32_t i : c.Set) b.SetBit(i, true);
        std::vector<std::int32_t> forward, backward;
        std::int32_t at = -1;
        for (bool more = b.Find(true, true, 0, at); more; more = b.Find(false, true, at, at)) forward.push_back(at);
        for (bool more = b.Find(true, false, 0, at); more; more = b.Find(false, false, at, at)) backward.push_back(at);
        EXPECT_EQ(forward, c.Set) << c.Size;
        EXPECT_EQ(backward, std::vector<std::int32_t>(c.Set.rbegin(), c.Set.rend())) << c.Size;
        // From any bit the next set bit either way is the nearest one.
        for (std::int32_t from = 0; from < c.Size; from += 7) {
            std::int32_t next = -1, prev = -1;
            for (std::int32_t i : c.Set) {
                if (i > from && next < 0) next = i;
                if (i < from) prev = i;
            }
            std::int32_t found = -1;
            EXPECT_EQ(b.Find(false, true, from, found), next >= 0) << c.Size << " " << from;
            if (next >= 0) EXPECT_EQ(found, next);
            EXPECT_EQ(b.Find(false, false, from, found), prev >= 0) << c.Size << " " << from;
            if (prev >= 0) EXPECT_EQ(found, prev);
        }
    }
}

TEST(BitsArray, RankAndSelectOfSetBits) {
    TCVXBitsArray b;
    b.SetSize(10);
    b.SetBit(2, true);
    b.SetBit(7, true);
    b.SetBit(7, true);  // no change: the count stays
    EXPECT_EQ(b.NonZeroBitCount(), 2);
    EXPECT_EQ(b.GetBitNoByBitPosition(0), 2);
    EXPECT_EQ(b.GetBitNoByBitPosition(1), 7);
    EXPECT_EQ(b.GetBitPositionByBitNo(7), 1);
    EXPECT_EQ(b.GetBitPositionByBitNo(5), 0);
    EXPECT_EQ(b.GetBitPositionByBitNo(1), -1);

    std::int32_t found = -1;
    ASSERT_TRUE(b.FindBit(true, found));
    EXPECT_EQ(found, 2);
    ASSERT_TRUE(b.FindBit(false, found));
    EXPECT_EQ(found, 0);
    ASSERT_TRUE(b.Find(true, false, 0, found));
    EXPECT_EQ(found, 7);
    ASSERT_TRUE(b.Find(false, false, 7, found));
    EXPECT_EQ(found, 2);
    EXPECT_FALSE(b.Find(false, true, 7, found));

    // Across whole bytes, and with every bit set.
    TCVXBitsArray big;
    big.SetSize(1000);
    for (int i : {3, 500, 999}) big.SetBit(i, true);
    EXPECT_EQ(big.GetBitNoByBitPosition(2), 999);
    EXPECT_EQ(big.GetBitPositionByBitNo(998), 1);
    big.SetAllBits();
    EXPECT_EQ(big.NonZeroBitCount(), 1000);
    EXPECT_EQ(big.GetBitNoByBitPosition(640), 640);
    EXPECT_FALSE(big.FindBit(false, found));

    struct {
        std::int32_t code;
        std::function<void()> f;
    } errors[] = {
        {10394, [&] { (void)b.GetBit(10); }},
        {10394, [&] { (void)b.GetBit(-1); }},
        {10395, [&] { b.SetBit(10, true); }},
        {10428, [&] { (void)b.GetBitNoByBitPosition(2); }},
        {10429, [&] { (void)b.GetBitPositionByBitNo(10); }},
    };
    for (const auto& e : errors) EXPECT_EQ(CodeOf(e.f), e.code);
}

TEST(BitsArray, GrowthKeepsBitsAndShrinkingForgetsTheCutOnes) {
    TCVXBitsArray b;
    b.SetSize(16);
    b.SetAllBits();
    b.SetSize(10);
    EXPECT_EQ(b.NonZeroBitCount(), 10);
    // Bits 10..15 were cut away: they do not come back when the array grows.
    b.SetSize(40);
    EXPECT_EQ(b.NonZeroBitCount(), 10);
    EXPECT_FALSE(b.GetBit(10));
    EXPECT_FALSE(b.GetBit(39));
    EXPECT_TRUE(b.GetBit(9));
    EXPECT_EQ(b.GetBitNoByBitPosition(9), 9);
    b.SetSize(0);
    EXPECT_EQ(b.NonZeroBitCount(), 0);
    EXPECT_EQ(b.Bits(), nullptr);
}

TEST(BitsArray, GrowingBitByBitAndShrinkingByWholeBytes) {
    // Filled the way a record bitmap is: one more bit at a time.
    TCVXBitsArray b;
    const std::int32_t n = 100000;
    for (std::int32_t i = 0; i < n; ++i) {
        b.SetSize(i + 1);
        if (i % 3 == 0) b.SetBit(i, true);
    }
    EXPECT_EQ(b.BitCount(), n);
    EXPECT_EQ(b.NonZeroBitCount(), (n + 2) / 3);
    EXPECT_EQ(b.GetBitNoByBitPosition(1000), 3000);
    // Cut to 10 bits (bytes 2.. dropped), then grown again: only bits 0, 3,
    // 6 and 9 are set, wherever the storage sits.
    b.SetSize(10);
    b.SetSize(n);
    EXPECT_EQ(b.NonZeroBitCount(), 4);
    std::int32_t found = -1;
    EXPECT_FALSE(b.Find(false, true, 9, found));
    // The stored form holds the cleared bytes (the set bits are recounted on loading).
    TCVXMemoryStream stream;
    b.SaveToStream(stream);
    stream.SetPosition(0);
    TCVXBitsArray back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.BitCount(), n);
    EXPECT_EQ(back.NonZeroBitCount(), 4);
}

TEST(BitsArray, StreamFormAndTruncationCodes) {
    TCVXBitsArray b;
    b.SetSize(10);
    b.SetBit(2, true);
    b.SetBit(7, true);
    b.SetBit(9, true);
    TCVXMemoryStream s;
    b.SaveToStream(s);
    // Bit count, set-bit count, then ceil(10 / 8) bytes, least significant bit first.
    const std::vector<std::uint8_t> golden = {10, 0, 0, 0, 3, 0, 0, 0, 0x84, 0x02};
    ASSERT_EQ(StreamBytes(s), golden);

    s.SetPosition(0);
    TCVXBitsArray back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.BitCount(), 10);
    EXPECT_EQ(back.NonZeroBitCount(), 3);
    EXPECT_TRUE(back.GetBit(9));

    for (std::size_t cut = 0; cut < golden.size(); ++cut) {
        TCVXMemoryStream t;
        t.WriteBuffer(golden.data(), static_cast<std::int64_t>(cut));
        t.SetPosition(0);
        TCVXBitsArray x;
        const std::int32_t expected = cut < 4 ? 10401 : cut < 8 ? 10426 : 10402;
        EXPECT_EQ(CodeOf([&] { x.LoadFromStream(t); }), expected) << cut;
    }

    // Outside input: a set-bit count that disagrees with the bits is not
    // trusted (rank questions would walk past the storage), a bit count the
    // stream cannot hold fails before anything is allocated.
    std::vector<std::uint8_t> lying = golden;
    lying[4] = 200;
    TCVXMemoryStream l;
    l.WriteBuffer(lying.data(), static_cast<std::int64_t>(lying.size()));
    l.SetPosition(0);
    TCVXBitsArray y;
    y.LoadFromStream(l);
    EXPECT_EQ(y.NonZeroBitCount(), 3);
    EXPECT_EQ(CodeOf([&] { (void)y.GetBitNoByBitPosition(150); }), 10428);
    std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1};
    TCVXMemoryStream h;
    h.WriteBuffer(huge.data(), static_cast<std::int64_t>(huge.size()));
    h.SetPosition(0);
    EXPECT_EQ(CodeOf([&] { y.LoadFromStream(h); }), 10402);

    TCVXBitsArray empty;
    TCVXMemoryStream e;
    empty.SaveToStream(e);
    EXPECT_EQ(StreamBytes(e), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

// --- the position cache ------------------------------------------------------

TEST(IndexPositionCache, MatchesOnlyTheSameIndexRecordAndState) {
    struct TPath {
        std::vector<int> Levels;
        void Assign(const TPath& p) { Levels = p.Levels; }
    };
    TCVXIndexPositionCacheOf<TPath> cache;
    EXPECT_EQ(cache.IndexID, -1);
    EXPECT_EQ(cache.TableState, -1);
    const TCVXPageItemID r{12, 4};
    EXPECT_FALSE(cache.Matches(7, r, 0));
    cache.Store(7, 33, r, TPath{{1, 5, 2}});
    EXPECT_TRUE(cache.Matches(7, r, 33));
    EXPECT_FALSE(cache.Matches(8, r, 33));
    EXPECT_FALSE(cache.Matches(7, TCVXPageItemID{12, 5}, 33));
    EXPECT_FALSE(cache.Matches(7, r, 34));
    EXPECT_EQ(cache.Position->Levels, (std::vector<int>{1, 5, 2}));
}
