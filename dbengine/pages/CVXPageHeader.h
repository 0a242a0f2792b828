#pragma once
// The 40-byte header at the start of every page of a database file, and the
// rule by which a page's change counter (State) advances. Little-endian and
// packed; Encode/Decode are the only code that knows its byte offsets.

#include <array>
#include <cstdint>

#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

constexpr int DiskPageHeaderSize = 40;

struct TCVXDiskPageHeader {
    std::array<char, 4> Signature{'C', 'V', 'X', 'P'};
    std::int32_t State = 0;
    std::uint16_t PageType = 0;
    std::int32_t NextPageNo = -1;
    std::uint32_t CRC32 = 0;
    std::uint8_t CRCType = 0;
    std::uint8_t HashType = 0;
    std::uint8_t Cipherype = 0;
    std::uint8_t MACType = 0;
    std::int32_t ObjectID = -1;
    TCVXPageItemID RecordID{-1, 0};
    std::array<std::uint8_t, 8> Reserved{};

    bool HasSignature() const;  // "CVXP" or "CVX1"
};

void EncodePageHeader(const TCVXDiskPageHeader& Header, std::uint8_t* Out40);
TCVXDiskPageHeader DecodePageHeader(const std::uint8_t* In40);

// A fresh header: "CVXP", State 0, PageType 0, NextPageNo -1, CRC32 0, the
// four type bytes 0, ObjectID -1, RecordID {-1, 0}, reserved bytes 0.
void InitPageHeader(std::uint8_t* Out40);

// Single fields of a page header in a page buffer, for the hot paths.
std::int32_t PageHeaderState(const std::uint8_t* Page);
void SetPageHeaderState(std::uint8_t* Page, std::int32_t State);
std::uint16_t PageHeaderType(const std::uint8_t* Page);
void SetPageHeaderType(std::uint8_t* Page, std::uint16_t PageType);
std::int32_t PageHeaderNextPageNo(const std::uint8_t* Page);
std::int32_t PageHeaderObjectID(const std::uint8_t* Page);


// State markers.
constexpr std::int32_t ReleasedPageState = 0x7FFFFFFF;
// A page's State after one more write: +1, and 0 once that reaches 0x7FFFFFFD.
std::int32_t NextPageState(std::int32_t State);

}  // namespace dbengine
