#include "dbengine/storage/CVXMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include <sys/mman.h>

#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// Block: [size i64][method u8][3 spare][signature u32][user part][guard u32].
// The header is 16 bytes so the user pointer is as aligned as the heap's.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kMethodOffset = 8;
constexpr std::size_t kSignatureOffset = 12;
constexpr std::size_t kGuardSize = 4;
constexpr std::uint32_t kBlockSignature = 0xACCACCACu;
constexpr std::uint32_t kTrailingGuard = 0xACCEACCEu;
constexpr std::uint8_t kMethodHeap = 0;
constexpr std::uint8_t kMethodSlab = 1;
// A pooled block keeps its slab's index in the three spare header bytes.
constexpr std::uint32_t kMaxSlabIndex = 0xFFFFFF;
constexpr std::size_t kSlabBlockAlign = 64;

// Failures of the platform allocator, raised again under the engine's codes.
class EPlatformMemoryError : public std::exception {
public:
    explicit EPlatformMemoryError(const char* text) : FText(text) {}
    const char* what() const noexcept override { return FText; }

private:
    const char* FText;
};

std::uint32_t ReadWord(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteWord(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

unsigned char* BlockOf(const void* user) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(user)) - kHeaderSize;
}

bool HasSignature(const void* user) {
    return ReadWord(BlockOf(user) + kSignatureOffset) == kBlockSignature;
}

std::int64_t RecordedSize(const void* user) {
    std::int64_t n;
    std::memcpy(&n, BlockOf(user) + kSizeOffset, sizeof n);
    return n;
}

// A slab is one aligned huge page of its own: filling it costs one page fault
// instead of one per 4 KiB (where the system gives huge pages), and it is
// faulted in with one call where the system can.
void* MapSlab() {
    constexpr std::size_t size = TCVXMemoryManager::PageSlabBytes;
    void* raw = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + size - 1) / size * size;
    if (aligned > start) munmap(raw, aligned - start);
    if (aligned + size < start + 2 * size) munmap(reinterpret_cast<void*>(aligned + size), start + size - aligned);
    void* slab = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(slab, size, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(slab, size, MADV_POPULATE_WRITE);
#endif
    return slab;
}

void UnmapSlab(void* Slab) { munmap(Slab, TCVXMemoryManager::PageSlabBytes); }

}  // namespace

namespace {

std::int64_t ReadSystemAvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long long value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return static_cast<std::int64_t>(value) * 1024;
    }
    return 0;
}

}  // namespace

std::int64_t SystemAvailableMemory() {
    // Every table a query opens asks for this: the figure is read again at
    // most every 200 ms rather than parsed from /proc on each call.
    using Clock = std::chrono::steady_clock;
    static std::atomic<std::int64_t> cached{0};
    static std::atomic<Clock::rep> readAt{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep last = readAt.load(std::memory_order_acquire);
    constexpr Clock::rep kMaxAge = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(200)).count();
    if (last != 0 && now - last < kMaxAge) return cached.load(std::memory_order_relaxed);
    const std::int64_t value = ReadSystemAvailableMemory();
    cached.store(value, std::memory_order_relaxed);
    readAt.store(now, std::memory_order_release);
    return value;
}

struct TCVXMemoryManager::TSlabPool {
    std::int64_t BufferSize = 0;
    std::size_t Stride = 0;
    // Slabs with at least one free block, each once.
    std::vector<std::uint32_t> Avail;
    std::int32_t SlabCount = 0;
    std::int32_t EmptySlabs = 0;
};

struct TCVXMemoryManager::TSlab {
    unsigned char* Memory = nullptr;
    TSlabPool* Pool = nullptr;
    unsigned char* FreeList = nullptr;  // next block stored in the user part
    std::int32_t Used = 0;
    // The most blocks in use at once since the slab was carved. Blocks are
    // carved in address order and a freed block is the next one taken, so
    // only the first Touched blocks have held data.
    std::int32_t Touched = 0;
};

TCVXMemoryManager::TCVXMemoryManager() = default;

TCVXMemoryManager::TCVXMemoryManager(std::int64_t MaxMemorySize) : FMaxMemorySize(MaxMemorySize) {}

TCVXMemoryManager::~TCVXMemoryManager() {
    for (TSlab* slab : FSlabs) {
        if (!slab) continue;
        if (slab->Used == 0) UnmapSlab(slab->Memory);
        delete slab;
    }
    for (TSlabPool* pool : FPools) delete pool;
}

void TCVXMemoryManager::CheckLimit(std::int64_t BufferSize) {
    if (BufferSize == 0) throw ECVXException(30286, "Cannot allocate 0 bytes");
    if (FMaxMemorySize != 0 && BufferSize > 0 && TotalMemAllocated() + BufferSize > FMaxMemorySize)
        throw ECVXException(30004, "Memory limit exceeded (Limit = %d bytes)", {FMaxMemorySize});
}

std::int64_t TCVXMemoryManager::PageSlabCount() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return FSlabCount;
}

std::int64_t TCVXMemoryManager::EmptyPageSlabCount() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return static_cast<std::int64_t>(FEmptySlabs.size());
}

std::int64_t TCVXMemoryManager::PageSlabsMappedCount() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return FSlabsMapped;
}

std::int64_t TCVXMemoryManager::MappedMemorySize() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return FSlabCount * static_cast<std::int64_t>(PageSlabBytes) + FHeapBytes;
}

unsigned char* TCVXMemoryManager::DropSlab(std::uint32_t SlabIndex, bool Unmap) {
    TSlab* slab = FSlabs[SlabIndex];
    TSlabPool* pool = slab->Pool;
    pool->Avail.erase(std::find(pool->Avail.begin(), pool->Avail.end(), SlabIndex));
    FEmptySlabs.erase(std::find(FEmptySlabs.begin(), FEmptySlabs.end(), SlabIndex));
    --pool->EmptySlabs;
    if (--pool->SlabCount == 0) {
        FPools.erase(std::find(FPools.begin(), FPools.end(), pool));
        delete pool;
    }
    unsigned char* memory = slab->Memory;
    delete slab;
    FSlabs[SlabIndex] = nullptr;
    FFreeSlabIndexes.push_back(SlabIndex);
    --FSlabCount;
    if (!Unmap) return memory;
    UnmapSlab(memory);
    return nullptr;
}

void TCVXMemoryManager::CarveSlab(TSlab& Slab) {
    const std::size_t stride = Slab.Pool->Stride;
    Slab.FreeList = nullptr;
    for (std::int64_t i = static_cast<std::int64_t>(PageSlabBytes / stride) - 1; i >= 0; --i) {
        unsigned char* block = Slab.Memory + static_cast<std::size_t>(i) * stride;
        std::memcpy(block + kHeaderSize, &Slab.FreeList, sizeof Slab.FreeList);
        Slab.FreeList = block;
    }
    Slab.Touched = 0;
}

void TCVXMemoryManager::WipeEmptySlab(TSlab& Slab) {
    const std::size_t stride = Slab.Pool->Stride;
    const auto touched = static_cast<std::size_t>(Slab.Touched);
    if (touched == 0) return;
    std::memset(Slab.Memory, 0, touched * stride);
    // The blocks past the touched ones still link each other in address order.
    unsigned char* next = touched < PageSlabBytes / stride ? Slab.Memory + touched * stride : nullptr;
    for (std::size_t i = touched; i-- > 0;) {
        unsigned char* block = Slab.Memory + i * stride;
        std::memcpy(block + kHeaderSize, &next, sizeof next);
        next = block;
    }
    Slab.FreeList = next;
    Slab.Touched = 0;
}

bool TCVXMemoryManager::AddSlab(TSlabPool& Pool) {
    if (FFreeSlabIndexes.empty() && FSlabs.size() > kMaxSlabIndex) return false;
    // Pool has no slab with room, so every kept empty slab is of another size.
    unsigned char* memory = nullptr;
    if (!FEmptySlabs.empty()) {
        memory = DropSlab(FEmptySlabs.front(), false);
        // Wiped when it emptied but for its old size's links, which would
        // otherwise sit inside the new size's blocks. Rare: page sizes change
        // only between databases.
        std::memset(memory, 0, PageSlabBytes);
    } else {
        memory = static_cast<unsigned char*>(MapSlab());
        if (memory) ++FSlabsMapped;
    }
    if (!memory) return false;
    auto* slab = new TSlab;
    slab->Memory = memory;
    slab->Pool = &Pool;
    CarveSlab(*slab);
    std::uint32_t index;
    if (!FFreeSlabIndexes.empty()) {
        index = FFreeSlabIndexes.back();
        FFreeSlabIndexes.pop_back();
        FSlabs[index] = slab;
    } else {
        index = static_cast<std::uint32_t>(FSlabs.size());
        FSlabs.push_back(slab);
    }
    ++FSlabCount;
    ++Pool.SlabCount;
    // Counted as empty until its first block is taken, just below.
    ++Pool.EmptySlabs;
    FEmptySlabs.push_back(index);
    Pool.Avail.push_back(index);
    return true;
}

unsigned char* TCVXMemoryManager::TakePageBlock(TSlabPool& Pool) {
    if (Pool.Avail.empty() && !AddSlab(Pool)) return nullptr;
    const std::uint32_t index = Pool.Avail.back();
    TSlab& slab = *FSlabs[index];
    unsigned char* block = slab.FreeList;
    std::memcpy(&slab.FreeList, block + kHeaderSize, sizeof slab.FreeList);
    if (slab.Used++ == 0) {
        --Pool.EmptySlabs;
        FEmptySlabs.erase(std::find(FEmptySlabs.begin(), FEmptySlabs.end(), index));
    }
    slab.Touched = std::max(slab.Touched, slab.Used);
    if (!slab.FreeList) Pool.Avail.pop_back();
    block[kMethodOffset] = kMethodSlab;
    block[kMethodOffset + 1] = static_cast<unsigned char>(index);
    block[kMethodOffset + 2] = static_cast<unsigned char>(index >> 8);
    block[kMethodOffset + 3] = static_cast<unsigned char>(index >> 16);
    return block;
}

void TCVXMemoryManager::ReturnPageBlock(unsigned char* Block, std::uint32_t SlabIndex) {
    TSlab& slab = *FSlabs[SlabIndex];
    TSlabPool& pool = *slab.Pool;
    if (!slab.FreeList) pool.Avail.push_back(SlabIndex);
    std::memcpy(Block + kHeaderSize, &slab.FreeList, sizeof slab.FreeList);
    slab.FreeList = Block;
    if (--slab.Used > 0) return;
    ++pool.EmptySlabs;
    FEmptySlabs.push_back(SlabIndex);
    // Past the bound, the longest empty slab goes back to the system.
    if (static_cast<std::int64_t>(FEmptySlabs.size()) > MaxEmptyPageSlabs) DropSlab(FEmptySlabs.front(), true);
    if (!FSlabs[SlabIndex]) return;
    // The kept slab's blocks held pages that may have been decrypted and that
    // no cache holds any more: what they held is wiped, so the slab holds no
    // more than a fresh mapping would.
    WipeEmptySlab(slab);
}

void* TCVXMemoryManager::GetPageMem(std::int64_t BufferSize) {
    CheckLimit(BufferSize);
    // Only sizes a page can have are pooled; anything else is a plain block.
    if (BufferSize < 0 || BufferSize > MaxPageBlockSize) return GetMem(BufferSize);
    unsigned char* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(MMLock);
        TSlabPool* pool = nullptr;
        for (TSlabPool* p : FPools)
            if (p->BufferSize == BufferSize) pool = p;
        if (!pool) {
            pool = new TSlabPool;
            pool->BufferSize = BufferSize;
            pool->Stride = (kHeaderSize + static_cast<std::size_t>(BufferSize) + kGuardSize + kSlabBlockAlign - 1) /
                           kSlabBlockAlign * kSlabBlockAlign;
            FPools.push_back(pool);
        }
        block = TakePageBlock(*pool);
        if (block) FTotalMemAllocated += BufferSize;
        else if (pool->SlabCount == 0) {
            FPools.erase(std::find(FPools.begin(), FPools.end(), pool));
            delete pool;
        }
    }
    if (!block) return GetMem(BufferSize);
    std::memcpy(block + kSizeOffset, &BufferSize, sizeof BufferSize);
    WriteWord(block + kSignatureOffset, kBlockSignature);
    WriteWord(block + kHeaderSize + BufferSize, kTrailingGuard);
    return block + kHeaderSize;
}

void* TCVXMemoryManager::AllocPageMem(std::int64_t BufferSize) {
    void* p = GetPageMem(BufferSize);
    std::memset(p, 0, static_cast<std::size_t>(BufferSize));
    return p;
}

std::int64_t TCVXMemoryManager::TotalMemAllocated() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return FTotalMemAllocated;
}

void* TCVXMemoryManager::GetMem(std::int64_t BufferSize) {
    CheckLimit(BufferSize);
    try {
        constexpr std::int64_t kOverhead = kHeaderSize + kGuardSize;
        if (BufferSize < 0) throw EPlatformMemoryError("Negative block size");
        // No engine buffer comes near 1 TiB; a larger request is a corrupt size
        // and must not reach the allocator.
        if (BufferSize > (std::int64_t(1) << 40) ||
            static_cast<std::uint64_t>(BufferSize + kOverhead) > std::numeric_limits<std::size_t>::max())
            throw EPlatformMemoryError("Out of memory");
        auto* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(BufferSize + kOverhead)));
        if (!block) throw EPlatformMemoryError("Out of memory");
        std::memcpy(block + kSizeOffset, &BufferSize, sizeof BufferSize);
        block[kMethodOffset] = kMethodHeap;
        block[kMethodOffset + 1] = block[kMethodOffset + 2] = block[kMethodOffset + 3] = 0;
        WriteWord(block + kSignatureOffset, kBlockSignature);
        WriteWord(block + kHeaderSize + BufferSize, kTrailingGuard);
        {
            std::lock_guard<std::mutex> lock(MMLock);
            FTotalMemAllocated += BufferSize;
            FHeapBytes += BufferSize + kOverhead;
        }
        return block + kHeaderSize;
    } catch (const ECVXException&) {
        throw;
    } catch (const std::exception& e) {
        throw ECVXException(30015, "GetMem error: %s", {e.what()});
    }
}

void* TCVXMemoryManager::AllocMem(std::int64_t BufferSize) {
    void* p = GetMem(BufferSize);
    std::memset(p, 0, static_cast<std::size_t>(BufferSize));
    return p;
}

void TCVXMemoryManager::FreeAndNillMem(void*& Buffer) {
    if (!Buffer) return;
    if (!HasSignature(Buffer)) throw ECVXException(30001, "Invalid pointer");
    const std::int64_t size = RecordedSize(Buffer);
    unsigned char* block = BlockOf(Buffer);
    const bool overrun = ReadWord(block + kHeaderSize + size) != kTrailingGuard;
    // Clear the signature so a second free of the same pointer is caught while
    // the heap or the slab has not reused the block yet.
    WriteWord(block + kSignatureOffset, 0);
    if (block[kMethodOffset] == kMethodSlab) {
        const std::uint32_t index = block[kMethodOffset + 1] | (block[kMethodOffset + 2] << 8) |
                                    (static_cast<std::uint32_t>(block[kMethodOffset + 3]) << 16);
        std::lock_guard<std::mutex> lock(MMLock);
        FTotalMemAllocated -= size;
        ReturnPageBlock(block, index);
    } else {
        {
            std::lock_guard<std::mutex> lock(MMLock);
            FTotalMemAllocated -= size;
            FHeapBytes -= size + static_cast<std::int64_t>(kHeaderSize + kGuardSize);
        }
        std::free(block);
    }
    Buffer = nullptr;
    if (overrun) throw ECVXException(30137, "Memory overrun detected");
}

void TCVXMemoryManager::FreeMem(void* Buffer) { FreeAndNillMem(Buffer); }

void TCVXMemoryManager::ReallocMem(void*& Buffer, std::int64_t NewSize, bool ClearTail) {
    if (!Buffer) {
        try {
            Buffer = ClearTail ? AllocMem(NewSize) : GetMem(NewSize);
        } catch (const std::exception& e) {
            throw ECVXException(30014, "ReallocMem error: %s", {e.what()});
        }
        return;
    }
    void* fresh = nullptr;
    try {
        if (!HasSignature(Buffer)) throw ECVXException(30002, "Invalid pointer");
        const std::int64_t oldSize = RecordedSize(Buffer);
        fresh = GetMem(NewSize);
        std::memcpy(fresh, Buffer, static_cast<std::size_t>(std::min(oldSize, NewSize)));
        if (ClearTail && oldSize < NewSize)
            std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0,
                        static_cast<std::size_t>(NewSize - oldSize));
        void* old = Buffer;
        // The caller's variable moves to the new block before the old one is
        // checked, so an overrun report leaves it neither dangling nor leaked.
        Buffer = fresh;
        FreeAndNillMem(old);
    } catch (const std::exception& e) {
        throw ECVXException(30014, "ReallocMem error: %s", {e.what()});
    }
}

std::int64_t TCVXMemoryManager::GetMemoryBufferSize(const void* Buffer) const {
    if (!Buffer) return 0;
    if (!HasSignature(Buffer)) throw ECVXException(30005, "Invalid pointer");
    return RecordedSize(Buffer);
}

void TCVXMemoryManager::SetFreeSystemMemorySource(std::function<std::int64_t()> Source) {
    FFreeMemorySource = std::move(Source);
}

std::int64_t TCVXMemoryManager::GetFreeMemorySize() {
    FFreeSystemMemorySize = FFreeMemorySource ? FFreeMemorySource() : SystemAvailableMemory();
    if (FMaxMemorySize != 0 && FMaxMemorySize < FFreeSystemMemorySize) return FMaxMemorySize;
    return FFreeSystemMemorySize;
}

TCVXMemoryManager& MemoryManager() {
    // Never destroyed: whatever static or thread-local object frees engine
    // memory while the process ends finds the manager and its slabs intact.
    static TCVXMemoryManager* const instance = new TCVXMemoryManager;
    return *instance;
}

void MoveOverlapped(const void* Source, void* Dest, std::int64_t Count) {
    if (Count <= 0 || Source == Dest) return;
    std::memmove(Dest, Source, static_cast<std::size_t>(Count));
}

}  // namespace dbengine
