#pragma once
// Internal files: a chain of pages of one page type, linked through the page
// header's NextPageNo, holding one byte stream. The stream starts at byte 0 of
// the first page's data part with a 10-byte head (content offset 10, stored
// size, uncompressed size, compression algorithm); the content follows. With
// D = page size - 40, stream position s lies in the chain's page s div D at
// data offset s mod D, so n content bytes need ceil((n + 10) / D) pages.
//
// TCVXInternalDBTransactedAccessFile goes through the page cache for a
// session: its changes are the session's until ApplyChanges, they may be
// compressed and are encrypted with the database. Shrinking unlinks the pages
// past the new end and releases them with the same commit.
//
// TCVXInternalDBDirectAccessFile reads and writes its bytes straight in the
// file (never cached, never encrypted); its bytes are the lock bytes between
// processes, and the first byte of its start page is its mutex. Every page it
// visits must carry its page type (20155).
//
// Ownership: both borrow the disk page manager, which must outlive them; the
// caller serialises access (the database lock).

#include <cstdint>
#include <vector>

#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

constexpr std::int32_t InternalFileHeadSize = 10;

// Pages a chain needs for Count content bytes with DataSize bytes per page.
std::int32_t InternalFilePageCount(std::int64_t Count, std::int32_t DataSize);

struct TCVXInternalFileHead {
    std::int32_t StoredSize = 0;
    std::int32_t UncompressedSize = 0;
    TCVXCompressionAlgorithm Algorithm = acaNone;
};
void EncodeInternalFileHead(const TCVXInternalFileHead& Head, std::uint8_t* Out10);
TCVXInternalFileHead DecodeInternalFileHead(const std::uint8_t* In10);

class TCVXInternalDBTransactedAccessFile {
public:
    TCVXInternalDBTransactedAccessFile(TCVXDiskPageManager& PageManager, std::uint16_t PageTypeID);

    // One new page of the type for the session, with the head 10, 0, 0, 0;
    // 30383 when the object is already open.
    void CreateFile(std::int32_t SessionID);
    // -1 keeps the current start page.
    void OpenFile(std::int32_t StartPageNo);
    void CloseFile() { FStartPageNo = -1; }
    // Removes every page of the chain for the session and closes.
    void DeleteFile(std::int32_t SessionID, std::int32_t StartPageNo = -1);
    // Repair: a fresh header and an empty head on the start page.
    void InitFileHeader(std::int32_t SessionID);

    TCVXInternalFileHead GetFileSize(std::int32_t SessionID, bool Synchronize, bool* Reloaded = nullptr);
    std::int32_t GetSize(std::int32_t SessionID);
    void SetFileSize(std::int32_t SessionID, std::int32_t NewStoredSize, std::int32_t UncompressedSize,
                     TCVXCompressionAlgorithm Algorithm);
    void ReadFile(std::int32_t SessionID, void* Buffer, std::int32_t Count, bool Synchronize = true);
    void WriteFile(std::int32_t SessionID, const void* Buffer, std::int32_t Size,
                   TCVXCompressionAlgorithm Algorithm = acaNone, std::uint8_t CompressionMode = 0);
    bool LockFile();
    bool UnlockFile();

    std::int32_t StartPageNo() const { return FStartPageNo; }
    bool IsOpened() const { return FStartPageNo != -1; }
    std::uint16_t PageTypeID() const { return FPageTypeID; }

private:
    void NeedOpened(const char* Operation) const;
    // The pages of the chain from the start page, at most Count of them.
    std::vector<std::int32_t> ChainPages(std::int32_t SessionID, std::int32_t Count, bool Synchronize);

    TCVXDiskPageManager& LPageManager;
    std::int32_t FStartPageNo = -1;
    std::uint16_t FPageTypeID;
};

class TCVXInternalDBDirectAccessFile {
public:
    TCVXInternalDBDirectAccessFile(TCVXDiskPageManager& PageManager, std::uint16_t PageTypeID);

    // Adds the chain for Size content bytes for the system session, plain;
    // the pages reach the file with its next ApplyChanges. The object stays
    // open on the new chain. 20157 when already open.
    std::int32_t CreateFile(std::int32_t Size);
    void OpenFile(std::int32_t StartPageNo);
    void DeleteFile(std::int32_t StartPageNo = -1);
    void CloseFile();

    // The content size as the file holds it now.
    std::int32_t GetSize();
    void ReadBuffer(void* Buffer, std::int32_t Count, std::int32_t Position);
    void WriteBuffer(const void* Buffer, std::int32_t Count, std::int32_t Position);

    bool LockFile();
    bool UnlockFile();
    bool LockByte(std::int32_t N);
    bool UnlockByte(std::int32_t N);
    bool IsByteLocked(std::int32_t N);
    bool IsRegionLocked(std::int32_t N, std::int32_t Count);
    // Bytes N .. N+Count-1 locked together, all or nothing: one range lock
    // for each page they lie on. UnlockRegion lets go of the same bytes; a
    // part of them cannot be let go alone.
    bool LockRegion(std::int32_t N, std::int32_t Count);
    bool UnlockRegion(std::int32_t N, std::int32_t Count);

    std::int32_t StartPageNo() const { return FStartPageNo; }
    bool IsOpened() const { return FStartPageNo != -1; }
    std::int32_t FileSize() const { return FFileSize; }
    const std::vector<std::int32_t>& FilePages() const { return FFilePages; }
    TCVXDiskPageManager& PageManager() const { return LPageManager; }

private:
    void NeedOpened(const char* Operation) const;
    // Reads header bytes 1..39 (byte 0 may be another process's mutex) and
    // checks the type; returns the next page number.
    std::int32_t CheckPage(std::int32_t PageNo);
    // The check of CheckPage on header bytes already read.
    std::int32_t CheckedNextPage(const std::uint8_t* Header) const;
    // The page and page offset of content byte N.
    void Locate(std::int32_t N, std::int32_t& PageNo, std::int32_t& Offset) const;
    template <class F>
    void Walk(std::int32_t Count, std::int32_t Position, F&& Part);
    // Calls Run(PageNo, Offset, Count) for the part of content bytes
    // N .. N+Count-1 on each page, in order, while it answers True; False
    // when a call did not.
    template <class F>
    bool EachPageRun(std::int32_t N, std::int32_t Count, F&& Run);

    TCVXDiskPageManager& LPageManager;
    std::int32_t FStartPageNo = -1;
    std::uint16_t FPageTypeID;
    std::int32_t FFileSize = 0;
    std::vector<std::int32_t> FFilePages;
};

}  // namespace dbengine
