#pragma once
// The engine's streams, its CRC-32, its temporary file names and the checked
// transfer helpers that turn a short read, write or seek into an ECVXException
// with the caller's code.
//
// Streams are not thread-safe; each belongs to one engine object at a time.
// TCVXMemoryStream keeps its bytes in one block of the engine memory manager;
// TCVXFileStream owns one rtl::TFileHandle; TCVXTemporaryStream lives in memory
// up to MemoryLimit bytes and then moves into a temporary file of its own,
// created exclusively in the user's private temporary folder and removed when
// the stream is freed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/BinaryIO.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/FileHandle.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXStream;
// Progress of a copy between streams, 0 to 100; it cannot cancel.
using TCVXNoCancelProgressEvent = std::function<void(TCVXStream* Sender, double PercentDone)>;

// Base of the engine's streams: a copy block size, a progress event, a modified
// flag (set by the owners of BLOB streams, never by the streams themselves)
// and block-wise copying with exact failure reports.
class TCVXStream : public rtl::TStream {
public:
    TCVXStream() = default;
    ~TCVXStream() override = default;
    TCVXStream(const TCVXStream&) = delete;
    TCVXStream& operator=(const TCVXStream&) = delete;

    // Copies the whole stream, from its start, to Stream's current position;
    // both positions are restored afterwards.
    void SaveToStream(rtl::TStream& Stream);
    // Empties this stream and fills it with StreamSize bytes of Stream taken
    // from FromPosition; both positions are restored afterwards.
    void LoadFromStreamWithPosition(rtl::TStream& Stream, std::int64_t StreamSize,
                                    std::int64_t FromPosition);
    void LoadFromStream(rtl::TStream& Stream);
    void LoadFromFile(const std::filesystem::path& FileName);
    // Replaces FileName whole or not at all (rtl::ReplaceFileAtomically): a
    // failure leaves it as it was. 10104 when the new file cannot be made,
    // flushed or renamed; failures of the copy keep their own codes.
    void SaveToFile(const std::filesystem::path& FileName);

    void Lock() { FCSect.lock(); }
    void Unlock() { FCSect.unlock(); }
    void ReportProgress(double PercentDone) {
        if (FOnProgress) FOnProgress(this, PercentDone);
    }

    std::int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(std::int32_t Value) { FBlockSize = Value; }
    const TCVXNoCancelProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TCVXNoCancelProgressEvent Value) { FOnProgress = std::move(Value); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

protected:
    std::int32_t FBlockSize = 102400;

private:
    std::recursive_mutex FCSect;
    TCVXNoCancelProgressEvent FOnProgress;
    bool FModified = false;
};

// A stream over one block of the engine memory manager. It grows to twice the
// size asked for, so repeated appends copy rarely; shrinking keeps the block,
// size 0 frees it. Seeks are not clamped; bytes skipped by a write past the
// end read as zeros.
class TCVXMemoryStream : public TCVXStream {
public:
    // A non-null Buffer (a block of the engine memory manager) is adopted whole
    // and freed by the stream; else DefaultAllocatedSize > 0 takes a block of
    // that size at once (with size 0).
    explicit TCVXMemoryStream(void* Buffer = nullptr, std::int64_t DefaultAllocatedSize = 0);
    ~TCVXMemoryStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override { return FBufferSize; }

    // The block (nullptr when there is none); valid until the next size change.
    void* Buffer() const { return FBuffer; }
    std::int64_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

private:
    void* FBuffer = nullptr;
    std::int64_t FBufferSize = 0;
    std::int64_t FAllocatedBufferSize = 0;
    std::int64_t FPosition = 0;
};

// Open modes of TCVXFileStream: access in the low two bits, sharing above.
enum : std::uint16_t {
    cvxOpenRead = 0x0000,
    cvxOpenWrite = 0x0001,
    cvxOpenReadWrite = 0x0002,
    cvxShareExclusive = 0x0010,
    cvxShareDenyWrite = 0x0020,
    cvxShareDenyRead = 0x0030,
    cvxShareDenyNone = 0x0040,
    cvxCreate = 0xFF00,
};

// A stream over one rtl::TFileHandle. cvxCreate creates or replaces the file
// (10104 on failure); any other mode opens an existing one (10105). A temporary
// file (IsTemporary) is created with mode 0600, never through a link, and
// removed when the stream is freed. Sharing flags are accepted and not
// enforced. Read and Write return the count moved; a system failure shows as
// a short count, which the checked helpers turn into the caller's code.
class TCVXFileStream : public TCVXStream {
public:
    TCVXFileStream(const std::filesystem::path& FileName, std::uint16_t Mode, bool IsTemporary = false);
    ~TCVXFileStream() override;

    // A new file "CVX<random>.tmp", created exclusively (mode 0600) in the
    // private temporary folder (rtl::CreatePrivateTempFile), removed when the
    // stream is freed; 10104 when the folder is unsafe or the file cannot be made.
    static std::unique_ptr<TCVXFileStream> CreateTemporary();

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Returns the new position, or -1 when the system refused the seek.
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    // Truncates or extends the file; the position drops to the new size when it
    // lay beyond. A system failure raises rtl::EStreamError with its message.
    void SetSize(std::int64_t NewSize) override;

    rtl::TFileHandle& Handle() { return FHandle; }
    const std::filesystem::path& FileName() const { return FHandle.Path(); }
    std::uint16_t Mode() const { return FMode; }
    bool IsTemporary() const { return FIsTemporary; }

private:
    TCVXFileStream(rtl::TFileHandle&& Handle, bool IsTemporary);
    rtl::TFileHandle FHandle;
    std::uint16_t FMode = 0;
    bool FIsTemporary = false;
};

// Lives in memory until a write would take it past MemoryLimit bytes, then
// moves its content into a temporary file and continues there. With
// DisableTempFiles it stays in memory whatever its size.
class TCVXTemporaryStream : public TCVXStream {
public:
    explicit TCVXTemporaryStream(bool DisableTempFiles = false);
    ~TCVXTemporaryStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override;

    std::int32_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(std::int32_t Value) { FMemoryLimit = Value; }
    TCVXMemoryStream* MemoryStream() const { return FMemoryStream.get(); }
    TCVXFileStream* FileStream() const { return FFileStream.get(); }
    const std::filesystem::path& FileName() const { return FFileName; }
    bool InMemory() const { return FInMemory; }

private:
    rtl::TStream& Inner();
    std::int32_t FMemoryLimit = 1048576;
    std::unique_ptr<TCVXMemoryStream> FMemoryStream;
    std::unique_ptr<TCVXFileStream> FFileStream;
    std::filesystem::path FFileName;
    bool FInMemory = true;
    bool FDisableTempFiles = false;
};

// The engine's CRC-32: reflected polynomial 0xEDB88320, continued from Crc,
// with no inversion before or after (so it is ~zlib's crc32(~Crc)).
std::uint32_t CalcCRC32(std::uint32_t Crc, const void* Buffer, std::int64_t Length);

// Creates a new empty file "CVX<random>.tmp" exclusively (mode 0600) in the
// user's private temporary folder (rtl::PrivateTempFolder) and returns its
// name; 10104 when that cannot be done safely. The caller removes the file.
std::filesystem::path MakeTemporaryFileName();

// Exact transfers at the current position (through rtl::TBinaryReader and
// TBinaryWriter); a short one raises NativeErrorCode with the position before
// it, the size after it, Count and the bytes moved.
void WriteStreamChecked(const void* Buffer, std::int64_t Count, rtl::TStream& Stream,
                        std::int32_t NativeErrorCode);
void ReadStreamChecked(void* Buffer, std::int64_t Count, rtl::TStream& Stream,
                       std::int32_t NativeErrorCode);
// One little-endian integer (or double) of a stored form, checked the same way.
template <class T>
T ReadValueChecked(rtl::TStream& Stream, std::int32_t NativeErrorCode);
template <class T>
void WriteValueChecked(rtl::TStream& Stream, T Value, std::int32_t NativeErrorCode);
// Raises NativeErrorCode, as a short read would, unless Count bytes are left
// after the position: stored counts are checked with it before anything is
// allocated for them.
void RequireStreamBytes(rtl::TStream& Stream, std::int64_t Count, std::int32_t NativeErrorCode);
// The engine's report of a short read or write described by Transfer.
[[noreturn]] void RaiseShortRead(std::int32_t NativeErrorCode, const rtl::TShortTransfer& Transfer);
[[noreturn]] void RaiseShortWrite(std::int32_t NativeErrorCode, const rtl::TShortTransfer& Transfer);
// Sets the position and reads it back; a mismatch raises NativeErrorCode.
void SeekStreamChecked(rtl::TStream& Stream, std::int32_t NativeErrorCode, std::int64_t Position);

// ===========================================================================
// BLOB compression: the algorithms the engine knows, the zlib, bzip2 and PPM
// buffer wrappers behind one dispatcher, the layouts of a compressed BLOB
// value (its descriptor and the 20-byte header in front of every block) and
// the stream that keeps a value as a chain of compressed blocks. (Implemented
// in CVXCompression_blob.cpp.)
//
// The dispatcher never raises: every failure of an algorithm is a False
// result. Output buffers come from the process heap, not from the engine's
// memory manager; the caller releases them with FreeCompressionBuffer.
// ===========================================================================

// TCVXCompressionAlgorithm (acaNone, acaZLIB, acaBZIP, acaPPM) is in CVXTypes.h.
enum TCVXCompressionLevel : std::uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

struct TCVXCompression {
    TCVXCompressionAlgorithm CompressionAlgorithm = acaNone;
    std::uint8_t CompressionMode = 0;
    TCVXCompressionLevel CompressionLevel = aclNone;
};

// Written in front of every block of a compressed value: 20 bytes,
// little-endian, in this field order (see EncodeBlockHeader).
struct TCVXCompressedStreamBlockHeader {
    std::int32_t CompressedSize = 0;      // bytes of compressed data after the header
    std::int32_t UncompressedSize = 0;    // plain bytes of the block
    std::uint32_t Crc32 = 0;              // CalcCRC32 from 0 over the plain bytes
    std::int64_t OffsetToNextHeader = 0;  // 20 + CompressedSize
};
constexpr int kBlockHeaderSize = 20;
void EncodeBlockHeader(const TCVXCompressedStreamBlockHeader& Header, std::uint8_t* Out20);
TCVXCompressedStreamBlockHeader DecodeBlockHeader(const std::uint8_t* In20);

// What the owner of a stored BLOB value keeps about it: 32 bytes, little-endian
// (see EncodeBLOBDescriptor).
struct TCVXBLOBDescriptor {
    std::int32_t BlockSize = 0;  // plain bytes per block; 0 on a new value: chosen by mode
    std::int64_t NumBlocks = 0;
    std::int64_t UncompressedSize = 0;
    std::int64_t StartPosition = 0;  // where the stored form begins in the underlying stream
    TCVXCompressionAlgorithm CompressionAlgorithm = acaNone;
    std::uint8_t CompressionMode = 0;
    std::uint16_t Reserved = 0;
};
constexpr int kBLOBDescriptorSize = 32;
void EncodeBLOBDescriptor(const TCVXBLOBDescriptor& Descriptor, std::uint8_t* Out32);
TCVXBLOBDescriptor DecodeBLOBDescriptor(const std::uint8_t* In32);

// Plain bytes per block of a new compressed value, by compression mode.
std::int32_t BlockSizeForMode(std::uint8_t Mode);

// The wrappers' own exceptions; the dispatcher turns them into False.
class EZlibError : public rtl::Exception { using rtl::Exception::Exception; };
class ECompressionError : public EZlibError { using EZlibError::EZlibError; };
class EBZip2Error : public rtl::Exception { using rtl::Exception::Exception; };
class EBZCompressionError : public EBZip2Error { using EBZip2Error::EBZip2Error; };
class EBZDecompressionError : public EBZip2Error { using EBZip2Error::EBZip2Error; };

// Sets Header.CompressedSize and returns True when OutBuffer holds that many
// (> 0) compressed bytes. False for acaNone, InSize 0 and any failure.
bool CompressBuffer(TCVXCompressionAlgorithm Algorithm, std::uint8_t Mode, const void* InBuffer,
                    std::int32_t InSize, void*& OutBuffer, TCVXCompressedStreamBlockHeader& Header);

// OutSize is the expected plain size on entry (0 when unknown; PPM needs it).
// On success OutBuffer holds OutSize > 0 bytes. False for acaNone, InSize 0 and
// any failure; then OutBuffer is nullptr. Data that inflates far beyond a known
// expected size is refused rather than followed into memory exhaustion.
bool DecompressBuffer(TCVXCompressionAlgorithm Algorithm, const void* InBuffer, std::int32_t InSize,
                      std::int32_t& OutSize, void*& OutBuffer);

// Releases an output buffer of the two routines above and sets it to nullptr.
void FreeCompressionBuffer(void*& Buffer);

// "NONE", "ZLIB", "BZIP", "PPM" without regard to case; anything else acaNone.
TCVXCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name);
TCVXCompressionAlgorithm StrToCompressionAlgorithm(std::u16string_view Name);
const char* CompressionAlgorithmName(TCVXCompressionAlgorithm Algorithm);

// The text kept from the last zlib failure ("" until one happened).
std::string GetLastCompressionError();

// The raw wrappers (they raise their own exceptions); the dispatcher is the
// entry point for the engine.
void ZCompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                  int Level);
void ZDecompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                    std::int32_t OutEstimate);
void BZCompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                   int BlockSize100k);
void BZDecompressBuf(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, std::int32_t& OutSize,
                     std::int32_t OutEstimate);


class TCVXCompressedStreamBlockHeadersArray;
class TCVXBlockDecoder;

// One BLOB value presented as a plain stream and kept in an underlying stream
// (not owned) as a chain of independently compressed blocks, each behind its
// 20-byte header. With acaNone the stored form is the plain value itself.
//
// Data is only appended: a write below the plain size writes nothing and
// returns 0; a stored value changes by cutting it with SetSize and writing on
// from its new end. A read decompresses the blocks it touches and checks each
// block's size and CRC-32; the block the last read ended in stays decoded (in
// memory, up to one block of plain bytes), so a value read in pieces smaller
// than a block decodes each block once. Its stored blocks change only through
// this stream while it is open.
//
// Whole blocks are stored as they fill up; the last block, while partial, is
// held in memory and stored once, by Flush. The accessors that describe the
// stored form (BLOBDescriptor, Headers, CompressedStream) flush first, so the
// owner that reads the descriptor back after writing finds the value whole,
// its blocks one after another from StartPosition, each stored once, however
// small the pieces it was written in.
//
// A store that fails leaves readable what the caller's descriptor names: new
// blocks only ever go behind the value's stored blocks, and appending to a
// stored value whose last block is partial (it was flushed before) moves the
// value once, at the first store of the grown last block, to the end of the
// underlying stream (a new StartPosition) instead of rewriting that block in
// place; the old copy's bytes become unused. After a failed store the stream
// drops what it had not stored yet and stands for the value it last stored
// (raising the failure); its descriptor then names a readable value.
//
// The stored form comes from database files (outside input): every header is
// checked against the stream and the block layout before it is trusted, so a
// damaged value fails with an ECVXException instead of reading or allocating
// beyond what the stream holds.
class TCVXCompressedBLOBStream : public TCVXStream {
public:
    // Opens the value described by BLOBDescriptor (NewValue false) or starts an
    // empty one (NewValue true) at BLOBDescriptor.StartPosition of
    // CompressedStream. Repair accepts a stored form that ends early, keeping
    // the whole blocks.
    TCVXCompressedBLOBStream(rtl::TStream& CompressedStream, const TCVXBLOBDescriptor& BLOBDescriptor,
                             bool NewValue, bool Repair);
    ~TCVXCompressedBLOBStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override { return FUncompressedSize; }

    // Stores the held-back partial last block (nothing when there is none).
    void Flush();
    rtl::TStream& CompressedStream() {
        Flush();
        return FCompressedStream;
    }
    TCVXCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    std::uint8_t CompressionMode() const { return FCompressionMode; }
    // The size of the whole underlying stream, the held-back block counted as
    // Flush would store it.
    std::int64_t CompressedSize();
    // The bytes of the value's stored form from StartPosition: its blocks with
    // their headers (the plain value with acaNone), after a Flush.
    std::int64_t StoredSize();
    // Percent saved: (1 - compressed / plain) x 100; 0 for acaNone or an empty value.
    double CompressionRate();
    const TCVXBLOBDescriptor& BLOBDescriptor() {
        Flush();
        return FBLOBDescriptor;
    }
    const TCVXCompressedStreamBlockHeadersArray& Headers() {
        Flush();
        return *FHeaders;
    }

private:
    bool Compressed() const { return FCompressionAlgorithm != acaNone; }
    void LoadHeaders();
    // The plain bytes of stored block Index, checked against its size and
    // CRC-32; valid until the next call or until the block is no longer stored.
    const std::uint8_t* PlainBlock(std::int64_t Index);
    // Forgets the decoded block when it is Count or beyond (no longer stored).
    void ForgetPlainBlocksFrom(std::int64_t Count);
    void CompressBlock(TCVXCompressedStreamBlockHeader& Header, const void* Plain, std::int32_t Size,
                       void*& Compressed);
    // Compresses Plain and stores it with its header at Position.
    TCVXCompressedStreamBlockHeader WriteBlockAt(std::int64_t Position, const void* Plain, std::int32_t Size);
    // Where the next block goes: behind the last stored block.
    std::int64_t NextBlockPosition() const;
    // Stores Plain as the next block (moving the value first when it replaces
    // a stored partial block); on failure goes back to the value last stored.
    void StoreBlock(const void* Plain, std::int32_t Size);
    // Takes a stored partial last block back into memory, to grow it.
    void TakeBackLastBlock();
    // Copies the stored blocks to the end of the underlying stream and moves
    // the value there; raises with nothing moved when the copy fails.
    void MoveStoredBlocks();
    // The compressed size of the held-back block (compressed once per change).
    std::int64_t PendingCompressedSize();
    void ExtendWithZeros(std::int64_t NewSize);
    void Truncate(std::int64_t NewSize);
    void UpdateTotals();

    rtl::TStream& FCompressedStream;
    TCVXBLOBDescriptor FBLOBDescriptor;
    std::unique_ptr<TCVXCompressedStreamBlockHeadersArray> FHeaders;
    bool FRepair = false;
    std::int64_t FUncompressedSize = 0;
    std::int64_t FCompressedSize = 0;
    // Plain bytes of the stored blocks; FUncompressedSize adds the held-back ones.
    std::int64_t FStoredSize = 0;
    // The plain bytes behind the stored blocks, not stored yet (the partial
    // last block). While it holds any, every stored block is full.
    std::vector<std::uint8_t> FPending;
    std::int64_t FPendingCompressedSize = -1;
    // A stored partial last block that FPending grew from, while the caller's
    // descriptor may still name it: the value moves before FPending is stored.
    struct TReplacedBlock {
        TCVXCompressedStreamBlockHeader Header;
        std::int64_t Position = 0;
    };
    std::optional<TReplacedBlock> FReplaced;
    // The block PlainBlock decoded last (-1: none), kept for the next read.
    std::int64_t FPlainIndex = -1;
    std::unique_ptr<std::uint8_t[]> FPlain;
    std::int32_t FPlainCapacity = 0;
    // Taken at the first block decoded, given back to the pool when freed.
    std::unique_ptr<TCVXBlockDecoder> FDecoder;
    std::int64_t FStartPosition = 0;
    std::int64_t FPosition = 0;
    std::int32_t FCurrentHeader = 0;
    TCVXCompressionAlgorithm FCompressionAlgorithm = acaNone;
    std::uint8_t FCompressionMode = 0;
    double FCompressionRate = 0;
};

template <class T>
T ReadValueChecked(rtl::TStream& Stream, std::int32_t NativeErrorCode) {
    try {
        return rtl::TBinaryReader(Stream).Read<T>();
    } catch (const rtl::EShortReadError& e) {
        RaiseShortRead(NativeErrorCode, e.Transfer());
    }
}

template <class T>
void WriteValueChecked(rtl::TStream& Stream, T Value, std::int32_t NativeErrorCode) {
    try {
        rtl::TBinaryWriter(Stream).Write<T>(Value);
    } catch (const rtl::EShortWriteError& e) {
        RaiseShortWrite(NativeErrorCode, e.Transfer());
    }
}

}  // namespace dbengine
