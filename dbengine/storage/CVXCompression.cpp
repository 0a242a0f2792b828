// The stream half of module CVXCompression: the engine's stream base, its
// memory, file and temporary streams, the CRC-32, the temporary file names and
// the checked read, write and seek helpers. The compression algorithms and the
// compressed BLOB stream are in CVXCompression_blob.cpp.

#include "dbengine/storage/CVXCompression.h"

#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <wmmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "platform/rtl/TempFiles.h"

namespace dbengine {

namespace {

const char* kReadText =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* kWriteText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// A copy buffer of the engine memory manager, returned on every path.
class TCopyBuffer {
public:
    explicit TCopyBuffer(std::int64_t size) : FData(MemoryManager().GetMem(size)) {}
    ~TCopyBuffer() {
        try {
            MemoryManager().FreeAndNillMem(FData);
        } catch (...) {
            // A guard failure here would mean a copy wrote past its own buffer;
            // nothing useful can be done about it while unwinding.
        }
    }
    TCopyBuffer(const TCopyBuffer&) = delete;
    TCopyBuffer& operator=(const TCopyBuffer&) = delete;
    void* Data() const { return FData; }

private:
    void* FData;
};

// A new "CVX<random>.tmp" in the private temporary folder, or 10104.
rtl::TCreatedFile CreateEngineTemporaryFile() {
    try {
        return rtl::CreatePrivateTempFile("CVX", ".tmp");
    } catch (const rtl::EStreamError&) {
        throw ECVXException(10104, "Cannot create file. FileName = %s",
                            {(rtl::PrivateTempFolderName() / "CVX*.tmp").string()});
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TCVXStream

void TCVXStream::SaveToStream(rtl::TStream& Stream) {
    if (FBlockSize <= 0) throw ECVXException(10418, "Stream block size = 0 is not allowed");
    const std::int64_t ownPosition = Position();
    const std::int64_t targetPosition = Stream.Position();
    SetPosition(0);
    ReportProgress(0);
    const std::int64_t size = Size();
    TCopyBuffer buffer(FBlockSize);
    std::int64_t copied = 0;
    while (copied < size) {
        const std::int64_t n = std::min<std::int64_t>(FBlockSize, Size() - copied);
        if (n <= 0) break;  // the stream shrank underneath the copy
        const std::int64_t readFrom = Position();
        const std::int64_t got = Read(buffer.Data(), n);
        if (got != n) throw ECVXException(10146, kReadText, {readFrom, Size(), n, got});
        const std::int64_t writeAt = Stream.Position();
        const std::int64_t put = Stream.Write(buffer.Data(), n);
        if (put != n) throw ECVXException(10147, kWriteText, {writeAt, Stream.Size(), n, put});
        copied += n;
        ReportProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    }
    SetPosition(ownPosition);
    Stream.SetPosition(targetPosition);
    ReportProgress(100);
}

void TCVXStream::LoadFromStreamWithPosition(rtl::TStream& Stream, std::int64_t StreamSize,
                                            std::int64_t FromPosition) {
    if (FBlockSize <= 0) throw ECVXException(10419, "Stream block size = 0 is not allowed");
    const std::int64_t ownPosition = Position();
    const std::int64_t sourcePosition = Stream.Position();
    Stream.SetPosition(FromPosition);
    SetSize(0);
    SetPosition(0);
    ReportProgress(0);
    TCopyBuffer buffer(FBlockSize);
    const std::int64_t end = FromPosition + StreamSize;
    const std::int64_t sourceSize = Stream.Size();
    while (Stream.Position() < end) {
        const std::int64_t n = std::min<std::int64_t>(FBlockSize, end - Stream.Position());
        const std::int64_t readFrom = Stream.Position();
        const std::int64_t got = Stream.Read(buffer.Data(), n);
        if (got != n) throw ECVXException(10148, kReadText, {readFrom, Stream.Size(), n, got});
        const std::int64_t writeAt = Position();
        const std::int64_t put = Write(buffer.Data(), n);
        if (put != n) throw ECVXException(10149, kWriteText, {writeAt, Size(), n, put});
        ReportProgress(sourceSize > 0
                           ? static_cast<double>(Stream.Position()) / static_cast<double>(sourceSize) * 100.0
                           : 100.0);
    }
    Stream.SetPosition(sourcePosition);
    SetPosition(ownPosition);
    ReportProgress(100);
}

void TCVXStream::LoadFromStream(rtl::TStream& Stream) { LoadFromStreamWithPosition(Stream, Stream.Size(), 0); }

void TCVXStream::LoadFromFile(const std::filesystem::path& FileName) {
    TCVXFileStream file(FileName, cvxOpenRead | cvxShareDenyWrite);
    LoadFromStream(file);
}

void TCVXStream::SaveToFile(const std::filesystem::path& FileName) {
    try {
        rtl::ReplaceFileAtomically(FileName, [&](rtl::TStream& Sibling) { SaveToStream(Sibling); });
    } catch (const rtl::EStreamError&) {
        // The sibling could not be made, flushed or renamed; the engine's own
        // failures of the copy pass through as they are.
        throw ECVXException(10104, "Cannot create file. FileName = %s", {FileName.string()});
    }
}

// ---------------------------------------------------------------------------
// TCVXMemoryStream

TCVXMemoryStream::TCVXMemoryStream(void* Buffer, std::int64_t DefaultAllocatedSize) {
    if (Buffer) {
        FAllocatedBufferSize = MemoryManager().GetMemoryBufferSize(Buffer);
        FBufferSize = FAllocatedBufferSize;
        FBuffer = Buffer;
    } else if (DefaultAllocatedSize > 0) {
        FBuffer = MemoryManager().GetMem(DefaultAllocatedSize);
        FAllocatedBufferSize = DefaultAllocatedSize;
    }
}

TCVXMemoryStream::~TCVXMemoryStream() {
    try {
        SetSize(0);
    } catch (...) {
        // An overrun report cannot leave a destructor; the block is released.
    }
}

void TCVXMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw rtl::EStreamError("Invalid stream size");
    if (NewSize == 0) {
        void* old = FBuffer;
        FBuffer = nullptr;
        FBufferSize = FAllocatedBufferSize = 0;
        FPosition = std::min<std::int64_t>(FPosition, 0);
        if (old) MemoryManager().FreeAndNillMem(old);
        return;
    }
    if (!FBuffer) {
        FBuffer = MemoryManager().GetMem(NewSize);
        FAllocatedBufferSize = NewSize;
    } else if (FAllocatedBufferSize < NewSize) {
        MemoryManager().ReallocMem(FBuffer, 2 * NewSize);
        FAllocatedBufferSize = 2 * NewSize;
    }
    FBufferSize = NewSize;
    if (FPosition > FBufferSize) FPosition = FBufferSize;
}

std::int64_t TCVXMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (Count < 1 || FPosition < 0 || FPosition >= FBufferSize) return 0;
    const std::int64_t n = std::min(Count, FBufferSize - FPosition);
    std::memcpy(Buffer, static_cast<unsigned char*>(FBuffer) + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TCVXMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count < 1 || FPosition < 0) return 0;
    const std::int64_t end = FPosition + Count;
    if (end > FBufferSize) {
        const std::int64_t oldSize = FBufferSize;
        const std::int64_t position = FPosition;
        SetSize(end);
        FPosition = position;
        // Bytes skipped by a write past the end would otherwise hold whatever
        // the heap left there, and could reach a file.
        if (position > oldSize)
            std::memset(static_cast<unsigned char*>(FBuffer) + oldSize, 0,
                        static_cast<std::size_t>(position - oldSize));
    }
    std::memcpy(static_cast<unsigned char*>(FBuffer) + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = end;
    return Count;
}

std::int64_t TCVXMemoryStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    switch (Origin) {
    case rtl::TSeekOrigin::soBeginning: FPosition = Offset; break;
    case rtl::TSeekOrigin::soCurrent: FPosition += Offset; break;
    case rtl::TSeekOrigin::soEnd: FPosition = FBufferSize + Offset; break;
    }
    return FPosition;
}

// ---------------------------------------------------------------------------
// TCVXFileStream

namespace {

rtl::TFileHandle OpenEngineFile(const std::filesystem::path& FileName, std::uint16_t Mode, bool IsTemporary) {
    if (Mode == cvxCreate) {
        try {
            // Temporary files may hold plain BLOB bytes of an encrypted database:
            // nobody else may read them, and a link planted at the name is refused.
            if (IsTemporary)
                return rtl::TFileHandle(FileName, rtl::TFileOpenMode::fomCreate, 0600, rtl::TFileLinks::flRefuse);
            return rtl::TFileHandle(FileName, rtl::TFileOpenMode::fomCreate, 0666);
        } catch (const rtl::EStreamError&) {
            throw ECVXException(10104, "Cannot create file. FileName = %s", {FileName.string()});
        }
    }
    rtl::TFileOpenMode open = rtl::TFileOpenMode::fomRead;
    if ((Mode & 3) == cvxOpenWrite) open = rtl::TFileOpenMode::fomWrite;
    else if ((Mode & 3) == cvxOpenReadWrite) open = rtl::TFileOpenMode::fomReadWrite;
    try {
        return rtl::TFileHandle(FileName, open);
    } catch (const rtl::EStreamError&) {
        throw ECVXException(10105, "Cannot open file. FileName = %s, Mode = %d", {FileName.string(), Mode});
    }
}

}  // namespace

TCVXFileStream::TCVXFileStream(const std::filesystem::path& FileName, std::uint16_t Mode, bool IsTemporary)
    : FHandle(OpenEngineFile(FileName, Mode, IsTemporary)), FMode(Mode), FIsTemporary(IsTemporary) {}

TCVXFileStream::TCVXFileStream(rtl::TFileHandle&& Handle, bool IsTemporary)
    : FHandle(std::move(Handle)), FMode(cvxCreate), FIsTemporary(IsTemporary) {}

std::unique_ptr<TCVXFileStream> TCVXFileStream::CreateTemporary() {
    return std::unique_ptr<TCVXFileStream>(new TCVXFileStream(CreateEngineTemporaryFile().Handle, true));
}

TCVXFileStream::~TCVXFileStream() {
    const std::filesystem::path name = FHandle.Path();
    FHandle = rtl::TFileHandle();
    if (FIsTemporary && FMode == cvxCreate) ::unlink(name.c_str());
}

std::int64_t TCVXFileStream::Read(void* Buffer, std::int64_t Count) {
    return Count > 0 ? FHandle.ReadSome(Buffer, Count) : 0;
}

std::int64_t TCVXFileStream::Write(const void* Buffer, std::int64_t Count) {
    return Count > 0 ? FHandle.WriteSome(Buffer, Count) : 0;
}

std::int64_t TCVXFileStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    try {
        return FHandle.Seek(Offset, Origin);
    } catch (const rtl::EStreamError&) {
        return -1;
    }
}

void TCVXFileStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw rtl::EStreamError("Invalid stream size");
    const std::int64_t position = Position();
    FHandle.SetSize(NewSize);
    SetPosition(std::min(position, NewSize));
}

// ---------------------------------------------------------------------------
// TCVXTemporaryStream

TCVXTemporaryStream::TCVXTemporaryStream(bool DisableTempFiles)
    : FMemoryStream(std::make_unique<TCVXMemoryStream>()), FDisableTempFiles(DisableTempFiles) {}

TCVXTemporaryStream::~TCVXTemporaryStream() = default;

rtl::TStream& TCVXTemporaryStream::Inner() {
    if (FInMemory) return *FMemoryStream;
    return *FFileStream;
}

std::int64_t TCVXTemporaryStream::Read(void* Buffer, std::int64_t Count) { return Inner().Read(Buffer, Count); }

std::int64_t TCVXTemporaryStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    return Inner().Seek(Offset, Origin);
}

void TCVXTemporaryStream::SetSize(std::int64_t NewSize) { Inner().SetSize(NewSize); }

std::int64_t TCVXTemporaryStream::Size() { return Inner().Size(); }

std::int64_t TCVXTemporaryStream::Write(const void* Buffer, std::int64_t Count) {
    if (!FInMemory) return FFileStream->Write(Buffer, Count);
    if (!FDisableTempFiles && FMemoryStream->Size() + Count > FMemoryLimit) {
        auto file = TCVXFileStream::CreateTemporary();
        file->LoadFromStream(*FMemoryStream);
        file->SetPosition(FMemoryStream->Position());
        FFileName = file->FileName();
        FFileStream = std::move(file);
        FMemoryStream.reset();
        FInMemory = false;
        return FFileStream->Write(Buffer, Count);
    }
    return FMemoryStream->Write(Buffer, Count);
}

// ---------------------------------------------------------------------------
// CRC-32, temporary names, checked transfers

namespace {

// The register update alone, through zlib (which inverts on the way in and
// out); zlib takes at most 4 GiB - 1 bytes per call.
std::uint32_t ZlibCRC32(std::uint32_t Crc, const Bytef* p, std::int64_t Length) {
    uLong crc = ~Crc & 0xFFFFFFFFu;
    while (Length > 0) {
        const auto n = static_cast<uInt>(std::min<std::int64_t>(Length, 0x40000000));
        crc = crc32(crc, p, n);
        p += n;
        Length -= n;
    }
    return ~static_cast<std::uint32_t>(crc);
}

#if defined(__x86_64__)
// The register update a byte at a time through zlib's table, for the few
// bytes a fold leaves (under 32): a call of zlib's crc32 costs more in
// setting up than these bytes take, and a page check ends with two.
std::uint32_t ShortCRC32(std::uint32_t Crc, const Bytef* p, std::int64_t Length) {
    static const z_crc_t* const table = get_crc_table();
    for (std::int64_t i = 0; i < Length; ++i) Crc = static_cast<std::uint32_t>(table[(Crc ^ p[i]) & 0xFFu]) ^ (Crc >> 8);
    return Crc;
}

#define VK_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

bool ClmulAvailable() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

// Folds a 128-bit remainder over the next block: its two halves multiplied
// (carry-less) by x^(n+64) and x^n mod P, bit-reflected, for a distance of
// n bits, added to the block.
VK_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Four 128-bit remainders 16 bytes apart, folded on over the rest 512 bits
// at a time, folded into one, then 128 bits at a time; the remainder is a
// 16-byte message of the same CRC, finished with the tail through zlib.
VK_CLMUL_TARGET std::uint32_t ClmulFoldOn(__m128i x0, __m128i x1, __m128i x2, __m128i x3, const Bytef* p,
                                          std::int64_t Length) {
    const __m128i k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    auto load = [](const Bytef* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    for (; Length >= 64; p += 64, Length -= 64) {
        x0 = Fold(x0, k512, load(p));
        x1 = Fold(x1, k512, load(p + 16));
        x2 = Fold(x2, k512, load(p + 32));
        x3 = Fold(x3, k512, load(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
    for (; Length >= 16; p += 16, Length -= 16) x = Fold(x, k128, load(p));
    alignas(16) Bytef rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return ShortCRC32(ShortCRC32(0, rest, 16), p, Length);
}

// At least 64 bytes: the first 64 are the four remainders.
VK_CLMUL_TARGET std::uint32_t ClmulCRC32(std::uint32_t Crc, const Bytef* p, std::int64_t Length) {
    auto load = [](const Bytef* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(Crc)));
    return ClmulFoldOn(x0, load(p + 16), load(p + 32), load(p + 48), p + 64, Length - 64);
}

// The 256-bit carry-less multiply (VPCLMULQDQ) folds two blocks per
// instruction: sixteen 128-bit remainders in eight registers, folded 2048
// bits at a time, take a page in about a third of the time.
#define VK_WIDE_CLMUL_TARGET __attribute__((target("pclmul,sse4.1,avx,avx2,vpclmulqdq")))

bool WideClmulAvailable() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!ClmulAvailable() || !__builtin_cpu_supports("avx2") || !__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return (c & (1u << 10)) != 0;
    }();
    return available;
}

VK_WIDE_CLMUL_TARGET inline __m256i WideLoad(const Bytef* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VK_WIDE_CLMUL_TARGET inline __m256i WideFold(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

// At least 256 bytes: the first 256 are the sixteen remainders; they are
// folded 512 bits on into the four the 128-bit code goes on with.
VK_WIDE_CLMUL_TARGET std::uint32_t WideClmulCRC32(std::uint32_t Crc, const Bytef* p, std::int64_t Length) {
    const __m256i k2048 = _mm256_set_epi64x(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a);
    const __m256i k512 = _mm256_set_epi64x(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4);
    __m256i y[8];
    for (int j = 0; j < 8; ++j) y[j] = WideLoad(p + 32 * j);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(Crc))));
    p += 256;
    Length -= 256;
    for (; Length >= 256; p += 256, Length -= 256) {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) y[j] = WideFold(y[j], k2048, WideLoad(p + 32 * j));
    }
    // Registers j and j + 2 lie 512 bits apart.
    for (int j = 0; j < 6; ++j) y[j + 2] = WideFold(y[j], k512, y[j + 2]);
    return ClmulFoldOn(_mm256_castsi256_si128(y[6]), _mm256_extracti128_si256(y[6], 1), _mm256_castsi256_si128(y[7]),
                       _mm256_extracti128_si256(y[7], 1), p, Length);
}
#endif

}  // namespace

std::uint32_t CalcCRC32(std::uint32_t Crc, const void* Buffer, std::int64_t Length) {
    // The engine's CRC is the register update without zlib's inversions.
    const auto* p = static_cast<const Bytef*>(Buffer);
#if defined(__x86_64__)
    if (Length >= 256 && WideClmulAvailable()) return WideClmulCRC32(Crc, p, Length);
    if (Length >= 64 && ClmulAvailable()) return ClmulCRC32(Crc, p, Length);
#endif
    return ZlibCRC32(Crc, p, Length);
}

std::filesystem::path MakeTemporaryFileName() { return CreateEngineTemporaryFile().Path; }

void RaiseShortRead(std::int32_t code, const rtl::TShortTransfer& t) {
    throw ECVXException(code, kReadText, {t.Position, t.Size, t.Count, t.Done});
}

void RaiseShortWrite(std::int32_t code, const rtl::TShortTransfer& t) {
    throw ECVXException(code, kWriteText, {t.Position, t.Size, t.Count, t.Done});
}

void WriteStreamChecked(const void* Buffer, std::int64_t Count, rtl::TStream& Stream, std::int32_t code) {
    if (Count < 0) RaiseShortWrite(code, {Stream.Position(), Stream.Size(), Count, 0});
    try {
        rtl::TBinaryWriter(Stream).WriteBytes(Buffer, static_cast<std::size_t>(Count));
    } catch (const rtl::EShortWriteError& e) {
        RaiseShortWrite(code, e.Transfer());
    }
}

void ReadStreamChecked(void* Buffer, std::int64_t Count, rtl::TStream& Stream, std::int32_t code) {
    if (Count < 0) RaiseShortRead(code, {Stream.Position(), Stream.Size(), Count, 0});
    try {
        rtl::TBinaryReader(Stream).ReadBytes(Buffer, static_cast<std::size_t>(Count));
    } catch (const rtl::EShortReadError& e) {
        RaiseShortRead(code, e.Transfer());
    }
}

void RequireStreamBytes(rtl::TStream& Stream, std::int64_t Count, std::int32_t code) {
    try {
        rtl::TBinaryReader(Stream).Require(static_cast<std::uint64_t>(std::max<std::int64_t>(Count, 0)));
    } catch (const rtl::EShortReadError& e) {
        RaiseShortRead(code, e.Transfer());
    }
}

void SeekStreamChecked(rtl::TStream& Stream, std::int32_t code, std::int64_t Position) {
    const std::int64_t before = Stream.Position();
    Stream.SetPosition(Position);
    if (Stream.Position() != Position)
        throw ECVXException(code, "Cannot set stream position to %d. Position = %d, Size = %d",
                            {Position, before, Stream.Size()});
}

}  // namespace dbengine
