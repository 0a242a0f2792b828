// The base cursor: index names, field values through visible and direct
// field numbers, string garbage, projections with aliases, renaming fields,
// saved positions and ranges, and the table operations it leaves to an
// implementation.
#include "dbengine/core/CVXCursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/storage/CVXVariant.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace {

using namespace dbengine;
using coretest::AddField;
using coretest::CodeOf;
using coretest::List;

// Name VARCHAR(10), Age INTEGER, Wide NVARCHAR(4); visible: all, in order.
class Cursor : public ::testing::Test {
protected:
    // The record is filled with 0xAB so that bytes a call did not write stay recognisable. The
    // null bitmap gets that filling too, so a test has to write a field or set its NULL flag
    // before it reads the field back.
    void SetUp() override {
        AddField(C.FieldDefs, "Name", aftString, 10);
        AddField(C.FieldDefs, "Age", aftInteger);
        AddField(C.FieldDefs, "Wide", aftWideString, 4);
        // Must come after the last AddField and before the lines below: the buffer size and the
        // offsets used by At() are taken from this layout.
        C.FieldDefs.RecalcFieldOffsets();
        // An empty alias keeps the field's own name. With the fields in their own order, visible
        // number and direct number are equal until a test applies another projection.
        C.ApplyProjection(List({u"Name", u"Age", u"Wide"}), List({u"", u"", u""}));
        C.RecordBufferSize = C.FieldDefs.GetMemoryRecordBufferSize() + 7;
        Record.assign(static_cast<std::size_t>(C.RecordBufferSize), 0xAB);
        // The cursor now points into the vector's storage, so a test must not resize or reassign
        // Record while it still uses the cursor.
        C.CurrentRecordBuffer = Record.data();
    }
    const TCVXFieldDef& Def(std::int32_t No) const { return C.FieldDefs.GetDef(No); }
    // Takes a direct number and reads FieldDefs, so the address stays right whatever projection a
    // test applies.
    std::uint8_t* At(std::int32_t No) { return Record.data() + Def(No).MemoryOffset; }

    TCVXCursor C;
    std::vector<std::uint8_t> Record;
};

TEST_F(Cursor, ProjectionAndAliases) {
    // The same field may appear twice and is matched whatever its case. The second alias N is
    // already taken and becomes N_1, while its reference still leads to direct field 0.
    C.ApplyProjection(List({u"Name", u"name"}), List({u"N", u"N"}));
    ASSERT_EQ(C.VisibleFieldDefs.Count(), 2);
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(0).Name(), "N");
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(1).Name(), "N_1");
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(1).FieldNoReference, 0);

    // Only given aliases are made unique; without aliases both columns keep the name "Name".
    C.ApplyProjection(List({u"Name", u"Name"}), List({u"", u""}));
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(0).Name(), "Name");
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(1).Name(), "Name");

    // The suffix counts on for a third equal alias. FieldNoReference holds the direct number
    // behind a visible one: visible 0 is Wide, direct 2, and visible 2 is Name, direct 0.
    C.ApplyProjection(List({u"Wide", u"Age", u"Name"}), List({u"X", u"X", u"X"}));
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(0).Name(), "X");
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(1).Name(), "X_1");
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(2).Name(), "X_2");
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(0).FieldNoReference, 2);
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(2).FieldNoReference, 0);
    EXPECT_EQ(C.VisibleFieldDefs.GetDef(0).BaseFieldType, Def(2).BaseFieldType);

    // Errors leave the projection as it was.
    EXPECT_EQ(CodeOf([&] { C.ApplyProjection(List({u"Name"}), List({u"a", u"b"})); }), 10321);
    // An empty field list is refused with a code of its own, apart from the 10321 for lists of
    // unequal length.
    EXPECT_EQ(CodeOf([&] { C.ApplyProjection(List({}), List({})); }), 10322);
    std::string message;
    // Age is valid and comes before the unknown name, so the count of 3 checked below also shows
    // that a failure at the second name leaves no half-built projection.
    EXPECT_EQ(CodeOf([&] { C.ApplyProjection(List({u"Age", u"Nope"}), List({u"", u""})); }, &message), 10323);
    EXPECT_NE(message.find("Cannot find field Nope"), std::string::npos) << message;
    EXPECT_EQ(C.VisibleFieldDefs.Count(), 3);
}

// Visible numbers go through the projection; direct numbers do not.
TEST_F(Cursor, FieldValuesThroughVisibleAndDirectNumbers) {
    // Turns the order round so the two kinds of number differ: visible 0 is Age, direct 1, and
    // visible 1 is Name, direct 0.
    C.ApplyProjection(List({u"Age", u"Name"}), List({u"", u""}));
    TCVXVariant v;
    v.SetAsAnsiString("Ann");
    // Visible 1 leads to direct field 0, which is why the bytes are looked for at At(0).
    C.SetFieldValue(v, 1, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(At(0))), "Ann");
    EXPECT_FALSE(IsFieldNull(Record.data(), 0));
    // The caller's value is converted in place to the field's type.
    TCVXVariant age;
    age.SetAsAnsiString("42");
    C.SetFieldValue(age, 0, false);
    EXPECT_EQ(age.DataType(), Def(1).BaseFieldType);
    std::int32_t stored;
    // Copied rather than read through a cast pointer, since a field's offset in the record need
    // not be aligned for an int32.
    std::memcpy(&stored, At(1), 4);
    EXPECT_EQ(stored, 42);

    TCVXVariant out;
    C.GetFieldValue(out, 0, false);
    EXPECT_EQ(out.AsInteger(), 42);
    // The same number 0 gives Age as a visible number above and Name as a direct one here.
    C.GetFieldValue(out, 0, true);
    EXPECT_EQ(out.AsAnsiString(), "Ann");
    std::int32_t data = 0;
    // GetFieldData takes visible numbers as well, so 0 yields Age.
    EXPECT_TRUE(C.GetFieldData(0, &data, Record.data()));
    EXPECT_EQ(data, 42);

    struct TBad {
        const char* What;
        std::int32_t Code;
        std::function<void()> Call;
    };
    // The projection has two fields and the table three, so 2 is the first bad visible number and
    // 3 the first bad direct one; -1 tries the lower end. Each entry point raises a code of its
    // own, but the message begins alike. The lambdas hold references to the locals above and run
    // in the loop below.
    const TBad bad[] = {
        {"get, visible", 10317, [&] { C.GetFieldValue(out, 2, false); }},
        {"get, direct", 20191, [&] { C.GetFieldValue(out, 3, true); }},
        {"set, direct", 20192, [&] { C.SetFieldValue(v, 3, true); }},
        {"set, visible", 20193, [&] { C.SetFieldValue(v, -1, false); }},
        {"field data, get", 10005, [&] { C.GetFieldData(2, &data, Record.data()); }},
        {"field data, set", 10006, [&] { C.SetFieldData(2, &data, Record.data()); }},
    };
    for (const TBad& b : bad) {
        std::string message;
        EXPECT_EQ(CodeOf(b.Call, &message), b.Code) << b.What;
        EXPECT_NE(message.find("Invalid field number - FieldNo = "), std::string::npos) << b.What;
    }
}

// A NULL value marks the field and keeps its bytes; the garbage clean-up then
// zeroes a NULL string entirely and a set string after its end, so equal
// values have equal bytes.
TEST_F(Cursor, NullValuesAndStringGarbage) {
    TCVXVariant v;
    v.SetAsAnsiString("Bob");
    C.SetFieldValue(v, 0, false);
    TCVXVariant null;
    // A default-constructed variant is NULL, so this sets the flag and leaves the bytes of "Bob"
    // for the clean-up to remove.
    C.SetFieldValue(null, 0, false);
    EXPECT_TRUE(IsFieldNull(Record.data(), 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(At(0))), "Bob");
    TCVXVariant out;
    C.GetFieldValue(out, 0, false);
    EXPECT_TRUE(out.IsNull());

    C.ClearStringFieldsGarbage(Record.data());
    EXPECT_EQ(std::vector<std::uint8_t>(At(0), At(0) + Def(0).MemoryDataSize),
              std::vector<std::uint8_t>(static_cast<std::size_t>(Def(0).MemoryDataSize), 0));

    // A set short string over the 0xAB filling, and a wide one.
    SetFieldNull(Record.data(), 0, false);
    std::memset(At(0), 0xAB, static_cast<std::size_t>(Def(0).MemoryDataSize));
    // Three bytes: two letters and the terminator. The rest of the field keeps 0xAB, as a buffer
    // reused for a shorter text would.
    std::memcpy(At(0), "Al", 3);
    SetFieldNull(Record.data(), 2, false);
    const char16_t wide[] = u"Zo";
    // Six bytes: two char16_t letters and their terminator.
    std::memcpy(At(2), wide, sizeof(wide));
    // The integer's bytes are no string and stay.
    SetFieldNull(Record.data(), 1, false);
    std::memset(At(1), 0xAB, 4);
    C.ClearStringFieldsGarbage(Record.data());
    // The expected field is the text followed by zeros up to its full memory size, with no 0xAB
    // left behind the terminator.
    std::vector<std::uint8_t> name(static_cast<std::size_t>(Def(0).MemoryDataSize), 0);
    std::memcpy(name.data(), "Al", 2);
    EXPECT_EQ(std::vector<std::uint8_t>(At(0), At(0) + Def(0).MemoryDataSize), name);
    std::vector<std::uint8_t> w(static_cast<std::size_t>(Def(2).MemoryDataSize), 0);
    // Only the four bytes of the two letters are copied, as the terminator is zero already.
    std::memcpy(w.data(), wide, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(At(2), At(2) + Def(2).MemoryDataSize), w);
    EXPECT_EQ(At(1)[3], 0xAB);
}

// A value longer than the field raises 20056 and leaves the field as it was.
TEST_F(Cursor, ValueTooLargeChangesNothing) {
    TCVXVariant v;
    v.SetAsAnsiString("short");
    C.SetFieldValue(v, 0, false);
    // A copy of the whole buffer, so the comparison covers the null bitmap and the seven bytes
    // behind the layout as well as the field.
    const std::vector<std::uint8_t> before = Record;
    TCVXVariant big;
    // Thirty characters for a field of ten.
    big.SetAsAnsiString("far longer than ten characters");
    EXPECT_EQ(CodeOf([&] { C.SetFieldValue(big, 0, false); }), 20056);
    EXPECT_EQ(Record, before);
    TCVXVariant other;
    other.SetAsAnsiString("x");
    // With 0xFF every null bit starts set, so finding Name not NULL afterwards shows that its bit
    // was cleared in this buffer.
    std::vector<std::uint8_t> elsewhere(Record.size(), 0xFF);
    C.SetFieldValue(other, 0, false, elsewhere.data());
    EXPECT_FALSE(IsFieldNull(elsewhere.data(), 0));
    EXPECT_EQ(Record, before) << "an explicit buffer leaves the current record alone";
}

// A value written without being changed itself (a statement's key): the
// same record bytes, NULL flags and failures as SetFieldValue on a copy, for
// whole numbers of every width into whole-number fields of every width (at
// and beyond the fields' limits), floats, texts and NULL.
TEST(CursorValues, WritingAValueAsItIsGivesWhatWritingACopyGives) {
    TCVXCursor c;
    // Four signed widths, three unsigned ones and a float; with the text field added below that
    // makes nine fields.
    const TCVXAdvancedFieldType fields[] = {aftShortint, aftSmallint, aftInteger, aftLargeint,
                                            aftByte,     aftWord,     aftCardinal, aftDouble};
    for (std::size_t i = 0; i < std::size(fields); ++i) AddField(c.FieldDefs, "F" + std::to_string(i), fields[i]);
    AddField(c.FieldDefs, "S", aftString, 6);
    c.FieldDefs.RecalcFieldOffsets();
    c.RecordBufferSize = c.FieldDefs.GetMemoryRecordBufferSize();
    std::vector<std::function<void(TCVXVariant&)>> values;
    // The numbers lie at and just beyond the limits of the field types. Each goes in as an Int64
    // and again in every narrower type listed that can hold it: 127 comes in all five types,
    // 4294967296 as Int64 only.
    for (std::int64_t n : {0LL, 1LL, -1LL, 127LL, 128LL, -129LL, 255LL, 256LL, 32767LL, 32768LL, -32769LL, 65535LL,
                           65536LL, 2147483647LL, 2147483648LL, -2147483649LL, 4294967295LL, 4294967296LL}) {
        values.push_back([n](TCVXVariant& v) { v.SetAsInt64(n); });
        if (n >= -2147483648LL && n <= 2147483647LL) values.push_back([n](TCVXVariant& v) { v.SetAsInteger(static_cast<std::int32_t>(n)); });
        if (n >= -32768 && n <= 32767) values.push_back([n](TCVXVariant& v) { v.SetAsSmallint(static_cast<std::int16_t>(n)); });
        if (n >= 0 && n <= 255) values.push_back([n](TCVXVariant& v) { v.SetAsByte(static_cast<std::uint8_t>(n)); });
        if (n >= 0 && n <= 4294967295LL) values.push_back([n](TCVXVariant& v) { v.SetAsCardinal(static_cast<std::uint32_t>(n)); });
    }
    values.push_back([](TCVXVariant& v) { v.SetAsDouble(5.0); });
    values.push_back([](TCVXVariant& v) { v.SetAsDouble(5.5); });
    values.push_back([](TCVXVariant& v) { v.SetAsAnsiString("5"); });
    values.push_back([](TCVXVariant& v) { v.SetAsAnsiString("abc"); });
    // A NULL that still carries a type, so the type check below has something to compare for it
    // too.
    values.push_back([](TCVXVariant& v) { v.Clear(bftSignedInt32); });
    int written = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        for (std::int32_t field = 0; field < c.FieldDefs.Count(); ++field) {
            SCOPED_TRACE("value " + std::to_string(k) + ", field " + std::to_string(field));
            TCVXVariant given, copy;
            values[k](given);
            // SetFieldValue converts its argument in place, so it works on a copy and the given
            // value stays fit for SetFieldValueOf.
            copy.Assign(given, true);
            // Both buffers start with the same filling, so a byte that only one of the two calls
            // touches shows up, and so does a partial write before a failure.
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.RecordBufferSize), 0x5A), record = expected;
            // No projection was applied to this cursor, so the fields are addressed by direct
            // number.
            const std::int32_t wantCode = CodeOf([&] { c.SetFieldValue(copy, field, true, expected.data()); });
            const std::int32_t code = CodeOf([&] { c.SetFieldValueOf(given, field, true, record.data()); });
            EXPECT_EQ(code, wantCode);
            EXPECT_EQ(record, expected);
            // Made by the same function as the given value, it shows what that held before the
            // call; type, size and bytes must still agree.
            TCVXVariant fresh;
            values[k](fresh);
            ASSERT_EQ(given.DataType(), fresh.DataType());
            ASSERT_EQ(given.DataSize(), fresh.DataSize());
            EXPECT_TRUE(given.IsNull() || std::memcmp(given.pData(), fresh.pData(), static_cast<std::size_t>(given.DataSize())) == 0);
            written += code == 0 ? 1 : 0;
        }
    }
    // Two calls that fail alike would pass the checks above. Of the 576 pairs, 64 values by 9
    // fields, more than 200 must really have been written.
    EXPECT_GT(written, 200);
}

TEST_F(Cursor, RenameField) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { C.RenameField(u"Missing", u"X"); }, &message), 30345);
    EXPECT_NE(message.find("Field 'Missing' not found"), std::string::npos);
    // Names clash whatever their case, so AGE is refused because of Age, and the field keeps its
    // old name.
    EXPECT_EQ(CodeOf([&] { C.RenameField(u"Name", u"AGE"); }, &message), 30346);
    EXPECT_NE(message.find("Cannot rename field 'Name'. Field 'AGE' already exists"), std::string::npos);
    EXPECT_EQ(Def(0).Name(), "Name");
    // The old name is found whatever its case, and a new name of 300 characters is cut to 255.
    C.RenameField(u"name", std::u16string(300, u'n'));
    EXPECT_EQ(Def(0).Name().size(), 255u);
}

TEST_F(Cursor, IndexNamesPositionsAndRanges) {
    TCVXIndexDef& def = C.IndexDefs.AddCreated();
    def.SetName("ByAge");
    def.ObjectID = 17;
    // The name is looked up whatever its case and IndexID takes the definition's ObjectID. A name
    // with no definition is kept as given, but with IndexID -1.
    C.SetIndexName(u"BYAGE");
    EXPECT_EQ(C.IndexID, 17);
    EXPECT_TRUE(C.IsIndexApplied());
    C.SetIndexName(u"Other");
    EXPECT_EQ(C.IndexID, -1);
    EXPECT_EQ(C.IndexName(), u"Other");

    C.FirstPosition = false;
    C.CurrentRecordID = {3, 2};
    // Saved while LastPosition is false; the flag and the record id are then changed so that the
    // restore has something to undo.
    const TCVXCursorPosition saved = C.SavePosition();
    C.LastPosition = true;
    C.CurrentRecordID = {9, 9};
    C.RestorePosition(saved);
    EXPECT_FALSE(C.FirstPosition);
    EXPECT_FALSE(C.LastPosition);
    EXPECT_EQ(C.CurrentRecordID, (TCVXPageItemID{3, 2}));

    EXPECT_FALSE(C.IsViewRestricted());
    const std::uint8_t key[8] = {};
    // One key is enough: with a null second key the range still counts as applied.
    C.ApplyRange(key, nullptr, 1, 0, true, false);
    EXPECT_TRUE(C.IsRangeApplied());
    EXPECT_TRUE(C.IsViewRestricted());
    C.ResetRange();
    EXPECT_FALSE(C.IsViewRestricted());
    // The range is gone by now, so the distinct count alone must restrict the view.
    C.DistinctFieldCount = 1;
    EXPECT_TRUE(C.IsDistinctApplied());
    EXPECT_TRUE(C.IsViewRestricted());
}

// The SQL filter is bound to the cursor and its parents.
TEST_F(Cursor, SqlFilterIsBound) {
    struct TFilter : ICVXRecordCondition {
        bool Matches(const TCVXFieldDefs&, const std::uint8_t*) override { return true; }
        void AssignCursor(TCVXCursor* Cursor, void* Query, TCVXCursor* Parent) override {
            Bound = Cursor;
            BoundQuery = Query;
            BoundParent = Parent;
        }
        TCVXCursor* Bound = nullptr;
        void* BoundQuery = nullptr;
        TCVXCursor* BoundParent = nullptr;
    } filter;
    TCVXCursor parent;
    // Only the address matters: the query passes through as an untyped pointer.
    int query = 0;
    C.SetSQLFilter(&filter, &query, &parent);
    EXPECT_EQ(filter.Bound, &C);
    EXPECT_EQ(filter.BoundQuery, &query);
    EXPECT_EQ(filter.BoundParent, &parent);
    EXPECT_TRUE(C.IsFilterApplied());
    // A null filter takes the filter off.
    C.SetSQLFilter(nullptr, nullptr, nullptr);
    EXPECT_FALSE(C.IsFilterApplied());
}

TEST_F(Cursor, BuffersAndAbstractOperations) {
    C.KeyBufferSize = 12;
    std::uint8_t* record = C.AllocateRecordBuffer();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + C.RecordBufferSize),
              std::vector<std::uint8_t>(static_cast<std::size_t>(C.RecordBufferSize), 0));
    // The pointer is passed by reference and set to null, which the next line checks.
    C.FreeRecordBuffer(record);
    EXPECT_EQ(record, nullptr);
    std::uint8_t* key = C.AllocateKeyRecordBuffer();
    ASSERT_NE(key, nullptr);
    // Key buffers are released by the same call as record buffers.
    C.FreeRecordBuffer(key);

    // The table operations belong to an implementation.
    EXPECT_THROW(C.GetRecordBuffer(grmNext), rtl::Exception);
    // The base class raises here rather than doing nothing, so a cursor used without an
    // implementation fails at once.
    EXPECT_THROW(C.CloseTable(), rtl::Exception);
    EXPECT_EQ(&C.GetIndexDefs(), &C.IndexDefs);
}

}  // namespace
