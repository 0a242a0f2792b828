#pragma once
// The engine's memory manager: every engine buffer (records, keys, pages, BLOB
// data, stream buffers) comes from MemoryManager() and goes back to it.
//
// Each block carries a header with its size and a signature right before the
// user pointer, and a guard word right after the user part, so a foreign
// pointer (30001/30002/30005) or a write past the end (30137) is caught when the
// block is freed or resized. The header is 16 bytes, so the user pointer keeps
// the heap's alignment for typed access; the layout is internal to this module.
// The running total counts user sizes only and is exact on every failure path:
// a block is counted once it exists and uncounted before it is released.
//
// Page buffers (GetPageMem/AllocPageMem) come from slabs of equal blocks kept
// per block size instead of the general heap: a transaction that fills
// thousands of pages then costs one slab (2 MiB) per few hundred pages, and a freed
// page buffer is reused by the next page. The blocks carry the same header and
// guard, so every check, FreeMem and ReallocMem treat them like any other
// block. Emptied slabs are kept for the next pages, up to MaxEmptyPageSlabBytes
// over all sizes (the longest empty goes back to the system first): a database
// closed and opened again, or a cache that shrinks and grows, then refills
// kept slabs instead of mapping and faulting in fresh ones each time. A size
// that needs a slab takes a kept one of another size before it maps a new one,
// so opening databases of ever new page sizes (damaged files, or a run that
// meets many databases) holds no more than that bound of empty slabs. A kept
// slab is wiped when it empties: freed page buffers may have held decrypted
// pages, and nothing outlives the cache that held them in a kept slab.
//
// MemoryManager() is never destroyed: blocks are freed into it up to the very
// end of the process, from static destructors of any order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace dbengine {

class TCVXMemoryManager {
public:
    // No limit.
    TCVXMemoryManager();
    // MaxMemorySize > 0 refuses allocations that would lift the total above it.
    explicit TCVXMemoryManager(std::int64_t MaxMemorySize);
    // Live blocks are neither tracked nor freed; empty slabs are released
    // (slabs with live blocks stay mapped, as the blocks may still be used).
    ~TCVXMemoryManager();
    TCVXMemoryManager(const TCVXMemoryManager&) = delete;
    TCVXMemoryManager& operator=(const TCVXMemoryManager&) = delete;

    // A new block of BufferSize bytes, not cleared. 0 bytes raises 30286; past
    // the limit 30004; an allocation failure 30015.
    void* GetMem(std::int64_t BufferSize);
    // GetMem, then the user part is zeroed.
    void* AllocMem(std::int64_t BufferSize);
    // GetMem and AllocMem for blocks of one of a few fixed sizes that are
    // allocated and freed in large numbers (page buffers), from slabs.
    void* GetPageMem(std::int64_t BufferSize);
    void* AllocPageMem(std::int64_t BufferSize);
    // Checks and frees the block and sets Buffer to nullptr. A foreign pointer
    // raises 30001 and frees nothing; an overwritten guard raises 30137 after
    // the block was released (Buffer is already nullptr then). nullptr is a no-op.
    void FreeAndNillMem(void*& Buffer);
    // FreeAndNillMem on a copy: the caller's variable is left unchanged.
    void FreeMem(void* Buffer);
    // Moves the block into a new one of NewSize bytes (there is no growth in
    // place). ClearTail zeroes the bytes past the old size. Every failure is
    // raised as 30014 carrying the inner message. nullptr behaves as GetMem.
    void ReallocMem(void*& Buffer, std::int64_t NewSize, bool ClearTail = false);
    void ReallocMemAndClearTail(void*& Buffer, std::int64_t NewSize) {
        ReallocMem(Buffer, NewSize, true);
    }
    // The user size of the block; 0 for nullptr; 30005 for a foreign pointer.
    std::int64_t GetMemoryBufferSize(const void* Buffer) const;
    // Available physical memory, or the smaller of it and the limit when one is
    // set. The physical figure is kept in FreeSystemMemorySize().
    std::int64_t GetFreeMemorySize();

    std::int64_t MaxMemorySize() const { return FMaxMemorySize; }
    std::int64_t TotalMemAllocated() const;
    std::int64_t FreeSystemMemorySize() const { return FFreeSystemMemorySize; }
    // Slabs currently held from the system for page buffers, and how many of
    // them hold no block.
    std::int64_t PageSlabCount() const;
    std::int64_t EmptyPageSlabCount() const;
    // Slabs mapped from the system since the manager was made: a measure of
    // the map/unmap churn that kept empty slabs are there to avoid.
    std::int64_t PageSlabsMappedCount() const;
    // Bytes the manager holds from the system: the slabs and the heap blocks
    // with their headers and guards. What the engine's memory costs the process,
    // apart from the heap's own overhead.
    std::int64_t MappedMemorySize() const;

    // Replaces the source of the physical free-memory figure (tests); an empty
    // function restores the system's (MemAvailable of /proc/meminfo).
    void SetFreeSystemMemorySource(std::function<std::int64_t()> Source);

    // Bytes of one slab, and the largest block size that is pooled.
    static constexpr std::size_t PageSlabBytes = std::size_t(2) << 20;
    static constexpr std::int64_t MaxPageBlockSize = 65536;
    // Empty slabs kept over all sizes. 32 MiB: a scroll through a table of
    // tens of thousands of rows, reopened, refills what it freed; small beside
    // the disk page cache (4 MiB to 256 MiB) that the slabs serve.
    static constexpr std::int64_t MaxEmptyPageSlabBytes = std::int64_t(32) << 20;
    static constexpr std::int64_t MaxEmptyPageSlabs = MaxEmptyPageSlabBytes / std::int64_t(PageSlabBytes);

private:
    struct TSlab;
    struct TSlabPool;
    void CheckLimit(std::int64_t BufferSize);
    // Under MMLock: a free block of the pool's size from a slab with room.
    unsigned char* TakePageBlock(TSlabPool& Pool);
    // Under MMLock: gives a block of slab SlabIndex back.
    void ReturnPageBlock(unsigned char* Block, std::uint32_t SlabIndex);
    // Under MMLock: the memory of a slab for Pool (a kept empty slab of another
    // size, else a new one) carved into blocks of its size; false when none.
    bool AddSlab(TSlabPool& Pool);
    // Under MMLock: links every block of an empty slab into its free list.
    void CarveSlab(TSlab& Slab);
    // Under MMLock: zeroes the blocks of an empty slab that held data since it
    // was carved or last wiped, and links them into its free list again.
    void WipeEmptySlab(TSlab& Slab);
    // Under MMLock: takes an empty slab out of its pool and the lists (the
    // pool goes when it has no slab left) and returns its memory, which is
    // unmapped (and nullptr returned) when Unmap.
    unsigned char* DropSlab(std::uint32_t SlabIndex, bool Unmap);

    std::int64_t FMaxMemorySize = 0;
    std::int64_t FTotalMemAllocated = 0;
    std::int64_t FFreeSystemMemorySize = 0;
    mutable std::mutex MMLock;
    std::function<std::int64_t()> FFreeMemorySource;
    // Slabs by index (the index is kept in each block's header; a released
    // slab leaves a hole that the next slab takes) and the pools by size.
    std::vector<TSlab*> FSlabs;
    std::vector<std::uint32_t> FFreeSlabIndexes;
    std::vector<TSlabPool*> FPools;
    std::int64_t FSlabCount = 0;
    std::int64_t FSlabsMapped = 0;
    // Empty slabs, the longest empty first.
    std::vector<std::uint32_t> FEmptySlabs;
    // Heap blocks' bytes with their overhead.
    std::int64_t FHeapBytes = 0;
};

// The engine's one instance, created on first use without a limit and never
// destroyed.
TCVXMemoryManager& MemoryManager();

// Copies Count bytes between regions that may overlap.
void MoveOverlapped(const void* Source, void* Dest, std::int64_t Count);

// The physical memory the system reports as available (MemAvailable), in bytes;
// 0 when it cannot be read. The figure is at most 200 ms old.
std::int64_t SystemAvailableMemory();

}  // namespace dbengine
