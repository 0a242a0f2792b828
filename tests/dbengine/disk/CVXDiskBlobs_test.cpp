/*
 * Checks how BLOB values are laid out in pages, read back, refused when damaged and freed again,
 * all on a page store in memory. A small value goes into a page shared with others; a larger one
 * gets a chain of pages with a list of them. Tests store through TBlobTable, apply the changes,
 * then either look at the raw page bytes or drop the shared cache and read the value again. The
 * count of allocated pages shows whether deleting gave everything back. The last test takes the
 * longer way, from a compressed stream through a record buffer to the pages and back.
 */
#include "dbengine/disk/CVXDiskBlobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dbengine/btree/CVXBTreeMemoryStore.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace {

using namespace dbengine;
using coretest::AddField;
using coretest::NullRecord;
using storagetest::CodeOf;

using Bytes = std::vector<std::uint8_t>;

// The same n and seed give the same bytes on every platform, since the standard fixes the output
// of mt19937.
Bytes Pattern(std::size_t n, std::uint32_t seed = 1) {
    Bytes b(n);
    std::mt19937 r(seed);
    for (auto& c : b) c = static_cast<std::uint8_t>(r());
    return b;
}

// The two sizes differ on purpose of the checks: 3 stored bytes claim 8 uncompressed, so a mix-up
// of the size fields shows.
TCVXDiskBLOBCache Value(const Bytes& Stored) {
    TCVXDiskBLOBCache c;
    c.NumBlocks = 1;
    c.UncompressedSize = static_cast<std::int64_t>(Stored.size()) + 5;
    c.BlobData = Stored;
    return c;
}

// A table of an integer and a BLOB column over a memory page store.
struct TBlobTable {
    // Members are built in the order of their declaration, so Store and Fields must stay above
    // Records, and Records above Blobs, which refers to all three.
    explicit TBlobTable(std::int32_t PageSize = 4096) : Store(PageSize), Records(Store, Fields, 5),
                                                        Blobs(Store, Fields, Records) {
        AddField(Fields.FieldDefs(), "N", aftInteger);
        AddField(Fields.FieldDefs(), "B", aftBlob);
        Fields.RecalcFieldOffsets();
        const TCVXFieldDefs& d = Fields.FieldDefs();
        // The buffer sizes depend on the columns, so this follows the adding of the fields and the
        // recalculation of their offsets.
        Records.Init(d.GetMemoryRecordBufferSize(), d.GetDiskRecordBufferSize(), d.Count());
        Records.CreateRecordPageIndex();
        Blobs.CreateBlobPageIndex();
        Store.ApplyChanges(SystemSessionID);
        // Taken after both page indexes are applied, so their pages count as part of the empty
        // table.
        Baseline = Store.AllocatedCount();
    }
    // Changes are applied before the cache is dropped, so the read has to come from the stored
    // pages. ID goes back to the caller for looking at the raw page or deleting the value.
    Bytes RoundTrip(const Bytes& Stored, TCVXPageItemID& ID) {
        ID = Blobs.StoreValue(0, Value(Stored));
        Store.ApplyChanges(0);
        Store.InvalidateSharedCache();
        TCVXDiskBLOBCache back;
        Blobs.ReadValue(0, ID, back);
        EXPECT_EQ(back.UncompressedSize, static_cast<std::int64_t>(Stored.size()) + 5);
        return back.BlobData;
    }
    TCVXBTreeMemoryStore Store;
    TCVXBaseFieldManager Fields;
    TCVXDiskRecordManager Records;
    TCVXDiskBlobManager Blobs;
    std::int32_t Baseline = 0;
};

TEST(DiskBlobPage, BytesOfASharedItem) {
    TBlobTable t;
    const TCVXPageItemID id = t.Blobs.StoreValue(0, Value({0xAA, 0xBB, 0xCC}));
    t.Store.ApplyChanges(0);
    EXPECT_EQ(id.PageItemNo, 0);
    // The page's data begins after a header of 40 bytes.
    const std::uint8_t* d = t.Store.RawPage(id.PageNo).data() + 40;
    const std::uint8_t expected[] = {1, 0,                                    // BlobCount
                                     0, 0,                                    // ItemID
                                     1, 0, 0, 0,                              // NumBlocks
                                     3, 0, 0, 0, 0, 0, 0, 0,                  // StoredSize
                                     8, 0, 0, 0, 0, 0, 0, 0,                  // UncompressedSize
                                     0xAA, 0xBB, 0xCC, 0};
    EXPECT_EQ(0, std::memcmp(d, expected, sizeof expected));
    // 22 bytes of item header plus 3 of value; the page's two-byte BlobCount is not part of it.
    EXPECT_EQ(t.Blobs.BlobPageIndex().GetBlobPageAllocatedSpace(0, id.PageNo), 25);
}

TEST(DiskBlobManager, SizesRoundTripAndFreeTheirPages) {
    // 4031 is the largest shared value on 4096-byte pages; 4024 + 4056 ends a
    // chain exactly at the end of its second page (list on a page of its own).
    for (const std::size_t n : {0u, 1u, 4031u, 4032u, 4024u + 4056u, 4024u + 4056u - 1u, 3u << 20}) {
        // A fresh table for each size keeps the page counts comparable with its own baseline.
        TBlobTable t;
        TCVXPageItemID id;
        const Bytes v = Pattern(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(t.RoundTrip(v, id), v) << n;
        // A 4096-byte page less its header leaves 4056 bytes; the chain's own fields take 32 of
        // them on the first page, hence 4024 there and 4056 on the next.
        EXPECT_EQ(id.PageItemNo == BlobChainItemNo, n >= 4032) << n;
        if (n == 4024 + 4056) {
            const std::uint8_t* first = t.Store.RawPage(id.PageNo).data() + 40;
            EXPECT_EQ(rtl::LoadLE16(first + 26), 0);      // ListOffset
            EXPECT_EQ(LoadLE32(first + 28), 2u);     // PageCount
            // Two full pages of data and a third for the list.
            EXPECT_EQ(t.Store.AllocatedCount(), t.Baseline + 3);
        }
        t.Blobs.DeleteValue(0, id);
        t.Store.ApplyChanges(0);
        EXPECT_EQ(t.Store.AllocatedCount(), t.Baseline) << n;
    }
}

TEST(DiskBlobPage, ItemIdsTakeTheFirstFreeFromTheCountAndSkip255) {
    TBlobTable t;
    TCVXPageItemID a = t.Blobs.StoreValue(0, Value({1}));
    TCVXPageItemID b = t.Blobs.StoreValue(0, Value({2}));
    TCVXPageItemID c = t.Blobs.StoreValue(0, Value({3}));
    EXPECT_EQ(c.PageItemNo, 2);
    t.Blobs.DeleteValue(0, b);  // ids 0 and 2 left, count 2
    // The search starts at the count, 2, finds that id taken and moves on to 3; the freed id 1 is
    // not looked at.
    EXPECT_EQ(t.Blobs.StoreValue(0, Value({4})).PageItemNo, 3);
    (void)a;

    // 256 empty items of 22 bytes need 5632 bytes, more than a 4096-byte page holds.
    TBlobTable big(32768);
    TCVXPage* page = big.Store.AddPage(0, BlobPageType);
    // The page is added by hand, not through the manager, so its BlobCount must be zeroed before
    // the view adds items.
    StoreLE32(page->PageData(), 0);
    TCVXSmallBlobPage view(*page);
    TCVXPageItemID id;
    // Ids 0 to 254 are given out here; the next item must jump over 255.
    for (int i = 0; i < 255; ++i) view.AddBlob(TCVXDiskBLOBCache{}, id, 0);
    EXPECT_EQ(id.PageItemNo, 254);
    view.AddBlob(TCVXDiskBLOBCache{}, id, 0);
    EXPECT_EQ(id.PageItemNo, 256);
    big.Store.PutPage(page);
}

TEST(DiskBlobManager, DamagedPagesAreRefusedAndNothingIsFreed) {
    TBlobTable t;
    TCVXPageItemID chain;
    // 20000 bytes are 4024 + 3 * 4056 + 3808, so the data spans five pages.
    const Bytes v = Pattern(20000);
    ASSERT_EQ(t.RoundTrip(v, chain), v);
    const std::int32_t used = t.Store.AllocatedCount();
    // The locator names too few pages.
    std::uint8_t* first = t.Store.RawPage(chain.PageNo).data() + 40;
    // Overwrites PageCount. Two pages can hold at most 8080 bytes, which contradicts the stored
    // size.
    StoreLE32(first + 28, 2);
    t.Store.InvalidateSharedCache();
    TCVXDiskBLOBCache back;
    EXPECT_EQ(CodeOf([&] { t.Blobs.ReadValue(0, chain, back); }), 20162);
    EXPECT_EQ(CodeOf([&] { t.Blobs.DeleteValue(0, chain); }), 20162);
    t.Store.ApplyChanges(0);
    // The refused delete must not have freed part of the chain, even once changes are applied.
    EXPECT_EQ(t.Store.AllocatedCount(), used);
    // A huge stored size on a shared page.
    TCVXPageItemID shared;
    t.RoundTrip({1, 2, 3}, shared);
    // Past BlobCount (2 bytes), ItemID (2) and NumBlocks (4) lies StoredSize.
    StoreLE64(t.Store.RawPage(shared.PageNo).data() + 40 + 2 + 6, 1u << 30);
    t.Store.InvalidateSharedCache();
    EXPECT_EQ(CodeOf([&] { t.Blobs.ReadValue(0, shared, back); }), 20171);
    // A shared page asked for a chain's id form.
    EXPECT_EQ(CodeOf([&] { t.Blobs.ReadValue(0, {shared.PageNo, BlobChainItemNo}, back); }), 20162);
}

TEST(DiskBlobManager, CompressedValuesThroughRecordBuffers) {
    for (const TCVXCompressionAlgorithm a : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
        TBlobTable t;
        const TCVXFieldDefs& defs = t.Fields.FieldDefs();
        Bytes plain(300000);
        // A short repeating text, which the compressing algorithms can shrink.
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>("vellumkeep "[i % 11]);
        auto rec = NullRecord(defs);
        {
            // Both streams end with this block, so WriteBlobs below has only the record buffer to
            // take the value from.
            TCVXMemoryStream stored;
            TCVXBLOBDescriptor d;
            d.CompressionAlgorithm = a;
            d.CompressionMode = a == acaNone ? 0 : 1;
            TCVXCompressedBLOBStream blob(stored, d, true, false);
            ASSERT_EQ(blob.Write(plain.data(), static_cast<std::int64_t>(plain.size())),
                      static_cast<std::int64_t>(plain.size()));
            t.Blobs.CopyBlobFromStreamToRecordBuffer(rec.data(), 1, blob);
        }
        EXPECT_FALSE(IsFieldNull(rec.data(), 1));
        // Must come before AddRecord: it moves the value to BLOB pages and releases the cache the
        // buffer held, leaving the record ready to be stored.
        t.Blobs.WriteBlobs(0, rec.data());
        EXPECT_EQ(t.Blobs.LiveCacheCount(), 0u);
        TCVXPageItemID id;
        ASSERT_TRUE(t.Records.AddRecord(0, rec.data(), id));
        t.Store.ApplyChanges(0);
        t.Store.InvalidateSharedCache();

        auto again = NullRecord(defs);
        TCVXNavigationInfo nav;
        nav.RecordID = id;
        nav.RecordBuffer = again.data();
        t.Records.GetRecordBuffer(0, nav);
        ASSERT_EQ(nav.GetRecordResult, grrOK);
        TCVXMemoryStream copy;
        TCVXBLOBDescriptor d;
        d.CompressionAlgorithm = a;
        d.CompressionMode = a == acaNone ? 0 : 1;
        d.BlockSize = BlockSizeForMode(1);  // the column's block size
        t.Blobs.CopyBlobFromRecordBufferToStream(0, again.data(), 1, d, copy);
        // The descriptor was given no size above; the copy fills it in.
        EXPECT_EQ(d.UncompressedSize, static_cast<std::int64_t>(plain.size()));
        // The copy left the stream at its end.
        copy.Seek(0, rtl::TSeekOrigin::soBeginning);
        TCVXCompressedBLOBStream read(copy, d, false, false);
        Bytes out(plain.size());
        EXPECT_EQ(read.Read(out.data(), static_cast<std::int64_t>(out.size())), static_cast<std::int64_t>(out.size()));
        EXPECT_EQ(out, plain) << int(a);
        // Reading loaded the value into a cache that the record buffer still holds, so
        // CheckReleased must complain until the buffer is cleared.
        EXPECT_EQ(t.Blobs.LiveCacheCount(), 1u);
        EXPECT_EQ(CodeOf([&] { t.Blobs.CheckReleased(); }), 20150);

        // Emptying deletes every record's value: only the record page stays.
        t.Blobs.ClearBlobInRecordBuffer(again.data(), 1, true);
        t.Blobs.Empty(0);
        t.Store.ApplyChanges(0);
        EXPECT_EQ(t.Store.AllocatedCount(), t.Baseline + 1);
    }
}

}  // namespace
