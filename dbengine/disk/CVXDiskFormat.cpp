/*
 * Translates the parts of a database file's head between structures and packed little-endian
 * bytes, and computes which page numbers hold free-space and extent maps. Each encoder and its
 * decoder walk the same fields in the same order with no stored offsets, so a field changed in one
 * must change in the other. Decoded values come back unchecked, and the page manager validates
 * them before it builds a map geometry from the page and extent sizes.
 */
#include "dbengine/disk/CVXDiskFormat.h"

#include "dbengine/pages/CVXLittleEndian.h"

#include <algorithm>
#include <cstring>

#include "dbengine/storage/CVXConst.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {


TCVXDBHeader TCVXDBHeader::Fresh(std::uint16_t PageSize, std::uint16_t PageCountInExtent) {
    TCVXDBHeader h;
    std::memcpy(h.Signature.data(), CVXDatabaseMagic.data(), 16);
    h.PageSize = PageSize;
    h.PageCountInExtent = PageCountInExtent;
    return h;
}

bool TCVXDBHeader::HasMagic() const { return std::memcmp(Signature.data(), CVXDatabaseMagic.data(), 16) == 0; }

void EncodeDBHeader(const TCVXDBHeader& h, std::uint8_t* Out) {
    TLEWriter w(Out);
    w.Bytes(h.Signature);
    w.I16(h.HeaderSize);
    w.F64(h.Version);
    w.U16(h.PageSize);
    w.U16(h.PageCountInExtent);
    w.I32(h.TotalPageCount);
    w.I32(h.LastUsedPageNo);
    w.I32(h.State);
    w.U8(h.WriteChangesState);
    w.U8(h.Encrypted);
    w.Bytes(h.Reserved);
}

TCVXDBHeader DecodeDBHeader(const std::uint8_t* In) {
    TCVXDBHeader h;
    TLEReader r(In);
    r.Bytes(h.Signature);
    h.HeaderSize = r.I16();
    h.Version = r.F64();
    h.PageSize = r.U16();
    h.PageCountInExtent = r.U16();
    h.TotalPageCount = r.I32();
    h.LastUsedPageNo = r.I32();
    h.State = r.I32();
    h.WriteChangesState = r.U8();
    h.Encrypted = r.U8();
    r.Bytes(h.Reserved);
    return h;
}

// With a password, the control block arrives already encrypted while its CRC was taken of the
// plain bytes, so an opener tests a password by decrypting the block and comparing.
void EncodeCryptoHeader(const TCVXCryptoHeader& h, std::uint8_t* Out) {
    TLEWriter w(Out);
    w.I16(h.CryptoHeaderSize);
    w.U8(h.CryptoAlgorithm);
    w.U8(h.CryptoMode);
    w.Bytes(h.ControlBlock);
    w.U32(h.ControlBlockCRC);
    w.Bytes(h.Reserverd);
}

TCVXCryptoHeader DecodeCryptoHeader(const std::uint8_t* In) {
    TCVXCryptoHeader h;
    TLEReader r(In);
    h.CryptoHeaderSize = r.I16();
    h.CryptoAlgorithm = r.U8();
    h.CryptoMode = r.U8();
    r.Bytes(h.ControlBlock);
    h.ControlBlockCRC = r.U32();
    r.Bytes(h.Reserverd);
    return h;
}

// The two-byte size puts the three lock bytes at offsets 2, 3 and 4, which must match the offset
// constants used for locking them in the file.
void EncodeLockedBytes(const TCVXLockedBytes& b, std::uint8_t* Out) {
    TLEWriter w(Out);
    w.I16(b.LockedByteSize);
    w.U8(b.FSMByte);
    w.U8(b.TablesByte);
    w.U8(b.DBHeaderByte);
    w.Bytes(b.Reserved);
}

TCVXLockedBytes DecodeLockedBytes(const std::uint8_t* In) {
    TCVXLockedBytes b;
    TLEReader r(In);
    b.LockedByteSize = r.I16();
    b.FSMByte = r.U8();
    b.TablesByte = r.U8();
    b.DBHeaderByte = r.U8();
    r.Bytes(b.Reserved);
    return b;
}

std::string_view PageTypeNameChecked(int PageType) {
    if (PageType < 0 || PageType >= PageTypeCount)
        throw ECVXException(30382, "Unknown Page Type: (%d)", {PageType});
    return PageTypeName(PageType);
}

// Reading and writing both ask this, so moving a type in or out makes its pages in existing
// encrypted databases unreadable.
bool IsPlainPageType(std::uint16_t PageType) {
    return PageType == ptEAM || PageType == ptPFS || PageType == ptActiveSessionList || PageType == ptTableLocks;
}

// With 4096-byte pages, a 40-byte page header and extents of 8, a PFS page covers 4056 * 8 = 32448
// pages and an EAM page 4056 * 4 * 8 = 129792.
TCVXMapGeometry::TCVXMapGeometry(std::int64_t PageSize, std::int64_t ExtentSize)
    : PFSPagesAddressed((PageSize - DiskPageHeaderSize) * 8),
      EAMExtentsAddressed((PageSize - DiskPageHeaderSize) * 4),
      EAMPagesAddressed((PageSize - DiskPageHeaderSize) * 4 * ExtentSize),
      PageCountInExtent(ExtentSize),
      FirstSpan(std::min(PFSPagesAddressed, EAMPagesAddressed)) {}

std::int64_t TCVXMapGeometry::EAMPageNo(std::int64_t k) const {
    const std::int64_t p = k * EAMPagesAddressed;
    // Where both maps fall on one page the PFS page keeps it and the EAM page moves up one: k = 0
    // gives 1, and 129792 becomes 129793.
    return p % PFSPagesAddressed == 0 ? p + 1 : p;
}

bool TCVXMapGeometry::IsSystemPage(std::int64_t p) const {
    // Asked for every page read. Before the second map page of either kind
    // only the first PFS page (0) and the first EAM page (1) are maps.
    if (p >= 0 && p < FirstSpan) return p <= 1;
    // When the EAM span is a multiple of the PFS span (an even extent size),
    // one remainder settles most pages.
    if (p >= 0 && EAMPagesAddressed % PFSPagesAddressed == 0) {
        const std::int64_t r = p % PFSPagesAddressed;
        if (r > 1) return false;
        if (r == 0) return true;
        // Remainder 1 is a map only behind a shared boundary: 129793 is one, 32449 is not.
        return (p - 1) % EAMPagesAddressed == 0;
    }
    return p % PFSPagesAddressed == 0 || p % EAMPagesAddressed == 0 ||
           ((p - 1) % PFSPagesAddressed == 0 && (p - 1) % EAMPagesAddressed == 0);
}

std::int64_t TCVXMapGeometry::LastPFSIndex(std::int64_t TotalPageCount) const {
    // Dividing the last page number keeps a full span at index 0 (32448 pages), while 32449 pages
    // give 1; an empty file gives 0.
    return std::max<std::int64_t>(TotalPageCount - 1, 0) / PFSPagesAddressed;
}

std::int64_t TCVXMapGeometry::LastEAMIndex(std::int64_t TotalPageCount) const {
    return std::max<std::int64_t>(TotalPageCount - 1, 0) / EAMPagesAddressed;
}

static_assert(DiskHeadSize == 380);

}  // namespace dbengine
