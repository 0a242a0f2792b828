// Field and index definitions of the components: the index column rules as a
// table of cases, the derived constraints and their stored names, the
// conversions in both directions (the calendar's "days" table and its index
// "main" among them), normalising and validating, and the list operations.
#include "dbengine/components/CVXAdvDefs.h"

#include <gtest/gtest.h>

#include "dbengine/storage/CVXExcept.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;

using storagetest::CodeOf;

// The calendar's table "days": ten fields and the index "main" on "Day".
void DaysFieldDefs(data::TFieldDefs& defs) {
    // Clearing first makes the result the same ten definitions whatever the list held before. The
    // order of the additions matters too, because the test below compares the converted fields by
    // position.
    defs.Clear();
    defs.Add(u"Day", data::ftDate);
    defs.Add(u"Note", data::ftString, 255);
    defs.Add(u"Color", data::ftInteger);
    defs.Add(u"Alarm", data::ftInteger);
    defs.Add(u"Bold", data::ftBoolean);
    defs.Add(u"Italic", data::ftBoolean);
    defs.Add(u"Hour", data::ftInteger);
    defs.Add(u"Min", data::ftInteger);
    defs.Add(u"LHour", data::ftInteger);
    defs.Add(u"LMin", data::ftInteger);
}

// Takes the calendar's lists through the whole chain: platform definitions to engine definitions,
// then once more by way of the component definitions, and at last back to the platform's list.
TEST(CVXAdvDefs, DaysTableBecomesEngineDefinitions) {
    data::TFieldDefs fields;
    DaysFieldDefs(fields);
    data::TIndexDefs indexes;
    indexes.Add(u"main", u"Day", 0);

    TCVXFieldDefs cvxFields;
    FieldDefsToCVXFieldDefs(fields, cvxFields);
    // This has to be an ASSERT: the loop below reads ten positions, and a shorter list would be
    // read past its end.
    ASSERT_EQ(cvxFields.Count(), 10);
    struct Expect {
        const char* Name;
        TCVXAdvancedFieldType Type;
        std::int32_t Size;
    };
    // Only "Note" has a length of its own. For the other types the size must come out as 0, not as
    // some storage width.
    const Expect expected[] = {{"Day", aftDate, 0},     {"Note", aftString, 255}, {"Color", aftInteger, 0},
                               {"Alarm", aftInteger, 0}, {"Bold", aftBoolean, 0},   {"Italic", aftBoolean, 0},
                               {"Hour", aftInteger, 0},  {"Min", aftInteger, 0},    {"LHour", aftInteger, 0},
                               {"LMin", aftInteger, 0}};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(cvxFields.GetDef(i).Name(), expected[i].Name);
        EXPECT_EQ(cvxFields.GetDef(i).AdvancedFieldType, expected[i].Type) << expected[i].Name;
        EXPECT_EQ(cvxFields.GetDef(i).FieldSize, expected[i].Size) << expected[i].Name;
    }

    TCVXAdvIndexDefs adv;
    // Indexes have no direct conversion here. They first become component definitions, and the
    // second step also needs the platform fields, since index columns are looked up there by name.
    IndexDefsToAdvIndexDefs(indexes, adv);
    TCVXIndexDefs cvxIndexes;
    AdvIndexDefsToCVXIndexDefs(adv, fields, cvxIndexes);
    ASSERT_EQ(cvxIndexes.Count(), 1);
    const TCVXIndexDef& main = cvxIndexes.GetIndexDef(0);
    EXPECT_EQ(main.Name(), "main");
    EXPECT_FALSE(main.Unique);
    EXPECT_FALSE(main.Primary);
    ASSERT_EQ(main.ColumnCount(), 1);
    EXPECT_EQ(main.GetIndexColumn(0).FieldName, u"Day");
    EXPECT_FALSE(main.GetIndexColumn(0).Descending);
    // 20 is what a column gets when the index gives no sizes, even for a date field whose own size
    // is 0.
    EXPECT_EQ(main.GetIndexColumn(0).MaxIndexedSize, 20);

    // No constraint comes from a plain index or from fields that are not required.
    TCVXAdvFieldDefs advFields;
    FieldDefsToAdvFieldDefs(fields, advFields);
    TCVXFieldDefs f2;
    TCVXConstraintDefs constraints;
    AdvFieldDefsToCVXDefs(advFields, cvxIndexes, false, f2, constraints);
    EXPECT_EQ(f2.Count(), 10);
    EXPECT_EQ(constraints.Count(), 0);

    // And back to the platform's lists.
    data::TFieldDefs back;
    CVXFieldDefsToFieldDefs(cvxFields, constraints, back);
    ASSERT_EQ(back.Count(), 10);
    EXPECT_EQ(back[1].DataType, data::ftString);
    EXPECT_EQ(back[1].Size, 255);
    EXPECT_EQ(back[0].DataType, data::ftDate);
    EXPECT_EQ(back[0].Size, 0);
}

// Each row hands its lists to BuildCVXIndexDef as text and compares the resulting columns in
// order. The error cases follow at the end.
TEST(CVXAdvDefs, IndexColumnRules) {
    data::TFieldDefs fields;
    fields.Add(u"A", data::ftString, 30);
    fields.Add(u"B", data::ftString, 30);
    fields.Add(u"C", data::ftInteger);
    struct Col {
        const char16_t* Name;
        bool Desc, CaseIns;
        int Size;
    };
    struct Case {
        const char* What;
        // Names may be separated by commas or semicolons. Desc and CaseIns refer to columns by
        // name, while Sizes goes by position.
        const char16_t *Fields, *Desc, *CaseIns, *Sizes;
        data::TIndexOptions Options;
        std::vector<Col> Columns;
    };
    // An option covers every column only while its own list is empty: "A;B" with ixDescending and
    // the list "A" leaves B ascending. An empty size entry still takes up its position, so
    // "10;;30" over A, B and C gives 10, 20 and 30, and missing entries at the end also give 20.
    const Case cases[] = {
        {"comma list, descending list in other case", u"A,B", u"b", u"", u"", 0,
         {{u"A", false, false, 20}, {u"B", true, false, 20}}},
        {"descending option with an empty list: every column", u"A;B", u"", u"", u"", data::ixDescending,
         {{u"A", true, false, 20}, {u"B", true, false, 20}}},
        {"descending option with a list: only the list", u"A;B", u"A", u"", u"", data::ixDescending,
         {{u"A", true, false, 20}, {u"B", false, false, 20}}},
        {"case-insensitive option with an empty list", u"A;B", u"", u"", u"", data::ixCaseInsensitive,
         {{u"A", false, true, 20}, {u"B", false, true, 20}}},
        {"case-insensitive list", u"A;B;C", u"", u"B", u"", 0,
         {{u"A", false, false, 20}, {u"B", false, true, 20}, {u"C", false, false, 20}}},
        {"sizes with an empty entry", u"A;B;C", u"", u"", u"10;;30", 0,
         {{u"A", false, false, 10}, {u"B", false, false, 20}, {u"C", false, false, 30}}},
        {"fewer sizes than columns", u"A;B", u"", u"", u"12", 0, {{u"A", false, false, 12}, {u"B", false, false, 20}}},
        {"names in another case", u"a;c", u"", u"", u"", 0, {{u"a", false, false, 20}, {u"c", false, false, 20}}},
    };
    for (const Case& c : cases) {
        TCVXIndexDef def;
        // The call takes sizes, case-insensitive list, descending list, which is the reverse of
        // the order in Case. All three are plain strings, so a swap would still compile.
        BuildCVXIndexDef(def, u"ix", c.Fields, fields, c.Sizes, c.CaseIns, c.Desc, false, c.Options);
        ASSERT_EQ(def.ColumnCount(), static_cast<std::int32_t>(c.Columns.size())) << c.What;
        for (std::size_t i = 0; i < c.Columns.size(); ++i) {
            const TCVXIndexColumn& col = def.GetIndexColumn(static_cast<std::int32_t>(i));
            // The column keeps the spelling of the index's field list: "a;c" finds the fields A
            // and C but stores "a" and "c".
            EXPECT_EQ(col.FieldName, c.Columns[i].Name) << c.What;
            EXPECT_EQ(col.Descending, c.Columns[i].Desc) << c.What << " column " << i;
            EXPECT_EQ(col.CaseInsensitive, c.Columns[i].CaseIns) << c.What << " column " << i;
            EXPECT_EQ(col.MaxIndexedSize, c.Columns[i].Size) << c.What << " column " << i;
        }
    }
    // Errors, in their order.
    TCVXIndexDef def;
    std::string msg;
    // The name is tested before anything is done with the fields: the field list here is good, and
    // only the empty name can raise the error.
    EXPECT_EQ(CodeOf([&] { BuildCVXIndexDef(def, u"", u"A", fields, u"", u"", u"", false, 0); }, &msg), 20048);
    EXPECT_EQ(msg, "Invalid index name '' - Native error: 20048");
    EXPECT_EQ(CodeOf([&] { BuildCVXIndexDef(def, u"ix", u"", fields, u"", u"", u"", false, 0); }), 20049);
    // A exists and Z does not, so the message must name the one missing field and not the whole
    // list.
    EXPECT_EQ(CodeOf([&] { BuildCVXIndexDef(def, u"ix", u"A;Z", fields, u"", u"", u"", false, 0); }, &msg), 20050);
    EXPECT_EQ(msg, "Cannot find index field 'Z' - Native error: 20050");
}

TEST(CVXAdvDefs, ConstraintsFromIndexesFieldsAndLimits) {
    data::TFieldDefs fields;
    fields.Add(u"ID", data::ftInteger);
    fields.Add(u"A", data::ftString, 10);
    fields.Add(u"B", data::ftString, 10);
    TCVXIndexDefs indexes;
    // AddCreated appends an empty definition to the list and BuildCVXIndexDef fills it in place,
    // so the indexes stay in the order pk, uq, plain.
    BuildCVXIndexDef(indexes.AddCreated(), u"pk", u"ID", fields, u"", u"", u"", false, data::ixPrimary);
    BuildCVXIndexDef(indexes.AddCreated(), u"uq", u"A,B", fields, u"", u"", u"", false, data::ixUnique);
    BuildCVXIndexDef(indexes.AddCreated(), u"plain", u"B", fields, u"", u"", u"", false, 0);

    TCVXAdvFieldDefs adv;
    FieldDefsToAdvFieldDefs(fields, adv);
    // One field is made required and another gets a lower limit, so that each yields exactly one
    // constraint, while ID yields none except through its index.
    adv.Items(1).Required = true;
    adv.Items(2).MinValue().SetAsAnsiString("b");
    TCVXFieldDefs out;
    TCVXConstraintDefs constraints;
    AdvFieldDefsToCVXDefs(adv, indexes, false, out, constraints);
    // Constraints from fields come first, in field order: NOT NULL for A, CHECK for B. Those from
    // indexes follow in index order, and "plain", being neither primary nor unique, adds nothing.
    ASSERT_EQ(constraints.Count(), 4);
    EXPECT_EQ(constraints.GetDef(0).ConstraintType, ctNotNull);
    // The cast to a reference throws if the object is of another class, so a wrong kind fails the
    // test here instead of being read as something it is not.
    EXPECT_EQ(dynamic_cast<TCVXConstraintDefNotNull&>(constraints.GetDef(0)).ColumnName(), "A");
    EXPECT_EQ(constraints.GetDef(1).ConstraintType, ctCheck);
    auto& check = dynamic_cast<TCVXConstraintDefCheck&>(constraints.GetDef(1));
    EXPECT_EQ(check.MinValue().AsAnsiString(), "b");
    // A single limit is enough for a CHECK; the side that was not set stays null.
    EXPECT_TRUE(check.MaxValue().IsNull());
    EXPECT_EQ(constraints.GetDef(2).ConstraintType, ctPK);
    // The stored name is a prefix for the kind followed by "$" and each column name, so the
    // columns A and B of "uq" give "C_Unique$A$B".
    EXPECT_EQ(constraints.GetDef(2).Name(), "C_PK$ID");
    EXPECT_EQ(dynamic_cast<TCVXConstraintDefUnique&>(constraints.GetDef(2)).IndexName, "pk");
    EXPECT_EQ(constraints.GetDef(3).ConstraintType, ctUnique);
    EXPECT_EQ(constraints.GetDef(3).Name(), "C_Unique$A$B");

    // A temporary table takes no NOT NULL or CHECK, but keeps index constraints.
    AdvFieldDefsToCVXDefs(adv, indexes, true, out, constraints);
    // The same output lists are passed again. Two entries rather than six show that the conversion
    // replaces their contents instead of appending.
    ASSERT_EQ(constraints.Count(), 2);
    EXPECT_EQ(constraints.GetDef(0).Name(), "C_PK$ID");

    // A long name is cut at 255 characters.
    TCVXIndexDef wide;
    wide.Unique = true;
    // The columns must exist before GetIndexColumn can hand them out for filling.
    wide.SetColumnCount(3);
    for (int i = 0; i < 3; ++i) wide.GetIndexColumn(i).FieldName = rtl::String(100, static_cast<char16_t>(u'a' + i));
    TCVXConstraintDefs more;
    TCVXConstraintDef* c = AddConstraintForIndexDef(wide, more);
    ASSERT_NE(c, nullptr);
    // Uncut, the name would have 311 characters: 8 for "C_Unique" and 3 times 101 for a "$" and a
    // name of 100.
    EXPECT_EQ(c->Name().size(), 255u);
    EXPECT_EQ(c->Name().substr(0, 10), "C_Unique$a");
    TCVXIndexDef plain;
    // An index that is neither unique nor primary gives a null result and leaves the list as it
    // was, so callers must check the pointer before using it.
    EXPECT_EQ(AddConstraintForIndexDef(plain, more), nullptr);
    EXPECT_EQ(more.Count(), 1);
}

// Constraints refer to fields by object ID, not by position or name. The test converts them
// against a full list and a visible one that lacks "Hidden".
TEST(CVXAdvDefs, EngineDefinitionsBackToComponentDefinitions) {
    TCVXFieldDefs all;
    // Returns a reference to the definition inside the list, so a call can go on to set further
    // members, as the GUID line does with its compression.
    auto add = [&](const char* name, TCVXAdvancedFieldType t, std::int32_t size, std::int32_t id) -> TCVXFieldDef& {
        TCVXFieldDef& d = all.AddCreated();
        d.SetName(name);
        d.SetFieldDefDataType(t, size);
        d.ObjectID = id;
        return d;
    };
    add("ID", aftAutoInc, 0, 1);
    add("G", aftGuid, 38, 2).BLOBCompressionAlgorithm = acaBZIP;
    add("Hidden", aftInteger, 0, 3);
    add("Name", aftString, 40, 4);
    TCVXFieldDefs visible;
    // These are positions counted from 0, while the object IDs start at 1: position 2, the one
    // left out, is "Hidden" with ID 3.
    for (int i : {0, 1, 3}) {
        auto d = all.NewDef();
        d->Assign(all.GetDef(i));
        visible.InternalAdd(std::move(d));
    }
    TCVXConstraintDefs constraints;
    constraints.AddNotNull().ColumnObjectID = 1;   // the auto-increment field
    // This ID is in the full list but not in the visible one, so it must be passed over without an
    // error. ID 99 further down is in neither list and does raise one.
    constraints.AddNotNull().ColumnObjectID = 3;   // an invisible field
    constraints.AddNotNull().ColumnObjectID = 4;
    TCVXConstraintDefCheck& check = constraints.AddCheck();
    check.ColumnObjectID = 4;
    check.MaxValue().SetAsAnsiString("zz");
    constraints.AddPK();

    TCVXAdvFieldDefs adv;
    CVXDefsToAdvFieldDefs(visible, all, constraints, adv);
    ASSERT_EQ(adv.Count(), 3);
    EXPECT_EQ(adv.Items(0).ObjectID, 1);
    // The component definition keeps Required even for the auto-increment field; the platform
    // conversion below drops it.
    EXPECT_TRUE(adv.Items(0).Required);
    // The engine field was made with size 38. Normalising fills that in again for a GUID of size
    // 0, as a later test shows.
    EXPECT_EQ(adv.Items(1).Size, 0) << "GUID sizes are not given back";
    EXPECT_EQ(adv.Items(1).BLOBCompressionAlgorithm, caBZIP);
    EXPECT_TRUE(adv.Items(2).Required);
    EXPECT_EQ(adv.Items(2).MaxValue().AsAnsiString(), "zz");

    // A NOT NULL on an auto-increment field does not make its platform definition required.
    data::TFieldDefs platform;
    CVXFieldDefsToFieldDefs(all, constraints, platform);
    ASSERT_EQ(platform.Count(), 4);
    EXPECT_EQ(platform[0].DataType, data::ftAutoInc);
    EXPECT_FALSE(platform[0].Required);
    EXPECT_EQ(platform[1].Size, 0) << "GUID";
    // Here the full list itself is converted, so "Hidden" appears in the result and its NOT NULL
    // takes effect.
    EXPECT_TRUE(platform[2].Required);
    EXPECT_TRUE(platform[3].Required);
    EXPECT_EQ(platform[3].Size, 40);

    // Constraints naming no field, and kinds the components do not know.
    struct Case {
        TCVXConstraintType Type;
        std::int32_t Code;
    };
    // Both kinds report the same text for an unknown field, but each has its own code, so the code
    // tells which constraint was at fault.
    for (const Case& c : {Case{ctNotNull, 30032}, Case{ctCheck, 30031}}) {
        TCVXConstraintDefs bad;
        if (c.Type == ctNotNull)
            bad.AddNotNull().ColumnObjectID = 99;
        else
            bad.AddCheck().ColumnObjectID = 99;
        std::string msg;
        EXPECT_EQ(CodeOf([&] { CVXDefsToAdvFieldDefs(visible, all, bad, adv); }, &msg), c.Code);
        EXPECT_NE(msg.find("Field #99 not found"), std::string::npos) << msg;
    }
    TCVXConstraintDefs fk;
    // Overwriting the type of a primary key entry gives a kind that the conversion does not
    // handle; the object's class stays the same.
    fk.AddPK().ConstraintType = ctFK;
    EXPECT_EQ(CodeOf([&] { CVXDefsToAdvFieldDefs(visible, all, fk, adv); }), 30039);
}

TEST(CVXAdvDefs, IndexDefinitionsRoundTrip) {
    data::TFieldDefs fields;
    fields.Add(u"A", data::ftString, 30);
    fields.Add(u"B", data::ftInteger);
    TCVXAdvIndexDefs adv;
    // The sizes "8;" give A the size 8 and leave B's entry empty. B then takes the default, which
    // is why the text comes back as "8;20" and not as it was written.
    adv.Add(u"both", u"A;B", data::ixUnique, false, u"A;B", u"", u"8;");
    adv.Add(u"one", u"a", data::ixPrimary, true, u"", u"a");
    TCVXIndexDefs cvx;
    AdvIndexDefsToCVXIndexDefs(adv, fields, cvx);
    TCVXAdvIndexDefs back;
    CVXIndexDefsToAdvIndexDefs(cvx, back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(0).Fields, u"A;B");
    EXPECT_EQ(back.Items(0).DescFields, u"A;B");
    EXPECT_EQ(back.Items(0).CaseInsFields, u"");
    EXPECT_EQ(back.Items(0).MaxIndexedSizes, u"8;20");
    // The descending order is carried by DescFields alone at this stage, so Options holds just the
    // unique flag.
    EXPECT_EQ(back.Items(0).Options, data::ixUnique);
    EXPECT_EQ(back.Items(1).Options, data::ixPrimary);
    EXPECT_TRUE(back.Items(1).Temporary);

    // To the platform's list: the descending and case options follow the lists.
    data::TIndexDefs platform;
    AdvIndexDefsToIndexDefs(back, platform);
    EXPECT_EQ(platform[0].Options, data::ixUnique | data::ixDescending);
    EXPECT_EQ(platform[1].Options, data::ixPrimary | data::ixCaseInsensitive);
    TCVXAdvIndexDefs again;
    IndexDefsToAdvIndexDefs(platform, again);
    // In this direction the options are taken over as they are, so ixDescending, added for the
    // platform, stays in the component definition.
    EXPECT_EQ(again.Items(0).Options, data::ixUnique | data::ixDescending);
}

TEST(CVXAdvDefs, NormaliseThenValidate) {
    TCVXAdvFieldDefs defs;
    // A size means nothing for an integer, so normalising must reset the 12 to 0. The string and
    // the bytes field below keep theirs.
    defs.Add(u"Count", aftInteger, 12);
    // Default and limits are given as text on purpose: normalising has to turn "42" into a 32-bit
    // integer that matches the field's type.
    defs.Items(0).DefaultValue().SetAsAnsiString("42");
    defs.Items(0).MinValue().SetAsAnsiString("1");
    defs.Add(u"Id", aftGuid, 0);
    defs.Add(u"Code", aftString, 8);
    defs.Add(u"Raw", aftBytes, 4);
    NormalizeAdvFieldDefs(defs);
    EXPECT_EQ(defs.Items(0).Size, 0);
    EXPECT_EQ(defs.Items(0).DefaultValue().DataType(), bftSignedInt32);
    EXPECT_EQ(defs.Items(0).DefaultValue().AsInteger(), 42);
    EXPECT_EQ(defs.Items(0).MinValue().DataType(), bftSignedInt32);
    EXPECT_TRUE(defs.Items(0).MaxValue().IsNull());
    // A limit that was never set stays null but still takes on the field's type.
    EXPECT_EQ(defs.Items(0).MaxValue().DataType(), bftSignedInt32);
    EXPECT_EQ(defs.Items(1).Size, 38);
    EXPECT_EQ(defs.Items(2).Size, 8);
    EXPECT_EQ(defs.Items(3).Size, 4);
    EXPECT_NO_THROW(ValidateAdvFieldDefs(defs, u"days"));

    struct Case {
        const char* What;
        const char16_t* Name;
        TCVXAdvancedFieldType Type;
        std::int32_t Size;
        TCompressionAlgorithm Algorithm;
        std::uint8_t Mode;
        std::int32_t Code;
        const char* Message;
    };
    // Code 0 stands for a definition that is accepted, and a null Message leaves the text
    // unchecked. The first row also lacks a size, yet the missing name is what gets reported. The
    // compression level counts only with an algorithm: level 0 passes with caNone and fails with
    // caZLIB.
    const Case cases[] = {
        {"no name", u"", aftString, 0, caZLIB, 0, 30499, "Missing field name. FieldNo=1, table 'days'"},
        {"string without size", u"Note", aftString, 0, caNone, 0, 30453,
         "Cannot create table 'days' with field: Note STRING(0)"},
        {"bytes without size", u"Raw", aftVarBytes, -1, caNone, 0, 30453, nullptr},
        {"compressed memo at level 0", u"Text", aftMemo, 0, caZLIB, 0, 20257,
         "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'Text'. Cannot create table 'days'"},
        {"compressed blob at level 10", u"Data", aftBlob, 0, caPPM, 10, 20257, nullptr},
        {"uncompressed blob at level 0", u"Data", aftBlob, 0, caNone, 0, 0, nullptr},
        {"compressed blob at level 9", u"Data", aftBlob, 0, caBZIP, 9, 0, nullptr},
    };
    for (const Case& c : cases) {
        TCVXAdvFieldDefs one;
        // A valid field goes first, so the one under test sits at position 1. That is the
        // "FieldNo=1" in the message, which counts from 0.
        one.Add(u"First", aftInteger);
        one.Add(c.Name, c.Type, c.Size, false, c.Algorithm, c.Mode);
        std::string msg;
        EXPECT_EQ(CodeOf([&] { ValidateAdvFieldDefs(one, u"days"); }, &msg), c.Code) << c.What;
        if (c.Message) {
            // The part with the native code is cut off because the code was compared above. If
            // that part is absent, find returns npos and the whole message is compared.
            EXPECT_EQ(msg.substr(0, msg.find(" - Native error")), c.Message) << c.What;
        }
    }
}

TEST(CVXAdvDefs, BlockSizeDefaultAndListOperations) {
    TCVXAdvFieldDefs defs;
    TCVXAdvFieldDef& memo = defs.Add(u"Text", aftMemo, 0, false, caZLIB, 6);
    // A block size of 0 means "not chosen"; the conversion to engine definitions replaces it with
    // 102400.
    memo.BLOBBlockSize = 0;
    TCVXFieldDefs out;
    TCVXConstraintDefs constraints;
    TCVXIndexDefs none;
    AdvFieldDefsToCVXDefs(defs, none, false, out, constraints);
    EXPECT_EQ(out.GetDef(0).BLOBBlockSize, 102400);
    EXPECT_EQ(out.GetDef(0).BLOBCompressionAlgorithm, acaZLIB);
    EXPECT_EQ(out.GetDef(0).BLOBCompressionMode, 6);

    // Find ignores case and returns the stored definition itself, not a copy, so the address
    // equals that of the reference Add gave back.
    EXPECT_EQ(defs.Find(u"TEXT"), &memo);
    TCVXAdvFieldDefs copy;
    copy.Assign(defs);
    EXPECT_EQ(copy.Items(0).BLOBCompressionMode, 6);
    EXPECT_EQ(CodeOf([&] { defs.DeleteFieldDef(u"nothing"); }), 30349);
    // The definition that memo refers to is removed here, so memo must not be used after this
    // line.
    defs.DeleteFieldDef(u"text");
    EXPECT_EQ(defs.Count(), 0);

    TCVXAdvIndexDefs indexes;
    indexes.Add(u"main", u"Day");
    indexes.Add(u"ByTemporaryName", u"Day");
    indexes.Add(u"scratch", u"Day", 0, true);
    TCVXAdvIndexDefs kept;
    // With true, temporary indexes are left out. "scratch" goes because of its flag;
    // "ByTemporaryName" was added without the flag and goes as well, with only its name to tell it
    // from "main".
    kept.Assign(indexes, true);
    ASSERT_EQ(kept.Count(), 1);
    EXPECT_EQ(kept.Items(0).Name, u"main");
    kept.Assign(indexes);
    // Three and not four: Assign replaces what the list held before.
    EXPECT_EQ(kept.Count(), 3);
    EXPECT_EQ(kept.Find(u"MAIN"), &kept.Items(0));
    // An unknown index name raises a different code from an unknown field name, which gave 30349
    // above.
    EXPECT_EQ(CodeOf([&] { kept.DeleteIndexDef(u"none"); }), 20190);
    kept.DeleteIndexDef(u"Main");
    EXPECT_EQ(kept.Count(), 2);

    data::TFieldDefs platform;
    platform.Add(u"Day", data::ftDate);
    EXPECT_TRUE(FieldDefsContain(platform, u"DAY"));
    EXPECT_FALSE(FieldDefsContain(platform, u"Night"));
}

}  // namespace
