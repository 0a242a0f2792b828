/*
 * Tests how a table's constraint manager checks records, names constraints, links them to columns
 * and indexes, and follows indexes as they come and go. Most tests first call Build, which creates
 * table T through the fixture, because the manager belongs to that table. They then pass short
 * record texts to Check, which runs the manager in its quiet and its raising form and returns the
 * error code with its message. Tests of names and links look at the stored definitions or at the
 * error raised while the table is created.
 */
#include "dbengine/core/CVXConstraintManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbengine/core/MemoryEngine.h"

using namespace dbengine;
using namespace coretest;

namespace {

// The text of an engine message without its " - Native error" tail.
std::string MessageOf(const std::string& Message) { return Message.substr(0, Message.find(" - Native error")); }

// A table T(A, B INTEGER, C VARCHAR(10), D SMALLINT) with the constraints
// the test adds; A;B is the primary key index, C a unique index.
class Constraints : public ::testing::Test {
protected:
    // Add fills the definitions before the table exists; creating it then resolves their names and
    // generates missing ones. Errors from that step come out of Build itself.
    void Build(const std::function<void(TCVXConstraintDefs&)>& Add) {
        TCVXFieldDefs fields;
        AddField(fields, "A", aftInteger);
        AddField(fields, "B", aftInteger);
        AddField(fields, "C", aftString, 10);
        AddField(fields, "D", aftSmallint);
        TCVXIndexDefs indexes;
        // These indexes alone bring no constraint: with an empty Add the manager starts with none.
        // A key constraint has to name one of them.
        AddIndexDef(indexes, "PKIDX", "A;B", true, true);
        AddIndexDef(indexes, "UC", "C", true);
        TCVXConstraintDefs constraints;
        Add(constraints);
        f.Create(fields, indexes, constraints);
    }
    TCVXBaseConstraintManager& cm() { return *f.table->ConstraintManager(); }
    // The position is the order of definition and shifts down when an earlier constraint is
    // deleted.
    TCVXConstraintDef& Def(std::int32_t i) { return cm().ConstraintDefs().GetDef(i); }

    // Fills a record: "A=1 B=2 C=x D=5"; fields not named stay NULL.
    std::vector<std::uint8_t> Rec(const std::string& Values) {
        return f.Record([&](std::uint8_t* r) {
            std::size_t pos = 0;
            while (pos < Values.size()) {
                // For the last item find returns npos, which min cuts to the text length; pos then
                // passes the end and the loop stops. A space always separates items, so values
                // can't contain one.
                const std::size_t end = std::min(Values.find(' ', pos), Values.size());
                const std::string item = Values.substr(pos, end - pos);
                // Field names are single letters: 'A' gives 0 and 'D' gives 3, the field's
                // position in the table.
                const std::int32_t no = item[0] - 'A';
                const std::string v = item.substr(2);
                if (no == 2) {
                    SetText(f.Fields(), r, 2, v);
                } else if (no == 3) {
                    const auto d = static_cast<std::int16_t>(std::stoi(v));
                    std::memcpy(r + f.Fields().GetDef(3).MemoryOffset, &d, 2);
                    // Copying the raw value doesn't touch the null flag, so it is cleared here;
                    // otherwise D would still count as NULL.
                    SetFieldNull(r, 3, false);
                } else {
                    SetInt(f.Fields(), r, no, std::stoi(v));
                }
                pos = end + 1;
            }
        });
    }
    void Store(const std::string& Values) {
        auto r = Rec(Values);
        // Overwrites the whole record buffer, null flags included, with the prepared bytes.
        f.Insert([&](std::uint8_t* b) { std::memcpy(b, r.data(), r.size()); });
    }
    // "" when the record passes; else the message. Also checks that the
    // non-raising form agrees.
    std::string Check(const std::string& Values, bool CheckUnique = true, const std::string* Old = nullptr) {
        // Without Old the record is checked as an insert, with it as an update of that earlier
        // record. The old bytes stay in a local vector so that the pointer remains valid for both
        // calls.
        auto r = Rec(Values);
        std::vector<std::uint8_t> old;
        if (Old) old = Rec(*Old);
        const bool quiet = cm().CheckConstraints(0, r.data(), Old ? old.data() : nullptr, !Old, {1, 0}, false,
                                                 CheckUnique);
        std::string message;
        // CodeOf gives 0 when nothing is raised, which has to match a true result of the quiet
        // call. A failure is returned as code, space and message, such as "30319 Primary Key
        // constraint ...".
        const std::int32_t code = CodeOf(
            [&] { cm().CheckConstraints(0, r.data(), Old ? old.data() : nullptr, !Old, {1, 0}, true, CheckUnique); },
            &message);
        EXPECT_EQ(quiet, code == 0) << Values;
        return code == 0 ? "" : std::to_string(code) + " " + MessageOf(message);
    }

    // Owns the table and cursor of one test; cm and Rec work only after Build has created the
    // table.
    TTableFixture f;
};

// The definitions are NOT NULL on C, CHECK 1 to 10 on D, NOT NULL on B. The first record breaks
// all three and only C is reported; each later record repairs the constraint reported before,
// which brings the next one to light.
TEST_F(Constraints, ChecksRunInDefinitionOrderAndStopAtTheFirstViolation) {
    Build([](TCVXConstraintDefs& c) {
        c.AddNotNull().SetNames("C", "", u"");
        TCVXConstraintDefCheck& check = c.AddCheck();
        check.SetNames("D", "", u"");
        check.MinValue().SetAsInteger(1);
        check.MaxValue().SetAsInteger(10);
        c.AddNotNull().SetNames("B", "", u"");
    });
    EXPECT_EQ(Check("A=1 D=20"), "30026 Constraint '$C_NotNull$T$C' violated. Value in field 'C' cannot be null");
    EXPECT_EQ(Check("A=1 C=x D=20"),
              "30030 Constraint '$C_Check$T$D' violated. Value in field 'D' cannot be greater than '10'");
    EXPECT_EQ(Check("A=1 C=x D=0"),
              "30029 Constraint '$C_Check$T$D' violated. Value in field 'D' cannot be lower than '1'");
    EXPECT_EQ(Check("A=1 C=x D=5"), "30026 Constraint '$C_NotNull$T$B' violated. Value in field 'B' cannot be null");
    EXPECT_EQ(Check("A=1 B=2 C=x D=5"), "");
    EXPECT_EQ(Check("A=1 B=2 C=x"), "");  // a NULL passes CHECK
}

TEST_F(Constraints, CheckBoundsCompareInTheFieldsTypeBothWays) {
    Build([](TCVXConstraintDefs& c) {
        TCVXConstraintDefCheck& onlyMax = c.AddCheck();
        onlyMax.SetNames("D", "", u"");
        onlyMax.MaxValue().SetAsInt64(300);  // a wider type than the SMALLINT field
        TCVXConstraintDefCheck& text = c.AddCheck();
        text.SetNames("C", "", u"");
        text.MinValue().SetAsAnsiString("b");
        text.MaxValue().SetAsAnsiString("m");
    });
    // The first check has no lower bound, so even the smallest SMALLINT passes.
    EXPECT_EQ(Check("D=-32768 C=c"), "");
    // Both bounds are inclusive: 300 and 'b' pass here, and 'm' passes below.
    EXPECT_EQ(Check("D=300 C=b"), "");
    EXPECT_EQ(Check("D=301 C=c"),
              "30030 Constraint '$C_Check$T$D' violated. Value in field 'D' cannot be greater than '300'");
    EXPECT_EQ(Check("C=a"), "30029 Constraint '$C_Check$T$C' violated. Value in field 'C' cannot be lower than 'b'");
    // A longer text sorts after its own prefix, so 'mm' lies above the maximum 'm'.
    EXPECT_EQ(Check("C=mm"),
              "30030 Constraint '$C_Check$T$C' violated. Value in field 'C' cannot be greater than 'm'");
    EXPECT_EQ(Check("C=m"), "");
}

TEST_F(Constraints, APrimaryKeyRefusesOnlyAnAllNullKeyAndDuplicates) {
    Build([](TCVXConstraintDefs& c) {
        TCVXConstraintDefPrimary& pk = c.AddPK();
        // The constraint relies on this existing index over the same two columns.
        pk.IndexName = "PKIDX";
        pk.Columns = {{"A", 0}, {"B", 0}};
        pk.SetName("PK_T");
    });
    // A is NULL, but one filled column is enough for the key. Only when A and B are both NULL does
    // the next check fail, and its message lists both columns.
    EXPECT_EQ(Check("B=2"), "");
    EXPECT_EQ(Check("C=x"), "30330 Constraint 'PK_T' violated. Value in field 'A,B' cannot be null");
    Store("A=1 B=2");
    EXPECT_EQ(Check("A=1 B=2"), "30319 Primary Key constraint 'PK_T' violated. Duplicate found.");
    // Only half of the stored key (1, 2) is repeated, so this is no duplicate.
    EXPECT_EQ(Check("A=1 B=3"), "");
    // Without unique checks neither the NULL key nor the duplicate is looked at.
    EXPECT_EQ(Check("A=1 B=2", false), "");
    EXPECT_EQ(Check("C=x", false), "");
    // An update keeping its key passes; one taking another's key does not.
    Store("A=5 B=5");
    // Has to be the key of a stored row, since the update is judged against it: keeping (5, 5)
    // meets only the row itself, while (1, 2) belongs to another row. It is a named variable
    // because Check takes its address.
    const std::string oldKey = "A=5 B=5";
    EXPECT_EQ(Check("A=5 B=5 C=new", true, &oldKey), "");
    EXPECT_EQ(Check("A=1 B=2", true, &oldKey), "30319 Primary Key constraint 'PK_T' violated. Duplicate found.");
}

TEST_F(Constraints, AUniqueConstraintRefusesDuplicates) {
    Build([](TCVXConstraintDefs& c) {
        TCVXConstraintDefUnique& u = c.AddUnique();
        u.IndexName = "UC";
        u.Columns = {{"C", 0}};
        u.SetName("UQ_C");
    });
    Store("C=x");
    // A duplicate in a unique constraint has its own code, 30320, where a primary key reports
    // 30319.
    EXPECT_EQ(Check("C=x"), "30320 Constraint unique 'UQ_C' violated. Duplicate found.");
    // With unique checks switched off the same duplicate passes.
    EXPECT_EQ(Check("C=x", false), "");
    EXPECT_EQ(Check("C=y"), "");
}

// --- Names ------------------------------------------------------------------------------

TEST_F(Constraints, UnnamedConstraintsGetNamesFromTableAndColumn) {
    // The table name is left empty here; creating the table fills in "T", which the generated
    // names need.
    Build([](TCVXConstraintDefs& c) {
        c.AddNotNull().SetNames("C", "", u"");
        c.AddCheck().SetNames("D", "", u"");
        TCVXConstraintDefNotNull& named = c.AddNotNull();
        named.SetNames("A", "", u"");
        named.SetName("MINE");
    });
    // The pattern is kind, table and column, joined by dollar signs. A name set by hand is kept.
    EXPECT_EQ(Def(0).Name(), "$C_NotNull$T$C");
    EXPECT_EQ(Def(1).Name(), "$C_Check$T$D");
    EXPECT_EQ(Def(2).Name(), "MINE");
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<TCVXConstraintDefNotNull&>(Def(i)).TableName(), "T");
        EXPECT_GT(Def(i).ObjectID, 0);
    }
    // The column is linked by its object ID as well as by name; C is the field at position 2.
    EXPECT_EQ(static_cast<TCVXConstraintDefNotNull&>(Def(0)).ColumnObjectID, f.Fields().GetDef(2).ObjectID);
}

TEST_F(Constraints, ASecondConstraintOfTheSameColumnGetsANumberedName) {
    Build([](TCVXConstraintDefs& c) { c.AddNotNull().SetNames("C", "", u""); });
    // One number is used up for each draw, so the list must hold as many as the naming asks for.
    // The first new constraint takes 17; the second draws 17 again, finds it taken and moves on to
    // 4711.
    std::vector<std::int32_t> draws = {17, 17, 4711};
    cm().SetRandomSource([&] {
        const std::int32_t v = draws.front();
        draws.erase(draws.begin());
        return v;
    });
    // These are added after the table was created, so the table name is given here and naming is
    // started by hand.
    cm().ConstraintDefs().AddNotNull().SetNames("C", "T", u"");
    cm().ConstraintDefs().AddNotNull().SetNames("C", "T", u"");
    cm().FillConstraintAutoNames();
    EXPECT_EQ(Def(1).Name(), "$C_NotNull$T$C17");
    EXPECT_EQ(Def(2).Name(), "$C_NotNull$T$C4711");  // 17 was taken: drawn again
}

TEST_F(Constraints, ALongGeneratedNameKeepsItsNumberWithin255Characters) {
    // A name cut to 255 characters after its number was appended would clash
    // again for ever; the number stays and the base gives way.
    const std::string table(200, 'T'), column(60, 'c');
    TCVXFieldDefs fields;
    AddField(fields, column, aftInteger);
    TCVXConstraintDefs constraints;
    constraints.AddNotNull().SetNames(column, "", u"");
    constraints.AddNotNull().SetNames(column, "", u"");
    TTableFixture g;
    std::vector<std::int32_t> draws = {12345};
    // Created without constraints, so that the random source can be set before any name is
    // generated.
    g.Create(fields, TCVXIndexDefs(), TCVXConstraintDefs(), table);
    auto& m = *g.table->ConstraintManager();
    m.SetRandomSource([&] { return draws.at(0); });
    m.ConstraintDefs().Assign(constraints);
    // The names contain the table name, and these definitions were copied in after creation with
    // that part still empty.
    for (std::int32_t i = 0; i < 2; ++i)
        static_cast<TCVXConstraintDefNotNull&>(m.ConstraintDefs().GetDef(i)).SetTableName(table);
    m.FillConstraintAutoNames();
    // The base has 11 + 200 + 1 + 60 = 272 characters. The first name is its first 255; the second
    // keeps 250 of them and adds the five digits, which again makes 255.
    const std::string base = "$C_NotNull$" + table + "$" + column;
    EXPECT_EQ(m.ConstraintDefs().GetDef(0).Name(), base.substr(0, 255));
    EXPECT_EQ(m.ConstraintDefs().GetDef(1).Name(), base.substr(0, 250) + "12345");
}

// A primary key without a name is refused while the table is created, so tests that use one call
// SetName. Its index and column exist here, which leaves the missing name as the reason.
TEST_F(Constraints, OnlyNotNullAndCheckConstraintsAreNamedHere) {
    EXPECT_EQ(CodeOf([&] {
                  Build([](TCVXConstraintDefs& c) {
                      TCVXConstraintDefPrimary& pk = c.AddPK();
                      pk.IndexName = "PKIDX";
                      pk.Columns = {{"A", 0}};
                  });
              }),
              30038);
}

// --- Constraints of indexes ----------------------------------------------------------------------

TEST_F(Constraints, AStoredIndexBringsItsConstraintAndTakesItAlong) {
    Build([](TCVXConstraintDefs&) {});
    TCVXIndexDef pk;
    pk.SetName("P2");
    pk.Primary = pk.Unique = true;
    // The columns are given in the order B, A, against the table's order, to show that the
    // constraint follows the index.
    pk.AssignByNames(List({u"B", u"A"}), List({u"ASC", u"ASC"}), List({u"", u""}));
    // Storing the index also sets its ObjectID in pk, which the comparisons and the later
    // DeleteIndex rely on.
    f.table->AddIndex(pk, &f.cursor);
    ASSERT_EQ(cm().ConstraintDefs().Count(), 1);
    const auto& c = static_cast<const TCVXConstraintDefUnique&>(Def(0));
    EXPECT_EQ(c.ConstraintType, ctPK);
    EXPECT_EQ(c.Name(), "C_PK$B$A");
    EXPECT_EQ(c.IndexName, "P2");
    EXPECT_EQ(c.IndexObjectID, pk.ObjectID);
    EXPECT_EQ(c.TableName, "T");
    ASSERT_EQ(c.Columns.size(), 2u);
    EXPECT_EQ(c.Columns[0].ColumnObjectID, f.Fields().GetDef(1).ObjectID);
    EXPECT_EQ(c.Columns[1].ColumnObjectID, f.Fields().GetDef(0).ObjectID);
    // The constraint draws its ID after the index has taken its own.
    EXPECT_GT(c.ObjectID, pk.ObjectID);

    TCVXIndexDef unique;
    unique.SetName("U2");
    unique.Unique = true;
    unique.AssignByNames(List({u"C"}), List({u"ASC"}), List({u""}));
    f.table->AddIndex(unique, &f.cursor);
    EXPECT_EQ(Def(1).Name(), "C_Unique$C");
    // The constraint of a dropped index goes with it; other indexes change nothing.
    f.table->DeleteIndex(f.table->IndexManager()->IndexDefs().GetIndexDefByName("PKIDX")->ObjectID, &f.cursor);
    EXPECT_EQ(cm().ConstraintDefs().Count(), 2);
    f.table->DeleteIndex(pk.ObjectID, &f.cursor);
    ASSERT_EQ(cm().ConstraintDefs().Count(), 1);
    // With the primary key gone, the unique constraint moves up to position 0.
    EXPECT_EQ(Def(0).Name(), "C_Unique$C");
}

TEST_F(Constraints, AnIndexOfATemporaryCursorOrAPlainIndexBringsNoConstraint) {
    Build([](TCVXConstraintDefs&) {});
    rtl::TStringList names, dirs, cases;
    names.Add(u"D");
    dirs.Add(u"ASC");
    cases.Add(u"");
    TCVXIndexDef plain;
    plain.SetName("PLAIN");
    plain.AssignByNames(names, dirs, cases);
    // Neither unique nor primary, so there is nothing to enforce and null comes back.
    EXPECT_EQ(cm().AddConstraintFromIndex(plain), nullptr);
    TCVXIndexDef unique;
    unique.SetName("U3");
    unique.Unique = true;
    unique.AssignByNames(names, dirs, cases);
    // The index is unique and would bring a constraint on an ordinary cursor; the temporary cursor
    // is what prevents it.
    f.cursor.Temporary = true;
    f.table->AddIndex(unique, &f.cursor);
    EXPECT_EQ(cm().ConstraintDefs().Count(), 0);
}

// --- Links --------------------------------------------------------------------------------

struct TLinkCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* Name;
    std::function<void(TCVXConstraintDefs&)> Add;
    std::int32_t Code;
    const char* Message;
};

// Doesn't use the Constraints fixture, because here creating the table is the step that has to
// fail.
class Links : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(Links, ANameThatNamesNothingIsReported) {
    TTableFixture f;
    TCVXFieldDefs fields;
    AddField(fields, "A", aftInteger);
    // Column A and index IX are all there is to refer to, so "Z" and "NOPE" can't be found.
    TCVXIndexDefs indexes;
    AddIndexDef(indexes, "IX", "A", true);
    TCVXConstraintDefs constraints;
    GetParam().Add(constraints);
    std::string message;
    // The definitions themselves accept unknown names; the error comes when Create links them.
    EXPECT_EQ(CodeOf([&] { f.Create(fields, indexes, constraints); }, &message), GetParam().Code);
    EXPECT_EQ(MessageOf(message), GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Links,
    ::testing::Values(
        TLinkCase{"PrimaryIndex",
                  [](TCVXConstraintDefs& c) {
                      // The key has no name either, yet the missing index is what gets reported:
                      // links are resolved before names are required.
                      auto& d = c.AddPK();
                      d.IndexName = "NOPE";
                  },
                  30325, "Index 'NOPE' not found"},
        TLinkCase{"PrimaryColumn",
                  [](TCVXConstraintDefs& c) {
                      auto& d = c.AddPK();
                      // A valid index lets the lookup get as far as the unknown column. Primary
                      // and unique keys report it under different codes, 30331 and 30332, while
                      // NOT NULL and CHECK share 30027.
                      d.IndexName = "IX";
                      d.Columns = {{"Z", 0}};
                  },
                  30331, "Field 'Z' not found"},
        TLinkCase{"UniqueIndex",
                  [](TCVXConstraintDefs& c) {
                      auto& d = c.AddUnique();
                      d.IndexName = "NOPE";
                  },
                  30326, "Index 'NOPE' not found"},
        TLinkCase{"UniqueColumn",
                  [](TCVXConstraintDefs& c) {
                      auto& d = c.AddUnique();
                      d.IndexName = "IX";
                      d.Columns = {{"Z", 0}};
                  },
                  30332, "Field 'Z' not found"},
        TLinkCase{"NotNullColumn", [](TCVXConstraintDefs& c) { c.AddNotNull().SetNames("Z", "", u""); }, 30027,
                  "Field 'Z' not found"},
        TLinkCase{"CheckColumn", [](TCVXConstraintDefs& c) { c.AddCheck().SetNames("Z", "", u""); }, 30027,
                  "Field 'Z' not found"}),
    [](const ::testing::TestParamInfo<TLinkCase>& info) { return std::string(info.param.Name); });

// A lost column is not a violation by the record but a broken definition, so it raises even in the
// quiet form, which otherwise just returns false.
TEST_F(Constraints, AConstraintWhoseFieldIsGoneIsReportedEvenWhenNotRaising) {
    Build([](TCVXConstraintDefs& c) {
        c.AddNotNull().SetNames("C", "", u"");
        c.AddCheck().SetNames("D", "", u"");
        auto& pk = c.AddPK();
        pk.IndexName = "PKIDX";
        pk.Columns = {{"A", 0}};
        pk.SetName("P");
    });
    auto r = Rec("A=1 C=x");
    // Replaces the link made at creation with an ID that no field has. The name still says C, so
    // the failure shows that the check finds its field by ID.
    static_cast<TCVXConstraintDefNotNull&>(Def(0)).ColumnObjectID = 999;
    std::string message;
    EXPECT_EQ(CodeOf([&] { cm().CheckConstraints(0, r.data(), nullptr, true, {}, false, true); }, &message), 30024);
    EXPECT_EQ(MessageOf(message), "Field #999 not found");
    // Checks stop at the first error, so the broken constraint has to go before the next one can
    // be reached. After the deletion the CHECK on D is at position 0, and later the primary key.
    cm().ConstraintDefs().Delete(0);
    static_cast<TCVXConstraintDefCheck&>(Def(0)).ColumnObjectID = 998;
    // D is NULL in this record, which would pass a CHECK; the missing field is still reported.
    EXPECT_EQ(CodeOf([&] { cm().CheckConstraints(0, r.data(), nullptr, true, {}, false, true); }), 30028);
    cm().ConstraintDefs().Delete(0);
    static_cast<TCVXConstraintDefPrimary&>(Def(0)).Columns[0].ColumnObjectID = 997;
    // The last argument keeps unique checks on; without them the primary key would not be looked
    // at.
    EXPECT_EQ(CodeOf([&] { cm().CheckConstraints(0, r.data(), nullptr, true, {}, false, true); }), 30329);
}

}  // namespace
