/*
 * Implements a seeded byte generator, a stream that drops leading bytes, helpers on memory streams
 * and 64-bit words, and a buffer pool with a stream type on top. RandomFillStream draws from the
 * one process-wide generator, whose reads and reseeding run under its lock. A pooled stream gets
 * memory from its pool in SetCapacity, keeps the co-vector it receives and hands it back on resize
 * or release, because that number tells a segment from a heap block. The pool books buffers by
 * requested size, so a release must name the size last recorded. The pool and its streams take no
 * lock.
 */
#include "crypto/StreamUtils.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace crypto {

// ---------------------------------------------------------------------------
// TRandomStream

namespace {
// Factor M of the step X := X * M + 1 modulo 2^64. Changing it changes every sequence that follows
// from a known seed.
constexpr std::uint64_t RandomMultiplier = 0x5851F42D4C957F2DULL;
}

// The state and the pending bytes determine the rest of the sequence, so both are wiped.
TRandomStream::~TRandomStream() {
    BurnMemory(&FValue, sizeof FValue);
    BurnMemory(&FBuffer, sizeof FBuffer);
}

TRandomStream& TRandomStream::Instance() {
    // Seeded once, before the first byte is drawn: every nonce of the run
    // then depends on the entropy, not on a constant start.
    static TRandomStream* instance = [] {
        // Held by a plain pointer that is not deleted here, so the generator stays usable while
        // other static objects are destroyed at exit.
        auto* r = new TRandomStream();
        r->SeedFromEntropy();
        return r;
    }();
    return *instance;
}

// Hands out FBuffer from its lowest byte up and steps the state when all eight bytes are used. In
// state 0 with nothing pending, the first pass copies no bytes and steps to 1, so the output
// starts with 01 and seven zeros.
std::int64_t TRandomStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    std::lock_guard<std::mutex> guard(FLock);
    auto* out = static_cast<Byte*>(Buffer);
    std::int64_t wanted = Count;
    // The second condition refills as soon as the last pending byte is gone, so Read leaves 1 to 8
    // bytes pending. Reading exactly 8 bytes therefore already moves the state on.
    while (wanted > 0 || FAvail == 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(FAvail, wanted));
        for (int i = 0; i < n; ++i) {
            *out++ = static_cast<Byte>(FBuffer);
            FBuffer >>= 8;
        }
        FAvail -= n;
        wanted -= n;
        if (FAvail == 0) {
            FValue = FValue * RandomMultiplier + 1;
            FBuffer = FValue;
            FAvail = 8;
        }
    }
    return Count;
}

void TRandomStream::SetSeed(std::uint64_t Value) {
    std::lock_guard<std::mutex> guard(FLock);
    FValue = Value;
    FBuffer = Value;
    FAvail = 8;
}

void TRandomStream::SetFreshState() {
    std::lock_guard<std::mutex> guard(FLock);
    FValue = 0;
    FBuffer = 0;
    FAvail = 0;
}

// The entropy is fetched before the lock is taken and before any field changes, so a failure
// leaves the old state in force.
void TRandomStream::SeedFromEntropy() {
    std::uint64_t seed = 0;
    try {
        rtl::SystemRandomBytes(&seed, sizeof seed);
    } catch (const rtl::Exception&) {
        throw rtl::Exception("TRandomStream - no entropy available from the operating system.");
    }
    std::lock_guard<std::mutex> guard(FLock);
    FValue = seed;
    // With nothing pending, the next Read steps the state first. The seed's own bytes are thus not
    // handed out, whereas SetSeed delivers its value as the first eight bytes.
    FBuffer = 0;
    FAvail = 0;
    BurnMemory(&seed, sizeof seed);
}

// ---------------------------------------------------------------------------
// TDesalinationWriteStream

std::int64_t TDesalinationWriteStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    // The salt may be spread over several writes. With a volume of 8, a write of 5 bytes is
    // dropped whole and leaves 3; a following write of 10 drops 3 and passes 7 on.
    const std::int64_t dropped = std::min<std::int64_t>(std::max(FSaltVolume, 0), Count);
    FSaltVolume -= static_cast<int>(dropped);
    std::int64_t written = 0;
    if (FFreshwaterStream && Count > dropped)
        written = FFreshwaterStream->Write(static_cast<const Byte*>(Buffer) + dropped, Count - dropped);
    // Dropped bytes count as written, so a caller that checks the result does not take the
    // swallowed salt for a short write.
    return dropped + written;
}

// Positions are those of the target stream, so the dropped salt is not included in them.
std::int64_t TDesalinationWriteStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    return FFreshwaterStream ? FFreshwaterStream->Seek(Offset, Origin) : 0;
}

// ---------------------------------------------------------------------------
// Utilities

TBytes AnsiBytesOf(std::u16string_view Text) {
    const rtl::AnsiString a = rtl::UnicodeToAnsi(Text);
    return TBytes(a.begin(), a.end());
}

void BurnMemory(void* Buffer, std::size_t Count) {
    if (Buffer && Count) rtl::SecureZero(Buffer, Count);
}

void ZeroFillStream(TMemoryStream* Stream) {
    if (Stream && Stream->Size() > 0) BurnMemory(Stream->Memory(), static_cast<std::size_t>(Stream->Size()));
}

// The zeroing must come before SetSize(0), since ZeroFillStream covers just the bytes within the
// current size.
void BurnMemoryStream(TMemoryStream* Stream) {
    if (!Stream) return;
    ZeroFillStream(Stream);
    Stream->SetSize(0);
}

// Overwrites the whole content from the first byte, whatever the position, and leaves size and
// position alone.
void RandomFillStream(TMemoryStream* Stream) {
    if (!Stream || Stream->Size() == 0) return;
    TRandomStream::Instance().Read(Stream->Memory(), Stream->Size());
}

std::unique_ptr<TMemoryStream> CloneMemoryStream(TMemoryStream& Source) {
    auto result = std::make_unique<TMemoryStream>();
    CopyMemoryStream(Source, *result);
    // CopyMemoryStream transfers size and content but no position, so the clone's is set here.
    result->SetPosition(Source.Position());
    return result;
}

void CopyMemoryStream(TMemoryStream& Source, TMemoryStream& Destination) {
    // Copying a stream onto itself would give memcpy overlapping ranges, which it does not allow.
    if (&Source == &Destination) return;
    Destination.SetSize(Source.Size());
    if (Source.Size() > 0) std::memcpy(Destination.Memory(), Source.Memory(), static_cast<std::size_t>(Source.Size()));
}

// Compares size and content; positions play no part. Two empty streams are equal without their
// memory being looked at.
bool SameMemoryStreams(TMemoryStream& A, TMemoryStream& B) {
    return A.Size() == B.Size() &&
           (A.Size() == 0 || std::memcmp(A.Memory(), B.Memory(), static_cast<std::size_t>(A.Size())) == 0);
}

// Bytes past the shorter size stay as they are: a 5-byte Source changes the first 5 bytes of a
// 16-byte Destination.
void XorStreams(TMemoryStream* Destination, TMemoryStream* Source) {
    if (!Destination || !Source) return;
    const std::int64_t n = std::min(Destination->Size(), Source->Size());
    Byte* d = Destination->Memory();
    const Byte* s = Source->Memory();
    for (std::int64_t i = 0; i < n; ++i) d[i] ^= s[i];
}

// Destination may also be one of the sources, because each byte is read before the same index is
// written.
void XorStreamsInto(TMemoryStream* Destination, TMemoryStream* SourceA, TMemoryStream* SourceB) {
    if (!Destination || !SourceA || !SourceB) return;
    const std::int64_t n = std::min({Destination->Size(), SourceA->Size(), SourceB->Size()});
    Byte* d = Destination->Memory();
    const Byte* a = SourceA->Memory();
    const Byte* b = SourceB->Memory();
    for (std::int64_t i = 0; i < n; ++i) d[i] = a[i] ^ b[i];
}

const char Base64Chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
// Maps each character to its index in the alphabet and all others to 255. The cast to Byte keeps
// characters above 127 from becoming negative indexes where char is signed.
std::array<Byte, 256> ReverseTable(const char* alphabet) {
    std::array<Byte, 256> r;
    r.fill(255);
    for (int i = 0; i < 64; ++i) r[static_cast<Byte>(alphabet[i])] = static_cast<Byte>(i);
    return r;
}
const std::array<Byte, 256> StandardReverse = ReverseTable(Base64Chars);
}  // namespace

rtl::AnsiString StreamToBase64(TStream& Source, const char* Alphabet) {
    const char* a = Alphabet ? Alphabet : Base64Chars;
    Source.SetPosition(0);
    const std::int64_t size = Source.Size();
    rtl::AnsiString out;
    // Each started group of three bytes gives four characters: 4 bytes need 4 * ((4 + 2) / 3) = 8.
    out.reserve(static_cast<std::size_t>(4 * ((size + 2) / 3)));
    Byte group[3];
    for (;;) {
        const std::int64_t n = Source.Read(group, 3);
        if (n <= 0) break;
        // Clears what the previous group left behind, since the last real character also takes
        // bits from the byte after the data. The bytes 4D 61 become 4D6100, split into 19, 22 and
        // 4, and are written as "TWE=".
        if (n < 3) std::memset(group + n, 0, static_cast<std::size_t>(3 - n));
        const std::uint32_t v = (std::uint32_t{group[0]} << 16) | (std::uint32_t{group[1]} << 8) | group[2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += n > 1 ? a[(v >> 6) & 63] : '=';
        out += n > 2 ? a[v & 63] : '=';
        // A read of fewer than three bytes is taken as the end of the stream.
        if (n < 3) break;
    }
    BurnMemory(group, sizeof group);
    return out;
}

void Base64ToStream(std::string_view Base64, TStream& Destination, const char* Alphabet) {
    const std::array<Byte, 256> reverse = Alphabet ? ReverseTable(Alphabet) : StandardReverse;
    // An "=" ends its own group but not the loop, so groups after a padded one are decoded too.
    for (std::size_t g = 0; g + 4 <= Base64.size(); g += 4) {
        std::uint32_t v = 0;
        int chars = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = Base64[g + static_cast<std::size_t>(i)];
            if (c == '=') break;
            v |= std::uint32_t{reverse[static_cast<Byte>(c)]} << (18 - 6 * i);
            ++chars;
        }
        // Each character carries six bits: two characters make one byte,
        // three make two, four make three.
        const int bytes = chars >= 2 ? chars - 1 : 0;
        // "TWE=" gives v = 4D6100 with three characters, so the first two bytes, 4D 61, are
        // written.
        Byte out[3] = {static_cast<Byte>(v >> 16), static_cast<Byte>(v >> 8), static_cast<Byte>(v)};
        Destination.WriteBuffer(out, bytes);
    }
}

TBytes StreamToBytes(TMemoryStream& Source) {
    return TBytes(Source.Memory(), Source.Memory() + Source.Size());
}

// Writes at the current position of Destination, so the bytes land at the end just when the
// position is there.
void AppendBytes(TStream& Destination, const TBytes& Bytes) {
    Destination.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
}

// Only EStreamError turns into 0; other exceptions pass through. An empty file also answers 0, so
// the result cannot tell it from a missing one.
std::int64_t FileSizeOf(const std::filesystem::path& FileName) {
    try {
        return rtl::TFileHandle(FileName, rtl::TFileOpenMode::fomRead).Size();
    } catch (const rtl::EStreamError&) {
        return 0;
    }
}

std::int64_t ReadIntoMemoryStream(TStream& Source, TMemoryStream& Destination, std::int64_t Offset,
                                  std::int64_t Count) {
    if (Count <= 0 || Offset < 0) return 0;
    const std::int64_t oldSize = Destination.Size();
    // Growing comes before Memory() is taken for the read, because a resize may move the buffer.
    if (Offset + Count > oldSize) Destination.SetSize(Offset + Count);
    const std::int64_t got = std::max<std::int64_t>(Source.Read(Destination.Memory() + Offset, Count), 0);
    // A short read takes back the unused growth but does not go below the old size. With size 10,
    // Offset 8 and Count 6 the stream grows to 14; if 3 bytes arrive it ends at 11, if 1 arrives
    // at 10.
    if (got < Count && Offset + Count > oldSize) Destination.SetSize(std::max(oldSize, Offset + got));
    return got;
}

void ZeroStreamRange(TMemoryStream& Stream, std::int64_t Offset, std::int64_t Count) {
    if (Count <= 0 || Offset < 0 || Offset >= Stream.Size()) return;
    // Subtracting from the size avoids the sum Offset + Count, which could overflow for a huge
    // Count.
    const std::int64_t n = std::min(Count, Stream.Size() - Offset);
    BurnMemory(Stream.Memory() + Offset, static_cast<std::size_t>(n));
}

std::uint64_t AddWithCarry64(std::uint64_t X, std::uint64_t Y, std::uint32_t& Carry) {
    const std::uint64_t s = X + Y;
    const std::uint64_t r = s + (Carry & 1);
    // A wrapped sum is smaller than its operand. At most one of the two additions can wrap: if X +
    // Y does, s is at most 2^64 - 2 and still has room for the carry. X = 2^64 - 1, Y = 0 with
    // carry 1 gives 0 and carry 1.
    Carry = (s < X || r < s) ? 1 : 0;
    return r;
}

std::uint64_t SubtractWithBorrow64(std::uint64_t X, std::uint64_t Y, std::uint32_t& Borrow) {
    const std::uint64_t d = X - Y;
    const std::uint64_t r = d - (Borrow & 1);
    // The second test is true just when the difference is 0 and a borrow comes in: 5 - 5 with
    // borrow 1 gives 2^64 - 1 and borrow 1. It must read the incoming Borrow before the assignment
    // replaces it.
    Borrow = (X < Y || d < (Borrow & 1)) ? 1 : 0;
    return r;
}

int BitLength8(std::uint8_t X) { return BitLength64(X); }
int BitLength32(std::uint32_t X) { return BitLength64(X); }
// Zero is handled apart because __builtin_clzll is undefined for it. For X = 5 there are 61
// leading zeros, so the length is 3.
int BitLength64(std::uint64_t X) { return X == 0 ? 0 : 64 - __builtin_clzll(X); }
int CountOnes64(std::uint64_t X) { return __builtin_popcountll(X); }

// ---------------------------------------------------------------------------
// Pool

int TAllocationRecordListObj::AllocationSize(int Idx) {
    if (Idx < 0 || Idx >= AllocationCount()) throw rtl::Exception("TAllocationRecordListObj - index out of range.");
    return FAllocRecs[static_cast<std::size_t>(Idx)].FSize;
}

// The pointer refers into the vector and is valid until the next record is added.
TAllocationRecordListObj::TAllocationRecord* TAllocationRecordListObj::Find(int Size) {
    for (auto& r : FAllocRecs)
        if (r.FSize == Size) return &r;
    return nullptr;
}

// Records are added in order of first use and are not removed when their usage falls to 0, so an
// index into the list keeps its meaning.
void TAllocationRecordListObj::RecordAllocation(int Size) {
    TAllocationRecord* r = Find(Size);
    if (!r) {
        FAllocRecs.push_back({Size, 0, 0});
        r = &FAllocRecs.back();
    }
    ++r->FCurrentUsage;
    r->FPeakUsage = std::max(r->FPeakUsage, r->FCurrentUsage);
}

void TAllocationRecordListObj::RecordRelease(int Size) {
    // Releases of an unknown size, or beyond the recorded usage, are ignored, so the count does
    // not go negative.
    if (TAllocationRecord* r = Find(Size); r && r->FCurrentUsage > 0) --r->FCurrentUsage;
}

void TAllocationRecordListObj::AllocationUsage(int Size, int& Current, int& Peak) {
    const TAllocationRecord* r = Find(Size);
    Current = r ? r->FCurrentUsage : 0;
    Peak = r ? r->FPeakUsage : 0;
}

TMemoryStreamPool::TMemoryStreamPool()
    : FAllocRecords(std::make_shared<TAllocationRecordListObj>()),
      FCache(new Byte[SegmentSize * SegmentCount]()) {}

// Wipes the whole block, because PoolFreeMem gives segments back without clearing them.
TMemoryStreamPool::~TMemoryStreamPool() {
    BurnMemory(FCache, SegmentSize * SegmentCount);
    delete[] FCache;
}

std::shared_ptr<IMemoryStreamPool> NewMemoryStreamPool() { return std::make_shared<TMemoryStreamPool>(); }

// The stream shares ownership of the pool, which thus outlives it. shared_from_this needs the pool
// itself to be held by a shared_ptr, as NewMemoryStreamPool arranges.
std::unique_ptr<TPooledMemoryStream> TMemoryStreamPool::NewMemoryStream(int InitSize) {
    auto s = std::make_unique<TPooledMemoryStream>(shared_from_this());
    if (InitSize > 0) s->SetSize(InitSize);
    return s;
}

// The answer depends on the current load as well as on Size: 1024 bytes fit while a segment is
// free, but with all 30 in use even 1 byte is refused.
bool TMemoryStreamPool::CanManageSize(int Size) { return Size <= SegmentSize && FCachedCount <= SegmentCount - 1; }

// Takes the first free segment, or a heap block when the size or the load rules segments out. The
// buffer is not cleared, so the caller must not rely on its content.
void* TMemoryStreamPool::PoolGetMem(int Size, int& CoVector) {
    void* result = nullptr;
    CoVector = -1;
    if (CanManageSize(Size)) {
        for (int i = 0; i < SegmentCount; ++i) {
            if (!FCacheSegmentInUse[i]) {
                FCacheSegmentInUse[i] = true;
                ++FCachedCount;
                CoVector = i;
                result = FCache + SegmentSize * i;
                break;
            }
        }
    }
    if (!result) {
        // malloc(0) may return nullptr, which would look like a failure, so at least one byte is
        // requested.
        result = std::malloc(static_cast<std::size_t>(std::max(Size, 1)));
        if (!result) return nullptr;
    }
    FAllocRecords->RecordAllocation(Size);
    return result;
}

// Does not wipe the buffer; callers with sensitive content do so first. Size must be the one last
// recorded for this buffer, or the usage counts drift.
void TMemoryStreamPool::PoolFreeMem(void* Address, int CoVector, int Size) {
    if (CoVector < 0) {
        std::free(Address);
    } else if (CoVector < SegmentCount) {
        // The flag check keeps FCachedCount equal to the number of segments marked in use, which
        // CanManageSize relies on.
        if (FCacheSegmentInUse[CoVector]) {
            FCacheSegmentInUse[CoVector] = false;
            if (FCachedCount > 0) --FCachedCount;
        }
    }
    FAllocRecords->RecordRelease(Size);
}

void* TMemoryStreamPool::PoolReallocMem(void* Address, int& CoVector, int NewSize, int OldSize) {
    // A segment is 1024 bytes long whatever was requested, so a new size that fits needs new
    // records but no move. When all segments are taken CanManageSize refuses, and the buffer moves
    // to the heap further down.
    if (CoVector >= 0 && CanManageSize(NewSize)) {
        FAllocRecords->RecordRelease(OldSize);
        FAllocRecords->RecordAllocation(NewSize);
        return Address;
    }
    if (CoVector < 0 && !CanManageSize(NewSize)) {
        // Moved by hand rather than realloc() so the old block can be wiped.
        void* bigger = std::malloc(static_cast<std::size_t>(std::max(NewSize, 1)));
        if (!bigger) return nullptr;
        std::memcpy(bigger, Address, static_cast<std::size_t>(std::min(OldSize, NewSize)));
        BurnMemory(Address, static_cast<std::size_t>(OldSize));
        std::free(Address);
        FAllocRecords->RecordRelease(OldSize);
        FAllocRecords->RecordAllocation(NewSize);
        return bigger;
    }
    // Reached when the buffer changes between segment and heap. The new buffer is obtained before
    // the old one is given up, so a refusal loses nothing.
    int newCoVector = -1;
    void* moved = PoolGetMem(NewSize, newCoVector);
    if (!moved) return nullptr;
    std::memcpy(moved, Address, static_cast<std::size_t>(std::min(OldSize, NewSize)));
    BurnMemory(Address, static_cast<std::size_t>(OldSize));
    // Needs the old co-vector to know where Address came from, so CoVector is replaced only
    // afterwards.
    PoolFreeMem(Address, CoVector, OldSize);
    CoVector = newCoVector;
    return moved;
}

// ---------------------------------------------------------------------------
// TPooledMemoryStream

namespace {
constexpr std::int64_t PoolMemoryDelta = 512;
}

// FPoolEx is a second view of the object FPool keeps alive; it relies on FPool being declared, and
// so initialised, first. A null pool also ends in the exception, since the cast then yields null.
TPooledMemoryStream::TPooledMemoryStream(std::shared_ptr<IMemoryStreamPool> Pool)
    : FPool(std::move(Pool)), FPoolEx(dynamic_cast<IMemoryStreamPoolEx*>(FPool.get())) {
    if (!FPoolEx) throw rtl::Exception("TPooledMemoryStream - the pool cannot manage memory.");
}

TPooledMemoryStream::~TPooledMemoryStream() { Clear(); }

void TPooledMemoryStream::Clear() {
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

// Gets, resizes or returns the buffer. The members are updated after the pool has delivered, so a
// refused request leaves the stream with its old buffer and capacity.
void TPooledMemoryStream::SetCapacity(std::int64_t NewCapacity) {
    if (NewCapacity < 0) NewCapacity = 0;
    // Rounds up to a multiple of 512, which the mask can do because 512 is a power of two: 700
    // becomes 1024. A request equal to the current size is taken exactly, which trims the buffer
    // to its content.
    if (NewCapacity > 0 && NewCapacity != FSize)
        NewCapacity = (NewCapacity + PoolMemoryDelta - 1) & ~(PoolMemoryDelta - 1);
    // The pool counts sizes in int, so the limit must be checked before the casts below.
    if (NewCapacity > INT32_MAX) throw rtl::EStreamError("Out of memory while expanding memory stream");
    if (NewCapacity == FCapacity) return;
    const int newCap = static_cast<int>(NewCapacity);
    const int oldCap = static_cast<int>(FCapacity);
    if (newCap == 0) {
        BurnMemory(FMemory, static_cast<std::size_t>(oldCap));
        FPoolEx->PoolFreeMem(FMemory, FCoVector, oldCap);
        FMemory = nullptr;
        FCoVector = FPoolEx->NullCoVector();
    } else if (oldCap == 0) {
        int coVector = -1;
        void* p = FPoolEx->PoolGetMem(newCap, coVector);
        if (!p) throw rtl::EStreamError("Out of memory while expanding memory stream");
        FMemory = static_cast<Byte*>(p);
        FCoVector = coVector;
    } else {
        // The cut-off tail is wiped while it still belongs to this buffer; the pool may resize in
        // place and would leave it there.
        if (newCap < oldCap) BurnMemory(FMemory + newCap, static_cast<std::size_t>(oldCap - newCap));
        int coVector = FCoVector;
        void* p = FPoolEx->PoolReallocMem(FMemory, coVector, newCap, oldCap);
        if (!p) throw rtl::EStreamError("Out of memory while expanding memory stream");
        FMemory = static_cast<Byte*>(p);
        FCoVector = coVector;
    }
    FCapacity = NewCapacity;
    if (FSize > FCapacity) FSize = FCapacity;
}

std::int64_t TPooledMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const std::int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TPooledMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0 || FPosition < 0) return 0;
    const std::int64_t end = FPosition + Count;
    if (end > FSize) {
        if (end > FCapacity) SetCapacity(end);
        // After a seek past the end the gap holds whatever the pool buffer contained, so it is
        // zeroed. With size 10 and position 20, a write of 5 bytes clears bytes 10 to 19 and ends
        // at size 25.
        if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = end;
    return Count;
}

// Accepts any result, even before the start or past the end. Read and Write then transfer nothing
// at a negative position, and Write fills a gap past the end.
std::int64_t TPooledMemoryStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    switch (Origin) {
        case rtl::TSeekOrigin::soBeginning: FPosition = Offset; break;
        case rtl::TSeekOrigin::soCurrent: FPosition += Offset; break;
        case rtl::TSeekOrigin::soEnd: FPosition = FSize + Offset; break;
    }
    return FPosition;
}

void TPooledMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    const std::int64_t oldSize = FSize;
    SetCapacity(NewSize);
    // Shrinking from 700 to 600 keeps the capacity of 1024 and the old bytes with it, so growth
    // has to zero the range it exposes.
    if (NewSize > oldSize) std::memset(FMemory + oldSize, 0, static_cast<std::size_t>(NewSize - oldSize));
    FSize = NewSize;
    if (FPosition > NewSize) FPosition = NewSize;
}

}  // namespace crypto
