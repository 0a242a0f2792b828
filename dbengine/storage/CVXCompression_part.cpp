/*
 * Compresses and restores in-memory blocks with zlib, bzip2 or PPM, and packs block headers and
 * BLOB descriptors into fixed little-endian byte layouts. CompressBuffer and DecompressBuffer pick
 * the codec, turn its exceptions and empty results into false, and free partial output on the way.
 * Codecs hand back heap buffers through a reference parameter, and the receiver releases them with
 * FreeCompressionBuffer. Error text is kept in one process-wide string behind a mutex, which
 * GetLastCompressionError reads.
 */
#include "dbengine/storage/CVXCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "dbengine/storage/CVXPPM.h"

namespace dbengine {
namespace {

// A function-local static is built on first use, so the lock already works if a call arrives
// during static initialization elsewhere.
std::mutex& LastErrorLock() {
    static std::mutex lock;
    return lock;
}
// Use the returned reference only while holding LastErrorLock; it carries no protection of its
// own.
std::string& LastErrorText() {
    static std::string text;
    return text;
}
void SetLastZlibError(std::string text) {
    std::lock_guard<std::mutex> lock(LastErrorLock());
    LastErrorText() = std::move(text);
}

// zlib takes zeroed memory from the process heap.
voidpf ZAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void ZFree(voidpf, voidpf address) { std::free(address); }

// Writes the low n bytes of v, least significant first, whatever the host byte order: 0x0102 with
// n = 2 gives 02 01. n must not exceed 8, because shifting a 64-bit value by 64 or more is
// undefined.
void PutLE(std::uint8_t* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reads from the highest byte down to p[0], which reverses PutLE: 02 01 gives 0x0102 again. Bytes
// beyond n stay zero, so no sign is extended here.
std::uint64_t GetLE(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The most output a decompression may produce. With a known expected size a
// block that inflates well beyond it is corrupt; following it would only
// exhaust memory.
std::int64_t OutputLimit(std::int32_t expected) {
    // The cap keeps every size within the int32 that callers receive. The doubling is done in 64
    // bits; an expected size of 1000 gives 2000 + 1048576 = 1050576.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (expected <= 0) return kMax;
    return std::min<std::int64_t>(kMax, static_cast<std::int64_t>(expected) * 2 + (1 << 20));
}

// Accepts null, in which case realloc allocates afresh; BZDecompressBuf relies on that for its
// first pass. On failure realloc leaves the old block alive, so it is freed here and the caller
// must not free it again. newSize must be at least 1, since a zero-size realloc may return null
// and look like a failure.
void* Grow(void* buffer, std::int64_t newSize) {
    void* p = std::realloc(buffer, static_cast<std::size_t>(newSize));
    if (!p) {
        std::free(buffer);
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

// Fills exactly 20 bytes (4 + 4 + 4 + 8). Writing field by field keeps struct padding and host
// byte order out of the stored form; the offsets must match DecodeBlockHeader.
void EncodeBlockHeader(const TCVXCompressedStreamBlockHeader& Header, std::uint8_t* Out20) {
    PutLE(Out20 + 0, static_cast<std::uint32_t>(Header.CompressedSize), 4);
    PutLE(Out20 + 4, static_cast<std::uint32_t>(Header.UncompressedSize), 4);
    PutLE(Out20 + 8, Header.Crc32, 4);
    PutLE(Out20 + 12, static_cast<std::uint64_t>(Header.OffsetToNextHeader), 8);
}

TCVXCompressedStreamBlockHeader DecodeBlockHeader(const std::uint8_t* In20) {
    TCVXCompressedStreamBlockHeader h;
    // Narrowing to uint32 before int32 brings negative values back: -1 is stored as FF FF FF FF
    // and reads as -1, not 4294967295.
    h.CompressedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(In20 + 0, 4)));
    h.UncompressedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(In20 + 4, 4)));
    h.Crc32 = static_cast<std::uint32_t>(GetLE(In20 + 8, 4));
    h.OffsetToNextHeader = static_cast<std::int64_t>(GetLE(In20 + 12, 8));
    return h;
}

// Fills exactly 32 bytes (4 + 8 + 8 + 8 + 1 + 1 + 2). The 64-bit fields start at offsets 4, 12 and
// 20, so they are not naturally aligned and must go through PutLE and GetLE.
void EncodeBLOBDescriptor(const TCVXBLOBDescriptor& D, std::uint8_t* Out32) {
    PutLE(Out32 + 0, static_cast<std::uint32_t>(D.BlockSize), 4);
    PutLE(Out32 + 4, static_cast<std::uint64_t>(D.NumBlocks), 8);
    PutLE(Out32 + 12, static_cast<std::uint64_t>(D.UncompressedSize), 8);
    PutLE(Out32 + 20, static_cast<std::uint64_t>(D.StartPosition), 8);
    Out32[28] = D.CompressionAlgorithm;
    Out32[29] = D.CompressionMode;
    PutLE(Out32 + 30, D.Reserved, 2);
}

TCVXBLOBDescriptor DecodeBLOBDescriptor(const std::uint8_t* In32) {
    TCVXBLOBDescriptor D;
    D.BlockSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(In32 + 0, 4)));
    D.NumBlocks = static_cast<std::int64_t>(GetLE(In32 + 4, 8));
    D.UncompressedSize = static_cast<std::int64_t>(GetLE(In32 + 12, 8));
    D.StartPosition = static_cast<std::int64_t>(GetLE(In32 + 20, 8));
    // The byte is not checked here. A value that matches no known algorithm reaches the default
    // case in DecompressBuffer, which returns false.
    D.CompressionAlgorithm = static_cast<TCVXCompressionAlgorithm>(In32[28]);
    D.CompressionMode = In32[29];
    D.Reserved = static_cast<std::uint16_t>(GetLE(In32 + 30, 2));
    return D;
}

// Steps the block size up with the mode: 100 KiB for 0, 512 KiB for 1 to 3, 1 MiB for 4 to 6 and
// 1.5 MiB above that.
std::int32_t BlockSizeForMode(std::uint8_t Mode) {
    if (Mode == 0) return 102400;
    if (Mode <= 3) return 524288;
    if (Mode <= 6) return 1048576;
    return 1572864;
}

// --- zlib -------------------------------------------------------------------

void ZCompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                  int Level) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // Starts with the input plus a tenth plus 12 bytes, rounded up to a multiple of 256, so that
    // most of the time one deflate call is enough. For n = 1000 that is 1367 / 256 = 5 steps, or
    // 1280 bytes.
    std::int64_t size = (n + n / 10 + 12 + 255) / 256 * 256;
    void* out = std::malloc(static_cast<std::size_t>(size));
    if (!out) throw std::bad_alloc();
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = static_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(size);
    // Window bits of 15 select the zlib wrapper, which inflateInit in ZDecompressBuf expects. Raw
    // or gzip framing would not be readable there.
    int rc = deflateInit2(&zs, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc < 0) {
        std::free(out);
        throw ECompressionError("error " + std::to_string(rc));
    }
    for (;;) {
        rc = deflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR only means that the output is full, so it leads to a larger buffer like Z_OK
        // does; other negative codes end the call.
        if (rc < 0 && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            std::free(out);
            throw ECompressionError("error " + std::to_string(rc));
        }
        if (size + 256 > std::numeric_limits<std::int32_t>::max()) {
            deflateEnd(&zs);
            std::free(out);
            throw ECompressionError("error " + std::to_string(Z_BUF_ERROR));
        }
        out = Grow(out, size + 256);
        // realloc may have moved the block, so the write position is rebuilt from total_out rather
        // than kept as a pointer.
        zs.next_out = static_cast<Bytef*>(out) + zs.total_out;
        zs.avail_out += 256;
        size += 256;
    }
    const std::int64_t produced = static_cast<std::int64_t>(zs.total_out);
    deflateEnd(&zs);
    // Trims the buffer to the bytes produced, keeping at least one so that Grow never sees a zero
    // size.
    OutBuffer = Grow(out, std::max<std::int64_t>(produced, 1));
    OutSize = static_cast<std::int32_t>(produced);
}

void ZDecompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                    std::int32_t OutEstimate) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // Growth step: the input size rounded up to 256, and 256 for empty input. An input of 1000
    // bytes grows the output by 1024 at a time.
    const std::int64_t delta = (n + 255) / 256 * 256 > 0 ? (n + 255) / 256 * 256 : 256;
    const std::int64_t limit = OutputLimit(OutEstimate);
    std::int64_t size = OutEstimate > 0 ? OutEstimate : delta;
    void* out = std::malloc(static_cast<std::size_t>(size));
    if (!out) throw std::bad_alloc();
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = static_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(size);
    int rc = inflateInit(&zs);
    if (rc < 0) {
        std::free(out);
        // Unlike the compressor, this path records the text and returns instead of throwing. The
        // null buffer and zero size are what DecompressBuffer turns into false.
        SetLastZlibError("InflateInit_ error: " + std::to_string(rc));
        return;
    }
    for (;;) {
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        // More room helps only if the output is full. If space is left and the stream has not
        // ended, the input ran out early; data errors and a request for a preset dictionary also
        // fail this test.
        const bool wantsRoom = (rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_out == 0;
        if (!wantsRoom || size >= limit) {
            // Corrupt or truncated data: nothing is handed back.
            inflateEnd(&zs);
            std::free(out);
            return;
        }
        const std::int64_t newSize = std::min(size + delta, limit);
        out = Grow(out, newSize);
        zs.next_out = static_cast<Bytef*>(out) + zs.total_out;
        // Growth happens only when avail_out is 0, so the free space is exactly the part just
        // added.
        zs.avail_out = static_cast<uInt>(newSize - size);
        size = newSize;
    }
    const std::int64_t produced = static_cast<std::int64_t>(zs.total_out);
    inflateEnd(&zs);
    OutBuffer = Grow(out, std::max<std::int64_t>(produced, 1));
    OutSize = static_cast<std::int32_t>(produced);
}

// --- bzip2 ------------------------------------------------------------------

void BZCompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                   int BlockSize100k) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // One percent plus 600 bytes is the margin libbzip2 documents as always sufficient, so there
    // is no retry loop here. For n = 1000 this allocates 1010 + 600 = 1610 bytes.
    const std::int64_t size = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) * 1.01)) + 600;
    void* out = std::malloc(static_cast<std::size_t>(size));
    if (!out) throw std::bad_alloc();
    unsigned int destLen = static_cast<unsigned int>(size);
    const int rc = BZ2_bzBuffToBuffCompress(static_cast<char*>(out), &destLen,
                                            static_cast<char*>(const_cast<void*>(InBuffer)),
                                            static_cast<unsigned int>(n), BlockSize100k, 0, 0);
    if (rc < 0) {
        std::free(out);
        throw EBZCompressionError("error " + std::to_string(rc));
    }
    OutBuffer = Grow(out, std::max<std::int64_t>(destLen, 1));
    OutSize = static_cast<std::int32_t>(destLen);
}

void BZDecompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                     std::int32_t OutEstimate) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // Assumes about tenfold expansion, rounded up to 64 KiB and never below it: n = 10000 gives
    // 131072.
    const std::int64_t delta = std::max<std::int64_t>((10 * n + 65535) / 65536 * 65536, 65536);
    const std::int64_t limit = OutputLimit(OutEstimate);
    std::int64_t size = OutEstimate > 0 ? OutEstimate : delta;
    void* out = nullptr;
    for (;;) {
        out = Grow(out, size);
        unsigned int destLen = static_cast<unsigned int>(size);
        // This one-shot call decodes from the start of the input on each pass, so nothing from an
        // earlier, too small attempt is reused.
        const int rc = BZ2_bzBuffToBuffDecompress(static_cast<char*>(out), &destLen,
                                                  static_cast<char*>(const_cast<void*>(InBuffer)),
                                                  static_cast<unsigned int>(n), 0, 0);
        // Once size has reached the limit, a full buffer is no longer retried. BZ_OUTBUFF_FULL is
        // negative, so it then falls into the throw below.
        if (rc == BZ_OUTBUFF_FULL && size < limit) {
            size = std::min(size + delta, limit);
            continue;
        }
        if (rc < 0) {
            std::free(out);
            throw EBZDecompressionError("error " + std::to_string(rc));
        }
        OutBuffer = Grow(out, std::max<unsigned int>(destLen, 1));
        OutSize = static_cast<std::int32_t>(destLen);
        return;
    }
}

// --- dispatcher -------------------------------------------------------------

bool CompressBuffer(TCVXCompressionAlgorithm Algorithm, std::uint8_t Mode, const void* InBuffer,
                    std::int32_t InSize, void*& OutBuffer, TCVXCompressedStreamBlockHeader& Header) {
    OutBuffer = nullptr;
    Header.CompressedSize = 0;
    if (Algorithm == acaNone || InSize <= 0 || InBuffer == nullptr) return false;
    try {
        std::int32_t outSize = 0;
        switch (Algorithm) {
            case acaZLIB:
                ZCompressBuf(InBuffer, InSize, OutBuffer, outSize, Mode);
                break;
            case acaBZIP:
                BZCompressBuf(InBuffer, InSize, OutBuffer, outSize, Mode);
                break;
            case acaPPM:
                // PPM receives the whole header and reports its size there; it is copied out so
                // that the common assignment after the switch writes the same value back.
                PPMCompressBuffer(InBuffer, InSize, OutBuffer, Mode, Header);
                outSize = Header.CompressedSize;
                break;
            default:
                return false;
        }
        Header.CompressedSize = outSize;
    } catch (const EZlibError& e) {
        SetLastZlibError(e.Message());
        FreeCompressionBuffer(OutBuffer);
        Header.CompressedSize = 0;
        return false;
    } catch (...) {
        FreeCompressionBuffer(OutBuffer);
        Header.CompressedSize = 0;
        return false;
    }
    if (Header.CompressedSize <= 0 || OutBuffer == nullptr) {
        FreeCompressionBuffer(OutBuffer);
        Header.CompressedSize = 0;
        return false;
    }
    return true;
}

// OutSize works both ways: on entry it is the expected size, or zero or less if unknown, and on
// return the actual size. True means that some output was produced; its length is not compared
// with the expected one.
bool DecompressBuffer(TCVXCompressionAlgorithm Algorithm, const void* InBuffer, std::int32_t InSize,
                      std::int32_t& OutSize, void*& OutBuffer) {
    OutBuffer = nullptr;
    const std::int32_t expected = OutSize;
    if (Algorithm == acaNone || InSize <= 0 || InBuffer == nullptr) {
        OutSize = 0;
        return false;
    }
    try {
        switch (Algorithm) {
            case acaZLIB:
                ZDecompressBuf(InBuffer, InSize, OutBuffer, OutSize, expected);
                break;
            case acaBZIP:
                BZDecompressBuf(InBuffer, InSize, OutBuffer, OutSize, expected);
                break;
            case acaPPM:
                // OutSize still holds the caller's expected size when it is passed in here.
                PPMDecompressBuffer(InBuffer, InSize, OutBuffer, OutSize);
                break;
            default:
                OutSize = 0;
                return false;
        }
    } catch (const EZlibError& e) {
        SetLastZlibError(e.Message());
        FreeCompressionBuffer(OutBuffer);
        OutSize = 0;
        return false;
    } catch (...) {
        FreeCompressionBuffer(OutBuffer);
        OutSize = 0;
        return false;
    }
    // Catches codecs that fail without throwing, as ZDecompressBuf does on corrupt data.
    if (OutSize <= 0 || OutBuffer == nullptr) {
        FreeCompressionBuffer(OutBuffer);
        OutSize = 0;
        return false;
    }
    return true;
}

// Buffers come from malloc and realloc, so they must be released with free and not delete.
// Clearing the pointer makes a second call harmless.
void FreeCompressionBuffer(void*& Buffer) {
    std::free(Buffer);
    Buffer = nullptr;
}

// Matches without regard to ASCII case, so "zlib" gives acaZLIB. An unknown name gives acaNone,
// the same as "NONE", and callers cannot tell the two apart.
TCVXCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
    const std::string upper = rtl::AsciiUpperCase(Name);
    // Walks the enum by value, so an algorithm added after acaPPM is not found until this bound
    // moves.
    for (int a = acaNone; a <= acaPPM; ++a)
        if (upper == CompressionAlgorithmName(static_cast<TCVXCompressionAlgorithm>(a)))
            return static_cast<TCVXCompressionAlgorithm>(a);
    return acaNone;
}

TCVXCompressionAlgorithm StrToCompressionAlgorithm(std::u16string_view Name) {
    return StrToCompressionAlgorithm(rtl::Utf16ToUtf8(Name));
}

// These strings are also what StrToCompressionAlgorithm compares against, so they must stay upper
// case, and changing one changes which names are accepted.
const char* CompressionAlgorithmName(TCVXCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case acaNone: return "NONE";
        case acaZLIB: return "ZLIB";
        case acaBZIP: return "BZIP";
        case acaPPM: return "PPM";
    }
    return "NONE";
}

// Returns a copy made under the lock. The text is shared by all threads and a success does not
// clear it, so it may describe an earlier failure.
std::string GetLastCompressionError() {
    std::lock_guard<std::mutex> lock(LastErrorLock());
    return LastErrorText();
}

}  // namespace dbengine
