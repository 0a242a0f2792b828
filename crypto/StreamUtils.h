#pragma once
// Low-level helpers of the cipher library: the process-wide random byte source
// that nonces and salts come from, routines on memory streams (wiping, copying,
// XOR, base64, random filling), a write-only stream that swallows a leading salt,
// 64-bit integer helpers for big-number arithmetic, and a pool that serves small
// memory-stream buffers from one preallocated block.
//
// None of these objects is meant to be shared between threads, except the
// random singleton, whose reads are serialised.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/CryptoFramework.h"

namespace crypto {

// ---------------------------------------------------------------------------
// TRandomStream: a 64-bit linear congruential generator read as a byte stream.
// A fresh object starts from state 0 and so always yields the same sequence
// (01 00 00 00 00 00 00 00, 2E 7F 95 4C 2D F4 51 58, ...). The process-wide
// Instance() is seeded from the operating system's entropy when it is created,
// so nonces differ from run to run; tests put it into a known state with
// SetSeed or SetFreshState. Files store their nonce, so seeding changes no format.
class TRandomStream : public TStream {
public:
    TRandomStream() = default;
    ~TRandomStream() override;

    static TRandomStream& Instance();

    void Randomize() {}  // kept for callers; seeding happens at creation
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void*, std::int64_t Count) override { return Count; }
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return 0; }
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return 0; }

    // State X and the pending buffer become Value; all eight bytes of it are
    // delivered before the state advances.
    void SetSeed(std::uint64_t Value);
    // Back to the state of a freshly created object (state 0, nothing pending).
    void SetFreshState();
    // New state from the operating system's entropy (getrandom); raises
    // rtl::Exception when none can be had.
    void SeedFromEntropy();

private:
    std::mutex FLock;
    std::uint64_t FValue = 0;
    std::uint64_t FBuffer = 0;
    int FAvail = 0;
};

// ---------------------------------------------------------------------------
// TDesalinationWriteStream: drops the first SaltVolume bytes written to it and
// passes the rest on to FreshwaterStream (not owned; may be null).
class TDesalinationWriteStream : public TStream {
public:
    TDesalinationWriteStream() = default;
    TDesalinationWriteStream(TStream* Freshwater, int SaltVolume)
        : FFreshwaterStream(Freshwater), FSaltVolume(SaltVolume) {}

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return 0; }

    TStream* FreshwaterStream() const { return FFreshwaterStream; }
    void SetFreshwaterStream(TStream* Value) { FFreshwaterStream = Value; }
    int SaltVolume() const { return FSaltVolume; }
    void SetSaltVolume(int Value) { FSaltVolume = Value; }

private:
    TStream* FFreshwaterStream = nullptr;
    int FSaltVolume = 0;
};

// ---------------------------------------------------------------------------
// Stream and memory utilities. Null stream pointers are accepted where noted.

TBytes AnsiBytesOf(std::u16string_view Text);  // Windows-1252 bytes
void BurnMemory(void* Buffer, std::size_t Count);
void ZeroFillStream(TMemoryStream* Stream);         // keeps the size
void BurnMemoryStream(TMemoryStream* Stream);       // zeros, then size 0; null ignored
void RandomFillStream(TMemoryStream* Stream);       // from TRandomStream::Instance(); null ignored
std::unique_ptr<TMemoryStream> CloneMemoryStream(TMemoryStream& Source);  // size, content, position
void CopyMemoryStream(TMemoryStream& Source, TMemoryStream& Destination);
bool SameMemoryStreams(TMemoryStream& A, TMemoryStream& B);
// Destination := Destination XOR Source over the shorter size; null: nothing.
void XorStreams(TMemoryStream* Destination, TMemoryStream* Source);
// Destination := SourceA XOR SourceB over the shortest of the three sizes.
void XorStreamsInto(TMemoryStream* Destination, TMemoryStream* SourceA, TMemoryStream* SourceB);

// The standard base64 alphabet, and the padding character.
extern const char Base64Chars[65];
// Base64 of the whole stream (from position 0), "=" padded, no line breaks.
// Alphabet, when given, must hold 64 characters.
rtl::AnsiString StreamToBase64(TStream& Source, const char* Alphabet = nullptr);
// Decodes groups of four characters into Destination (written at its position).
// Trailing characters short of a group are ignored; a group ends at its first
// "=". Characters outside the alphabet decode as the value 255.
void Base64ToStream(std::string_view Base64, TStream& Destination, const char* Alphabet = nullptr);

TBytes StreamToBytes(TMemoryStream& Source);
void AppendBytes(TStream& Destination, const TBytes& Bytes);
// Size of a file, 0 when it does not exist or cannot be opened.
std::int64_t FileSizeOf(const std::filesystem::path& FileName);
inline void* OffsetPointer(void* Pointer, std::ptrdiff_t Offset) { return static_cast<Byte*>(Pointer) + Offset; }
inline Byte* StreamMemoryAt(TMemoryStream& Stream, std::int64_t Offset) {
    return Stream.Memory() + Offset;
}
// Reads Count bytes of Source into Destination at Offset, growing Destination
// as needed; answers the bytes read.
std::int64_t ReadIntoMemoryStream(TStream& Source, TMemoryStream& Destination, std::int64_t Offset,
                                  std::int64_t Count);
// Zeros Count bytes from Offset, clipped to the stream's size (Count <= 0: nothing).
void ZeroStreamRange(TMemoryStream& Stream, std::int64_t Offset, std::int64_t Count);
inline bool IsAligned32(const void* Pointer) { return (reinterpret_cast<std::uintptr_t>(Pointer) & 3) == 0; }

// ---------------------------------------------------------------------------
// Integer utilities. Carry and Borrow are 0 or 1 on entry and receive the
// carry / borrow out.
std::uint64_t AddWithCarry64(std::uint64_t X, std::uint64_t Y, std::uint32_t& Carry);
std::uint64_t SubtractWithBorrow64(std::uint64_t X, std::uint64_t Y, std::uint32_t& Borrow);
int BitLength8(std::uint8_t X);
int BitLength32(std::uint32_t X);
int BitLength64(std::uint64_t X);
int CountOnes64(std::uint64_t X);

// ---------------------------------------------------------------------------
// Memory-stream pool. Small buffers (up to 1024 bytes) come from 30 segments
// of one preallocated block; others from the heap. Usage is recorded per size.

class IAllocationRecordList : public virtual IInterface {
public:
    virtual int AllocationSize(int Idx) = 0;
    virtual void RecordAllocation(int Size) = 0;
    virtual void RecordRelease(int Size) = 0;
    virtual void AllocationUsage(int Size, int& Current, int& Peak) = 0;
    virtual int AllocationCount() = 0;
};

class TPooledMemoryStream;

class IMemoryStreamPool : public virtual IInterface {
public:
    virtual int BayCount() = 0;
    // Buffers of Size in use now and at most (0 and 0 for an unknown size).
    virtual void GetUsage(int Size, int& Current, int& Peak) = 0;
    virtual int GetSize(int Idx) = 0;
    virtual std::unique_ptr<TPooledMemoryStream> NewMemoryStream(int InitSize) = 0;
};

class IMemoryStreamPoolEx : public virtual IInterface {
public:
    virtual int NullCoVector() = 0;
    // Answers the buffer (nullptr when the heap refuses) and its co-vector:
    // the segment index, or NullCoVector() for a heap block.
    virtual void* PoolGetMem(int Size, int& CoVector) = 0;
    virtual void PoolFreeMem(void* Address, int CoVector, int Size) = 0;
    // Answers the new buffer (nullptr when the heap refuses; the old one is
    // then untouched); CoVector is updated.
    virtual void* PoolReallocMem(void* Address, int& CoVector, int NewSize, int OldSize) = 0;
    virtual bool CanManageSize(int Size) = 0;
};

class TAllocationRecordListObj : public IAllocationRecordList {
public:
    int AllocationSize(int Idx) override;
    void RecordAllocation(int Size) override;
    void RecordRelease(int Size) override;
    void AllocationUsage(int Size, int& Current, int& Peak) override;
    int AllocationCount() override { return static_cast<int>(FAllocRecs.size()); }

private:
    struct TAllocationRecord {
        int FSize;
        int FCurrentUsage;
        int FPeakUsage;
    };
    TAllocationRecord* Find(int Size);
    std::vector<TAllocationRecord> FAllocRecs;
};

class TMemoryStreamPool : public IMemoryStreamPool,
                          public IMemoryStreamPoolEx,
                          public std::enable_shared_from_this<TMemoryStreamPool> {
public:
    static constexpr int SegmentSize = 1024;
    static constexpr int SegmentCount = 30;

    TMemoryStreamPool();
    ~TMemoryStreamPool() override;
    TMemoryStreamPool(const TMemoryStreamPool&) = delete;
    TMemoryStreamPool& operator=(const TMemoryStreamPool&) = delete;

    int BayCount() override { return FAllocRecords->AllocationCount(); }
    void GetUsage(int Size, int& Current, int& Peak) override { FAllocRecords->AllocationUsage(Size, Current, Peak); }
    int GetSize(int Idx) override { return FAllocRecords->AllocationSize(Idx); }
    std::unique_ptr<TPooledMemoryStream> NewMemoryStream(int InitSize) override;

    int NullCoVector() override { return -1; }
    void* PoolGetMem(int Size, int& CoVector) override;
    void PoolFreeMem(void* Address, int CoVector, int Size) override;
    void* PoolReallocMem(void* Address, int& CoVector, int NewSize, int OldSize) override;
    bool CanManageSize(int Size) override;

    int CachedCount() const { return FCachedCount; }

private:
    std::shared_ptr<IAllocationRecordList> FAllocRecords;
    Byte* FCache;
    bool FCacheSegmentInUse[SegmentCount] = {};
    int FCachedCount = 0;
};

std::shared_ptr<IMemoryStreamPool> NewMemoryStreamPool();

// A memory stream whose buffer comes from a pool. Capacity grows in steps of
// 512 bytes; a failed allocation raises rtl::EStreamError "Out of memory while
// expanding memory stream". The buffer is wiped before it goes back.
class TPooledMemoryStream : public TStream {
public:
    explicit TPooledMemoryStream(std::shared_ptr<IMemoryStreamPool> Pool);
    ~TPooledMemoryStream() override;
    TPooledMemoryStream(const TPooledMemoryStream&) = delete;
    TPooledMemoryStream& operator=(const TPooledMemoryStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override { return FSize; }

    Byte* Memory() { return FMemory; }
    std::int64_t Capacity() const { return FCapacity; }
    void SetCapacity(std::int64_t NewCapacity);
    void Clear();
    int CoVector() const { return FCoVector; }

private:
    std::shared_ptr<IMemoryStreamPool> FPool;
    IMemoryStreamPoolEx* FPoolEx;
    Byte* FMemory = nullptr;
    std::int64_t FSize = 0;
    std::int64_t FCapacity = 0;
    std::int64_t FPosition = 0;
    int FCoVector = -1;
};

}  // namespace crypto
