#pragma once
// The files the memory and temporary engines spill to: records, index pages
// and BLOB values that do not fit the memory budget. Whatever the engines
// keep in a temporary file may come from an encrypted database, so nothing is
// written there in the clear: each file is encrypted with a key of its own,
// drawn from the system's random source when the file is made and never
// stored, in counter mode (Rijndael, 128-bit key) keyed by the byte position,
// so any byte range can be read or rewritten on its own. The file is made
// exclusively in the private temporary folder ("CVX...tmp", mode 0600) and
// removed when the stream is freed; its key goes with the object.
//
// TCVXSpillFile is that file as a stream. TCVXSpillStream lives in memory up
// to its limit and then moves into a TCVXSpillFile; with DisableTempFiles it
// never leaves memory. Neither stream is thread-safe.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "dbengine/storage/CVXCipher.h"
#include "dbengine/storage/CVXCompression.h"

namespace dbengine {

// Counter-mode keystream over byte positions with a random key and nonce.
class TCVXSpillCipher {
public:
    // rtl::Exception when the system gives no random bytes.
    TCVXSpillCipher();
    ~TCVXSpillCipher();
    TCVXSpillCipher(const TCVXSpillCipher&) = delete;
    TCVXSpillCipher& operator=(const TCVXSpillCipher&) = delete;

    // XORs Size bytes that lie at Position of the file with the keystream;
    // the same call encrypts and decrypts.
    void Apply(std::int64_t Position, std::uint8_t* Buffer, std::int64_t Size);

private:
    TCipher_Rijndael FCipher;
    std::array<std::uint8_t, 8> FNonce{};
};

class TCVXSpillFile : public TCVXStream {
public:
    // Creates the file (10104 when that cannot be done safely).
    TCVXSpillFile();
    ~TCVXSpillFile() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override;

    const std::filesystem::path& FileName() const;

private:
    std::unique_ptr<TCVXFileStream> FFile;
    TCVXSpillCipher FCipher;
};

class TCVXSpillStream : public TCVXStream {
public:
    explicit TCVXSpillStream(bool DisableTempFiles = false, std::int64_t MemoryLimit = 1048576);
    ~TCVXSpillStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t Size() override;

    bool InMemory() const { return !FFile; }
    // The file after the move (nullptr before).
    TCVXSpillFile* File() const { return FFile.get(); }

private:
    // Moves the content into a new file once End would pass the limit.
    void SpillIfNeeded(std::int64_t End);
    rtl::TStream& Inner();

    bool FDisableTempFiles;
    std::int64_t FMemoryLimit;
    std::unique_ptr<TCVXMemoryStream> FMemory;
    std::unique_ptr<TCVXSpillFile> FFile;
};

}  // namespace dbengine
