#pragma once
// BLOB values of a table in a database file. A record keeps a 6-byte BLOB id
// per BLOB column; the value lies in its stored form (the compressed BLOB
// form, or the plain bytes without compression) behind a 22-byte item header
// (ItemID u16, NumBlocks i32, StoredSize i64, UncompressedSize i64), either
// as an item of a shared BLOB page or on a chain of pages of its own. All
// pages are of type 11.
//
// Shared page data: BlobCount (u16), then the items packed in the order they
// were added. A value goes there when StoredSize + 24 is below the page data
// size; its id is (page, item id 0..65534). The item id 255 is never given
// out, so a shared id can never be mistaken for the old chain marker.
// Own chain: the first page holds the item header, a 10-byte page-list
// locator (FirstListPageNo i32, ListOffset u16, PageCount i32) and data from
// offset 32; further data pages are full from offset 0; the list of all data
// page numbers (i32 each) follows the last data byte, or starts a page of its
// own when the data ends exactly at the end of a page, and goes on through
// the page headers' NextPageNo. Its id is (first page, 65535).
//
// Every page is parsed with its counts and offsets checked against the page
// data before use; a chain's locator and list are checked against the stored
// size before any page of it is read or freed. A damaged page raises an
// engine error.
//
// The memory form of a BLOB field is 10 bytes: the BLOB id, then a 32-bit
// handle of the field's cache entry (0: none). A handle counts only while its
// entry is live in the manager, so a copied or stale buffer reads as having no
// entry.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dbengine/btree/CVXBTreePageIndex.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/disk/CVXDiskRecords.h"
#include "dbengine/pages/CVXPage.h"
#include "dbengine/storage/CVXCompression.h"

namespace dbengine {

constexpr std::uint16_t BlobPageType = 11;
constexpr std::int32_t BlobItemHeaderSize = 22;
constexpr std::int32_t BlobLocatorSize = 10;
constexpr std::int32_t BlobChainDataOffset = BlobItemHeaderSize + BlobLocatorSize;
constexpr std::uint16_t BlobChainItemNo = 65535;

// One value in memory: its stored bytes and what the item header says of it.
struct TCVXDiskBLOBCache {
    std::int32_t NumBlocks = 0;
    std::int64_t UncompressedSize = 0;
    bool Modified = false;
    std::vector<std::uint8_t> BlobData;
};

struct TCVXBlobItemHeader {
    std::uint16_t ItemID = 0;
    std::int32_t NumBlocks = 0;
    std::int64_t StoredSize = 0;
    std::int64_t UncompressedSize = 0;
};
void EncodeBlobItemHeader(const TCVXBlobItemHeader& Header, std::uint8_t* Out22);
TCVXBlobItemHeader DecodeBlobItemHeader(const std::uint8_t* In22);

// True when a value of StoredSize bytes goes on a shared page.
inline bool IsSharedBlobSize(std::int64_t StoredSize, std::int32_t PageDataSize) {
    return StoredSize + 24 < PageDataSize;
}

class TCVXSmallBlobPage {
public:
    // Parses the page: 20171 when its count and item sizes do not fit the page data.
    explicit TCVXSmallBlobPage(TCVXPage& Page);

    std::int32_t BlobCount() const { return static_cast<std::int32_t>(FOffsets.size()); }
    // Start of the free space after the last item.
    std::int32_t EndOffset() const { return FEnd; }
    // Appends the value with a new item id; 20290 when it does not fit.
    // FillValue is the page's value in the BLOB page index, for the message.
    void AddBlob(const TCVXDiskBLOBCache& Blob, TCVXPageItemID& PageItemID, std::int32_t FillValue);
    // 20171 when no item has the id; BlobSize := its StoredSize + 22.
    void DeleteBlob(const TCVXPageItemID& PageItemID, std::int32_t& BlobSize);
    // False (Blob untouched) when no item has the id.
    bool ReadBlob(TCVXDiskBLOBCache& Blob, const TCVXPageItemID& PageItemID) const;
    bool HasItem(std::uint16_t ItemID) const;

private:
    void Parse();
    std::int32_t Find(std::uint16_t ItemID) const;

    TCVXPage& LPage;
    std::vector<std::int32_t> FOffsets;
    std::int32_t FEnd = 2;
};

class TCVXDiskBlobManager {
public:
    TCVXDiskBlobManager(TCVXPageManager& PageManager, const TCVXBaseFieldManager& FieldManager,
                        TCVXDiskRecordManager& RecordManager);
    // Frees what is left; CheckReleased tells beforehand.
    ~TCVXDiskBlobManager();
    TCVXDiskBlobManager(const TCVXDiskBlobManager&) = delete;
    TCVXDiskBlobManager& operator=(const TCVXDiskBlobManager&) = delete;
    // 20150 while cache entries are live.
    void CheckReleased() const;

    void LoadMetadata(rtl::TStream& Stream);
    void SaveMetadata(rtl::TStream& Stream) const;
    void CreateBlobPageIndex();
    // Deletes the BLOBs of every record, then empties the BLOB page index
    // (only for a table with a BLOB column).
    void Empty(std::int32_t SessionID);
    void Delete(std::int32_t SessionID);

    // --- Stored values by id --------------------------------------------------------
    TCVXPageItemID StoreValue(std::int32_t SessionID, const TCVXDiskBLOBCache& Blob);
    void ReadValue(std::int32_t SessionID, const TCVXPageItemID& BlobID, TCVXDiskBLOBCache& Blob);
    void DeleteValue(std::int32_t SessionID, const TCVXPageItemID& BlobID);

    // --- Fields of memory record buffers ------------------------------------------
    void ReadBlob(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo);
    void WriteBlob(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo);
    void DeleteBlob(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo);
    void WriteBlobs(std::int32_t SessionID, std::uint8_t* RecordBuffer);
    void DeleteBlobs(std::int32_t SessionID, std::uint8_t* RecordBuffer);
    // The stored bytes of the field into Stream, NumBlocks and UncompressedSize
    // into the descriptor (0 for NULL).
    void CopyBlobFromRecordBufferToStream(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                          TCVXBLOBDescriptor& Descriptor, rtl::TStream& Stream);
    // A new modified entry with the stored form of Stream (from its start
    // position to the end of its underlying stream); NULL when it is empty.
    void CopyBlobFromStreamToRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                          TCVXCompressedBLOBStream& Stream);
    void ClearBlobInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo, bool ForceClear);
    // The field's value as its stored bytes: a NULL field gives a zeroed
    // descriptor and nullptr; otherwise the field's live entry (read when it
    // has none; 20291 when there is no value to read) gives the descriptor,
    // and pBlobData points at the entry's bytes (nullptr when it holds none),
    // valid until the entry is dropped.
    void GetDirectBlobInfoFromRecordBuffer(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                           TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                           std::uint8_t*& pBlobData);
    // A new modified entry with a copy of CompressedSize bytes from
    // pBlobData; an empty value (either size 0) makes the field NULL. 20248
    // for a negative size, 20161 for stored bytes without a pointer.
    void SetDirectBlobInfoFromRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                           const TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                           const std::uint8_t* pBlobData);
    // Copies of the modified values a record buffer holds, by field number,
    // and their return to the buffer: a change that is undone after it
    // stored (and dropped) them gives them back, so the buffer can be
    // written again whole. A field whose entry is still live keeps it.
    std::vector<std::pair<std::int32_t, TCVXDiskBLOBCache>> ModifiedEntries(const std::uint8_t* RecordBuffer) const;
    void RestoreModifiedEntries(std::uint8_t* RecordBuffer,
                                const std::vector<std::pair<std::int32_t, TCVXDiskBLOBCache>>& Entries);
    // The field's live entry, nullptr when it has none.
    TCVXDiskBLOBCache* CacheEntry(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) const;
    std::size_t LiveCacheCount() const { return FBlobCacheList.size(); }

    TCVXBTreeBlobPageIndex& BlobPageIndex() { return FBlobPageIndex; }
    static TCVXPageItemID FieldBlobID(const std::uint8_t* RecordBuffer, const TCVXFieldDef& Def);
    static void SetFieldBlobID(std::uint8_t* RecordBuffer, const TCVXFieldDef& Def, const TCVXPageItemID& ID);

private:
    struct TChainInfo {
        TCVXBlobItemHeader Header;
        std::vector<std::int32_t> DataPages;
        std::vector<std::int32_t> ListPages;
    };
    TCVXPageItemID StoreShared(std::int32_t SessionID, const TCVXDiskBLOBCache& Blob);
    TCVXPageItemID StoreChain(std::int32_t SessionID, const TCVXDiskBLOBCache& Blob);
    bool ReadShared(std::int32_t SessionID, const TCVXPageItemID& BlobID, TCVXDiskBLOBCache& Blob);
    void ReadChain(std::int32_t SessionID, std::int32_t FirstPageNo, TCVXDiskBLOBCache& Blob);
    void DeleteShared(std::int32_t SessionID, const TCVXPageItemID& BlobID);
    // The chain's header, data pages and list pages, all checked.
    TChainInfo ReadChainInfo(std::int32_t SessionID, std::int32_t FirstPageNo);
    // 255: a shared item when the page holds one with that id, else a chain.
    bool IsChainID(std::int32_t SessionID, const TCVXPageItemID& BlobID);
    const TCVXFieldDef& BlobField(std::int32_t FieldNo) const;
    std::uint32_t NewEntry(std::uint8_t* RecordBuffer, const TCVXFieldDef& Def);

    TCVXPageManager& LPageManager;
    const TCVXBaseFieldManager& LFieldManager;
    TCVXDiskRecordManager& LRecordManager;
    std::map<std::uint32_t, std::unique_ptr<TCVXDiskBLOBCache>> FBlobCacheList;
    std::uint32_t FNextHandle = 1;
    TCVXBTreeBlobPageIndex FBlobPageIndex;
};

}  // namespace dbengine
