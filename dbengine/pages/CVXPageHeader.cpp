/*
 * Converts page headers between the struct and their packed bytes. Encoding and decoding walk the
 * fields in one shared order, so a field's offset is the sum of the widths before it. The
 * single-field accessors skip that walk and use fixed offsets, which must change together with the
 * order.
 */
#include "dbengine/pages/CVXPageHeader.h"

#include <cstring>

#include "dbengine/pages/CVXLittleEndian.h"

namespace dbengine {

bool TCVXDiskPageHeader::HasSignature() const {
    return std::memcmp(Signature.data(), "CVXP", 4) == 0 || std::memcmp(Signature.data(), "CVX1", 4) == 0;
}

void EncodePageHeader(const TCVXDiskPageHeader& h, std::uint8_t* Out) {
    TLEWriter w(Out);
    w.Bytes(h.Signature);
    w.I32(h.State);
    w.U16(h.PageType);
    w.I32(h.NextPageNo);
    w.U32(h.CRC32);
    w.U8(h.CRCType);
    w.U8(h.HashType);
    w.U8(h.Cipherype);
    w.U8(h.MACType);
    w.I32(h.ObjectID);
    w.I32(h.RecordID.PageNo);
    w.U16(h.RecordID.PageItemNo);
    w.Bytes(h.Reserved);
}

TCVXDiskPageHeader DecodePageHeader(const std::uint8_t* In) {
    TCVXDiskPageHeader h;
    TLEReader r(In);
    r.Bytes(h.Signature);
    h.State = r.I32();
    h.PageType = r.U16();
    h.NextPageNo = r.I32();
    h.CRC32 = r.U32();
    h.CRCType = r.U8();
    h.HashType = r.U8();
    h.Cipherype = r.U8();
    h.MACType = r.U8();
    h.ObjectID = r.I32();
    h.RecordID.PageNo = r.I32();
    h.RecordID.PageItemNo = r.U16();
    r.Bytes(h.Reserved);
    return h;
}

void InitPageHeader(std::uint8_t* Out40) { EncodePageHeader(TCVXDiskPageHeader{}, Out40); }

std::int32_t PageHeaderState(const std::uint8_t* Page) { return TLEReader(Page + 4).I32(); }
void SetPageHeaderState(std::uint8_t* Page, std::int32_t State) { TLEWriter(Page + 4).I32(State); }
std::uint16_t PageHeaderType(const std::uint8_t* Page) { return TLEReader(Page + 8).U16(); }
void SetPageHeaderType(std::uint8_t* Page, std::uint16_t PageType) { TLEWriter(Page + 8).U16(PageType); }
std::int32_t PageHeaderNextPageNo(const std::uint8_t* Page) { return TLEReader(Page + 10).I32(); }
// Offset 22 is signature 4, State 4, PageType 2, NextPageNo 4, CRC32 4 and the four type bytes.
std::int32_t PageHeaderObjectID(const std::uint8_t* Page) { return TLEReader(Page + 22).I32(); }

std::int32_t NextPageState(std::int32_t State) {
    // Added in 64 bits because 0x7FFFFFFF plus 1 would overflow 32. 0x7FFFFFFB gives 0x7FFFFFFC,
    // while 0x7FFFFFFC and -5 both give 0, so ReleasedPageState is never produced.
    const std::int64_t next = static_cast<std::int64_t>(State) + 1;
    return next >= 0x7FFFFFFD || next < 0 ? 0 : static_cast<std::int32_t>(next);
}

}  // namespace dbengine
