#pragma once
// The byte layout of a database file: the 380-byte head (database header,
// encryption header, lock area, object-id counter), the page types and the
// free-space map geometry. The 40-byte page header is in CVXPageHeader.h.
//
// Everything is little-endian and packed. The structures below are the
// in-memory form; Encode/Decode are the only code that knows byte offsets, so
// a reader never trusts a memory layout. Decoding never fails: the caller
// checks the values (see TCVXDiskPageManager::OpenDatabase).

#include <array>
#include <cstdint>
#include <string_view>

#include "dbengine/pages/CVXPageHeader.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

// "CORVANEXDATABASE", 16 characters, no terminator on disk.
constexpr std::string_view CVXDatabaseMagic = "CORVANEXDATABASE";
constexpr double CVXDatabaseVersion = 7.4;

constexpr int DBHeaderSize = 76;
constexpr int CryptoHeaderSize = 280;
constexpr int LockedBytesSize = 20;
constexpr int ControlBlockSize = 256;
constexpr int DiskHeadSize = DBHeaderSize + CryptoHeaderSize + LockedBytesSize + 4;  // 380

// Offsets of the lock bytes inside the lock area.
constexpr int FSMByteOffset = 2;
constexpr int TablesByteOffset = 3;
constexpr int DBHeaderByteOffset = 4;

// WriteChangesState values.
constexpr std::uint8_t WriteChangesInProgress = 1;
constexpr std::uint8_t WriteChangesDone = 2;

struct TCVXDBHeader {
    std::array<char, 16> Signature{};
    std::int16_t HeaderSize = DBHeaderSize;
    double Version = CVXDatabaseVersion;
    std::uint16_t PageSize = 0;
    std::uint16_t PageCountInExtent = 0;
    std::int32_t TotalPageCount = 0;
    std::int32_t LastUsedPageNo = -1;
    std::int32_t State = 0;
    std::uint8_t WriteChangesState = WriteChangesDone;
    std::uint8_t Encrypted = 0;
    std::array<std::uint8_t, 32> Reserved{};

    // A new file's header: the magic, 76, 7.4, no pages, no password.
    static TCVXDBHeader Fresh(std::uint16_t PageSize, std::uint16_t PageCountInExtent);
    bool HasMagic() const;
};

struct TCVXCryptoHeader {
    std::int16_t CryptoHeaderSize = dbengine::CryptoHeaderSize;
    std::uint8_t CryptoAlgorithm = 0;
    std::uint8_t CryptoMode = 0;
    std::array<std::uint8_t, ControlBlockSize> ControlBlock{};
    std::uint32_t ControlBlockCRC = 0;
    std::array<std::uint8_t, 16> Reserverd{};
};

struct TCVXLockedBytes {
    std::int16_t LockedByteSize = LockedBytesSize;
    std::uint8_t FSMByte = 0;
    std::uint8_t TablesByte = 0;
    std::uint8_t DBHeaderByte = 0;
    std::array<std::uint8_t, 15> Reserved{};
};

void EncodeDBHeader(const TCVXDBHeader& Header, std::uint8_t* Out76);
TCVXDBHeader DecodeDBHeader(const std::uint8_t* In76);
void EncodeCryptoHeader(const TCVXCryptoHeader& Header, std::uint8_t* Out280);
TCVXCryptoHeader DecodeCryptoHeader(const std::uint8_t* In280);
void EncodeLockedBytes(const TCVXLockedBytes& Bytes, std::uint8_t* Out20);
TCVXLockedBytes DecodeLockedBytes(const std::uint8_t* In20);
// Page types.
enum TCVXPageType : std::uint16_t {
    ptUnknown = 0, ptEmpty = 1, ptEAM = 2, ptPFS = 3, ptFileSystemDirectory = 4,
    ptActiveSessionList = 5, ptTableList = 6, ptTableLocks = 7, ptTableMetaData = 8,
    ptTableMostUpdated = 9, ptTableRecord = 10, ptTableBlob = 11, ptTableIndex = 12,
};
// The message name of a page type; a type above 12 raises 30382.
std::string_view PageTypeNameChecked(int PageType);
// The data part of every page is stored plain for these types (the maps and
// the direct internal files), encrypted for every other type when the
// database has a password.
bool IsPlainPageType(std::uint16_t PageType);

// Where the free-space and extent maps lie for one page size and extent size.
struct TCVXMapGeometry {
    std::int64_t PFSPagesAddressed = 0;  // pages per PFS page: D * 8
    std::int64_t EAMExtentsAddressed = 0;  // extents per EAM page: D * 4
    std::int64_t EAMPagesAddressed = 0;  // pages per EAM page: D * 4 * extent size
    std::int64_t PageCountInExtent = 0;
    // Below this page number only pages 0 and 1 are map pages.
    std::int64_t FirstSpan = 0;

    TCVXMapGeometry(std::int64_t PageSize, std::int64_t PageCountInExtent);
    std::int64_t PFSPageNo(std::int64_t k) const { return k * PFSPagesAddressed; }
    std::int64_t EAMPageNo(std::int64_t k) const;
    bool IsSystemPage(std::int64_t PageNo) const;
    // Indexes of the last map page of each kind for a file of TotalPageCount pages.
    std::int64_t LastPFSIndex(std::int64_t TotalPageCount) const;
    std::int64_t LastEAMIndex(std::int64_t TotalPageCount) const;
};

}  // namespace dbengine
