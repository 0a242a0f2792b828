// Record selection and BLOB values through the dataset component, over a
// contacts-like table on a MEMORY database and on a disk file: the record
// filter event with Filtered on and off, the Find… searches, BLOB streams
// (write, read back, truncate, a second writer), and the table component's
// remaining parts (key edits ended through the framework, range bounds with
// string leftovers, definitions read while closed, BLOB defaults, the SQL
// engine's index helpers, projections).
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <numeric>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"
#include "tests/dbengine/components/ScriptedDialogs.h"
#include "tests/dbengine/core/CoreTestSupport.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;
using Names = std::vector<std::string>;

using storagetest::CodeOf;

// Each test runs twice, once on a memory table and once on a disk table, against a fresh fixture
// holding five contacts. SetUp creates the table, selects the name index and posts the rows, so
// the expected lists are in name order whatever the insertion order. The filter handler reads the
// fixture's Group when it is called, so a test changes the view by assigning Group and then
// calling Refresh. Refusals are checked by error number through CodeOf. Tests that need a second
// table make their own component on the same database and let it go before TearDown releases that
// database.
struct TContact {
    int ID;
    const char16_t* Name;
    const char16_t* Group;
    int Age;  // 0: NULL
};

// The rows are not in name order: they are added as Eve, Ana, Dan, Bob, Cleo and read back through
// the index as Ana, Bob, Cleo, Dan, Eve. Changing a name or group here changes the expected lists
// in nearly every filter and range test.
const TContact kContacts[] = {
    {1, u"Eve", u"Work", 52},      {2, u"Ana", u"Family", 34}, {3, u"Dan", u"Friends", 25},
    {4, u"Bob", u"Work", 28},      {5, u"Cleo", u"Family", 41},
};

// The cast keeps the low eight bits, so the pattern wraps and repeats after 256 bytes. Seed 99
// gives 99, 106, 113, 120 and so on, which makes a shifted or shortened value show up in a
// comparison.
data::TBytes Bytes(std::size_t n, std::uint8_t seed) {
    data::TBytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Rewinds first, so the result does not depend on where the stream stood. An empty stream gives an
// empty array without a read call.
data::TBytes ReadAll(rtl::TStream& s) {
    data::TBytes b(static_cast<std::size_t>(s.Size()));
    s.Seek(0, rtl::TSeekOrigin::soBeginning);
    if (!b.empty()) s.ReadBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    return b;
}

// The contacts table on MEMORY (false) or on a disk file (true).
class ContactsTable : public ::testing::TestWithParam<bool> {
protected:
    // The memory flag has to be set before CreateTable, and the index is named before Open so that
    // First, Next and Last follow Name. Posting leaves the cursor on an added row, hence the final
    // First, which puts every test on Ana at its start.
    void SetUp() override {
        Db = componenttest::OpenTestDatabase(OnDisk(), Dir, u"contacts");
        Contacts = NewTable();
        if (!OnDisk()) Contacts->SetInMemory(true);
        Contacts->CreateTable();
        Contacts->SetIndexName(u"main");
        Contacts->Open();
        for (const TContact& c : kContacts) Add(c.ID, c.Name, c.Group, c.Age);
        Contacts->First();
    }
    // The table goes before the database it refers to. The exception handler is application-wide
    // and one test installs a lambda that captures a local by reference, so it must not survive
    // into the next test.
    void TearDown() override {
        Contacts.reset();
        Db.reset();
        data::SetApplicationExceptionHandler(nullptr);
    }
    bool OnDisk() const { return GetParam(); }
    // Only describes the table: nothing is created or opened here, and the caller still has to
    // call SetInMemory for the memory run. Tests reuse it for a second component on the same
    // table, or under another table name.
    std::unique_ptr<TCVXTable> NewTable() {
        auto t = std::make_unique<TCVXTable>();
        t->SetDatabaseName(Db->DatabaseName());
        t->SetTableName(u"contactos");
        data::TFieldDefs& f = t->FieldDefs();
        f.Add(u"ID", data::ftInteger);
        f.Add(u"Name", data::ftString, 40);
        f.Add(u"Group", data::ftString, 20);
        f.Add(u"Age", data::ftInteger);
        f.Add(u"Notes", data::ftMemo);
        f.Add(u"Photo", data::ftBlob);
        t->IndexDefs().Add(u"main", u"Name", 0);
        return t;
    }
    void Add(int ID, const rtl::String& Name, const rtl::String& Group, int Age) {
        TCVXTable& t = *Contacts;
        t.Append();
        t.FieldByName(u"ID").SetAsInteger(ID);
        t.FieldByName(u"Name").SetAsString(Name);
        t.FieldByName(u"Group").SetAsString(Group);
        // An age of 0 skips the assignment, which leaves the column NULL instead of storing zero.
        // Notes and Photo stay unset in the same way.
        if (Age) t.FieldByName(u"Age").SetAsInteger(Age);
        t.Post();
    }
    std::string Name() const { return rtl::U8(Contacts->FieldByName(u"Name").AsString()); }
    // Leaves the dataset at its end, so a test that needs a certain row afterwards has to move
    // there again.
    Names Shown() {
        Names r;
        for (Contacts->First(); !Contacts->Eof(); Contacts->Next()) r.push_back(Name());
        return r;
    }
    // Takes the other route through the rows, so a filter is also tried with Last and Prior. It
    // leaves the dataset at its beginning.
    Names ShownBackwards() {
        Names r;
        for (Contacts->Last(); !Contacts->Bof(); Contacts->Prior()) r.push_back(Name());
        return r;
    }
    // The handler the contacts window uses: the rows of one group.
    void FilterByGroup() {
        // The lambda captures the fixture, not a copy of the group: assigning Group later changes
        // its verdict without setting the handler again.
        Contacts->SetOnFilterRecord([this](data::TDataSet& d, bool& accept) {
            ++FilterCalls;
            accept = d.FieldByName(u"Group").AsString() == Group;
        });
    }

    // Members are destroyed in reverse order, so the table and the database go before the
    // temporary directory and the scope object. Keep Contacts declared after Db.
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"contacts"};
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TCVXTable> Contacts;
    rtl::String Group = u"Family";
    int FilterCalls = 0;
};

}  // namespace

// The suffix names the run, so a test filter ending in /Memory or /Disk picks one storage kind.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, ContactsTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(ContactsTable, FilterEventShowsTheRowsOfOneGroup) {
    TCVXTable& t = *Contacts;
    // Eve is the last row, so if assigning the handler moved the cursor to the first row, the name
    // check would notice.
    t.Last();
    FilterByGroup();
    // Assigned while Filtered is off: nothing is hidden and the current row stays.
    EXPECT_EQ(Name(), "Eve");
    EXPECT_EQ(Shown(), (Names{"Ana", "Bob", "Cleo", "Dan", "Eve"}));
    EXPECT_EQ(FilterCalls, 0);

    // Starts from Eve, who is in Work and fails the Family filter, so switching the filter on has
    // to leave the current row.
    t.Last();
    t.SetFiltered(true);
    EXPECT_EQ(Name(), "Ana") << "switching the filter on moves to the first row that passes";
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(Shown(), (Names{"Ana", "Cleo"}));
    EXPECT_EQ(ShownBackwards(), (Names{"Cleo", "Ana"}));
    EXPECT_GT(FilterCalls, 0);

    // The handler already sees the new group, but it takes Refresh to have the rows judged again.
    // Work then lets Bob and Eve through.
    Group = u"Work";
    t.Refresh();
    EXPECT_EQ(Shown(), (Names{"Bob", "Eve"}));
    EXPECT_EQ(t.RecordCount(), 2);

    // A row edited out of the group leaves the view; a new one of the group joins it.
    t.First();
    ASSERT_EQ(Name(), "Bob");
    t.Edit();
    t.FieldByName(u"Group").SetAsString(u"Family");
    t.Post();
    EXPECT_EQ(Shown(), (Names{"Eve"}));
    // Bob has just moved to Family, so the count stays at two: Eve and the new Fay.
    Add(6, u"Fay", u"Work", 30);
    EXPECT_EQ(Shown(), (Names{"Eve", "Fay"}));
    EXPECT_EQ(t.RecordCount(), 2);

    t.SetFiltered(false);
    // Five rows from SetUp plus Fay. Bob was only hidden and is listed again.
    EXPECT_EQ(t.RecordCount(), 6);
    EXPECT_EQ(Shown(), (Names{"Ana", "Bob", "Cleo", "Dan", "Eve", "Fay"}));

    // Filtered set while closed applies when the table opens.
    t.Close();
    t.SetFiltered(true);
    t.Open();
    EXPECT_EQ(Shown(), (Names{"Eve", "Fay"}));
    // Unassigning the handler shows every row at once.
    t.SetOnFilterRecord(nullptr);
    // Filtered is still on at this point; without a handler or a filter text it hides nothing.
    EXPECT_EQ(t.RecordCount(), 6);
    EXPECT_EQ(Name(), "Ana");
}

TEST_P(ContactsTable, HandlersThatKeepAcceptOrRaise) {
    TCVXTable& t = *Contacts;
    // Leaves the flag as it arrives. All five rows pass, which shows that Accept comes in as true.
    t.SetOnFilterRecord([](data::TDataSet&, bool&) {});
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 5) << "a handler that never changes Accept keeps every row";

    // An exception in the handler goes to the program's handler; the row is
    // judged by what Accept held when it was raised.
    int reported = 0;
    data::SetApplicationExceptionHandler([&](std::exception_ptr) { ++reported; });
    // Three paths by group. Work throws while Accept is still true, so Bob and Eve stay; Friends
    // throws after it became false, so Dan is hidden; Family reaches the last line and passes.
    t.SetOnFilterRecord([](data::TDataSet& d, bool& accept) {
        const rtl::String group = d.FieldByName(u"Group").AsString();
        if (group == u"Work") throw std::runtime_error("handler failed before deciding");
        accept = false;
        if (group == u"Friends") throw std::runtime_error("handler failed after deciding");
        accept = true;
    });
    t.Refresh();
    EXPECT_EQ(Shown(), (Names{"Ana", "Bob", "Cleo", "Eve"}));
    // Only a lower bound is checked, because the test does not fix how many times a row is judged.
    EXPECT_GT(reported, 0);
}

TEST_P(ContactsTable, FindSearchesUseTheFilterEventWhileFilteredIsOff) {
    TCVXTable& t = *Contacts;
    FilterByGroup();
    int scrolls = 0;
    // Counts cursor notifications. The count is compared before Shown runs, since walking the
    // table scrolls too.
    t.AfterScroll = [&](data::TDataSet&) { ++scrolls; };
    EXPECT_TRUE(t.FindFirst());
    EXPECT_TRUE(t.Found());
    EXPECT_EQ(Name(), "Ana");
    EXPECT_TRUE(t.FindNext());
    EXPECT_EQ(Name(), "Cleo");
    EXPECT_FALSE(t.FindNext());
    EXPECT_FALSE(t.Found());
    EXPECT_EQ(Name(), "Cleo") << "a failed search stays where it was";
    // The cursor is on Cleo already, yet this successful search still counts as a scroll.
    EXPECT_TRUE(t.FindLast());
    EXPECT_EQ(Name(), "Cleo");
    EXPECT_TRUE(t.FindPrior());
    EXPECT_EQ(Name(), "Ana");
    // One each for FindFirst, the first FindNext, FindLast and FindPrior; the failed FindNext adds
    // none.
    EXPECT_EQ(scrolls, 4);
    // The search alone was filtered.
    EXPECT_FALSE(t.Filtered());
    EXPECT_EQ(t.RecordCount(), 5);
    EXPECT_EQ(Shown(), (Names{"Ana", "Bob", "Cleo", "Dan", "Eve"}));
}

TEST_P(ContactsTable, BlobStreamsWriteReadTruncateAndRefuseASecondWriter) {
    TCVXTable& t = *Contacts;
    // This reference is used across several edits and posts, but only until the table is closed
    // further down.
    data::TField& photo = t.FieldByName(u"Photo");
    t.SetKey();
    t.FieldByName(u"Name").SetAsString(u"Cleo");
    ASSERT_TRUE(t.GotoKey());

    // Writing outside the edit states is refused.
    EXPECT_EQ(CodeOf([&] { t.CreateBlobStream(photo, data::bmWrite); }), 10111);

    const data::TBytes big = Bytes(150000, 3);
    t.Edit();
    {
        // The inner block decides when the stream is closed: it must end before Modified and Post
        // are looked at, and the second writer must be tried while this one is still open.
        std::unique_ptr<rtl::TStream> w = t.CreateBlobStream(photo, data::bmWrite);
        w->WriteBuffer(big.data(), static_cast<std::int64_t>(big.size()));
        // A second writer of the same field is refused with the engine's code.
        EXPECT_EQ(CodeOf([&] { t.CreateBlobStream(photo, data::bmWrite); }), 10115);
        EXPECT_GT(static_cast<TCVXBLOBStream&>(*w).GetCompressedSize(), 0);
    }
    EXPECT_TRUE(t.Modified()) << "closing a written stream marks the record modified";
    t.Post();
    {
        std::unique_ptr<rtl::TStream> r = t.CreateBlobStream(photo, data::bmRead);
        EXPECT_EQ(ReadAll(*r), big);
        // A read stream refuses writing with the same code as the refused second writer above.
        EXPECT_EQ(CodeOf([&] { r->WriteBuffer("x", 1); }), 10115) << "a read stream does not write";
    }

    // Write mode replaces the value even with fewer bytes than before.
    const data::TBytes small = Bytes(10, 99);
    // The value shrinks from 150000 bytes to 10, so anything left of the old value would show in
    // the comparison after the post.
    t.Edit();
    {
        std::unique_ptr<rtl::TStream> w = t.CreateBlobStream(photo, data::bmWrite);
        EXPECT_EQ(w->Size(), 0) << "write mode empties the value at once";
        w->WriteBuffer(small.data(), 10);
    }
    t.Post();
    EXPECT_EQ(photo.AsBytes(), small);

    // Read-write: seek and truncate keeps the head of the value.
    t.Edit();
    {
        auto rw = t.CreateBlobStream(photo, data::bmReadWrite);
        EXPECT_EQ(rw->Size(), 10);
        // Truncate cuts at the current position, so seeking to 4 first leaves four of the ten
        // bytes: 99, 106, 113, 120.
        rw->Seek(4, rtl::TSeekOrigin::soBeginning);
        static_cast<TCVXBLOBStream&>(*rw).Truncate();
        EXPECT_EQ(rw->Size(), 4);
    }
    t.Post();
    EXPECT_EQ(photo.AsBytes(), data::TBytes(small.begin(), small.begin() + 4));

    // A stream still open when the record is posted: what it wrote is kept,
    // and from then on it reads and writes nothing.
    t.Edit();
    // Held outside a block on purpose of the check: the stream has to be alive while Post runs.
    auto open = t.CreateBlobStream(photo, data::bmWrite);
    open->WriteBuffer("abc", 3);
    t.Post();
    // Write returns the number of bytes taken, so the finished stream answers 0 and does not
    // raise. Releasing it afterwards must leave the posted value alone.
    EXPECT_EQ(open->Write("z", 1), 0);
    open.reset();
    EXPECT_EQ(photo.AsBytes(), (data::TBytes{'a', 'b', 'c'}));

    // Cancelling drops what an open stream wrote.
    t.Edit();
    // Write mode has already emptied the value here, so Cancel has to bring back the old "abc" as
    // well as drop the new bytes.
    auto cancelled = t.CreateBlobStream(photo, data::bmWrite);
    cancelled->WriteBuffer("zzzz", 4);
    t.Cancel();
    cancelled.reset();
    EXPECT_EQ(photo.AsBytes(), (data::TBytes{'a', 'b', 'c'}));

    // The value is in the table, not only in the buffers.
    t.Close();
    t.Open();
    t.SetKey();
    t.FieldByName(u"Name").SetAsString(u"Cleo");
    ASSERT_TRUE(t.GotoKey());
    // The earlier photo reference belongs to the previous opening and must not be used from here
    // on.
    data::TField& reopened = t.FieldByName(u"Photo");  // the default fields are made anew
    EXPECT_EQ(reopened.AsBytes(), (data::TBytes{'a', 'b', 'c'}));
    // A stream that outlives its dataset's opening does nothing harmful.
    auto late = t.CreateBlobStream(reopened, data::bmRead);
    t.Close();
    EXPECT_EQ(late->Read(nullptr, 0), 0);
    late.reset();
}

// The stored size of a compressed value: its blocks, each a 20-byte header
// and the block compressed on its own. zlib's compress2 at the column's level
// makes the same bytes the engine stores, so it gives the size independently.
TEST_P(ContactsTable, ACompressedSizeIsTheStoredSizeOfTheValue) {
    auto pics = std::make_unique<TCVXTable>();
    pics->SetDatabaseName(Db->DatabaseName());
    pics->SetTableName(u"pics");
    pics->AdvFieldDefs().Add(u"Id", aftInteger);
    // Level 6 must match the level given to compress2 below, otherwise the two sizes differ.
    pics->AdvFieldDefs().Add(u"Pic", aftBlob, 0, false, caZLIB, 6);
    if (!OnDisk()) pics->SetInMemory(true);
    pics->CreateTable();
    pics->Open();
    // 250000 bytes make three blocks: two of 102400 and a last one of 45200.
    data::TBytes value(250000);
    // Repeats a 16-character text and shifts each byte by 0, 1 or 2, changing every 4096 bytes.
    // The data compresses well without being the same throughout.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>("a photo of Cleo "[i % 16] + (i / 4096) % 3);
    std::int64_t expected = 0;
    for (std::size_t at = 0; at < value.size(); at += 102400) {
        const std::size_t n = std::min<std::size_t>(102400, value.size() - at);
        // compress2 reads size as the room in the buffer and overwrites it with the length it
        // produced, so it has to be set anew for each block.
        uLongf size = compressBound(static_cast<uLong>(n));
        std::vector<Bytef> out(size);
        ASSERT_EQ(Z_OK, compress2(out.data(), &size, value.data() + at, static_cast<uLong>(n), 6));
        expected += 20 + static_cast<std::int64_t>(size);
    }
    // Guards the test itself: uncompressed blocks would add up to 250060, so a small sum proves
    // that compression makes a difference here.
    ASSERT_LT(expected, 10000);
    pics->Append();
    pics->FieldByName(u"Id").SetAsInteger(1);
    {
        auto w = pics->CreateBlobStream(pics->FieldByName(u"Pic"), data::bmWrite);
        w->WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
        // Asked while the writer is open and the record not yet posted; the size must already be
        // the final one.
        EXPECT_EQ(static_cast<TCVXBLOBStream&>(*w).GetCompressedSize(), expected) << "while written";
    }
    pics->Post();
    // Closing and reopening makes the second size and the bytes come from the table, not from the
    // edit buffers.
    pics->Close();
    pics->Open();
    pics->First();
    auto r = pics->CreateBlobStream(pics->FieldByName(u"Pic"), data::bmRead);
    EXPECT_EQ(r->Size(), 250000);
    EXPECT_EQ(static_cast<TCVXBLOBStream&>(*r).GetCompressedSize(), expected) << "read back";
    EXPECT_EQ(ReadAll(*r), value);
}

TEST_P(ContactsTable, BlobStreamsOnAReadOnlyTableAndAMemoField) {
    TCVXTable& t = *Contacts;
    t.Insert();
    t.FieldByName(u"ID").SetAsInteger(7);
    t.FieldByName(u"Name").SetAsString(u"Gus");
    {
        auto w = t.CreateBlobStream(t.FieldByName(u"Notes"), data::bmWrite);
        w->WriteBuffer("met at the station", 18);
    }
    t.Post();
    EXPECT_EQ(t.FieldByName(u"Notes").AsBytes(), data::TBytes(std::string_view("met at the station").begin(),
                                                              std::string_view("met at the station").end()));
    t.Close();
    // Set while the table is closed, so it takes effect with the next Open.
    t.SetReadOnly(true);
    t.Open();
    // Gus sorts after Eve in the name index, so Last lands on the row written above.
    t.Last();
    // The two refusals differ: asking the dataset for a writable stream gives 10107, constructing
    // the stream class directly gives 10106. Reading stays possible.
    EXPECT_EQ(CodeOf([&] { t.CreateBlobStream(t.FieldByName(u"Notes"), data::bmReadWrite); }), 10107);
    EXPECT_EQ(CodeOf([&] { TCVXBLOBStream s(t.FieldByName(u"Notes"), data::bmWrite); }), 10106);
    TCVXBLOBStream r(t.FieldByName(u"Notes"), data::bmRead);
    EXPECT_EQ(r.Size(), 18);
}

TEST_P(ContactsTable, KeyEditsEndThroughTheFrameworksPostAndCancel) {
    TCVXTable& t = *Contacts;
    // Post, Cancel and CheckBrowseMode are called through the base class, the way code that knows
    // only a general dataset would call them.
    data::TDataSet& d = t;
    t.SetKey();
    t.FieldByName(u"Name").SetAsString(u"Dan");
    // In the key state this ends the key edit and keeps the key; GotoKey then finds Dan with it.
    d.Post();
    EXPECT_EQ(t.State(), data::dsBrowse);
    EXPECT_TRUE(t.GotoKey());
    EXPECT_EQ(Name(), "Dan");

    t.EditKey();
    t.FieldByName(u"Name").SetAsString(u"Eve");
    // Drops "Eve" and leaves "Dan" from the first key edit in place, so the next GotoKey stays on
    // Dan.
    d.Cancel();
    EXPECT_EQ(t.State(), data::dsBrowse);
    EXPECT_TRUE(t.GotoKey());
    EXPECT_EQ(Name(), "Dan") << "the cancelled key edit left the key as it was";

    t.SetKey();
    t.FieldByName(u"Name").SetAsString(u"Bob");
    // Ends the key edit as Post does, not as Cancel does: Bob is kept as the key.
    d.CheckBrowseMode();
    EXPECT_EQ(t.State(), data::dsBrowse);
    EXPECT_TRUE(t.GotoKey());
    EXPECT_EQ(Name(), "Bob");
}

TEST_P(ContactsTable, RangeBoundsCompareWithoutWhatLongerValuesLeftBehind) {
    TCVXTable& t = *Contacts;
    t.SetRangeStart();
    // "Cleopatra" sorts after "Cleo", so the range starts behind Cleo and holds Dan and Eve.
    t.FieldByName(u"Name").SetAsString(u"Cleopatra");
    t.SetRangeEnd();
    t.FieldByName(u"Name").SetAsString(u"Eve");
    t.ApplyRange();
    EXPECT_EQ(Shown(), (Names{"Dan", "Eve"}));
    // The shorter bound is written over the longer one.
    t.EditRangeStart();
    // The old bound may leave "patra" behind the end of the new text. If those bytes took part in
    // the comparison, Cleo would still be shut out.
    t.FieldByName(u"Name").SetAsString(u"Cleo");
    t.ApplyRange();
    EXPECT_EQ(Shown(), (Names{"Cleo", "Dan", "Eve"}));
    t.First();
    // Moves off the first row, so that a range applied anew would be seen as a jump back to Cleo.
    t.Next();
    ASSERT_EQ(Name(), "Dan");
    // The same bounds again, written into cleared buffers: nothing changes.
    t.SetRangeStart();
    t.FieldByName(u"Name").SetAsString(u"Cleo");
    t.SetRangeEnd();
    t.FieldByName(u"Name").SetAsString(u"Eve");
    // The bounds are equal as values even if the bytes behind the text differ from before, so
    // applying them must count as no change.
    t.ApplyRange();
    EXPECT_EQ(Name(), "Dan") << "equal bounds do not move the cursor";
}

TEST_P(ContactsTable, DefinitionsAreReadWhileClosed) {
    // Gets no definitions of its own, so the six fields and the one index below can only come from
    // the stored table.
    auto other = std::make_unique<TCVXTable>();
    other->SetDatabaseName(Db->DatabaseName());
    other->SetTableName(u"contactos");
    if (!OnDisk()) other->SetInMemory(true);
    other->FieldDefs().Update();
    EXPECT_EQ(other->FieldDefs().Count(), 6);
    other->IndexDefs().Update();
    ASSERT_EQ(other->IndexDefs().Count(), 1);
    EXPECT_EQ(other->IndexDefs()[0].Name, u"main");
    EXPECT_EQ(other->IndexDefs()[0].Fields, u"Name");
    EXPECT_EQ(other->RestructureIndexDefs().Count(), 1);
    EXPECT_FALSE(other->Active());

    // A table not created yet keeps the definitions given to the component.
    auto fresh = NewTable();
    fresh->SetTableName(u"notyet");
    if (!OnDisk()) fresh->SetInMemory(true);
    fresh->IndexDefs().Add(u"byage", u"Age", 0);
    fresh->IndexDefs().Update();
    // The index "main" from NewTable plus "byage"; Update found no table to read and kept both.
    EXPECT_EQ(fresh->IndexDefs().Count(), 2);
}

TEST_P(ContactsTable, IndexHelpersOfTheSqlEngine) {
    TCVXTable& t = *Contacts;
    // The column, direction and case lists run in parallel, one entry for each index column.
    const rtl::TStringList name = coretest::List({u"Name"}), group = coretest::List({u"Group"});
    const rtl::TStringList asc = coretest::List({u"ASC"}), cases = coretest::List({u"CASE"});
    EXPECT_TRUE(t.IndexExists(name, asc, cases));
    EXPECT_FALSE(t.IndexExists(group, asc, cases));
    rtl::String index;
    bool created = false;
    // The index name and the created flag are outputs. No index on Group exists yet, so one is
    // made and its name handed back.
    t.FindOrCreateIndex(group, asc, index, created, cases);
    EXPECT_TRUE(created);
    EXPECT_FALSE(index.empty());
    EXPECT_TRUE(t.IndexExists(group, asc, cases));

    // Reduces the five rows to one for each group. The component's index name must follow the one
    // its cursor now uses.
    t.ApplyDistinct(group, asc, cases);
    EXPECT_EQ(t.IndexName(), t.Handle()->IndexName());
    Names groups;
    for (t.First(); !t.Eof(); t.Next()) groups.push_back(rtl::U8(t.FieldByName(u"Group").AsString()));
    EXPECT_EQ(groups, (Names{"Family", "Friends", "Work"}));

    // A second dataset takes the distinct view of the first.
    auto second = NewTable();
    if (!OnDisk()) second->SetInMemory(true);
    second->Open();
    second->ApplyDistinct(t);
    // The second table has its own opening of all five rows; three shows that it took over the
    // distinct view.
    EXPECT_EQ(second->RecordCount(), 3);

    auto closed = NewTable();
    // This component was never opened, and the index check needs an open table.
    EXPECT_EQ(CodeOf([&] { closed->IndexExists(name, asc, cases); }), 10381);
}

TEST_P(ContactsTable, ProjectionReopensOnTheSameCursor) {
    TCVXTable& t = *Contacts;
    TCVXCursor* cursor = t.Handle();
    // Aliases match the fields by position. The empty one leaves Age under its own name.
    rtl::TStringList fields = coretest::List({u"Name", u"Age"}), aliases = coretest::List({u"Who", u""});
    t.ApplyProjection(fields, aliases);
    EXPECT_TRUE(t.Active());
    // The same cursor pointer as before, although the field list was rebuilt from six columns to
    // two.
    EXPECT_EQ(t.Handle(), cursor);
    ASSERT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.Fields()[0].FieldName(), u"Who");
    t.First();
    EXPECT_EQ(t.FieldByName(u"Who").AsString(), u"Ana");
    EXPECT_EQ(t.FieldByName(u"Age").AsInteger(), 34);
    EXPECT_EQ(t.RecordCount(), 5);
    // An unknown column is refused, and the dataset must still be open afterwards.
    EXPECT_EQ(CodeOf([&] {
                  rtl::TStringList bad = coretest::List({u"Nobody"}), none = coretest::List({u""});
                  t.ApplyProjection(bad, none);
              }),
              10323);
    EXPECT_TRUE(t.Active());
    t.Close();
    EXPECT_EQ(CodeOf([&] { t.ApplyProjection(fields, aliases); }), 10320);
}

TEST_P(ContactsTable, ClosedDatasetsRefuseSearchesAndStoreFilterSettings) {
    TCVXTable& t = *Contacts;
    t.Close();
    t.SetFilter(u"Age > 3");
    t.SetFilterOptions(data::foCaseInsensitive);
    t.SetFiltered(true);
    EXPECT_EQ(t.Filter(), u"Age > 3");
    EXPECT_TRUE(t.Filtered());
    // Settings are accepted while closed, but each operation that needs a cursor is refused.
    // Locate and Lookup share one code; the others have their own.
    EXPECT_EQ(CodeOf([&] { t.Locate(u"Name", {u"Ana"}, 0); }), 10271);
    EXPECT_EQ(CodeOf([&] { t.Lookup(u"Name", {u"Ana"}, u"Age"); }), 10271);
    EXPECT_EQ(CodeOf([&] { t.ActivateFilters(); }), 10269);
    EXPECT_EQ(CodeOf([&] { t.DeactivateFilters(); }), 10270);
    EXPECT_EQ(CodeOf([&] { t.SetSQLFilter(nullptr, nullptr, nullptr); }), 10300);
    EXPECT_EQ(CodeOf([&] { t.FindFirst(); }), 10268);
}

TEST_P(ContactsTable, NewRecordsGetTheDefaultsOfBlobAndClobColumns) {
    auto t = std::make_unique<TCVXTable>();
    t->SetDatabaseName(Db->DatabaseName());
    t->SetTableName(u"cards");
    if (!OnDisk()) t->SetInMemory(true);
    // Defaults in the columns' own types, as the definitions keep them.
    auto typed = [](TCVXVariant& v, const void* data, std::int32_t size, TCVXBaseFieldType type) {
        // Sizes are given in bytes and leave out the terminator.
        v.SetData(data, size, type, true);
    };
    const char16_t wide[] = u"\u00e9t\u00e9";
    t->AdvFieldDefs().Add(u"ID", aftInteger);
    typed(t->AdvFieldDefs().Add(u"Memo", aftMemo).DefaultValue(), "(none yet)", 10, bftClob);
    // Three UTF-16 units, hence 6 bytes. The expected bytes below list each unit with its low byte
    // first.
    typed(t->AdvFieldDefs().Add(u"Wide", aftWideMemo).DefaultValue(), wide, 6, bftWideClob);
    typed(t->AdvFieldDefs().Add(u"Data", aftBlob).DefaultValue(), "raw", 3, bftBlob);
    t->AdvFieldDefs().Add(u"Bare", aftBlob);
    t->CreateTable();
    t->Open();
    t->Insert();
    EXPECT_EQ(t->FieldByName(u"Memo").AsBytes(), (data::TBytes{'(', 'n', 'o', 'n', 'e', ' ', 'y', 'e', 't', ')'}));
    EXPECT_EQ(t->FieldByName(u"Wide").AsBytes(), (data::TBytes{0xE9, 0, 't', 0, 0xE9, 0}));
    EXPECT_EQ(t->FieldByName(u"Data").AsBytes(), (data::TBytes{'r', 'a', 'w'}));
    // The column without a default stays NULL, not an empty value.
    EXPECT_TRUE(t->FieldByName(u"Bare").IsNull());
    EXPECT_FALSE(t->Modified()) << "defaults are not the user's changes";
    t->FieldByName(u"ID").SetAsInteger(1);
    t->Post();
    t->Close();
    // Data was never assigned by the test, so finding it after reopening shows that Post stored
    // the default.
    t->Open();
    EXPECT_EQ(t->FieldByName(u"Data").AsBytes(), (data::TBytes{'r', 'a', 'w'}));
}
