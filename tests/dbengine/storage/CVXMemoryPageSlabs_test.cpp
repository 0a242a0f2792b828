// Page buffers from slabs: they behave as every other engine block (checks,
// accounting, resizing) and the slabs go back to the system once empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/storage/CVXMemory.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

// How many blocks of Size one slab holds: a fresh manager takes its second
// slab at the block after that many.
std::size_t BlocksPerSlab(std::int64_t Size) {
    TCVXMemoryManager mm;
    std::vector<void*> blocks;
    while (mm.PageSlabCount() < 2) blocks.push_back(mm.GetPageMem(Size));
    for (void* p : blocks) mm.FreeMem(p);
    return blocks.size() - 1;
}

std::vector<void*> Take(TCVXMemoryManager& Mm, std::int64_t Size, std::size_t Count) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < Count; ++i) blocks.push_back(Mm.GetPageMem(Size));
    return blocks;
}

}  // namespace

TEST(CVXMemoryPageSlabs, PageBlocksAreCheckedCountedAndZeroedLikeHeapBlocks) {
    TCVXMemoryManager mm;
    auto* p = static_cast<unsigned char*>(mm.AllocPageMem(4096));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(std::count(p, p + 4096, 0), 4096);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 4096);
    EXPECT_EQ(mm.TotalMemAllocated(), 4096);
    std::memset(p, 0xAB, 4096);
    mm.FreeMem(p);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    // The freed block comes back zeroed from AllocPageMem.
    auto* q = static_cast<unsigned char*>(mm.AllocPageMem(4096));
    EXPECT_EQ(q, p);
    EXPECT_EQ(std::count(q, q + 4096, 0), 4096);

    // A second free of the same pointer and a pointer inside a block are foreign.
    void* copy = q;
    mm.FreeMem(q);
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(copy); }), 30001);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    void* r = mm.GetPageMem(4096);
    EXPECT_EQ(CodeOf([&] { mm.FreeMem(static_cast<unsigned char*>(r) + 16); }), 30001);
    EXPECT_EQ(CodeOf([&] { mm.GetMemoryBufferSize(static_cast<unsigned char*>(r) + 16); }), 30005);

    // A write past the end is found when the block is freed, after its release.
    static_cast<unsigned char*>(r)[4096] = 0;
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(r); }, &msg), 30137);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    void* again = mm.GetPageMem(4096);  // the block is usable again
    mm.FreeMem(again);

    EXPECT_EQ(CodeOf([&] { mm.GetPageMem(0); }), 30286);
}

TEST(CVXMemoryPageSlabs, LimitAndResizingApplyToPageBlocks) {
    TCVXMemoryManager limited(10000);
    void* a = limited.GetPageMem(4096);
    void* b = limited.GetPageMem(4096);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { limited.GetPageMem(4096); }, &msg), 30004);
    EXPECT_EQ(limited.TotalMemAllocated(), 8192);
    limited.FreeMem(b);

    // A page block resized moves into a heap block with its content; the slab
    // block is given back.
    std::memcpy(a, "page", 4);
    limited.ReallocMem(a, 5000);
    EXPECT_EQ(std::memcmp(a, "page", 4), 0);
    EXPECT_EQ(limited.GetMemoryBufferSize(a), 5000);
    EXPECT_EQ(limited.TotalMemAllocated(), 5000);
    limited.FreeMem(a);
    EXPECT_EQ(limited.TotalMemAllocated(), 0);

    // Sizes beyond any page are plain blocks.
    TCVXMemoryManager mm;
    void* big = mm.GetPageMem(TCVXMemoryManager::MaxPageBlockSize + 1);
    EXPECT_EQ(mm.PageSlabCount(), 0);
    mm.FreeMem(big);
}

TEST(CVXMemoryPageSlabs, EmptySlabsGoBackExceptOneSpare) {
    TCVXMemoryManager mm;
    const std::size_t perSlab = BlocksPerSlab(4096);
    EXPECT_GT(perSlab, 400u);  // a 2 MiB slab holds hundreds of 4 KiB pages
    std::vector<void*> first = Take(mm, 4096, perSlab);
    EXPECT_EQ(mm.PageSlabCount(), 1);
    std::vector<void*> second = Take(mm, 4096, perSlab);
    std::vector<void*> third = Take(mm, 4096, perSlab);
    EXPECT_EQ(mm.PageSlabCount(), 3);
    // Each block is distinct, 16-aligned and writable to its last byte.
    std::set<void*> distinct;
    for (auto* list : {&first, &second, &third})
        for (void* p : *list) {
            distinct.insert(p);
            static_cast<unsigned char*>(p)[4095] = 1;
        }
    EXPECT_EQ(distinct.size(), first.size() + second.size() + third.size());

    for (void* p : second) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), 3);  // kept as the spare
    for (void* p : first) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), 2);  // a second empty slab is released
    // New blocks fill the spare before any new slab is taken.
    std::vector<void*> refill;
    for (std::size_t i = 0; i < first.size(); ++i) refill.push_back(mm.GetPageMem(4096));
    EXPECT_EQ(mm.PageSlabCount(), 2);
    for (void* p : refill) mm.FreeMem(p);
    for (void* p : third) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), 1);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(CVXMemoryPageSlabs, MixedSizesAndRandomOrderKeepEveryBlockIntact) {
    TCVXMemoryManager mm;
    std::mt19937 rng(7);
    struct TLive {
        unsigned char* P;
        std::int64_t Size;
        unsigned char Fill;
    };
    std::vector<TLive> live;
    const std::int64_t sizes[] = {1024, 4096, 8192, 65536};
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || (live.size() < 400 && rng() % 2 == 0)) {
            const std::int64_t size = sizes[rng() % 4];
            auto* p = static_cast<unsigned char*>(mm.GetPageMem(size));
            const auto fill = static_cast<unsigned char>(rng());
            std::memset(p, fill, static_cast<std::size_t>(size));
            live.push_back({p, size, fill});
        } else {
            const std::size_t i = rng() % live.size();
            const TLive l = live[i];
            ASSERT_EQ(std::count(l.P, l.P + l.Size, l.Fill), l.Size) << "step " << step;
            mm.FreeMem(l.P);
            live[i] = live.back();
            live.pop_back();
        }
    }
    std::int64_t total = 0;
    for (const TLive& l : live) {
        ASSERT_EQ(std::count(l.P, l.P + l.Size, l.Fill), l.Size);
        total += l.Size;
    }
    EXPECT_EQ(mm.TotalMemAllocated(), total);
    for (const TLive& l : live) mm.FreeMem(l.P);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    EXPECT_LE(mm.PageSlabCount(), 4);  // one spare per size at most
}

// Every database of another page size makes another pool: a size that needs
// a slab takes a kept empty one of another size instead of mapping one, and
// the empty slabs kept over all sizes stay within the limit, the longest
// empty going back first.
TEST(CVXMemoryPageSlabs, EmptySlabsOfManySizesStayWithinTheLimitAndServeNewSizes) {
    constexpr std::int64_t kept = TCVXMemoryManager::MaxEmptyPageSlabs;
    constexpr auto slabBytes = std::int64_t(TCVXMemoryManager::PageSlabBytes);
    TCVXMemoryManager mm;
    // One size after the other: the one slab serves them all.
    for (std::int64_t size = 512; size < 512 + 200 * 24; size += 24) {
        auto* p = static_cast<unsigned char*>(mm.AllocPageMem(size));
        std::memset(p, 1, static_cast<std::size_t>(size));
        mm.FreeMem(p);
        ASSERT_EQ(mm.PageSlabCount(), 1) << size;
    }

    // Sizes held together, then freed: only the last `kept` slabs stay.
    const std::int64_t sizes[] = {1000, 2000, 3000, 4000, 5000, 6000};
    static_assert(std::size(sizes) > kept + 1);
    std::vector<void*> held;
    for (std::int64_t size : sizes) held.push_back(mm.AllocPageMem(size));
    EXPECT_EQ(mm.PageSlabCount(), std::int64_t(std::size(sizes)));
    for (void* p : held) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), kept);
    EXPECT_EQ(mm.EmptyPageSlabCount(), kept);
    EXPECT_EQ(mm.MappedMemorySize(), kept * slabBytes);
    // A kept size gets its block back where it was.
    void* again = mm.GetPageMem(sizes[std::size(sizes) - 1]);
    EXPECT_EQ(again, held.back());
    EXPECT_EQ(mm.PageSlabCount(), kept);
    // A size whose slab went back takes a kept slab of another size.
    void* first = mm.GetPageMem(sizes[0]);
    EXPECT_EQ(mm.PageSlabCount(), kept);
    EXPECT_EQ(mm.EmptyPageSlabCount(), kept - 2);
    mm.FreeMem(again);
    mm.FreeMem(first);
    EXPECT_EQ(mm.EmptyPageSlabCount(), kept);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// The memory held from the system counts the slabs and the heap blocks with
// their headers and guards, and falls back when they are freed.
TEST(CVXMemoryPageSlabs, MappedMemoryCountsSlabsAndHeapBlocks) {
    TCVXMemoryManager mm;
    EXPECT_EQ(mm.MappedMemorySize(), 0);
    void* heap = mm.GetMem(1000);
    const std::int64_t heapBytes = mm.MappedMemorySize();
    EXPECT_GT(heapBytes, 1000);
    EXPECT_LT(heapBytes, 1100);
    void* page = mm.GetPageMem(4096);
    EXPECT_EQ(mm.MappedMemorySize(), heapBytes + std::int64_t(TCVXMemoryManager::PageSlabBytes));
    mm.ReallocMem(heap, 3000);
    EXPECT_EQ(mm.MappedMemorySize(), heapBytes + 2000 + std::int64_t(TCVXMemoryManager::PageSlabBytes));
    mm.FreeMem(heap);
    mm.FreeMem(page);
    // The page's slab is kept empty for the next page.
    EXPECT_EQ(mm.MappedMemorySize(), std::int64_t(TCVXMemoryManager::PageSlabBytes));
    EXPECT_EQ(mm.EmptyPageSlabCount(), 1);
}
