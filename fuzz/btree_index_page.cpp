// Arbitrary bytes as the pages of a record index (an int column and a string
// column cut to 4 bytes): every read, step, search, insert, delete and
// integrity check must end normally or with an engine error, never read
// outside a page or loop.
#include <cstddef>
#include <cstdint>

#include "dbengine/pages/CVXPageHeader.h"
#include "tests/dbengine/btree/BTreeTestSupport.h"

using namespace dbengine;
using namespace btreetest;

namespace {

constexpr std::size_t kPageSize = 256;

// Lays the input out as index pages in a memory store, then walks, checks and changes the index
// over them. The read-only calls come first, so they meet the pages as the input gave them.
void Run(const std::uint8_t* Data, std::size_t Size) {
    TTable table({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 12}});
    for (int i = 0; i < 4; ++i) table.Records[TTable::Key({i, 0})] = table.Row(i, "abcdefgh");
    TCVXBTreeMemoryStore store(kPageSize);
    std::uint8_t page[kPageSize];
    const std::size_t dataSize = kPageSize - DiskPageHeaderSize;
    // Each page takes the next dataSize bytes of input behind a well-formed header, so the input
    // shapes only the page's content. At most eight pages are made; a short last piece leaves
    // zeros after it, and further input is ignored.
    for (std::int32_t no = 0; no < 8 && std::size_t(no) * dataSize < Size; ++no) {
        std::memset(page, 0, sizeof page);
        InitPageHeader(page);
        SetPageHeaderType(page, IndexPageType);
        const std::size_t n = std::min(dataSize, Size - std::size_t(no) * dataSize);
        std::memcpy(page + DiskPageHeaderSize, Data + std::size_t(no) * dataSize, n);
        store.PutRawPage(no, page, sizeof page);
    }
    auto def = MakeIndexDef({Col("K"), Col("S", 4)});
    // The first piece of input is therefore the root page.
    def->RootPageNo = 0;
    TCVXBTreeRecordIndex index(store, table.Fields, table);
    index.OpenIndex(*def);
    // Swallows engine errors only; any other exception escapes and counts as a finding. Each step
    // has its own wrapper, so a failed one does not skip the next.
    auto tryIt = [](auto&& f) {
        try {
            f();
        } catch (const ECVXException&) {
        }
    };
    for (const bool forward : {true, false}) {
        tryIt([&] {
            auto buffer = table.NewRecord();
            TCVXNavigationInfo nav;
            nav.GetRecordMode = forward ? grmNext : grmPrior;
            (forward ? nav.FirstPosition : nav.LastPosition) = true;
            nav.RecordBuffer = buffer.data();
            // Pages that link in a circle could return grrOK forever, so the walk is cut off after
            // 2000 steps.
            for (int steps = 0; steps < 2000; ++steps) {
                index.GetRecordBuffer(0, nav, nullptr, 0);
                if (nav.GetRecordResult != grrOK && nav.GetRecordResult != grrError) break;
                if (nav.GetRecordResult == grrError) break;
            }
        });
    }
    tryIt([&] { index.CheckIntegrity(0); });
    const auto row = table.Row(2, "abcdefgh");
    tryIt([&] { (void)index.CanInsertRecord(0, row.data()); });
    tryIt([&] { (void)index.GetRecNoByRecordID(0, {2, 0}, row.data()); });
    tryIt([&] {
        TCVXPageItemID id;
        index.GetRecordIDByRecNo(0, 3, id);
    });
    // The new record {9, 9} has the same column values as row {2, 0}, so the two differ only by
    // record ID when they are deleted below.
    tryIt([&] { index.InsertRecord(0, {9, 9}, row.data()); });
    tryIt([&] { index.DeleteRecord(0, {2, 0}, row.data()); });
    tryIt([&] { index.DeleteRecord(0, {9, 9}, row.data()); });
    tryIt([&] { index.EmptyIndex(0); });
    tryIt([&] { store.CancelChanges(0); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    Run(Data, Size);
    return 0;
}
