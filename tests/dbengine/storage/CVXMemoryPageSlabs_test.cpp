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

TEST(CVXMemoryPageSlabs, EmptySlabsAreKeptAndRefilledBeforeNewOnesAreMapped) {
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

    const std::int64_t mapped = mm.PageSlabsMappedCount();
    EXPECT_EQ(mapped, 3);
    for (void* p : second) mm.FreeMem(p);
    for (void* p : first) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), 3);  // both kept empty
    EXPECT_EQ(mm.EmptyPageSlabCount(), 2);
    // New blocks fill the kept slabs before any new slab is mapped.
    std::vector<void*> refill = Take(mm, 4096, 2 * perSlab);
    EXPECT_EQ(mm.PageSlabCount(), 3);
    EXPECT_EQ(mm.EmptyPageSlabCount(), 0);
    EXPECT_EQ(mm.PageSlabsMappedCount(), mapped);
    for (void* p : refill) mm.FreeMem(p);
    for (void* p : third) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), 3);
    EXPECT_EQ(mm.EmptyPageSlabCount(), 3);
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
    EXPECT_EQ(mm.PageSlabCount(), mm.EmptyPageSlabCount());
    EXPECT_LE(mm.EmptyPageSlabCount(), TCVXMemoryManager::MaxEmptyPageSlabs);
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
    std::vector<std::int64_t> sizes;
    for (std::int64_t i = 1; i <= kept + 3; ++i) sizes.push_back(1000 * i);
    std::vector<void*> held;
    for (std::int64_t size : sizes) held.push_back(mm.AllocPageMem(size));
    EXPECT_EQ(mm.PageSlabCount(), std::int64_t(std::size(sizes)));
    for (void* p : held) mm.FreeMem(p);
    EXPECT_EQ(mm.PageSlabCount(), kept);
    EXPECT_EQ(mm.EmptyPageSlabCount(), kept);
    EXPECT_EQ(mm.MappedMemorySize(), kept * slabBytes);
    // A kept size gets its block back where it was.
    void* again = mm.GetPageMem(sizes.back());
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

// The bound holds after bursts far past it, freed in any order, and the next
// burst refills the kept slabs before it maps any: a database closed and
// opened again does not fault in fresh memory for what it had.
TEST(CVXMemoryPageSlabs, BurstsKeepTheEmptySlabBoundAndRefillKeptSlabs) {
    constexpr std::int64_t kept = TCVXMemoryManager::MaxEmptyPageSlabs;
    static_assert(kept * std::int64_t(TCVXMemoryManager::PageSlabBytes) <= TCVXMemoryManager::MaxEmptyPageSlabBytes);
    constexpr std::int64_t extra = 5;
    const std::size_t perSlab = BlocksPerSlab(4096);
    TCVXMemoryManager mm;
    std::mt19937 rng(11);
    for (int burst = 0; burst < 3; ++burst) {
        const std::int64_t mapped = mm.PageSlabsMappedCount();
        std::vector<void*> blocks = Take(mm, 4096, perSlab * (kept + extra));
        EXPECT_EQ(mm.PageSlabCount(), kept + extra) << burst;
        EXPECT_EQ(mm.PageSlabsMappedCount() - mapped, burst == 0 ? kept + extra : extra) << burst;
        std::shuffle(blocks.begin(), blocks.end(), rng);
        for (void* p : blocks) mm.FreeMem(p);
        EXPECT_EQ(mm.EmptyPageSlabCount(), kept) << burst;
        EXPECT_EQ(mm.PageSlabCount(), kept) << burst;
        EXPECT_EQ(mm.MappedMemorySize(), TCVXMemoryManager::MaxEmptyPageSlabBytes) << burst;
        EXPECT_EQ(mm.TotalMemAllocated(), 0);
    }
}

// Freed page buffers may have held decrypted pages: a kept empty slab holds
// nothing of them, whether its blocks go again to pages of its size or the
// slab goes to another size. Blocks are taken back unzeroed (GetPageMem);
// their first 8 bytes link the free blocks.
TEST(CVXMemoryPageSlabs, KeptEmptySlabHoldsNothingOfFreedPages) {
    struct TCase {
        const char* Name;
        std::int64_t Size;
        std::size_t Slabs;  // whole slabs filled, 0 for a single block
        std::int64_t NextSize;
    };
    const TCase cases[] = {
        {"one block", 4096, 0, 4096},
        {"two full slabs", 4096, 2, 4096},
        {"one block, slab to another size", 1000, 0, 3000},
        {"full slab to another size", 8192, 1, 1000},
    };
    for (const TCase& c : cases) {
        TCVXMemoryManager mm;
        const std::size_t count = c.Slabs == 0 ? 1 : c.Slabs * BlocksPerSlab(c.Size);
        std::vector<void*> blocks = Take(mm, c.Size, count);
        for (void* p : blocks) std::memset(p, 0x5A, static_cast<std::size_t>(c.Size));
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(3));
        for (void* p : blocks) mm.FreeMem(p);
        ASSERT_EQ(mm.EmptyPageSlabCount(), mm.PageSlabCount()) << c.Name;
        const std::int64_t mapped = mm.PageSlabsMappedCount();
        // The blocks of the next size that the kept slabs hold.
        const std::size_t again = c.Slabs == 0 ? 1 : c.Slabs * BlocksPerSlab(c.NextSize);
        std::vector<void*> next = Take(mm, c.NextSize, again);
        for (void* p : next) {
            const auto* b = static_cast<const unsigned char*>(p);
            ASSERT_EQ(std::count(b + 8, b + c.NextSize, 0), c.NextSize - 8) << c.Name;
        }
        if (c.NextSize != c.Size) EXPECT_EQ(mm.PageSlabsMappedCount(), mapped) << c.Name;
        for (void* p : next) mm.FreeMem(p);
    }
}
