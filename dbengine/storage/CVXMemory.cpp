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

TCVXMemoryManager::TCVXMemoryManager() = default;

TCVXMemoryManager::TCVXMemoryManager(std::int64_t MaxMemorySize) : FMaxMemorySize(MaxMemorySize) {}

std::int64_t TCVXMemoryManager::TotalMemAllocated() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return FTotalMemAllocated;
}

void* TCVXMemoryManager::GetMem(std::int64_t BufferSize) {
    if (BufferSize == 0) throw ECVXException(30286, "Cannot allocate 0 bytes");
    if (FMaxMemorySize != 0 && BufferSize > 0 && TotalMemAllocated() + BufferSize > FMaxMemorySize)
        throw ECVXException(30004, "Memory limit exceeded (Limit = %d bytes)", {FMaxMemorySize});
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
    {
        std::lock_guard<std::mutex> lock(MMLock);
        FTotalMemAllocated -= size;
    }
    // Clear the signature so a second free of the same pointer is caught while
    // the heap has not reused the block yet.
    WriteWord(block + kSignatureOffset, 0);
    std::free(block);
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
    static TCVXMemoryManager instance;
    return instance;
}

void MoveOverlapped(const void* Source, void* Dest, std::int64_t Count) {
    if (Count <= 0 || Source == Dest) return;
    std::memmove(Dest, Source, static_cast<std::size_t>(Count));
}

}  // namespace dbengine
