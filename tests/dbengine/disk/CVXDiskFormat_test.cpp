/*
 * Pins the on-disk byte layout of the database head, page header, crypto header and lock area, and
 * the arithmetic for page States, map page numbers and page types. The layout tests compare
 * encoded buffers with literal bytes, so a mistake made alike in an encoder and its decoder still
 * shows. The head and page header are then decoded again to check the way back. No file is opened,
 * and the tests share no state, so they can run in any order.
 */
#include "dbengine/disk/CVXDiskFormat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using disktest::CodeOf;

TEST(CVXDiskFormat, FreshHeaderBytes) {
    std::uint8_t raw[DBHeaderSize];
    TCVXDBHeader h = TCVXDBHeader::Fresh(4096, 8);
    h.TotalPageCount = 6;
    h.LastUsedPageNo = 4;
    h.State = 1;
    EncodeDBHeader(h, raw);
    EXPECT_EQ(0, std::memcmp(raw, "CORVANEXDATABASE", 16));
    // The 28 bytes here cover offsets 16 to 43, low byte first. TotalPageCount, LastUsedPageNo and
    // State hold different values (6, 4, 1), so two swapped fields would be noticed.
    const std::uint8_t rest[] = {0x4C, 0x00,                                            // HeaderSize 76
                                 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0x1D, 0x40,        // Version 7.4
                                 0x00, 0x10, 0x08, 0x00,                                // 4096, 8
                                 0x06, 0, 0, 0, 0x04, 0, 0, 0, 0x01, 0, 0, 0,           // 6, 4, 1
                                 0x02, 0x00};                                           // state 2, plain
    EXPECT_EQ(0, std::memcmp(raw + 16, rest, sizeof rest));
    // The rest of the 76-byte head must be written as zeros, since raw starts out uninitialized.
    for (int i = 44; i < 76; ++i) EXPECT_EQ(0, raw[i]) << i;
    const TCVXDBHeader back = DecodeDBHeader(raw);
    EXPECT_TRUE(back.HasMagic());
    EXPECT_EQ(7.4, back.Version);
    EXPECT_EQ(6, back.TotalPageCount);
    EXPECT_EQ(4, back.LastUsedPageNo);
}

TEST(CVXDiskFormat, FreshPageHeaderAndRoundTrip) {
    std::uint8_t raw[DiskPageHeaderSize];
    InitPageHeader(raw);
    const std::uint8_t expected[DiskPageHeaderSize] = {'C', 'V', 'X', 'P', 0, 0, 0, 0, 0, 0,          // sig, State, type
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,            // next, CRC
                                                       0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,            // types, ObjectID
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(raw, expected, sizeof raw));
    TCVXDiskPageHeader h;
    h.Signature = {'C', 'V', 'X', '1'};
    h.State = 0x12345678;
    h.PageType = 12;
    h.NextPageNo = 77;
    h.CRC32 = 0xCAFEBABE;
    h.Cipherype = 1;
    h.ObjectID = 9;
    h.RecordID = {3, 0xBEEF};
    EncodePageHeader(h, raw);
    // Spot checks of offset and byte order: the low byte of 0x12345678 sits at 4, that of the CRC
    // at 14 and that of 0xBEEF at 30.
    EXPECT_EQ(0x78, raw[4]);
    EXPECT_EQ(12, raw[8]);
    EXPECT_EQ(0xBE, raw[14]);
    EXPECT_EQ(1, raw[20]);
    EXPECT_EQ(0xEF, raw[30]);
    const TCVXDiskPageHeader back = DecodePageHeader(raw);
    EXPECT_TRUE(back.HasSignature());
    EXPECT_EQ(h.State, back.State);
    EXPECT_EQ(77, back.NextPageNo);
    EXPECT_EQ(0xCAFEBABE, back.CRC32);
    EXPECT_EQ(h.RecordID, back.RecordID);
    // These accessors take one field straight from the raw bytes, so their offsets must agree with
    // those of EncodePageHeader.
    EXPECT_EQ(12, PageHeaderType(raw));
    EXPECT_EQ(77, PageHeaderNextPageNo(raw));
    EXPECT_EQ(h.State, PageHeaderState(raw));
    EXPECT_EQ(9, PageHeaderObjectID(raw));
    h.ObjectID = -2;  // all four bytes count
    EncodePageHeader(h, raw);
    EXPECT_EQ(-2, PageHeaderObjectID(raw));
}

TEST(CVXDiskFormat, CryptoHeaderAndLockArea) {
    std::uint8_t raw[CryptoHeaderSize];
    EncodeCryptoHeader(TCVXCryptoHeader{}, raw);
    EXPECT_EQ(0x18, raw[0]);
    EXPECT_EQ(0x01, raw[1]);
    for (int i = 2; i < CryptoHeaderSize; ++i) ASSERT_EQ(0, raw[i]);
    std::uint8_t locked[LockedBytesSize];
    EncodeLockedBytes(TCVXLockedBytes{}, locked);
    EXPECT_EQ(20, locked[0]);
    for (int i = 1; i < LockedBytesSize; ++i) ASSERT_EQ(0, locked[i]);
}

TEST(CVXDiskFormat, StateAdvanceWrapsBeforeTheReleasedMarker) {
    // 0x7FFFFFFC is the highest State a page may advance from, and it goes back to 0. Larger and
    // negative inputs also restart at 0 instead of being incremented.
    const struct {
        std::int32_t in, out;
    } cases[] = {{0, 1}, {0x7FFFFFFB, 0x7FFFFFFC}, {0x7FFFFFFC, 0}, {0x7FFFFFFD, 0}, {0x7FFFFFFF, 0}, {-5, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.out, NextPageState(c.in)) << c.in;
}

TEST(CVXDiskFormat, MapGeometryKnownAnswers) {
    const TCVXMapGeometry g(4096, 8);
    // A PFS page has 4096 - 40 = 4056 data bytes and addresses 8 pages per byte: 4056 * 8 = 32448.
    EXPECT_EQ(32448, g.PFSPagesAddressed);
    EXPECT_EQ(0, g.PFSPageNo(0));
    EXPECT_EQ(32448, g.PFSPageNo(1));
    EXPECT_EQ(64896, g.PFSPageNo(2));
    EXPECT_EQ(1, g.EAMPageNo(0));
    // One EAM page spans 4056 * 4 extents of 8 pages, which is 129792 pages. That number is also 4
    // * 32448, a PFS page, so the EAM page moves on by one.
    EXPECT_EQ(129793, g.EAMPageNo(1));
    for (std::int64_t p : {0, 1, 32448, 64896, 129792, 129793}) EXPECT_TRUE(g.IsSystemPage(p)) << p;
    for (std::int64_t p : {2, 3, 32447, 32449, 129794}) EXPECT_FALSE(g.IsSystemPage(p)) << p;
    // An EAM page that does not fall on a PFS page keeps its own number.
    const TCVXMapGeometry odd(512, 3);
    // Here a PFS page addresses 472 * 8 = 3776 pages, and 5664 is no multiple of that, so nothing
    // is shifted.
    EXPECT_EQ(472 * 4 * 3, odd.EAMPageNo(1));
    EXPECT_TRUE(odd.IsSystemPage(472 * 4 * 3));
}

TEST(CVXDiskFormat, PageTypeNames) {
    EXPECT_EQ("PFS Page", PageTypeNameChecked(3));
    EXPECT_EQ("TableIndex Page", PageTypeNameChecked(12));
    EXPECT_EQ(30382, CodeOf([] { PageTypeNameChecked(13); }));
    // Together the two lists name each type from 0 to 12 once.
    for (int t : {2, 3, 5, 7}) EXPECT_TRUE(IsPlainPageType(static_cast<std::uint16_t>(t)));
    for (int t : {0, 1, 4, 6, 8, 9, 10, 11, 12}) EXPECT_FALSE(IsPlainPageType(static_cast<std::uint16_t>(t)));
}

}  // namespace
