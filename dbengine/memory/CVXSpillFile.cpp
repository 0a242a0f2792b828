/*
 * Keeps stream data in memory until a write or resize would end past a limit, then moves it to a
 * temporary file that holds only encrypted bytes. The spilling stream sends every operation to
 * whichever store is current, and the switch to the file goes one way. The file stream encrypts
 * and decrypts by absolute file position, so seeking needs no cipher state. Key and nonce are
 * random for each cipher object, so a file can be read back only through the object that wrote it.
 */
#include "dbengine/memory/CVXSpillFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

constexpr std::int64_t kBlock = 16;

}  // namespace

// --- Cipher --------------------------------------------------------------------------------

TCVXSpillCipher::TCVXSpillCipher() {
    std::uint8_t key[16];
    rtl::SystemRandomBytes(key, sizeof key);
    rtl::SystemRandomBytes(FNonce.data(), FNonce.size());
    FCipher.Init(key, sizeof key, nullptr);
    rtl::SecureZero(key, sizeof key);
}

TCVXSpillCipher::~TCVXSpillCipher() { rtl::SecureZero(FNonce.data(), FNonce.size()); }

// XORs the buffer with a key stream derived from the position, so the same call encrypts and
// decrypts. Position 20 with size 30 takes 12 bytes from block 1 (offset 4), 16 from block 2 and 2
// from block 3.
void TCVXSpillCipher::Apply(std::int64_t Position, std::uint8_t* Buffer, std::int64_t Size) {
    std::uint8_t stream[kBlock];
    std::int64_t done = 0;
    while (done < Size) {
        const std::int64_t at = Position + done;
        const std::uint64_t counter = static_cast<std::uint64_t>(at / kBlock);
        std::memcpy(stream, FNonce.data(), 8);
        // The block number fills the upper half, low byte first, giving each 16-byte block its own
        // key stream.
        for (int i = 0; i < 8; ++i) stream[8 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        FCipher.EncryptBlock(stream);
        const std::int64_t offset = at % kBlock;
        const std::int64_t n = std::min(kBlock - offset, Size - done);
        for (std::int64_t i = 0; i < n; ++i) Buffer[done + i] ^= stream[offset + i];
        done += n;
    }
    rtl::SecureZero(stream, sizeof stream);
}

// --- Encrypted file ----------------------------------------------------------------------------

TCVXSpillFile::TCVXSpillFile() : FFile(TCVXFileStream::CreateTemporary()) {}

TCVXSpillFile::~TCVXSpillFile() = default;

const std::filesystem::path& TCVXSpillFile::FileName() const { return FFile->FileName(); }

std::int64_t TCVXSpillFile::Read(void* Buffer, std::int64_t Count) {
    // Taken before the read, which moves the position; decryption needs where the bytes began.
    const std::int64_t at = FFile->Position();
    const std::int64_t n = FFile->Read(Buffer, Count);
    if (n > 0) FCipher.Apply(at, static_cast<std::uint8_t*>(Buffer), n);
    return n;
}

std::int64_t TCVXSpillFile::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t at = FFile->Position();
    // Encrypted in pieces, so a large write needs no copy of its own size.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(Count, 65536)));
    std::int64_t done = 0;
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    while (done < Count) {
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), Count - done);
        std::memcpy(piece.data(), in + done, static_cast<std::size_t>(n));
        FCipher.Apply(at + done, piece.data(), n);
        const std::int64_t written = FFile->Write(piece.data(), n);
        done += std::max<std::int64_t>(written, 0);
        // A short write ends the loop, and the caller gets the count of bytes that reached the
        // file.
        if (written != n) break;
    }
    rtl::SecureZero(piece.data(), piece.size());
    return done;
}

std::int64_t TCVXSpillFile::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) { return FFile->Seek(Offset, Origin); }

void TCVXSpillFile::SetSize(std::int64_t NewSize) { FFile->SetSize(NewSize); }

std::int64_t TCVXSpillFile::Size() { return FFile->Size(); }

// --- Spilling stream -----------------------------------------------------------------------------

TCVXSpillStream::TCVXSpillStream(bool DisableTempFiles, std::int64_t MemoryLimit)
    : FDisableTempFiles(DisableTempFiles),
      FMemoryLimit(MemoryLimit),
      FMemory(std::make_unique<TCVXMemoryStream>()) {}

TCVXSpillStream::~TCVXSpillStream() = default;

rtl::TStream& TCVXSpillStream::Inner() {
    if (FFile) return *FFile;
    return *FMemory;
}

// End is the offset just past the planned data; an End equal to the limit still stays in memory.
void TCVXSpillStream::SpillIfNeeded(std::int64_t End) {
    if (FFile || FDisableTempFiles || End <= FMemoryLimit) return;
    auto file = std::make_unique<TCVXSpillFile>();
    const std::int64_t position = FMemory->Position();
    const std::int64_t size = FMemory->Size();
    // A failure here throws before FFile is set, so the stream goes on using its intact memory
    // copy.
    if (size > 0 && file->Write(FMemory->Buffer(), size) != size)
        throw ECVXException(10104, "Cannot write temporary file");
    // The copy left the file at its end; the caller's next operation must continue from the old
    // position.
    file->Seek(position, rtl::TSeekOrigin::soBeginning);
    // The plain copy in memory goes as soon as the file holds it.
    if (size > 0) rtl::SecureZero(FMemory->Buffer(), static_cast<std::size_t>(size));
    FMemory->SetSize(0);
    FFile = std::move(file);
}

std::int64_t TCVXSpillStream::Read(void* Buffer, std::int64_t Count) { return Inner().Read(Buffer, Count); }

std::int64_t TCVXSpillStream::Write(const void* Buffer, std::int64_t Count) {
    // With a limit of 100, writing 30 bytes at position 80 ends at 110 and spills first. Inner()
    // is then asked again, as the store may have changed.
    if (Count > 0) SpillIfNeeded(Inner().Position() + Count);
    return Inner().Write(Buffer, Count);
}

std::int64_t TCVXSpillStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    return Inner().Seek(Offset, Origin);
}

void TCVXSpillStream::SetSize(std::int64_t NewSize) {
    // Spilling before the resize keeps memory from growing past the limit.
    SpillIfNeeded(NewSize);
    Inner().SetSize(NewSize);
}

std::int64_t TCVXSpillStream::Size() { return Inner().Size(); }

}  // namespace dbengine
