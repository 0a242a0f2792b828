// The BLOB half of module CVXCompression: the zlib, bzip2 and PPM buffer
// wrappers behind the one compression dispatcher, the stored layouts of a
// compressed value (its 32-byte descriptor and the 20-byte header in front of
// every block) and TCVXCompressedBLOBStream. The streams, the CRC-32, the
// temporary files and the checked transfer helpers are in CVXCompression.cpp.

#include "dbengine/storage/CVXCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXPPM.h"
#include "platform/rtl/BinaryIO.h"

namespace dbengine {
namespace {

// Held in a function-local static, so the mutex is constructed on first use, and the language
// makes that construction thread-safe even when two threads fail at once.
std::mutex& LastErrorLock() {
    static std::mutex lock;
    return lock;
}
// Callers must hold LastErrorLock while they use the returned reference, because the string behind
// it is shared by the whole process.
std::string& LastErrorText() {
    static std::string text;
    return text;
}
// The text is written on failures and is not cleared by a later success, so
// GetLastCompressionError is meaningful only right after a call has failed.
void SetLastZlibError(std::string text) {
    std::lock_guard<std::mutex> lock(LastErrorLock());
    LastErrorText() = std::move(text);
}

// zlib takes zeroed memory from the process heap.
voidpf ZAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
// Must stay the counterpart of ZAlloc: zlib hands back here what calloc gave it.
void ZFree(voidpf, voidpf address) { std::free(address); }


// The most output a decompression may produce. With a known expected size a
// block that inflates well beyond it is corrupt; following it would only
// exhaust memory.
std::int64_t OutputLimit(std::int32_t expected) {
    // Sizes travel as 32-bit signed integers, so 2147483647 is the ceiling even when nothing is
    // known about the output.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (expected <= 0) return kMax;
    // The sum is done in 64 bits so that doubling cannot overflow. An expected size of 100 gives
    // 200 + 1048576 = 1048776 bytes, which leaves room for a wrong but modest size to be decoded
    // and reported as such.
    return std::min<std::int64_t>(kMax, static_cast<std::int64_t>(expected) * 2 + (1 << 20));
}

// Takes ownership of buffer: on failure the old block is freed before bad_alloc is thrown, so a
// caller must not free it again. A null buffer is allowed and makes realloc act as malloc, which
// BZDecompressBuf uses for its first round. newSize must be above zero.
void* Grow(void* buffer, std::int64_t newSize) {
    void* p = std::realloc(buffer, static_cast<std::size_t>(newSize));
    if (!p) {
        std::free(buffer);
        throw std::bad_alloc();
    }
    return p;
}

// A stream over n input bytes and an output buffer of size bytes, with the
// allocator above.
z_stream ZStreamOver(const void* InBuffer, std::int64_t n, void* out, std::int64_t size) {
    // Value initialisation clears the fields not set below, among them opaque and the totals,
    // which zlib expects to be defined before an init call.
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = static_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(size);
    return zs;
}

// Hands the produced bytes to the caller in a buffer trimmed to them (one byte
// at least, so that an empty result is still a buffer).
void HandBack(void* out, std::int64_t produced, void*& OutBuffer, std::int32_t& OutSize) {
    // Ownership passes to the caller, who releases the buffer with FreeCompressionBuffer. It comes
    // from malloc or realloc, so it must not be given to delete or to the engine's memory manager.
    OutBuffer = Grow(out, std::max<std::int64_t>(produced, 1));
    OutSize = static_cast<std::int32_t>(produced);
}

// Frees whatever a failed call left in Buffer and answers the failure.
bool Fail(void*& Buffer, std::int32_t& Size) {
    // Buffer may still be null here, which free accepts, so the failure paths need not know how
    // far the call got.
    FreeCompressionBuffer(Buffer);
    Size = 0;
    return false;
}

}  // namespace

// Fields are written one by one rather than copying the struct, so padding in memory never reaches
// the store. The widths are 4 + 4 + 4 + 8 = 20 bytes, and their order must match
// DecodeBlockHeader.
void EncodeBlockHeader(const TCVXCompressedStreamBlockHeader& Header, std::uint8_t* Out20) {
    rtl::TBinaryWriter w(std::span<std::uint8_t>(Out20, kBlockHeaderSize));
    w.WriteI32(Header.CompressedSize);
    w.WriteI32(Header.UncompressedSize);
    w.WriteU32(Header.Crc32);
    w.WriteI64(Header.OffsetToNextHeader);
}

// Only unpacks the 20 bytes. Whether the values make sense is decided by LoadHeaders, which
// compares them with the block size and the stream's length.
TCVXCompressedStreamBlockHeader DecodeBlockHeader(const std::uint8_t* In20) {
    rtl::TBinaryReader r(std::span<const std::uint8_t>(In20, kBlockHeaderSize));
    TCVXCompressedStreamBlockHeader h;
    h.CompressedSize = r.ReadI32();
    h.UncompressedSize = r.ReadI32();
    h.Crc32 = r.ReadU32();
    h.OffsetToNextHeader = r.ReadI64();
    return h;
}

// The widths add up to the fixed size: 4 + 8 + 8 + 8 + 1 + 1 + 2 = 32 bytes. A change of order or
// width here must be made in DecodeBLOBDescriptor as well, and makes values already stored
// unreadable.
void EncodeBLOBDescriptor(const TCVXBLOBDescriptor& D, std::uint8_t* Out32) {
    rtl::TBinaryWriter w(std::span<std::uint8_t>(Out32, kBLOBDescriptorSize));
    w.WriteI32(D.BlockSize);
    w.WriteI64(D.NumBlocks);
    w.WriteI64(D.UncompressedSize);
    w.WriteI64(D.StartPosition);
    w.WriteU8(D.CompressionAlgorithm);
    w.WriteU8(D.CompressionMode);
    w.WriteU16(D.Reserved);
}

TCVXBLOBDescriptor DecodeBLOBDescriptor(const std::uint8_t* In32) {
    rtl::TBinaryReader r(std::span<const std::uint8_t>(In32, kBLOBDescriptorSize));
    TCVXBLOBDescriptor D;
    D.BlockSize = r.ReadI32();
    D.NumBlocks = r.ReadI64();
    D.UncompressedSize = r.ReadI64();
    D.StartPosition = r.ReadI64();
    // The byte is cast without a range check, so the enum can hold a value that names no
    // algorithm. The switches on it therefore need their default branches.
    D.CompressionAlgorithm = static_cast<TCVXCompressionAlgorithm>(r.ReadU8());
    D.CompressionMode = r.ReadU8();
    D.Reserved = r.ReadU16();
    return D;
}

// Higher modes get larger blocks. Mode 0 gives 102400, 1 to 3 give 524288, 4 to 6 give 1048576 and
// 7 upwards give 1572864. The result is recorded in the descriptor of a new value, and reading
// uses that recorded size, not this function.
std::int32_t BlockSizeForMode(std::uint8_t Mode) {
    if (Mode == 0) return 102400;
    if (Mode <= 3) return 524288;
    if (Mode <= 6) return 1048576;
    return 1572864;
}

// --- zlib -------------------------------------------------------------------

void ZCompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                  int Level) {
    // Outputs are cleared before anything can throw, so a caller that catches the exception finds
    // a null buffer and may free it without harm.
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // Starts with the input plus a tenth plus 12 bytes, rounded up to a multiple of 256, so that
    // deflate normally finishes in one call. For n = 1000 this is (1000 + 100 + 12 + 255) / 256 *
    // 256 = 1280, and for n = 0 it is 256.
    std::int64_t size = (n + n / 10 + 12 + 255) / 256 * 256;
    void* out = std::malloc(static_cast<std::size_t>(size));
    if (!out) throw std::bad_alloc();
    z_stream zs = ZStreamOver(InBuffer, n, out, size);
    int rc = deflateInit2(&zs, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc < 0) {
        std::free(out);
        throw ECompressionError("error " + std::to_string(rc));
    }
    for (;;) {
        rc = deflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR means no progress was possible for want of room, which is not fatal: it
        // falls through to the growth below, as Z_OK does.
        if (rc < 0 && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            std::free(out);
            throw ECompressionError("error " + std::to_string(rc));
        }
        // The size is handed back as a 32-bit signed integer, so the buffer may not grow past that
        // range.
        if (size + 256 > std::numeric_limits<std::int32_t>::max()) {
            deflateEnd(&zs);
            std::free(out);
            throw ECompressionError("error " + std::to_string(Z_BUF_ERROR));
        }
        out = Grow(out, size + 256);
        // Grow may have moved the block, so next_out is rebuilt from the new base plus the bytes
        // written so far. The old pointer would refer to freed memory.
        zs.next_out = static_cast<Bytef*>(out) + zs.total_out;
        zs.avail_out += 256;
        size += 256;
    }
    // Read before deflateEnd, so the count is taken while the stream is still set up.
    const std::int64_t produced = static_cast<std::int64_t>(zs.total_out);
    deflateEnd(&zs);
    HandBack(out, produced, OutBuffer, OutSize);
}

void ZDecompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                    std::int32_t OutEstimate) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // Growth step: the input size rounded up to a multiple of 256, at least 256. An input of 1000
    // bytes grows the output by 1024 at a time, and an empty input by 256.
    const std::int64_t delta = (n + 255) / 256 * 256 > 0 ? (n + 255) / 256 * 256 : 256;
    const std::int64_t limit = OutputLimit(OutEstimate);
    std::int64_t size = OutEstimate > 0 ? OutEstimate : delta;
    void* out = std::malloc(static_cast<std::size_t>(size));
    if (!out) throw std::bad_alloc();
    z_stream zs = ZStreamOver(InBuffer, n, out, size);
    int rc = inflateInit(&zs);
    if (rc < 0) {
        std::free(out);
        // A failed set-up leaves its text here and returns with a null buffer instead of throwing.
        // DecompressBuffer turns the null buffer into false.
        SetLastZlibError("InflateInit_ error: " + std::to_string(rc));
        return;
    }
    for (;;) {
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        // More room helps only when the output is full. Z_OK or Z_BUF_ERROR with output space left
        // over means that the input ended before the stream did, and growing would then loop for
        // ever.
        const bool wantsRoom = (rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_out == 0;
        if (!wantsRoom || size >= limit) {
            // Corrupt or truncated data: nothing is handed back.
            inflateEnd(&zs);
            std::free(out);
            return;
        }
        // The last step is cut to the limit, so size can reach it exactly but not pass it. The
        // next request for room then fails the check above.
        const std::int64_t newSize = std::min(size + delta, limit);
        out = Grow(out, newSize);
        zs.next_out = static_cast<Bytef*>(out) + zs.total_out;
        // Only the added part is free. The output was full when this point was reached, so the
        // difference between the two sizes is the whole space available.
        zs.avail_out = static_cast<uInt>(newSize - size);
        size = newSize;
    }
    const std::int64_t produced = static_cast<std::int64_t>(zs.total_out);
    inflateEnd(&zs);
    HandBack(out, produced, OutBuffer, OutSize);
}

// --- bzip2 ------------------------------------------------------------------

void BZCompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                   int BlockSize100k) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // bzip2 asks for one percent more than the input plus 600 bytes to be sure the result fits in
    // one call, so there is no growth loop here. For n = 1000 the buffer is 1010 + 600 = 1610
    // bytes.
    const std::int64_t size = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) * 1.01)) + 600;
    void* out = std::malloc(static_cast<std::size_t>(size));
    if (!out) throw std::bad_alloc();
    // In and out: the capacity goes in, and the number of bytes produced comes back.
    unsigned int destLen = static_cast<unsigned int>(size);
    const int rc = BZ2_bzBuffToBuffCompress(static_cast<char*>(out), &destLen,
                                            static_cast<char*>(const_cast<void*>(InBuffer)),
                                            static_cast<unsigned int>(n), BlockSize100k, 0, 0);
    if (rc < 0) {
        std::free(out);
        throw EBZCompressionError("error " + std::to_string(rc));
    }
    HandBack(out, destLen, OutBuffer, OutSize);
}

void BZDecompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                     std::int32_t OutEstimate) {
    OutBuffer = nullptr;
    OutSize = 0;
    const std::int64_t n = InSize > 0 ? InSize : 0;
    // Growth step: ten times the input, rounded up to 64 KB units, at least one unit. For n =
    // 10000 this is (100000 + 65535) / 65536 = 2 units, or 131072 bytes.
    const std::int64_t delta = std::max<std::int64_t>((10 * n + 65535) / 65536 * 65536, 65536);
    const std::int64_t limit = OutputLimit(OutEstimate);
    std::int64_t size = OutEstimate > 0 ? OutEstimate : delta;
    void* out = nullptr;
    for (;;) {
        // On the first round out is null and this is a plain allocation. Later rounds enlarge the
        // buffer, and decoding then starts again from the first input byte, because the one-call
        // routine keeps no state between calls.
        out = Grow(out, size);
        unsigned int destLen = static_cast<unsigned int>(size);
        const int rc = BZ2_bzBuffToBuffDecompress(static_cast<char*>(out), &destLen,
                                                  static_cast<char*>(const_cast<void*>(InBuffer)),
                                                  static_cast<unsigned int>(n), 0, 0);
        // At the limit a full buffer is no longer retried. BZ_OUTBUFF_FULL is negative, so it
        // falls into the error branch below and is raised like corrupt data.
        if (rc == BZ_OUTBUFF_FULL && size < limit) {
            size = std::min(size + delta, limit);
            continue;
        }
        if (rc < 0) {
            std::free(out);
            throw EBZDecompressionError("error " + std::to_string(rc));
        }
        HandBack(out, destLen, OutBuffer, OutSize);
        return;
    }
}

// --- dispatcher -------------------------------------------------------------

bool CompressBuffer(TCVXCompressionAlgorithm Algorithm, std::uint8_t Mode, const void* InBuffer,
                    std::int32_t InSize, void*& OutBuffer, TCVXCompressedStreamBlockHeader& Header) {
    // On true the caller owns OutBuffer and must free it. On false OutBuffer is null and
    // Header.CompressedSize is 0. The wrappers' exceptions are caught, so failure is reported
    // through the result alone. Empty input counts as a failure, not as an empty block.
    OutBuffer = nullptr;
    Header.CompressedSize = 0;
    if (Algorithm == acaNone || InSize <= 0 || InBuffer == nullptr) return false;
    try {
        std::int32_t outSize = 0;
        switch (Algorithm) {
            case acaZLIB:
                // Mode is used directly as the codec's own setting: zlib's level here and bzip2's
                // block size in units of 100 KB below. bzip2 accepts 1 to 9, so Mode 0 with
                // acaBZIP ends in its parameter error and this function answers false.
                ZCompressBuf(InBuffer, InSize, OutBuffer, outSize, Mode);
                break;
            case acaBZIP:
                BZCompressBuf(InBuffer, InSize, OutBuffer, outSize, Mode);
                break;
            case acaPPM:
                PPMCompressBuffer(InBuffer, InSize, OutBuffer, Mode, Header);
                outSize = Header.CompressedSize;
                break;
            default:
                return false;
        }
        // For PPM this writes back the value just taken from the header. For the other two it is
        // where the header learns the compressed size.
        Header.CompressedSize = outSize;
    } catch (const EZlibError& e) {
        SetLastZlibError(e.Message());
        return Fail(OutBuffer, Header.CompressedSize);
    } catch (...) {
        // Exceptions other than EZlibError, such as bad_alloc, also become false, but they leave
        // the last error text as it was.
        return Fail(OutBuffer, Header.CompressedSize);
    }
    if (Header.CompressedSize <= 0 || OutBuffer == nullptr) return Fail(OutBuffer, Header.CompressedSize);
    return true;
}

bool DecompressBuffer(TCVXCompressionAlgorithm Algorithm, const void* InBuffer, std::int32_t InSize,
                      std::int32_t& OutSize, void*& OutBuffer) {
    // OutSize works both ways: on entry it is the size the caller expects, with zero or less
    // meaning unknown, and on return it is the size produced. A result of a different size still
    // answers true, so the caller has to compare.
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
                PPMDecompressBuffer(InBuffer, InSize, OutBuffer, OutSize);
                break;
            default:
                OutSize = 0;
                return false;
        }
    } catch (const EZlibError& e) {
        SetLastZlibError(e.Message());
        return Fail(OutBuffer, OutSize);
    } catch (...) {
        return Fail(OutBuffer, OutSize);
    }
    // Also catches the zlib wrapper's quiet failures, which return normally with a null buffer.
    // Data that decodes to zero bytes is reported as a failure too.
    if (OutSize <= 0 || OutBuffer == nullptr) return Fail(OutBuffer, OutSize);
    return true;
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing.
void FreeCompressionBuffer(void*& Buffer) {
    std::free(Buffer);
    Buffer = nullptr;
}

TCVXCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
    // Names match without regard to ASCII case: "zlib" becomes "ZLIB" and gives acaZLIB.
    const std::string upper = rtl::AsciiUpperCase(Name);
    // Walks the enum by number, so the algorithms must stay consecutive from acaNone to acaPPM.
    // One added after acaPPM is not found until this bound moves.
    for (int a = acaNone; a <= acaPPM; ++a)
        if (upper == CompressionAlgorithmName(static_cast<TCVXCompressionAlgorithm>(a)))
            return static_cast<TCVXCompressionAlgorithm>(a);
    // An unknown name is not an error but means no compression, the same answer as for "NONE". A
    // caller that must tell the two apart has to check the text itself.
    return acaNone;
}

TCVXCompressionAlgorithm StrToCompressionAlgorithm(std::u16string_view Name) {
    return StrToCompressionAlgorithm(rtl::Utf16ToUtf8(Name));
}

// Returns string literals, so the pointer stays valid and must not be freed. A value outside the
// enum, which a decoded descriptor can hold, also yields "NONE".
const char* CompressionAlgorithmName(TCVXCompressionAlgorithm Algorithm) {
    switch (Algorithm) {
        case acaNone: return "NONE";
        case acaZLIB: return "ZLIB";
        case acaBZIP: return "BZIP";
        case acaPPM: return "PPM";
    }
    return "NONE";
}

std::string GetLastCompressionError() {
    // The text is copied while the lock is held, so another thread's failure cannot change it
    // under the caller.
    std::lock_guard<std::mutex> lock(LastErrorLock());
    return LastErrorText();
}


// --- block decoder ---------------------------------------------------------

// Decodes the blocks of compressed values into the caller's buffer. Setting
// zlib or bzip2 up (zlib's state, bzip2's state and its table of 400 KB per
// 100 KB of its block size) costs more than decoding a small block, so a
// decoder keeps what it set up: zlib's stream is reset between blocks instead
// of made anew, and bzip2's memory comes back from the decoder's own list. A
// stream takes a decoder at its first block and gives it back to a small
// process-wide pool when it is freed, so that reading many small values in
// turn sets nothing up either. One user at a time; the pool is locked.
class TCVXBlockDecoder {
public:
    enum TResult { drOK, drFailed, drWrongSize };

    TCVXBlockDecoder() = default;
    // A copy would own the same zlib state and bzip2 buffers, and both destructors would release
    // them. Decoders are passed around by unique_ptr instead.
    TCVXBlockDecoder(const TCVXBlockDecoder&) = delete;
    TCVXBlockDecoder& operator=(const TCVXBlockDecoder&) = delete;
    ~TCVXBlockDecoder() {
        // inflateEnd is due only when inflateInit has succeeded, which is what the flag records.
        if (FZlibReady) inflateEnd(&FZlib);
        for (const TBuffer& b : FBzipMemory) std::free(b.P);
    }

    // Decodes the Size bytes at In into the Expected (> 0) bytes at Out.
    // drWrongSize when the data decodes whole to another size (Produced);
    // drFailed when it does not decode or would pass OutputLimit(Expected).
    TResult Decode(TCVXCompressionAlgorithm Algorithm, const void* In, std::int32_t Size, std::uint8_t* Out,
                   std::int32_t Expected, std::int64_t& Produced) {
        Produced = 0;
        switch (Algorithm) {
            case acaZLIB:
                return DecodeZlib(In, Size, Out, Expected, Produced);
            case acaBZIP:
                return DecodeBzip2(In, Size, Out, Expected, Produced);
            default:
                return DecodeOther(Algorithm, In, Size, Out, Expected, Produced);
        }
    }

    static std::unique_ptr<TCVXBlockDecoder> Take() {
        TPool& pool = Pool();
        {
            // The lock covers just the look into the pool. A new decoder is built after it has
            // been released.
            std::lock_guard<std::mutex> lock(pool.Lock);
            if (!pool.Idle.empty()) {
                // Takes the decoder returned last, so with light use the same one keeps being
                // reused.
                std::unique_ptr<TCVXBlockDecoder> d = std::move(pool.Idle.back());
                pool.Idle.pop_back();
                return d;
            }
        }
        return std::make_unique<TCVXBlockDecoder>();
    }

    // An idle decoder keeps at most kIdleBzipBytes of bzip2's memory (the
    // tables of values with small blocks, where the set-up is what costs).
    static void GiveBack(std::unique_ptr<TCVXBlockDecoder> Decoder) {
        if (!Decoder) return;
        // Done before the lock is taken, as the decoder still belongs to this call alone and
        // freeing memory need not hold up other threads.
        Decoder->TrimBzipMemory();
        TPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.Lock);
        // When four decoders are already idle, this one is not moved into the pool and its
        // unique_ptr destroys it, with its zlib state and bzip2 buffers.
        if (pool.Idle.size() < kIdleDecoders) pool.Idle.push_back(std::move(Decoder));
    }

private:
    static constexpr std::size_t kIdleDecoders = 4;
    static constexpr std::size_t kIdleBzipBytes = 1 << 20;

    struct TPool {
        std::mutex Lock;
        std::vector<std::unique_ptr<TCVXBlockDecoder>> Idle;
    };
    static TPool& Pool() {
        static TPool pool;
        return pool;
    }

    // What the data decodes to past Expected bytes, counted (not kept) up to
    // the output limit: a whole stream of another size is drWrongSize, as the
    // buffer routines report it.
    template <class TStep>
    static TResult CountTheRest(std::int32_t Expected, std::int64_t& Produced, TStep&& Step) {
        // Step decodes into scratch, sets Produced to the running total and answers 1 at the end,
        // 0 to go on or -1 on failure. With Expected = 100 and data holding 150 bytes, Produced
        // ends at 150 and the result is drWrongSize. Past 1048776 bytes it is drFailed.
        const std::int64_t limit = OutputLimit(Expected);
        std::uint8_t scratch[16384];
        for (;;) {
            const int state = Step(scratch, static_cast<unsigned>(sizeof scratch), Produced);
            if (Produced > limit || state < 0) return drFailed;
            // Equality happens when the output filled exactly but the codec had not yet announced
            // its end. The first step then produces nothing more and the block is good.
            if (state > 0) return Produced == Expected ? drOK : drWrongSize;
        }
    }

    TResult DecodeZlib(const void* In, std::int32_t Size, std::uint8_t* Out, std::int32_t Expected,
                       std::int64_t& Produced) {
        // The reset also clears whatever an earlier failed block left behind. If zlib refuses it,
        // the state is dropped and set up anew below.
        if (FZlibReady && inflateReset(&FZlib) != Z_OK) {
            inflateEnd(&FZlib);
            FZlibReady = false;
        }
        if (!FZlibReady) {
            FZlib = z_stream{};
            FZlib.zalloc = ZAlloc;
            FZlib.zfree = ZFree;
            if (inflateInit(&FZlib) != Z_OK) return drFailed;
            FZlibReady = true;
        }
        FZlib.next_in = static_cast<Bytef*>(const_cast<void*>(In));
        FZlib.avail_in = static_cast<uInt>(Size);
        FZlib.next_out = Out;
        FZlib.avail_out = static_cast<uInt>(Expected);
        // One call decodes a whole block that fits, without a sliding window.
        const int rc = inflate(&FZlib, Z_FINISH);
        // total_out starts from zero for every block, because both inflateReset and inflateInit
        // clear it.
        Produced = static_cast<std::int64_t>(FZlib.total_out);
        // A stream that ends without a byte counts as failed rather than as a wrong size, since
        // stored blocks are never empty.
        if (rc == Z_STREAM_END) return Produced == Expected ? drOK : Produced > 0 ? drWrongSize : drFailed;
        // With Z_FINISH, an unfinished stream returns Z_OK or Z_BUF_ERROR. If output space is
        // left, the input was cut short. Only a full output buffer is worth following further.
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || FZlib.avail_out != 0) return drFailed;
        return CountTheRest(Expected, Produced, [this](std::uint8_t* scratch, unsigned n, std::int64_t& produced) {
            FZlib.next_out = scratch;
            FZlib.avail_out = n;
            const int r = inflate(&FZlib, Z_NO_FLUSH);
            produced = static_cast<std::int64_t>(FZlib.total_out);
            // Z_BUF_ERROR counts as a failure here: scratch is empty at each step, so lack of
            // progress means that the input has run out. This is what ends the loop for truncated
            // data.
            return r == Z_STREAM_END ? 1 : r == Z_OK ? 0 : -1;
        });
    }

    TResult DecodeBzip2(const void* In, std::int32_t Size, std::uint8_t* Out, std::int32_t Expected,
                        std::int64_t& Produced) {
        bz_stream bz{};
        bz.bzalloc = BzipAlloc;
        bz.bzfree = BzipFree;
        // Lets the two static callbacks find this decoder and its list of buffers.
        bz.opaque = this;
        if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return drFailed;
        bz.next_in = static_cast<char*>(const_cast<void*>(In));
        bz.avail_in = static_cast<unsigned>(Size);
        bz.next_out = reinterpret_cast<char*>(Out);
        bz.avail_out = static_cast<unsigned>(Expected);
        const auto produced = [&bz] {
            // bzip2 keeps its output count in two 32-bit halves, which are joined here.
            return static_cast<std::int64_t>((static_cast<std::uint64_t>(bz.total_out_hi32) << 32) | bz.total_out_lo32);
        };
        // A step answers 1 at the stream's end, 0 to go on, -1 on a failure
        // (bad data, or input ending early).
        const auto step = [&bz, &produced](std::int64_t& p) {
            const int r = BZ2_bzDecompress(&bz);
            p = produced();
            if (r == BZ_STREAM_END) return 1;
            if (r != BZ_OK || (bz.avail_in == 0 && bz.avail_out != 0)) return -1;
            return 0;
        };
        TResult result = drFailed;
        int state = 0;
        while (state == 0 && bz.avail_out != 0) state = step(Produced);
        if (state > 0) {
            // As with zlib, an empty result is a failure and another size is reported with its
            // count in Produced.
            result = Produced == Expected ? drOK : Produced > 0 ? drWrongSize : drFailed;
        } else if (state == 0) {
            // Reached when Out is full and the end has not been seen. The remaining output goes to
            // scratch, so nothing is written past Expected bytes of the caller's buffer.
            result = CountTheRest(Expected, Produced, [&bz, &step](std::uint8_t* scratch, unsigned n, std::int64_t& p) {
                bz.next_out = reinterpret_cast<char*>(scratch);
                bz.avail_out = n;
                return step(p);
            });
        }
        // Has to run on every path after a successful init: it calls BzipFree, which marks the
        // buffers unused so that the next block can take them again.
        BZ2_bzDecompressEnd(&bz);
        return result;
    }

    // PPM keeps one process-wide model already: through the dispatcher.
    static TResult DecodeOther(TCVXCompressionAlgorithm Algorithm, const void* In, std::int32_t Size,
                               std::uint8_t* Out, std::int32_t Expected, std::int64_t& Produced) {
        // Passed in as the expected size and overwritten with the size produced.
        std::int32_t outSize = Expected;
        void* plain = nullptr;
        if (!DecompressBuffer(Algorithm, In, Size, outSize, plain)) return drFailed;
        Produced = outSize;
        // Copied only when the sizes agree, as Out has room for exactly Expected bytes.
        if (outSize == Expected) std::memcpy(Out, plain, static_cast<std::size_t>(outSize));
        FreeCompressionBuffer(plain);
        return outSize == Expected ? drOK : drWrongSize;
    }

    // bzip2 asks for the same two sizes every block (its state and its table,
    // whose size the block's own header names); memory of other sizes, not in
    // use, goes before more is taken.
    struct TBuffer {
        void* P;
        std::size_t Size;
        bool Used;
    };
    static void* BzipAlloc(void* Opaque, int Items, int Size) {
        auto& memory = static_cast<TCVXBlockDecoder*>(Opaque)->FBzipMemory;
        // Multiplied as size_t, so the product is not computed in int.
        const std::size_t n = static_cast<std::size_t>(Items) * static_cast<std::size_t>(Size);
        for (TBuffer& b : memory)
            if (!b.Used && b.Size == n) {
                b.Used = true;
                return b.P;
            }
        // No idle buffer has the right size. When the next block names a different table size, the
        // old table is freed here before the new one is taken, so tables of several sizes do not
        // pile up. The state buffer, in use at that moment, stays.
        std::erase_if(memory, [](const TBuffer& b) {
            if (b.Used) return false;
            std::free(b.P);
            return true;
        });
        void* p = std::malloc(n);
        // A failed allocation is not recorded. The null goes back to bzip2, which reports it as a
        // memory error, and the block ends as drFailed.
        if (p) memory.push_back({p, n, true});
        return p;
    }
    // Nothing is released: the buffer stays in the list for the next block. Real freeing happens
    // in BzipAlloc, TrimBzipMemory and the destructor.
    static void BzipFree(void* Opaque, void* P) {
        for (TBuffer& b : static_cast<TCVXBlockDecoder*>(Opaque)->FBzipMemory)
            if (b.P == P) b.Used = false;
    }
    void TrimBzipMemory() {
        // Smallest first, so the small buffers are kept and the big tables go.
        std::sort(FBzipMemory.begin(), FBzipMemory.end(),
                  [](const TBuffer& a, const TBuffer& b) { return a.Size < b.Size; });
        std::size_t kept = 0;
        std::erase_if(FBzipMemory, [&kept](const TBuffer& b) {
            // The sum includes buffers that are freed, so once the limit of 1048576 is passed all
            // larger ones go too. Sizes of 64000, 400000 and 3600000 sum to 64000, 464000 and
            // 4064000: the first two stay and the third is freed. The counter is captured by
            // reference because the algorithm may copy the predicate.
            kept += b.Size;
            if (kept <= kIdleBzipBytes) return false;
            std::free(b.P);
            return true;
        });
    }

    z_stream FZlib{};
    bool FZlibReady = false;
    std::vector<TBuffer> FBzipMemory;
};

// --- TCVXCompressedBLOBStream ---------------------------------------------------

namespace {

constexpr const char* kSeekText = "Cannot set stream position to %d. Position = %d, Size = %d";

// The end a damaged descriptor or header names, for an error text: the sizes
// are whatever the damaged bytes hold, so the sum wraps instead of overflowing.
std::int64_t NamedEnd(std::int64_t Position, std::int64_t Size) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(Position) + static_cast<std::uint64_t>(Size));
}
constexpr const char* kTooSmallText = "Stream size = %d too small. Should be at least = %d";
constexpr const char* kStreamSizeText = "Invalid stream size = %d. Should be = %d";
constexpr const char* kWriteText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// Positions the stream and reads the position back: a mismatch raises Code
// with the position wanted, the position found and the stream size.
void SeekTo(rtl::TStream& Stream, std::int64_t Position, std::int32_t Code) {
    // The position is read back because a stream may stop short of the one asked for, and a later
    // read or write would then touch the wrong bytes.
    Stream.Seek(Position, rtl::TSeekOrigin::soBeginning);
    const std::int64_t found = Stream.Position();
    if (found != Position) throw ECVXException(Code, kSeekText, {Position, found, Stream.Size()});
}

// Memory of the engine's memory manager, given back however the scope ends.
struct TEngineBlock {
    // Memory from GetMem has to return through FreeMem, so this block must not be mixed with the
    // malloc buffers THeapBlock holds.
    void* P = nullptr;
    explicit TEngineBlock(std::int64_t Size) : P(MemoryManager().GetMem(Size)) {}
    ~TEngineBlock() {
        if (P) MemoryManager().FreeMem(P);
    }
};
// A compression output buffer, given back however the scope ends.
struct THeapBlock {
    void* P = nullptr;
    ~THeapBlock() { FreeCompressionBuffer(P); }
};

}  // namespace

TCVXCompressedBLOBStream::TCVXCompressedBLOBStream(rtl::TStream& CompressedStream,
                                                   const TCVXBLOBDescriptor& BLOBDescriptor, bool NewValue,
                                                   bool Repair)
    : FCompressedStream(CompressedStream),
      FBLOBDescriptor(BLOBDescriptor),
      FHeaders(std::make_unique<TCVXCompressedStreamBlockHeadersArray>()),
      FRepair(Repair) {
    FCompressionAlgorithm = BLOBDescriptor.CompressionAlgorithm;
    FCompressionMode = BLOBDescriptor.CompressionMode;
    // Also puts the stream where LoadHeaders expects it, as that method checks the position
    // instead of seeking.
    SeekTo(FCompressedStream, BLOBDescriptor.StartPosition, 10103);
    FBlockSize = BLOBDescriptor.BlockSize;
    FStartPosition = BLOBDescriptor.StartPosition;
    if (Compressed()) {
        if (NewValue) {
            // A block size given by the caller wins. Only a missing one is chosen from the mode.
            if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = BlockSizeForMode(FCompressionMode);
            // With no blocks the loop in LoadHeaders does not run, so a new value starts empty
            // whatever count the descriptor carried.
            FBLOBDescriptor.NumBlocks = 0;
        }
        FBlockSize = FBLOBDescriptor.BlockSize;
        if (FBlockSize <= 0) {
            // Every position is divided by the block size: a stored value
            // without one cannot be read at all.
            throw ECVXException(10082, kTooSmallText, {FBlockSize, 1});
        }
        FUncompressedSize = 0;
        FCompressedSize = 0;
        LoadHeaders();
        // Everything known so far is on the store. From here on FUncompressedSize equals
        // FStoredSize plus the bytes held back in FPending, and the methods below rely on that
        // sum.
        FStoredSize = FUncompressedSize;
        FCurrentHeader = 0;
        FPosition = 0;
    } else {
        SeekTo(FCompressedStream, FStartPosition, 10079);
        if (NewValue) {
            FUncompressedSize = 0;
        } else {
            FUncompressedSize = BLOBDescriptor.UncompressedSize;
            const std::int64_t size = FCompressedStream.Size();
            // Compared by subtraction, so a huge damaged size cannot overflow the sum. Repair
            // skips the check in order to open a value whose end is gone.
            if (!FRepair && (FUncompressedSize < 0 || size - FStartPosition < FUncompressedSize))
                throw ECVXException(10081, kTooSmallText, {size, NamedEnd(FStartPosition, FUncompressedSize)});
        }
        FPosition = 0;
    }
}

// Hands the decoder to the pool; a stream that never decoded a block has none, and GiveBack
// accepts null. Held-back bytes are not stored here: that takes a call to Flush or StoredSize
// before the stream goes.
TCVXCompressedBLOBStream::~TCVXCompressedBLOBStream() { TCVXBlockDecoder::GiveBack(std::move(FDecoder)); }

// Walks the chain of headers without decompressing anything and fills FHeaders and both size
// totals. Without repair the first header that does not fit raises an error. With repair the walk
// stops there and the value consists of the blocks before it.
void TCVXCompressedBLOBStream::LoadHeaders() {
    const std::int64_t here = FCompressedStream.Position();
    if (here != FStartPosition) throw ECVXException(10080, kSeekText, {FStartPosition, here, FCompressedStream.Size()});
    const std::int64_t streamSize = FCompressedStream.Size();
    const std::int64_t numBlocks = FBLOBDescriptor.NumBlocks;
    // Cuts the list to the blocks read so far (repair of a stored form that
    // ends early or is damaged at its end).
    const auto cut = [&](std::int64_t kept) {
        FBLOBDescriptor.NumBlocks = kept;
        FHeaders->SetSize(kept);
    };
    for (std::int64_t i = 0; i < numBlocks; ++i) {
        const std::int64_t position = FCompressedStream.Position();
        // Checked before reading, so that a value ending early is told apart from a failing read.
        if (streamSize - position < kBlockHeaderSize) {
            if (FRepair) return cut(i);
            throw ECVXException(10082, kTooSmallText, {streamSize, position + kBlockHeaderSize});
        }
        std::uint8_t raw[kBlockHeaderSize];
        ReadStreamChecked(raw, kBlockHeaderSize, FCompressedStream, 10082);
        const TCVXCompressedStreamBlockHeader h = DecodeBlockHeader(raw);
        // A header is trusted only when it agrees with itself, the block
        // layout and the stream's length.
        const bool offsetOk = h.CompressedSize > 0 && h.OffsetToNextHeader == kBlockHeaderSize + static_cast<std::int64_t>(h.CompressedSize);
        if (!offsetOk) {
            if (FRepair) return cut(i);
            throw ECVXException(10083, kSeekText, {NamedEnd(position, h.OffsetToNextHeader), position, streamSize});
        }
        if (streamSize - position < h.OffsetToNextHeader) {
            if (FRepair) return cut(i);
            throw ECVXException(10082, kTooSmallText, {streamSize, position + h.OffsetToNextHeader});
        }
        const bool last = i == numBlocks - 1;
        // Read and Truncate find a block by dividing the position by the block size, which works
        // only if every block but the last is full.
        const bool sizeOk = h.UncompressedSize > 0 && h.UncompressedSize <= FBlockSize &&
                            (last || h.UncompressedSize == FBlockSize);
        if (!sizeOk) {
            if (FRepair && h.UncompressedSize > 0 && h.UncompressedSize <= FBlockSize) {
                // A short block in the middle ends what can be read in order.
                FHeaders->AppendItem(h, position);
                FUncompressedSize += h.UncompressedSize;
                FCompressedSize += h.CompressedSize;
                return cut(i + 1);
            }
            if (FRepair) return cut(i);
            throw ECVXException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                                {FBlockSize, h.UncompressedSize});
        }
        FUncompressedSize += h.UncompressedSize;
        FCompressedSize += h.CompressedSize;
        FHeaders->AppendItem(h, position);
        // Jumps over the compressed data to the next header, which is the position the next round
        // starts from.
        SeekTo(FCompressedStream, position + h.OffsetToNextHeader, 10083);
    }
}

// Returns the plain bytes of one stored block and keeps them, so that many small reads in one
// block decode it once. The pointer is valid until another block is asked for; a caller that needs
// the bytes longer has to copy them.
const std::uint8_t* TCVXCompressedBLOBStream::PlainBlock(std::int64_t Index) {
    if (Index == FPlainIndex) return FPlain.get();
    // Forgotten before the buffer is touched: if anything below throws, a half-written buffer must
    // not pass for the block it held earlier.
    FPlainIndex = -1;
    const TCVXCompressedStreamBlockHeader h = FHeaders->Items(Index);
    TEngineBlock compressed(h.CompressedSize);
    FCompressedStream.Seek(FHeaders->Positions(Index) + kBlockHeaderSize, rtl::TSeekOrigin::soBeginning);
    ReadStreamChecked(compressed.P, h.CompressedSize, FCompressedStream, 10086);
    // Stored headers hold 0 < UncompressedSize <= FBlockSize (checked when loaded).
    if (h.UncompressedSize > FPlainCapacity) {
        FPlain.reset();
        FPlain.reset(new std::uint8_t[static_cast<std::size_t>(h.UncompressedSize)]);
        FPlainCapacity = h.UncompressedSize;
    }
    // Taken at the first decode, so streams that are only written or measured hold no decoder.
    if (!FDecoder) FDecoder = TCVXBlockDecoder::Take();
    std::int64_t produced = 0;
    const auto result = FDecoder->Decode(FCompressionAlgorithm, compressed.P, h.CompressedSize, FPlain.get(),
                                         h.UncompressedSize, produced);
    if (result == TCVXBlockDecoder::drFailed)
        throw ECVXException(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                            {static_cast<int>(FCompressionAlgorithm), h.CompressedSize, 0});
    if (result == TCVXBlockDecoder::drWrongSize)
        throw ECVXException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                            {produced, h.UncompressedSize});
    // The checksum covers the plain bytes, so it catches data that decodes to the right size but
    // with wrong content.
    const std::uint32_t crc = CalcCRC32(0, FPlain.get(), h.UncompressedSize);
    if (crc != h.Crc32)
        throw ECVXException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", {crc, h.Crc32});
    // Set last, when size and checksum have both matched, so the shortcut at the top returns only
    // verified blocks.
    FPlainIndex = Index;
    return FPlain.get();
}

void TCVXCompressedBLOBStream::ForgetPlainBlocksFrom(std::int64_t Count) {
    // An index at or past Count may soon name a different block. With block 3 cached and the list
    // cut to 3 blocks, the next block stored becomes number 3, and the old bytes would be returned
    // for it.
    if (FPlainIndex >= Count) FPlainIndex = -1;
}

void TCVXCompressedBLOBStream::CompressBlock(TCVXCompressedStreamBlockHeader& Header, const void* Plain,
                                             std::int32_t Size, void*& Out) {
    // Fills the whole header for one block. On success the caller owns Out; on failure it is freed
    // and an exception raised.
    Header.UncompressedSize = Size;
    Header.Crc32 = CalcCRC32(0, Plain, Size);
    if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, Plain, Size, Out, Header)) {
        FreeCompressionBuffer(Out);
        throw ECVXException(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                            {static_cast<int>(FCompressionAlgorithm), static_cast<int>(FCompressionMode), Size,
                             Header.CompressedSize});
    }
    // Relative to the header's own position, which is why whole runs of blocks can be copied
    // elsewhere without rewriting them. LoadHeaders demands exactly this sum.
    Header.OffsetToNextHeader = Header.CompressedSize + kBlockHeaderSize;
}

TCVXCompressedStreamBlockHeader TCVXCompressedBLOBStream::WriteBlockAt(std::int64_t Position, const void* Plain,
                                                                       std::int32_t Size) {
    TCVXCompressedStreamBlockHeader h;
    THeapBlock out;
    // Compression comes before the seek and the writes, so a failing codec leaves the stream's
    // bytes untouched. Adding the block to FHeaders is left to the caller, once the write has
    // succeeded.
    CompressBlock(h, Plain, Size, out.P);
    SeekTo(FCompressedStream, Position, 10099);
    std::uint8_t raw[kBlockHeaderSize];
    EncodeBlockHeader(h, raw);
    WriteStreamChecked(raw, kBlockHeaderSize, FCompressedStream, 10100);
    WriteStreamChecked(out.P, h.CompressedSize, FCompressedStream, 10101);
    return h;
}

std::int64_t TCVXCompressedBLOBStream::NextBlockPosition() const {
    const std::int64_t last = FHeaders->ItemCount() - 1;
    // The end of the last listed block, or the start of the value when there is none. A block
    // taken back for growing is no longer in the list, so its old place is what comes out here.
    return last >= 0 ? FHeaders->Positions(last) + FHeaders->Items(last).OffsetToNextHeader : FStartPosition;
}

// Copies the listed blocks to the end of the stream and makes that copy the value. The old bytes
// remain unchanged, so the descriptor the caller still holds keeps naming a complete value.
void TCVXCompressedBLOBStream::MoveStoredBlocks() {
    const std::int64_t oldEnd = FCompressedStream.Size();
    const std::int64_t newStart = oldEnd;
    const std::int64_t kept = NextBlockPosition() - FStartPosition;
    try {
        constexpr std::int64_t piece = 1 << 20;
        // At most 1 MB at a time, and never a request for zero bytes when no block is kept. A run
        // of 2.5 MB is copied in three rounds of 1, 1 and 0.5 MB.
        TEngineBlock buffer(std::min<std::int64_t>(std::max<std::int64_t>(kept, 1), piece));
        for (std::int64_t done = 0; done < kept;) {
            const std::int64_t n = std::min(piece, kept - done);
            // Source and target share one stream and one position, so both seeks are needed in
            // every round. The target begins at the old end and cannot overlap the source.
            SeekTo(FCompressedStream, FStartPosition + done, 10086);
            ReadStreamChecked(buffer.P, n, FCompressedStream, 10086);
            SeekTo(FCompressedStream, newStart + done, 10099);
            WriteStreamChecked(buffer.P, n, FCompressedStream, 10101);
            done += n;
        }
    } catch (...) {
        // Only bytes past the old end were written; give them back if the
        // store lets us. The value stays where it was.
        try {
            FCompressedStream.SetSize(oldEnd);
        } catch (...) {
        }
        throw;
    }
    // Positions change only after the whole copy has succeeded. With a start of 1000 and an old
    // end of 5000 the shift is 4000, and a block at 1520 is now found at 5520.
    const std::int64_t shift = newStart - FStartPosition;
    for (std::int64_t i = 0; i < FHeaders->ItemCount(); ++i) FHeaders->Positions(i) += shift;
    FStartPosition = newStart;
    FBLOBDescriptor.StartPosition = newStart;
}

// Compresses and appends one block after the listed ones. Either the block is stored and listed,
// or the stream returns to the last stored value and the exception goes on to the caller.
void TCVXCompressedBLOBStream::StoreBlock(const void* Plain, std::int32_t Size) {
    const std::int64_t oldStart = FStartPosition;
    const std::int64_t oldEnd = FCompressedStream.Size();
    bool moved = false;
    try {
        // The grown last block must not overwrite the partial one the
        // caller's descriptor names: the value moves first (once).
        if (FReplaced) {
            MoveStoredBlocks();
            moved = true;
        }
        // Asked for after the move, because moving changes where the list ends.
        const std::int64_t position = NextBlockPosition();
        const TCVXCompressedStreamBlockHeader h = WriteBlockAt(position, Plain, Size);
        FHeaders->AppendItem(h, position);
    } catch (...) {
        // Back to the value last stored: what the caller's descriptor names
        // stays where it was, and the stream stands for it again.
        if (moved) {
            // Undoes the shift MoveStoredBlocks applied, and the cut below removes the copy. That
            // cut may fail without harm to the value, which lies before the old end.
            const std::int64_t shift = FStartPosition - oldStart;
            for (std::int64_t i = 0; i < FHeaders->ItemCount(); ++i) FHeaders->Positions(i) -= shift;
            FStartPosition = oldStart;
            FBLOBDescriptor.StartPosition = oldStart;
            try {
                FCompressedStream.SetSize(oldEnd);
            } catch (...) {
            }
        }
        if (FReplaced) {
            // The block that was being grown returns to the list at its old position; its bytes
            // were never overwritten. This comes after the shift back, since its position was
            // recorded before the move.
            FHeaders->AppendItem(FReplaced->Header, FReplaced->Position);
            FStoredSize += FReplaced->Header.UncompressedSize;
            FReplaced.reset();
        }
        // Bytes not yet stored are dropped, so a caller that wants them must write them again.
        FPending.clear();
        FPendingCompressedSize = -1;
        FUncompressedSize = FStoredSize;
        // The position goes to the new end, where a repeated Write can append.
        FPosition = FUncompressedSize;
        UpdateTotals();
        throw;
    }
    // The block is stored, so the old version is no longer needed. With this empty, the following
    // blocks are appended without another move.
    FReplaced.reset();
    FStoredSize += Size;
}

// Moves a partial last block from the store into FPending so that it can grow. Needs at least one
// stored block and an empty FPending. With a block size of 100 and 250 bytes stored, 50 bytes move
// and FStoredSize becomes 200, while FUncompressedSize stays 250.
void TCVXCompressedBLOBStream::TakeBackLastBlock() {
    const std::int64_t last = FHeaders->ItemCount() - 1;
    // Decoded before any state changes: if the block is damaged, the exception leaves the stream
    // as it was.
    const std::uint8_t* bytes = PlainBlock(last);
    const TCVXCompressedStreamBlockHeader h = FHeaders->Items(last);
    FPending.reserve(static_cast<std::size_t>(FBlockSize));
    FPending.assign(bytes, bytes + h.UncompressedSize);
    FPendingCompressedSize = -1;
    // Remembers where the old version lies. StoreBlock reads this both as the sign that the value
    // must move first and as the way back after a failure.
    FReplaced = TReplacedBlock{h, FHeaders->Positions(last)};
    FHeaders->SetSize(last);
    ForgetPlainBlocksFrom(last);
    FStoredSize -= h.UncompressedSize;
}

// Stores the held-back bytes as a short last block. Writing may go on afterwards: the next Write
// takes that block back, and storing it again moves the value, so frequent flushing costs copies.
void TCVXCompressedBLOBStream::Flush() {
    if (!Compressed() || FPending.empty()) return;
    StoreBlock(FPending.data(), static_cast<std::int32_t>(FPending.size()));
    FPending.clear();
    FPendingCompressedSize = -1;
    UpdateTotals();
}

std::int64_t TCVXCompressedBLOBStream::PendingCompressedSize() {
    if (FPending.empty()) return 0;
    // A negative value means not measured. The size is found by really compressing the held-back
    // bytes and discarding the result, so it is kept until FPending changes; code that changes
    // FPending has to set it back to -1.
    if (FPendingCompressedSize < 0) {
        TCVXCompressedStreamBlockHeader h;
        THeapBlock out;
        CompressBlock(h, FPending.data(), static_cast<std::int32_t>(FPending.size()), out.P);
        FPendingCompressedSize = h.CompressedSize;
    }
    return FPendingCompressedSize;
}

// The length the underlying stream would have after a Flush, without writing anything. It covers
// the whole stream, not just this value; StoredSize gives the value's own bytes.
std::int64_t TCVXCompressedBLOBStream::CompressedSize() {
    const std::int64_t size = FCompressedStream.Size();
    if (!Compressed() || FPending.empty()) return size;
    const std::int64_t block = kBlockHeaderSize + PendingCompressedSize();
    // The value would first be copied to the end and then gain its last block. With a stream of
    // 5000 bytes, 1200 bytes of kept blocks and 300 pending compressed bytes the answer is 5000 +
    // 1200 + 320 = 6520.
    if (FReplaced) return size + (NextBlockPosition() - FStartPosition) + block;
    // The block may land inside the present length, when the stream has bytes after the value's
    // last block. The stream then does not grow.
    return std::max(size, NextBlockPosition() + block);
}

std::int64_t TCVXCompressedBLOBStream::StoredSize() {
    // Held-back bytes have no place on the store until they are written, so asking for this size
    // writes them and may move the value.
    Flush();
    if (!Compressed()) return FUncompressedSize;
    return NextBlockPosition() - FStartPosition;
}

// Recomputes from the list rather than adjusting counters, so it is right after appends, cuts and
// rollbacks alike. Held-back bytes are left out: the descriptor may only name what can be read
// from the store.
void TCVXCompressedBLOBStream::UpdateTotals() {
    FCompressedSize = 0;
    for (std::int64_t i = 0; i < FHeaders->ItemCount(); ++i) FCompressedSize += FHeaders->Items(i).CompressedSize;
    FBLOBDescriptor.NumBlocks = FHeaders->ItemCount();
    FBLOBDescriptor.UncompressedSize = FStoredSize;
}

double TCVXCompressedBLOBStream::CompressionRate() {
    // An empty value would divide by zero, and an uncompressed one has nothing to report.
    if (!Compressed() || FUncompressedSize == 0)
        FCompressionRate = 0;
    else
        FCompressionRate = (1.0 - static_cast<double>(FCompressedSize + PendingCompressedSize()) /
                                      static_cast<double>(FUncompressedSize)) *
                           100.0;
    return FCompressionRate;
}

std::int64_t TCVXCompressedBLOBStream::Read(void* Buffer, std::int64_t Count) {
    if (!Compressed()) {
        const std::int64_t n = FCompressedStream.Read(Buffer, Count);
        // The position is taken from the stream itself, so a short read leaves the two in step.
        FPosition = FCompressedStream.Position() - FStartPosition;
        return n;
    }
    if (Count <= 0 || FPosition >= FUncompressedSize) return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    // With a block size of 524288, position 600000 lies in block 1 at offset 75712. This relies on
    // all blocks but the last being full.
    FCurrentHeader = static_cast<std::int32_t>(FPosition / FBlockSize);
    while (FPosition < FUncompressedSize && done < Count) {
        const std::uint8_t* bytes = nullptr;
        std::int64_t blockSize = 0;
        if (FCurrentHeader < FHeaders->ItemCount()) {
            bytes = PlainBlock(FCurrentHeader);
            // The block's own size bounds the copy as well (checked when loaded).
            blockSize = FHeaders->Items(FCurrentHeader).UncompressedSize;
        } else if (FCurrentHeader == FHeaders->ItemCount() && !FPending.empty()) {
            // The held-back bytes act as the block after the last stored one, so written data can
            // be read before it is flushed.
            bytes = FPending.data();
            blockSize = static_cast<std::int64_t>(FPending.size());
        } else {
            throw ECVXException(10090, "Cannot read from stream. ReadSize = %d", {0});
        }
        const std::int64_t offset = FPosition % FBlockSize;
        // The copy is bounded by the end of the block, the caller's buffer, the end of the value
        // and the bytes the block really has.
        std::int64_t n = std::min<std::int64_t>(FBlockSize - offset, Count - done);
        n = std::min(n, FUncompressedSize - FPosition);
        n = std::min<std::int64_t>(n, blockSize - offset);
        // A round that copies nothing would repeat for ever, so it is an error.
        if (n <= 0) throw ECVXException(10090, "Cannot read from stream. ReadSize = %d", {n});
        std::memcpy(out + done, bytes + offset, static_cast<std::size_t>(n));
        FPosition += n;
        done += n;
        // A round that does not end the loop has run to the end of its block, so the next one
        // begins at offset 0 of the following block.
        ++FCurrentHeader;
    }
    return done;
}

// A compressed value can only be appended to: a position before the end writes nothing and answers
// 0. Bytes gather in FPending until a block is full, and full blocks go to the store at once.
std::int64_t TCVXCompressedBLOBStream::Write(const void* Buffer, std::int64_t Count) {
    if (!Compressed()) {
        const std::int64_t n = FCompressedStream.Write(Buffer, Count);
        FUncompressedSize = FCompressedStream.Size() - FStartPosition;
        FPosition = FCompressedStream.Position() - FStartPosition;
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
        return n;
    }
    if (Count <= 0 || FPosition < FUncompressedSize) return 0;
    if (FPosition > FUncompressedSize) {
        // Kept aside because ExtendWithZeros starts by moving FPosition back to the present end.
        // It then calls Write exactly at the end, so the gap branch is not entered a second time.
        const std::int64_t wanted = FPosition;
        ExtendWithZeros(wanted);
        Seek(wanted, rtl::TSeekOrigin::soBeginning);
        if (FPosition != wanted) throw ECVXException(10091, kSeekText, {wanted, FPosition, FUncompressedSize});
        if (FUncompressedSize != wanted) throw ECVXException(10092, kStreamSizeText, {FUncompressedSize, wanted});
    }
    // The descriptor and the totals describe the stored blocks: they change
    // only when a block is stored (so a write of a few bytes costs no more).
    const std::int64_t storedBefore = FStoredSize;
    const std::int64_t blocksBefore = FHeaders->ItemCount();
    // A partial last block on the store grows in memory, as one written here would.
    if (FPending.empty() && FStoredSize % FBlockSize != 0) TakeBackLastBlock();
    const auto* data = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t written = 0;
    while (written < Count) {
        // Fills up the block being gathered first. With a block size of 100, 70 bytes held back
        // and 250 to write, the rounds take 30, 100, 100 and 20 bytes; the last 20 stay in
        // FPending.
        const std::int64_t n = std::min<std::int64_t>(FBlockSize - static_cast<std::int64_t>(FPending.size()),
                                                      Count - written);
        FCurrentHeader = static_cast<std::int32_t>(FHeaders->ItemCount());
        if (FPending.empty() && n == FBlockSize) {
            // A whole block of the caller's bytes is stored as it is.
            StoreBlock(data + written, static_cast<std::int32_t>(n));
        } else {
            // Reserves a full block once, so that later small writes do not reallocate.
            if (FPending.capacity() == 0) FPending.reserve(static_cast<std::size_t>(FBlockSize));
            FPending.insert(FPending.end(), data + written, data + written + n);
            FPendingCompressedSize = -1;
            if (static_cast<std::int64_t>(FPending.size()) == FBlockSize) {
                // If this throws, StoreBlock has already emptied FPending and reset size and
                // position, so nothing needs undoing here.
                StoreBlock(FPending.data(), FBlockSize);
                FPending.clear();
            }
        }
        written += n;
        FPosition += n;
        FUncompressedSize += n;
    }
    if (FStoredSize != storedBefore || FHeaders->ItemCount() != blocksBefore) UpdateTotals();
    return Count;
}

void TCVXCompressedBLOBStream::ExtendWithZeros(std::int64_t NewSize) {
    const std::int64_t extension = NewSize - FUncompressedSize;
    if (extension <= 0)
        throw ECVXException(10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                            {NewSize, FUncompressedSize, extension});
    // Write appends only at the end, so the position has to be there. It stays at the new end
    // afterwards, and SetSize restores the caller's.
    FPosition = FUncompressedSize;
    // One buffer of at most a block serves for any extension. Pieces of a full block take Write's
    // direct path when nothing is held back.
    const std::int64_t piece = std::min<std::int64_t>(FBlockSize, extension);
    TEngineBlock zeros(piece);
    std::memset(zeros.P, 0, static_cast<std::size_t>(piece));
    while (FUncompressedSize < NewSize) {
        const std::int64_t n = std::min(piece, NewSize - FUncompressedSize);
        const std::int64_t position = FPosition;
        const std::int64_t put = Write(zeros.P, n);
        if (put != n) throw ECVXException(10097, kWriteText, {position, FUncompressedSize, n, put});
    }
}

// Adjusts the blocks and the held-back bytes only. SetSize, its caller, sets FUncompressedSize and
// the totals afterwards and guarantees that NewSize is below the present size.
void TCVXCompressedBLOBStream::Truncate(std::int64_t NewSize) {
    if (NewSize >= FStoredSize) {
        // Only held-back bytes go.
        FPending.resize(static_cast<std::size_t>(NewSize - FStoredSize));
        FPendingCompressedSize = -1;
        return;
    }
    FPending.clear();
    FPendingCompressedSize = -1;
    // Cutting into the stored blocks rewrites the value in place, as cutting
    // always did: a grown block it replaced is no longer part of it.
    FReplaced.reset();
    // The number of whole blocks that stay. With a block size of 100 and a new size of 250, blocks
    // 0 and 1 stay and 50 bytes of block 2 are kept.
    const std::int64_t blocks = NewSize / FBlockSize;
    const std::int64_t rest = NewSize % FBlockSize;
    if (rest > 0) {
        // The cut block is held back like any partial last block, and the
        // stream ends where it will be stored.
        const std::uint8_t* bytes = PlainBlock(blocks);
        // The bytes are copied out of the cache, and the block's position is read, before the list
        // is cut and its cached block forgotten.
        FPending.reserve(static_cast<std::size_t>(FBlockSize));
        FPending.assign(bytes, bytes + rest);
        const std::int64_t at = FHeaders->Positions(blocks);
        FHeaders->SetSize(blocks);
        ForgetPlainBlocksFrom(blocks);
        FStoredSize = blocks * FBlockSize;
        // Everything from the cut block on leaves the stream, including bytes stored after this
        // value.
        FCompressedStream.SetSize(at);
        const std::int64_t size = FCompressedStream.Size();
        if (size != at) throw ECVXException(10093, kStreamSizeText, {size, at});
    } else {
        FHeaders->SetSize(blocks);
        ForgetPlainBlocksFrom(blocks);
        FStoredSize = blocks * FBlockSize;
    }
}

void TCVXCompressedBLOBStream::SetSize(std::int64_t NewSize) {
    // A negative size is treated as zero instead of being refused.
    if (NewSize < 0) NewSize = 0;
    if (!Compressed()) {
        FCompressedStream.SetSize(FStartPosition + NewSize);
    } else if (NewSize > FUncompressedSize) {
        // Growing moves the position to the new end, so it is saved here and put back.
        const std::int64_t position = FPosition;
        ExtendWithZeros(NewSize);
        FPosition = position;
    } else if (NewSize < FUncompressedSize) {
        Truncate(NewSize);
    }
    // Truncate leaves this to be set here, and UpdateTotals runs after the blocks have been
    // adjusted.
    FUncompressedSize = NewSize;
    if (Compressed())
        UpdateTotals();
    else
        FBLOBDescriptor.UncompressedSize = NewSize;
    if (FPosition > NewSize) FPosition = NewSize;
    // Keeps the underlying position within the shortened value, since uncompressed reads and
    // writes start from wherever that stream stands.
    if (!Compressed() && FCompressedStream.Position() > FStartPosition + NewSize)
        FCompressedStream.Seek(FStartPosition + NewSize, rtl::TSeekOrigin::soBeginning);
}

std::int64_t TCVXCompressedBLOBStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    // For soBeginning the offset is already the target; the two lines below handle the other
    // origins.
    std::int64_t target = Offset;
    if (Origin == rtl::TSeekOrigin::soCurrent) target = FPosition + Offset;
    if (Origin == rtl::TSeekOrigin::soEnd) target = FUncompressedSize + Offset;
    if (!Compressed()) {
        FCompressedStream.Seek(FStartPosition + target, rtl::TSeekOrigin::soBeginning);
        // The position the stream really reached is reported, which may differ from the one asked
        // for.
        FPosition = FCompressedStream.Position() - FStartPosition;
        return FPosition;
    }
    if (target <= 0) {
        FPosition = 0;
        FCurrentHeader = 0;
    } else {
        // A target past the end is allowed and changes nothing yet: Read answers 0 there, and
        // Write fills the gap with zeros first.
        FPosition = target;
    }
    return FPosition;
}

}  // namespace dbengine
