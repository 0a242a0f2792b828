#pragma once
// TSimpleHash: the front end of the hash framework. It buffers input of any
// size into the blocks a hash algorithm (IHashDsc) compresses, and hashes
// memory, streams, files and texts. Idle (no hasher) or hashing (between
// Begin_Hash and End_Hash); the last digest stays in the digest stream until
// the next message or Burn. A progress event may abort a message, which then
// ends with an empty digest.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "crypto/CryptoFramework.h"

namespace crypto {

// Answers true to continue hashing.
using TOnHashProgress = std::function<bool(void* Sender, std::int64_t CountBytesProcessed)>;

// The byte form of a text handed to DigestText.
enum class TTextEncoding { teANSI, teUTF8, teUnicode /* UTF-16LE */ };

class IHash : public virtual IInterface {
public:
    virtual bool IsHashing() = 0;
    virtual IHashDscPtr GetHashDsc() = 0;
    virtual void SetHashDsc(const IHashDscPtr& Value) = 0;
    virtual TMemoryStream& GetDigestStream() = 0;
    virtual TOnHashProgress GetOnHashProgress() = 0;
    virtual void SetOnHashProgress(const TOnHashProgress& Value) = 0;
    virtual void Begin_Hash() = 0;
    virtual void UpdateMemory(const void* Plaintext, std::int64_t Count) = 0;
    virtual void End_Hash() = 0;
    virtual void Burn() = 0;
    virtual void DigestStream(TStream& Stream) = 0;
    virtual void DigestFile(const std::filesystem::path& FileName) = 0;
    virtual void DigestText(const String& Text, TTextEncoding Encoding) = 0;
    virtual void DigestAnsiText(const String& Text) = 0;
    virtual bool GetHashAborted() = 0;
    virtual void CopyDigestToStream(TStream& Stream) = 0;
    virtual void CopyDigestToMemory(void* Buffer) = 0;
};

class IHash_TestAccess : public virtual IInterface {
public:
    virtual IHasherPtr GetHasher() = 0;
};

class TSimpleHash : public IHash, public IHash_TestAccess, public IEventOrigin {
public:
    TSimpleHash() = default;
    ~TSimpleHash() override { Burn(); }
    TSimpleHash(const TSimpleHash&) = delete;
    TSimpleHash& operator=(const TSimpleHash&) = delete;

    bool IsHashing() override { return FHasher != nullptr; }
    IHashDscPtr GetHashDsc() override { return FHashDsc; }
    // A different algorithm drops the running message and starts a new one.
    void SetHashDsc(const IHashDscPtr& Value) override;
    TMemoryStream& GetDigestStream() override { return FOutputValue; }
    TOnHashProgress GetOnHashProgress() override { return FOnProgress; }
    void SetOnHashProgress(const TOnHashProgress& Value) override { FOnProgress = Value; }
    // Raises "TSimpleHash.Begin_Hash - without undefined hash algorithm."
    void Begin_Hash() override;
    // Raises "TSimpleHash.UpdateMemory - hashing not started." when idle.
    void UpdateMemory(const void* Plaintext, std::int64_t Count) override;
    void End_Hash() override;
    void Burn() override;
    void DigestStream(TStream& Stream) override;
    // Raises rtl::EFOpenError when the file cannot be read.
    void DigestFile(const std::filesystem::path& FileName) override;
    void DigestText(const String& Text, TTextEncoding Encoding) override;
    void DigestAnsiText(const String& Text) override;
    bool GetHashAborted() override { return FisUserAborted; }
    void CopyDigestToStream(TStream& Stream) override;
    void CopyDigestToMemory(void* Buffer) override;

    IHasherPtr GetHasher() override { return FHasher; }
    void SetEventSender(void* Sender) override { FSender = Sender; }

private:
    void DigestBytes(const void* Data, std::size_t Count);
    void* FSender = this;
    IHashDscPtr FHashDsc;
    IHasherPtr FHasher;
    int FInputBufferLen = 0;
    TMemoryStream FInputBuffer;
    TMemoryStream FOutputValue;
    TOnHashProgress FOnProgress;
    std::int64_t FCount = 0;
    bool FisUserAborted = false;
};

}  // namespace crypto
