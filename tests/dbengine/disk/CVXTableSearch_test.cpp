// Filtered search on the disk table data over the in-memory file system: a
// condition an index can answer reads only the records in the index's range
// and finds what a full scan finds; the choice rules between a scan in the
// cursor's order and an index range; record counts and numbers of a
// restricted view through its record bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/disk/CVXMemoryFile.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace {

using namespace dbengine;
using coretest::AddField;
using coretest::CodeOf;
using coretest::NullRecord;

// ID INTEGER, VAL INTEGER, NAME VARCHAR(20).
constexpr std::int32_t FId = 0, FVal = 1, FName = 2;
constexpr std::int32_t Rows = 300;
std::int32_t ValOf(std::int32_t Id) { return Id % 100; }

// What the SQL engine's parsed filter gives the search here: an AND of
// comparisons of integer fields with constants. Each comparison on the first
// column of an index becomes a key condition of that index; the parts a
// chosen range guarantees are taken out while the scan runs.
class TAndFilter : public ICVXRecordCondition, public ICVXExpression {
public:
    struct TPart {
        std::int32_t FieldNo;
        TCVXSearchCondition Op;
        std::int32_t Value;
        bool Extracted = false;
    };
    TAndFilter(const TCVXFieldDefs& Fields, std::int32_t RecordSize, std::vector<TPart> Parts, bool Indexable = true)
        : FFields(Fields), FRecordSize(RecordSize), FParts(std::move(Parts)), FIndexable(Indexable) {}

    bool Matches(const TCVXFieldDefs& Fields, const std::uint8_t* Record) override {
        ++Evaluations;
        for (const TPart& p : FParts) {
            if (p.Extracted) continue;
            if (IsFieldNull(Record, p.FieldNo)) return false;
            std::int32_t v;
            std::memcpy(&v, Record + Fields.GetDef(p.FieldNo).MemoryOffset, 4);
            if (!SearchConditionHolds(p.Op, v < p.Value ? -1 : (v > p.Value ? 1 : 0))) return false;
        }
        return true;
    }
    ICVXExpression* ScanExpression() override { return FIndexable ? this : nullptr; }
    bool IsEmpty() const override {
        return std::all_of(FParts.begin(), FParts.end(), [](const TPart& p) { return p.Extracted; });
    }
    void CreateIndexScanConditions(TCVXScanSearchConditionArray& Conditions, TCVXIndexDefs& IndexDefs,
                                   std::int32_t) override {
        for (TPart& p : FParts)
            for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
                const auto& def = static_cast<const TCVXIndexDef&>(IndexDefs.GetDef(i));
                if (rtl::UnicodeToAnsi(def.GetIndexColumn(0).FieldName) != FFields.GetDef(p.FieldNo).Name()) continue;
                std::vector<std::uint8_t> key = NullRecord(FFields, 8);
                SetFieldNull(key.data(), p.FieldNo, false);
                std::memcpy(key.data() + FFields.GetDef(p.FieldNo).MemoryOffset, &p.Value, 4);
                TCVXScanSearchCondition c;
                c.Condition = p.Op;
                c.SetKeyRecordBuffer(key.data(), FRecordSize);
                c.KeyFieldCount = 1;
                c.IndexID = def.ObjectID;
                c.ParentExpressions.push_back(this);
                c.ParentExpressionNodes.push_back(&p);
                Conditions.AddCondition(c);
            }
    }
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition&, TCVXIndexDefs&) override { return false; }
    void RemoveExtractedNodes(TCVXScanSearchConditionArray& Conditions, std::int32_t First,
                              std::int32_t Second) override {
        for (const std::int32_t no : {First, Second}) {
            if (no < 0 || no >= Conditions.Count()) continue;
            const TCVXScanSearchCondition& c = Conditions.Items(no);
            for (std::size_t j = 0; j < c.ParentExpressions.size(); ++j)
                if (c.ParentExpressions[j] == this) static_cast<TPart*>(c.ParentExpressionNodes[j])->Extracted = true;
        }
    }
    void AddNode(void* Node) override { static_cast<TPart*>(Node)->Extracted = false; }

    bool AnyExtracted() const {
        return std::any_of(FParts.begin(), FParts.end(), [](const TPart& p) { return p.Extracted; });
    }
    int Evaluations = 0;

private:
    const TCVXFieldDefs& FFields;
    std::int32_t FRecordSize;
    std::vector<TPart> FParts;
    bool FIndexable;
};

// "Field IS NULL" as the SQL engine's filter gives it to the search: an
// equality with a key whose field is NULL on each index whose first column
// is the field.
class TIsNullFilter : public ICVXRecordCondition, public ICVXExpression {
public:
    TIsNullFilter(const TCVXFieldDefs& Fields, std::int32_t RecordSize, std::int32_t FieldNo)
        : FFields(Fields), FRecordSize(RecordSize), FFieldNo(FieldNo) {}
    bool Matches(const TCVXFieldDefs&, const std::uint8_t* Record) override { return IsFieldNull(Record, FFieldNo); }
    ICVXExpression* ScanExpression() override { return this; }
    bool IsEmpty() const override { return false; }
    void CreateIndexScanConditions(TCVXScanSearchConditionArray& Conditions, TCVXIndexDefs& IndexDefs,
                                   std::int32_t) override {
        for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
            const auto& def = static_cast<const TCVXIndexDef&>(IndexDefs.GetDef(i));
            if (rtl::UnicodeToAnsi(def.GetIndexColumn(0).FieldName) != FFields.GetDef(FFieldNo).Name()) continue;
            TCVXScanSearchCondition c;
            c.Condition = scEqual;
            c.SetKeyRecordBuffer(NullRecord(FFields, 8).data(), FRecordSize);
            c.KeyFieldCount = 1;
            c.IndexID = def.ObjectID;
            Conditions.AddCondition(c);
        }
    }
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition&, TCVXIndexDefs&) override { return false; }
    // The one test is never taken out of the filter by the index range that
    // answers it: every record the search or a walk gives is still tested
    // (as the SQL engine's filter is), so there is nothing to take out or put
    // back.
    void RemoveExtractedNodes(TCVXScanSearchConditionArray&, std::int32_t, std::int32_t) override {}
    void AddNode(void*) override {}

private:
    const TCVXFieldDefs& FFields;
    std::int32_t FRecordSize;
    std::int32_t FFieldNo;
};

class TableSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InstallBTreeIndexFactory();
        TCVXDiskDatabaseData create(Fs(), "search");
        create.FMaxSessionCount = 4;
        create.CreateDatabase();
        TableSearch setup;
        setup.Connect();
        setup.CreateAndFill();
        setup.Disconnect();
    }
    static TCVXMemoryFileSystem& Fs() {
        static TCVXMemoryFileSystem fs;
        return fs;
    }
    void SetUp() override {
        if (!Disk) Connect();
    }
    void TearDown() override {
        if (Disk) Disconnect();
    }
    void TestBody() override {}

    struct TOpen {
        std::unique_ptr<TCVXCursor> Cursor;
        std::vector<std::uint8_t> Current;
    };
    void Connect() {
        Disk = std::make_unique<TCVXDiskDatabaseData>(Fs(), "search");
        Session.MultiUser = false;
        Disk->ConnectSession(Session);
        C = &OpenCursor(Main);
    }
    TCVXCursor& OpenCursor(TOpen& O, const char16_t* TableName = u"Items") {
        O.Cursor = std::make_unique<TCVXCursor>();
        O.Cursor->TableName = TableName;
        O.Cursor->Session = &Session;
        Table = static_cast<TCVXDiskTableData*>(&Disk->FindOrCreateTableData(*O.Cursor));
        return *O.Cursor;
    }
    void Open(TOpen& O) {
        TCVXCursor& c = *O.Cursor;
        Table->OpenTable(c);
        c.IsOpen = true;
        c.FieldDefs.Assign(Table->FieldManager()->FieldDefs());
        c.IndexDefs.Assign(Table->IndexManager()->IndexDefs());
        Table->InitCursorRecordSize(c);
        c.BookmarkOffset = c.RecordSize;
        c.KeyOffset = c.BookmarkOffset;
        c.KeyBufferSize = c.BookmarkOffset + 6;
        c.RecordBufferSize = c.RecordSize + 7;
        O.Current.assign(static_cast<std::size_t>(c.RecordBufferSize), 0);
        c.CurrentRecordBuffer = O.Current.data();
    }
    void Disconnect() {
        for (TOpen* o : {&Other, &Main})
            if (o->Cursor && o->Cursor->IsOpen) Table->CloseTable(*o->Cursor);
        Main.Cursor.reset();
        Other.Cursor.reset();
        Disk->DisconnectSession(Session);
        Disk.reset();
    }
    void CreateAndFill() {
        TCVXFieldDefs fields;
        AddField(fields, "ID", aftInteger);
        AddField(fields, "VAL", aftInteger);
        AddField(fields, "NAME", aftString, 20);
        TCVXIndexDefs indexes;
        AddIndex(indexes, "BYID", u"ID", true);
        AddIndex(indexes, "BYVAL", u"VAL", false);
        Table->CreateTable(C, fields, indexes, TCVXConstraintDefs());
        Open(Main);
        C->InBatchUpdate = true;
        for (std::int32_t id = 1; id <= Rows; ++id) {
            SetRecord(Main, id, ValOf(id));
            ASSERT_TRUE(Table->InsertRecord(*C)) << id;
        }
        C->InBatchUpdate = false;
        Table->ApplyChanges(Session.SessionID, false);
    }
    static void AddIndex(TCVXIndexDefs& Defs, const char* Name, const char16_t* Column, bool Unique) {
        TCVXIndexDef& d = Defs.AddCreated();
        d.SetName(Name);
        d.AssignByNames(coretest::List({Column}), coretest::List({u"ASC"}), coretest::List({u"CASE"}));
        d.Unique = Unique;
    }
    const TCVXFieldDefs& Fields() const { return Table->FieldManager()->FieldDefs(); }
    void SetRecord(TOpen& O, std::int32_t Id, std::int32_t Val) {
        const auto r = NullRecord(Fields());
        std::memcpy(O.Current.data(), r.data(), r.size());
        for (const auto& [f, v] : {std::pair{FId, Id}, std::pair{FVal, Val}}) {
            SetFieldNull(O.Current.data(), f, false);
            std::memcpy(O.Current.data() + Fields().GetDef(f).MemoryOffset, &v, 4);
        }
        const std::string name = "n" + std::to_string(Id);
        SetFieldNull(O.Current.data(), FName, false);
        std::memcpy(O.Current.data() + Fields().GetDef(FName).MemoryOffset, name.c_str(), name.size() + 1);
    }
    std::int32_t Get(std::int32_t FieldNo) const {
        std::int32_t v;
        std::memcpy(&v, Main.Current.data() + Fields().GetDef(FieldNo).MemoryOffset, 4);
        return v;
    }
    // A key buffer with VAL set.
    std::vector<std::uint8_t> ValKey(std::int32_t Val) {
        std::vector<std::uint8_t> k = NullRecord(Fields(), C->KeyBufferSize);
        SetFieldNull(k.data(), FVal, false);
        std::memcpy(k.data() + Fields().GetDef(FVal).MemoryOffset, &Val, 4);
        return k;
    }
    std::unique_ptr<TAndFilter> Filter(std::vector<TAndFilter::TPart> Parts, bool Indexable = true) {
        return std::make_unique<TAndFilter>(Fields(), Table->RecordManager()->RecordBufferSize, std::move(Parts),
                                            Indexable);
    }
    // The ids of the view in the cursor's order, going forward or backward.
    std::vector<std::int32_t> Walk(bool Forward = true) {
        std::vector<std::int32_t> ids;
        C->FirstPosition = Forward;
        C->LastPosition = !Forward;
        while (Table->GetRecordBuffer(*C, Forward ? grmNext : grmPrior) == grrOK) ids.push_back(Get(FId));
        return ids;
    }
    std::vector<std::int32_t> Expected(bool (*Pred)(std::int32_t)) {
        std::vector<std::int32_t> ids;
        for (std::int32_t id = 1; id <= Rows; ++id)
            if (Pred(id)) ids.push_back(id);
        return ids;
    }
    std::int64_t Reads() const { return Table->SearchRecordReads; }

    static inline std::unique_ptr<TCVXDiskDatabaseData> Disk;
    static inline TCVXDiskTableData* Table = nullptr;
    static inline coretest::TFakeSession Session{0, false};
    static inline TOpen Main, Other;
    static inline TCVXCursor* C = nullptr;
};

struct TLiveTable : TableSearch {
    void SetUp() override {
        TableSearch::SetUp();
        Open(Main);
    }
};

// A filter on VAL between 10 and 12, in physical order: the count of the
// view reads only the nine records of that range through the VAL index; the
// same filter without the index conditions reads every record; both views
// hold the same records in the same order.
TEST_F(TLiveTable, IndexRangeReadsOnlyTheRowsInRange) {
    auto planned = Filter({{FVal, scGreaterEqual, 10}, {FVal, scLowerEqual, 12}});
    C->FilterExpression = std::move(planned);
    std::int64_t before = Reads();
    EXPECT_EQ(Table->GetRecordCount(*C), 9);
    EXPECT_EQ(Reads() - before, 0) << "the range covers the whole filter: no record needs reading";
    const std::vector<std::int32_t> viaIndex = Walk();

    C->FilterExpression = Filter({{FVal, scGreaterEqual, 10}, {FVal, scLowerEqual, 12}}, false);
    C->DisableRecordBitmap();
    before = Reads();
    EXPECT_EQ(Table->GetRecordCount(*C), 9);
    EXPECT_EQ(Reads() - before, Rows);
    const std::vector<std::int32_t> fullScan = Walk();

    EXPECT_EQ(viaIndex, Expected(+[](std::int32_t id) { return ValOf(id) >= 10 && ValOf(id) <= 12; }));
    EXPECT_EQ(viaIndex, fullScan);
}

// With a part the chosen range does not cover (ID above 100), the records in
// the VAL range are read and checked against it.
TEST_F(TLiveTable, RecordsInRangeAreCheckedAgainstTheRest) {
    C->FilterExpression = Filter({{FVal, scEqual, 42}, {FId, scGreater, 100}});
    const std::int64_t before = Reads();
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{142, 242}));
    EXPECT_LE(Reads() - before, 12) << "each step reads the few records of VAL 42, not the table";
    EXPECT_EQ(Walk(false), (std::vector<std::int32_t>{242, 142}));
}

// A range over the whole table costs more pages than reading the table in
// physical order: the full scan runs and evaluates the whole filter itself.
TEST_F(TLiveTable, FullScanWhenCheaperThanTheRange) {
    auto f = Filter({{FVal, scGreaterEqual, 0}});
    TAndFilter* filter = f.get();
    C->FilterExpression = std::move(f);
    const std::int64_t before = Reads();
    EXPECT_EQ(Table->GetRecordCount(*C), Rows);
    EXPECT_EQ(Reads() - before, Rows);
    EXPECT_EQ(filter->Evaluations, Rows);

    // A narrow range of the same index is taken instead.
    auto narrow = Filter({{FVal, scGreaterEqual, 98}});
    TAndFilter* n = narrow.get();
    C->FilterExpression = std::move(narrow);
    C->DisableRecordBitmap();
    const std::int64_t again = Reads();
    EXPECT_EQ(Table->GetRecordCount(*C), 6);
    EXPECT_EQ(Reads() - again, 0);
    EXPECT_EQ(n->Evaluations, 0);
}

// The parts taken out for a range go back into the filter also when the scan
// fails.
TEST_F(TLiveTable, ExtractedPartsReturnAfterAFailure) {
    auto f = Filter({{FVal, scEqual, 3}});
    TAndFilter* filter = f.get();
    C->FilterExpression = std::move(f);
    C->FilterRecord = [](const std::uint8_t*, void*) -> bool { throw rtl::Exception("filter failed"); };
    C->FirstPosition = true;
    EXPECT_THROW(Table->GetRecordBuffer(*C, grmNext), rtl::Exception);
    EXPECT_FALSE(filter->AnyExtracted());
    C->FilterRecord = nullptr;
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{3, 103, 203}));
}

// Greater than 5 and lower than 3 meets nothing and reads nothing.
TEST_F(TLiveTable, ContradictoryBoundsReadNothing) {
    auto f = Filter({{FVal, scGreater, 5}, {FVal, scLower, 3}});
    TAndFilter* filter = f.get();
    C->FilterExpression = std::move(f);
    const std::int64_t before = Reads();
    EXPECT_EQ(Table->GetRecordCount(*C), 0);
    EXPECT_EQ(Walk(), std::vector<std::int32_t>{});
    EXPECT_EQ(Reads() - before, 0);
    EXPECT_EQ(filter->Evaluations, 0);
}

// A range from 5 on the active VAL index with a filter VAL = 7 narrows to the
// equality: three records, met in index order.
TEST_F(TLiveTable, RangeAndEqualityNarrowToTheEquality) {
    C->SetIndexName(u"BYVAL");
    ASSERT_NE(C->IndexID, -1);
    const auto from = ValKey(5);
    C->ApplyRange(from.data(), nullptr, 1, 0, false, false);
    auto f = Filter({{FVal, scEqual, 7}});
    TAndFilter* filter = f.get();
    C->FilterExpression = std::move(f);
    const std::int64_t before = Reads();
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{7, 107, 207}));
    EXPECT_LE(Reads() - before, 12);
    EXPECT_FALSE(filter->AnyExtracted()) << "the extracted parts go back after the scan";
    EXPECT_EQ(Table->GetRecordCount(*C), 3);
}

// Locate on an equality of the unique ID index uses that index alone, whatever
// else the search asks: one record read.
TEST_F(TLiveTable, LocateOnAUniqueIndexReadsOneRecord) {
    auto search = Filter({{FId, scEqual, 250}, {FVal, scGreaterEqual, 0}});
    const std::int64_t before = Reads();
    ASSERT_TRUE(Table->Locate(*C, search.get()));
    EXPECT_EQ(Get(FId), 250);
    EXPECT_EQ(Reads() - before, 1);
    auto none = Filter({{FId, scEqual, 250}, {FVal, scEqual, 1}});
    C->FirstPosition = false;
    const TCVXPageItemID here = C->CurrentRecordID;
    EXPECT_FALSE(Table->Locate(*C, none.get()));
    EXPECT_EQ(C->CurrentRecordID, here);
}

// The first step into a view whose filter an index range serves, taken
// before any count, walks the whole range to mark the view's bitmap: the
// range's entries are listed from the index's leaves, not each found from
// the last. It lands on the match that comes first in record order, and
// the view holds what the same filter read without the index gives, a part
// the range leaves to the record included, forward and backward (a first
// step backward still steps through the range: only the count of the
// forward one is held to none).
TEST_F(TLiveTable, AFirstStepListsTheRangeInsteadOfSteppingThroughIt) {
    struct TCase {
        std::vector<TAndFilter::TPart> Parts;
        bool (*Holds)(std::int32_t);
    };
    const TCase cases[] = {
        {{{FVal, scGreaterEqual, 10}, {FVal, scLowerEqual, 12}},
         +[](std::int32_t id) { return ValOf(id) >= 10 && ValOf(id) <= 12; }},
        {{{FVal, scGreaterEqual, 40}, {FVal, scLower, 45}, {FId, scGreater, 150}},
         +[](std::int32_t id) { return ValOf(id) >= 40 && ValOf(id) < 45 && id > 150; }},
    };
    for (const TCase& c : cases) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(c.Parts.size()) + (forward ? " parts, forward" : " parts, backward"));
            std::vector<std::int32_t> expected = Expected(c.Holds);
            if (!forward) std::reverse(expected.begin(), expected.end());
            C->FilterExpression = Filter(c.Parts, false);
            C->DisableRecordBitmap();
            EXPECT_EQ(Walk(forward), expected) << "without the index";
            C->FilterExpression = Filter(c.Parts);
            C->DisableRecordBitmap();
            const std::int64_t steps = Table->RangeEntrySteps;
            EXPECT_EQ(Walk(forward), expected);
            if (forward) EXPECT_EQ(Table->RangeEntrySteps, steps) << "no entry of the range found from the last";
        }
    }
    C->FilterExpression.reset();
    C->DisableRecordBitmap();
}

// Physical order through an index scan: the first record of the view is the
// matching one with the smallest record id; next and prior keep to record-id
// order.
TEST_F(TLiveTable, PhysicalOrderThroughAnIndexScan) {
    C->FilterExpression = Filter({{FVal, scEqual, 7}});
    const std::int64_t before = Reads();
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{7, 107, 207}));
    EXPECT_EQ(Walk(false), (std::vector<std::int32_t>{207, 107, 7}));
    EXPECT_LT(Reads() - before, 30);
}

// A view in physical order whose search chose the run of one VAL (equal keys
// stand in record order) is walked along the run from the entry found: one
// search for the whole walk, each later step one entry of the run. The walk
// gives what the filter read without the index gives, also with a part the
// run leaves to the record, for a run of NULL keys, from a record the cursor
// was put on meanwhile (outside the view), after another cursor changed the
// table under it, and on the unique ID index (a run of one).
TEST_F(TLiveTable, AWalkAlongARunOfEqualKeysSearchesOnlyAtItsStart) {
    struct TCase {
        std::vector<TAndFilter::TPart> Parts;
        bool (*Holds)(std::int32_t);
    };
    const TCase cases[] = {
        {{{FVal, scEqual, 7}}, +[](std::int32_t id) { return ValOf(id) == 7; }},
        {{{FVal, scEqual, 40}, {FId, scGreater, 100}}, +[](std::int32_t id) { return ValOf(id) == 40 && id > 100; }},
        {{{FVal, scEqual, 99}, {FId, scLower, 150}}, +[](std::int32_t id) { return ValOf(id) == 99 && id < 150; }},
        {{{FId, scEqual, 150}}, +[](std::int32_t id) { return id == 150; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Parts.front().FieldNo) + " " + std::to_string(c.Parts.front().Value));
        C->FilterExpression = Filter(c.Parts);
        C->DisableRecordBitmap();
        const std::int64_t searches = Table->ViewSearches;
        EXPECT_EQ(Walk(), Expected(c.Holds));
        EXPECT_EQ(Table->ViewSearches - searches, 1) << "the steps after the first go on along the run";
    }

    // NULL keys make a run too (a key buffer whose VAL is NULL).
    OpenCursor(Other);
    Open(Other);
    for (const std::int32_t id : {1001, 1002, 1003}) {
        SetRecord(Other, id, 0);
        SetFieldNull(Other.Current.data(), FVal, true);
        ASSERT_TRUE(Table->InsertRecord(*Other.Cursor));
    }
    C->FilterExpression = std::make_unique<TIsNullFilter>(Fields(), Table->RecordManager()->RecordBufferSize, FVal);
    C->DisableRecordBitmap();
    std::int64_t searches = Table->ViewSearches;
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{1001, 1002, 1003}));
    EXPECT_EQ(Table->ViewSearches - searches, 1);
    for (int i = 0; i < 3; ++i) {
        C->FirstPosition = true;
        C->LastPosition = false;
        ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
        ASSERT_TRUE(Table->DeleteRecord(*C));
    }

    C->FilterExpression.reset();
    C->DisableRecordBitmap();
    ASSERT_TRUE(Table->Locate(*C, Filter({{FId, scEqual, 150}}).get()));
    const TCVXCursorPosition on150 = C->SavePosition();
    C->FilterExpression = Filter({{FVal, scEqual, 7}});
    C->DisableRecordBitmap();
    // Put on a record outside the view between two steps: the walk goes on
    // from there, not from where it stood.
    C->FirstPosition = true;
    C->LastPosition = false;
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
    EXPECT_EQ(Get(FId), 7);
    C->RestorePosition(on150);
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
    EXPECT_EQ(Get(FId), 207);
    EXPECT_EQ(Table->GetRecordBuffer(*C, grmNext), grrEOF);

    // Another cursor adds a record to the run between two steps: the step
    // searches again and finds what is there now.
    C->FirstPosition = true;
    C->LastPosition = false;
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
    EXPECT_EQ(Get(FId), 7);
    SetRecord(Other, 1000, 7);
    ASSERT_TRUE(Table->InsertRecord(*Other.Cursor));
    std::vector<std::int32_t> rest;
    while (Table->GetRecordBuffer(*C, grmNext) == grrOK) rest.push_back(Get(FId));
    EXPECT_EQ(rest, (std::vector<std::int32_t>{107, 207, 1000}));
    searches = Table->ViewSearches;
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{7, 107, 207, 1000}));
    EXPECT_EQ(Table->ViewSearches - searches, 1);
    ASSERT_TRUE(Table->DeleteRecord(*Other.Cursor));
    C->FilterExpression.reset();
    C->DisableRecordBitmap();
}

// A walk along a run keeps its place in the index's pages, which only the
// table's state vouches for between two steps; that state goes back to an
// earlier number when a transaction is rolled back (and to 0 when the table
// is emptied, which an open view forbids). After each of these between two steps, and after the index was
// dropped and made again or another cursor added a row to the run, the walk
// goes on with what a cursor that never walked finds from the same record.
TEST_F(TableSearch, AWalkAlongARunGoesOnOnlyFromPagesAsTheyWere) {
    TCVXDiskTableData* const items = Table;
    TOpen runs, fresh, changer;
    TCVXCursor& walker = OpenCursor(runs, u"Runs");
    OpenCursor(fresh, u"Runs");
    OpenCursor(changer, u"Runs");
    TCVXDiskTableData* const data = Table;
    {
        TCVXFieldDefs fields;
        AddField(fields, "ID", aftInteger);
        AddField(fields, "VAL", aftInteger);
        AddField(fields, "NAME", aftString, 20);
        TCVXIndexDefs indexes;
        AddIndex(indexes, "RUNSBYID", u"ID", true);
        AddIndex(indexes, "RUNSBYVAL", u"VAL", false);
        data->CreateTable(&walker, fields, indexes, TCVXConstraintDefs());
    }
    for (TOpen* o : {&runs, &fresh, &changer}) Open(*o);
    // Ids First..Last in that order (backward when First > Last); VAL is
    // NULL where Null says, else the id modulo 40: the NULL run spans leaves.
    const auto fill = [&](std::int32_t First, std::int32_t Last, bool (*Null)(std::int32_t)) {
        changer.Cursor->InBatchUpdate = true;
        for (std::int32_t id = First;; id += First <= Last ? 1 : -1) {
            SetRecord(changer, id, id % 40);
            if (Null(id)) SetFieldNull(changer.Current.data(), FVal, true);
            ASSERT_TRUE(data->InsertRecord(*changer.Cursor)) << id;
            if (id == Last) break;
        }
        changer.Cursor->InBatchUpdate = false;
        data->ApplyChanges(Session.SessionID, false);
    };
    const auto thirds = +[](std::int32_t id) { return id % 3 == 0; };
    fill(1, 3000, thirds);
    const auto idOf = [&](const TOpen& O) {
        std::int32_t v;
        std::memcpy(&v, O.Current.data() + Fields().GetDef(FId).MemoryOffset, 4);
        return v;
    };
    // The walker and the fresh cursor both step Steps rows into the view.
    const auto start = [&](int Steps) {
        for (TOpen* o : {&runs, &fresh}) {
            TCVXCursor& c = *o->Cursor;
            c.FilterExpression = std::make_unique<TIsNullFilter>(Fields(), data->RecordManager()->RecordBufferSize, FVal);
            c.DisableRecordBitmap();
            c.FirstPosition = true;
            c.LastPosition = false;
            for (int i = 0; i < Steps; ++i) ASSERT_EQ(data->GetRecordBuffer(c, grmNext), grrOK);
        }
        ASSERT_TRUE(walker.EqualRunWalk) << "the view walks the run of NULL keys";
    };
    // The rest of the view from where each stands: the fresh cursor's walk
    // is dropped first, so it searches from its record.
    const auto rest = [&](TOpen& O) {
        std::vector<std::int32_t> ids;
        try {
            while (data->GetRecordBuffer(*O.Cursor, grmNext) == grrOK) ids.push_back(idOf(O));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        return ids;
    };
    const auto compare = [&](const char* What) {
        SCOPED_TRACE(What);
        ASSERT_EQ(walker.CurrentRecordID, fresh.Cursor->CurrentRecordID);
        fresh.Cursor->EqualRunWalk.reset();
        const std::vector<std::int32_t> theirs = rest(fresh);
        EXPECT_EQ(rest(runs), theirs);
        EXPECT_FALSE(theirs.empty());
    };
    const auto put = [&](std::int32_t Id, bool Null) {
        SetRecord(changer, Id, Id % 40);
        if (Null) SetFieldNull(changer.Current.data(), FVal, true);
    };

    // Emptying the table needs it to itself: refused while the walk is open.
    start(5);
    EXPECT_ANY_THROW(data->EmptyTable(changer.Cursor.get()));
    compare("a refused emptying");

    // Rows added to the run in a transaction rolled back, the walk set
    // within it, and the state brought back up to its number by changes
    // after it.
    Session.InTransaction = true;
    for (const std::int32_t id : {5001, 5002, 5003}) {
        put(id, true);
        ASSERT_TRUE(data->InsertRecord(*changer.Cursor));
    }
    start(9);
    const std::int32_t within = data->RecordManager()->TableState;
    Session.InTransaction = false;
    Disk->Rollback(Session.SessionID);
    // Row 1 goes into the run ahead of the walk's place: the run's entries
    // move on by one.
    ASSERT_TRUE(data->Locate(*changer.Cursor, Filter({{FId, scEqual, 1}}).get()));
    ASSERT_EQ(idOf(changer), 1);
    SetFieldNull(changer.Current.data(), FVal, true);
    ASSERT_TRUE(data->UpdateRecord(*changer.Cursor));
    for (std::int32_t id = 6001; data->RecordManager()->TableState < within; ++id) {
        put(id, id % 2 == 0);
        ASSERT_TRUE(data->InsertRecord(*changer.Cursor));
    }
    ASSERT_EQ(data->RecordManager()->TableState, within);
    compare("a rolled back transaction");

    // Another session's transaction: its change counts in the table's state
    // at once but reaches the walker's pages only when it commits, which
    // leaves the state as it was. Row 2 goes into the run ahead of the walk.
    coretest::TFakeSession second{1, false};
    Disk->ConnectSession(second);
    TOpen theirs;
    OpenCursor(theirs, u"Runs");
    theirs.Cursor->Session = &second;
    Open(theirs);
    second.InTransaction = true;
    ASSERT_TRUE(data->Locate(*theirs.Cursor, Filter({{FId, scEqual, 2}}).get()));
    ASSERT_EQ(idOf(theirs), 2);
    SetFieldNull(theirs.Current.data(), FVal, true);
    ASSERT_TRUE(data->UpdateRecord(*theirs.Cursor));
    start(6);
    const std::int32_t before = data->RecordManager()->TableState;
    second.InTransaction = false;
    Disk->Commit(second.SessionID, false);
    ASSERT_EQ(data->RecordManager()->TableState, before);
    compare("another session's commit");
    data->CloseTable(*theirs.Cursor);
    theirs.Cursor.reset();
    Disk->DisconnectSession(second);

    // The index dropped and made again.
    start(4);
    {
        const std::int32_t byVal = data->IndexManager()->IndexDefs().GetDef(1).ObjectID;
        data->DeleteIndex(byVal, changer.Cursor.get());
        TCVXIndexDefs defs;
        AddIndex(defs, "RUNSBYVAL", u"VAL", false);
        data->AddIndex(defs.GetIndexDef(0), changer.Cursor.get());
    }
    compare("the index made again");

    // Another cursor adds a row at the run's end and takes one out of it.
    start(3);
    put(7001, true);
    ASSERT_TRUE(data->InsertRecord(*changer.Cursor));
    compare("a row added by another cursor");

    for (TOpen* o : {&runs, &fresh, &changer}) {
        o->Cursor->FilterExpression.reset();
        data->CloseTable(*o->Cursor);
    }
    Table = items;
}

// From a record outside the view, next and prior find the nearest visible
// records in physical order, not only those after the cursor's index entry.
TEST_F(TLiveTable, NextAndPriorFromARecordOutsideTheView) {
    auto at50 = Filter({{FId, scEqual, 50}});
    ASSERT_TRUE(Table->Locate(*C, at50.get()));
    const TCVXCursorPosition on50 = C->SavePosition();
    C->FilterExpression = Filter({{FVal, scEqual, 7}});
    C->DisableRecordBitmap();
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
    EXPECT_EQ(Get(FId), 107);
    C->RestorePosition(on50);
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmPrior), grrOK);
    EXPECT_EQ(Get(FId), 7);
}

// The view keeps the order of the cursor's own index (ID) while the VAL index
// finds the records.
TEST_F(TLiveTable, AnotherActiveIndexKeepsTheCursorsOrder) {
    C->SetIndexName(u"BYID");
    C->FilterExpression = Filter({{FVal, scEqual, 7}});
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{7, 107, 207}));
    EXPECT_EQ(Walk(false), (std::vector<std::int32_t>{207, 107, 7}));
    // The same from a record in the middle.
    C->FirstPosition = true;
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmNext), grrOK);
    EXPECT_EQ(Get(FId), 107);
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmPrior), grrOK);
    EXPECT_EQ(Get(FId), 7);
}

// A FindKey search goes through the same planner.
TEST_F(TLiveTable, FindKeyOnTheActiveIndex) {
    C->SetIndexName(u"BYVAL");
    auto key = ValKey(55);
    C->KeyBuffer = key.data();
    C->KeyFieldCount = 1;
    const std::int64_t before = Reads();
    ASSERT_TRUE(Table->FindKey(*C, scEqual));
    EXPECT_LE(Reads() - before, 1);
    ASSERT_EQ(Table->GetRecordBuffer(*C, grmCurrent), grrOK);
    EXPECT_EQ(Get(FId), 55);
    C->SetIndexName(u"");
    EXPECT_EQ(CodeOf([&] { Table->FindKey(*C, scEqual); }), 20258);
}

// Counts and record numbers of a restricted view come from its bitmap: built
// once, answered again without reading, rebuilt after a change made through
// another cursor.
TEST_F(TLiveTable, BitmapCountsAndRecordNumbers) {
    for (const char16_t* index : {u"", u"BYID", u"BYVAL"}) {
        SCOPED_TRACE(std::string(rtl::UnicodeToAnsi(index)));
        C->SetIndexName(index);
        C->FilterExpression = Filter({{FId, scLowerEqual, 250}, {FVal, scGreaterEqual, 90}}, false);
        EXPECT_EQ(Table->GetRecordCount(*C), 20);
        std::int64_t before = Reads();
        EXPECT_EQ(Table->GetRecordCount(*C), 20);
        EXPECT_EQ(Reads(), before) << "an active bitmap answers again";
        const std::vector<std::int32_t> order = Walk();
        ASSERT_EQ(order.size(), 20u);
        if (C->IndexID == -1) {
            EXPECT_EQ(Reads(), before) << "navigation uses the bitmap";
        }
        Table->SetRecNo(*C, 12);
        ASSERT_EQ(Table->GetRecordBuffer(*C, grmCurrent), grrOK);
        EXPECT_EQ(Get(FId), order[11]);
        EXPECT_EQ(Table->GetRecNo(*C), 12);
        Table->SetRecNo(*C, 1000);
        ASSERT_EQ(Table->GetRecordBuffer(*C, grmCurrent), grrOK);
        EXPECT_EQ(Get(FId), order.back());
        EXPECT_EQ(Table->GetRecNo(*C), 20);
        C->FirstPosition = true;
        EXPECT_EQ(Table->GetRecNo(*C), -1);
        C->FilterExpression.reset();
        C->DisableRecordBitmap();
    }
}

TEST_F(TLiveTable, ChangeThroughAnotherCursorRebuildsTheBitmap) {
    OpenCursor(Other);
    Open(Other);
    C->FilterExpression = Filter({{FVal, scEqual, 99}}, false);
    EXPECT_EQ(Table->GetRecordCount(*C), 3);
    ASSERT_TRUE(C->RecordBitmap && C->RecordBitmap->Active());
    SetRecord(Other, 1000, 99);
    ASSERT_TRUE(Table->InsertRecord(*Other.Cursor));
    EXPECT_TRUE(C->RecordBitmap->Outdated());
    const std::int64_t before = Reads();
    EXPECT_EQ(Table->GetRecordCount(*C), 4);
    EXPECT_EQ(Reads() - before, Rows + 1);
    EXPECT_EQ(Walk().back(), 1000);
    ASSERT_TRUE(Table->DeleteRecord(*Other.Cursor));
    EXPECT_EQ(Table->GetRecordCount(*C), 3);
}

// Many record numbers asked at once (a join's sample of a table) give the
// records SetRecNo gives one by one, in a transaction that deleted records
// and added others (its pages are not yet the table's), numbers past either
// end taken as the ends; the cursor stays where it was. Only a view of the
// whole table in physical order answers so. The rollback leaves the table as
// it was.
TEST_F(TLiveTable, RecordsAtManyNumbersAreThoseSetRecNoFinds) {
    Session.InTransaction = true;
    for (std::int32_t id = 7; id <= Rows; id += 7) {
        ASSERT_TRUE(Table->Locate(*C, Filter({{FId, scEqual, id}}).get())) << id;
        ASSERT_TRUE(Table->DeleteRecord(*C)) << id;
    }
    for (std::int32_t id = 2001; id <= 2060; ++id) {
        SetRecord(Main, id, ValOf(id));
        ASSERT_TRUE(Table->InsertRecord(*C)) << id;
    }
    const std::int64_t count = Table->GetRecordCount(*C);
    ASSERT_EQ(count, Rows - Rows / 7 + 60);
    std::vector<std::int64_t> numbers = {-4, 0};
    for (std::int64_t n = 1; n <= count; ++n) numbers.push_back(n);
    numbers.push_back(count + 9);
    ASSERT_TRUE(Table->Locate(*C, Filter({{FId, scEqual, 150}}).get()));
    const TCVXCursorPosition on150 = C->SavePosition();
    std::vector<TCVXPageItemID> ids;
    ASSERT_TRUE(Table->RecordIDsAtRecNos(*C, numbers, ids));
    ASSERT_EQ(ids.size(), numbers.size());
    EXPECT_EQ(C->CurrentRecordID, on150.CurrentRecordID);
    std::set<std::int32_t> seen;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Table->SetRecNo(*C, numbers[i]);
        ASSERT_EQ(ids[i], C->CurrentRecordID) << numbers[i];
        ASSERT_EQ(Table->GetRecordBuffer(*C, grmCurrent), grrOK) << numbers[i];
        seen.insert(Get(FId));
    }
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), count);
    EXPECT_FALSE(seen.count(7));
    EXPECT_TRUE(seen.count(2060));

    EXPECT_FALSE(Table->RecordIDsAtRecNos(*C, std::vector<std::int64_t>{5, 3}, ids)) << "not ascending";
    C->SetIndexName(u"BYVAL");
    EXPECT_FALSE(Table->RecordIDsAtRecNos(*C, numbers, ids)) << "an index's order";
    C->SetIndexName(u"");
    C->FilterExpression = Filter({{FVal, scEqual, 3}}, false);
    EXPECT_FALSE(Table->RecordIDsAtRecNos(*C, numbers, ids)) << "a restricted view";
    C->FilterExpression.reset();
    C->DisableRecordBitmap();

    Session.InTransaction = false;
    Disk->Rollback(Session.SessionID);
    ASSERT_EQ(Table->GetRecordCount(*C), Rows);
    ASSERT_TRUE(Table->RecordIDsAtRecNos(*C, std::vector<std::int64_t>{1, Rows}, ids));
    for (const auto& [id, want] : {std::pair{ids[0], 1}, std::pair{ids[1], Rows}}) {
        C->RestorePosition({false, false, id});
        ASSERT_EQ(Table->GetRecordBuffer(*C, grmCurrent), grrOK);
        EXPECT_EQ(Get(FId), want);
    }
}

// The record filter callback sees each candidate with its record id as the
// bookmark, and forces records to be read even when a range covers the rest.
TEST_F(TLiveTable, RecordFilterSeesBookmarks) {
    C->FilterExpression = Filter({{FVal, scEqual, 3}});
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    C->FilterRecord = [&](const std::uint8_t* Record, void*) {
        TCVXPageItemID id;
        std::memcpy(&id, Record + C->BookmarkOffset, 6);
        seen.insert({id.PageNo, id.PageItemNo});
        std::int32_t v;
        std::memcpy(&v, Record + Fields().GetDef(FId).MemoryOffset, 4);
        return v != 103;
    };
    EXPECT_EQ(Walk(), (std::vector<std::int32_t>{3, 203}));
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
