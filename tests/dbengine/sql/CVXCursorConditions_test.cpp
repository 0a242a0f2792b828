// Filter texts, Locate and Lookup of the dataset component once the SQL
// engine has installed its conditions, over a contacts-like table on a MEMORY
// database and on a disk file: conditions with NULLs, case and partial
// comparison, refused texts with their position, FindFirst by filter text,
// and the conditions' own behaviour on a projected cursor.
#include "dbengine/sql/CVXCursorConditions.h"

#include <gtest/gtest.h>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace {

using namespace dbengine;
using Names = std::vector<std::string>;

// A default-built value, code 0 and an empty message, stands for a call that threw nothing, so a
// test can tell a refusal by a nonzero code.
struct TErrorOf {
    std::int32_t Code = 0;
    std::string Message;
};

// Runs the callable and turns an ECVXException into its native code and message. An exception of
// another type isn't caught here and fails the running test.
template <class F>
TErrorOf ErrorOf(F&& f) {
    try {
        f();
    } catch (const ECVXException& e) {
        return {e.NativeError(), e.Message()};
    }
    return {};
}

// One row of test data. Age 0 is a marker that SetUp turns into a field left unset, so 0 can't be
// used as a real age here.
struct TContact {
    const char16_t* Name;
    const char16_t* Group;
    int Age;  // 0: NULL
};

// The rows are deliberately not in name order, while the expected lists follow the index on Name:
// Abel, Alma, Ana, Bob, Cleo, Dan, Eve. The spelling "work" for Alma separates exact from
// case-insensitive comparison. The position of a row also fixes its Born date, so reordering rows
// breaks the date cases.
const TContact kContacts[] = {
    {u"Eve", u"Work", 52}, {u"Ana", u"Family", 34}, {u"Dan", u"Friends", 25}, {u"Bob", u"Work", 28},
    {u"Cleo", u"Family", 41}, {u"Abel", u"Friends", 0}, {u"Alma", u"work", 61},
};

// The parameter picks the storage: true for a database file in the temporary directory, false for
// the MEMORY database. Each test body runs once on either, with the same expected results.
class CursorConditions : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Both installs come before a database or table is opened, as the table needs an index and
        // the tests need filter texts, Locate and Lookup.
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        Db = std::make_unique<TCVXDatabase>();
        if (OnDisk()) {
            Db->SetDatabaseName(u"contacts");
            Db->SetDatabaseFileName((Dir / "contacts.cvx").u16string());
            Db->CreateDatabase();
        } else {
            Db->SetDatabaseName(u"MEMORY");
            Db->Temporary = true;
        }
        Db->Open();
        T = std::make_unique<TCVXTable>();
        // The table is tied to its database by name, so the name has to be set on Db first.
        T->SetDatabaseName(Db->DatabaseName());
        T->SetTableName(u"contactos");
        if (!OnDisk()) T->SetInMemory(true);
        data::TFieldDefs& f = T->FieldDefs();
        f.Add(u"Name", data::ftString, 40);
        f.Add(u"Group", data::ftString, 20);
        f.Add(u"Age", data::ftInteger);
        f.Add(u"Born", data::ftDate);
        f.Add(u"Notes", data::ftMemo);
        T->IndexDefs().Add(u"main", u"Name", 0);
        T->CreateTable();
        // Makes Name the active order, which Shown, FindFirst and Next then follow.
        T->SetIndexName(u"main");
        T->Open();
        int day = 0;
        for (const TContact& c : kContacts) {
            T->Append();
            T->FieldByName(u"Name").SetAsString(c.Name);
            T->FieldByName(u"Group").SetAsString(c.Group);
            // Skipping the assignment leaves Age NULL, which Abel's row needs for the IS NULL and
            // NULL key cases.
            if (c.Age) T->FieldByName(u"Age").SetAsInteger(c.Age);
            // Dates count up from 1970-01-01 in row order: Eve gets the 1st, Dan, the third row,
            // the 3rd, and Cleo, the fifth, the 5th.
            T->FieldByName(u"Born").SetAsDateTime(rtl::EncodeDate(1970, 1, 1 + day++));
            T->Post();
        }
        T->First();
    }
    // The table goes before the database it is open on.
    void TearDown() override {
        T.reset();
        Db.reset();
    }
    bool OnDisk() const { return GetParam(); }
    std::string Name() const { return rtl::U8(T->FieldByName(u"Name").AsString()); }
    // Walks the visible records in the active order and leaves the cursor at the end, so a test
    // that needs a certain record afterwards must move there itself.
    Names Shown() {
        Names r;
        for (T->First(); !T->Eof(); T->Next()) r.push_back(Name());
        return r;
    }
    // Filtering is off while text and options change, so the new pair takes effect together. The
    // filter stays on after the return.
    Names Filtered(const rtl::String& Text, data::TFilterOptions Options = 0) {
        T->SetFiltered(false);
        T->SetFilter(Text);
        T->SetFilterOptions(Options);
        T->SetFiltered(true);
        return Shown();
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"conditions"};
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TCVXTable> T;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, CursorConditions, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(CursorConditions, FilterTexts) {
    constexpr auto ci = data::foCaseInsensitive;
    constexpr auto exact = data::foNoPartialCompare;
    const struct {
        const char16_t* Text;
        data::TFilterOptions Options;
        Names Expected;
    } cases[] = {
        {u"Age > 30 and Name like 'A%'", 0, {"Alma", "Ana"}},
        {u"Age > 30", 0, {"Alma", "Ana", "Cleo", "Eve"}},
        // A NULL Age is in no comparison's answer but IS NULL's.
        {u"Age < 30", 0, {"Bob", "Dan"}},
        {u"Age IS NULL", 0, {"Abel"}},
        {u"not (Age >= 30) or Age is null", 0, {"Abel", "Bob", "Dan"}},
        // Case: exact unless the filter ignores it.
        {u"[Group] = 'Work'", 0, {"Bob", "Eve"}},
        {u"[Group] = 'Work'", ci, {"Alma", "Bob", "Eve"}},
        // "*" asks for a prefix unless partial comparison is switched off.
        {u"Name = 'A*'", 0, {"Abel", "Alma", "Ana"}},
        {u"Name = 'A*'", exact, {}},
        {u"Born = DATE '1970-01-03'", 0, {"Dan"}},
        {u"Age between 25 and 34 and [Group] <> 'Work'", 0, {"Ana", "Dan"}},
        // A reserved word names a field only in brackets or back quotes.
        {u"`Group` = 'Friends'", 0, {"Abel", "Dan"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filtered(c.Text, c.Options), c.Expected) << rtl::U8(c.Text) << " options " << int(c.Options);
    // Switching the filter off is enough to count all seven rows again; its text needn't be
    // cleared.
    T->SetFiltered(false);
    EXPECT_EQ(T->RecordCount(), 7);
}

TEST_P(CursorConditions, FilterTextWorksWithTheFilterEventAndEdits) {
    T->SetFilter(u"Age > 30");
    // A record must pass both the text and the event. Age > 30 lets through Alma, Ana, Cleo and
    // Eve, and the event then drops Eve, whose group is exactly "Work".
    T->SetOnFilterRecord([](data::TDataSet& d, bool& accept) { accept = d.FieldByName(u"Group").AsString() != u"Work"; });
    T->SetFiltered(true);
    EXPECT_EQ(Shown(), (Names{"Alma", "Ana", "Cleo"}));
    EXPECT_EQ(T->RecordCount(), 3);
    ASSERT_TRUE(T->Locate(u"Name", {u"Cleo"}, 0));
    T->Edit();
    // Cleo's age falls from 41 to 12, so the posted record no longer meets Age > 30 and leaves the
    // view.
    T->FieldByName(u"Age").SetAsInteger(12);
    T->Post();
    EXPECT_EQ(Shown(), (Names{"Alma", "Ana"}));
    // Options changed on an open dataset apply at once.
    T->SetFilter(u"[Group] = 'WORK'");
    EXPECT_EQ(Shown(), Names{});
    T->SetFilterOptions(data::foCaseInsensitive);
    EXPECT_EQ(Shown(), Names{"Alma"}) << "the filter event still hides the group spelt \"Work\"";
    T->SetOnFilterRecord(nullptr);
    EXPECT_EQ(Shown(), (Names{"Alma", "Bob", "Eve"}));
}

TEST_P(CursorConditions, RefusedFilterTextsNameThePlaceAndKeepTheFilter) {
    EXPECT_EQ(Filtered(u"Age > 40"), (Names{"Alma", "Cleo", "Eve"}));
    const struct {
        const char16_t* Text;
        std::int32_t Code;
        std::string Message;
    } cases[] = {
        {u"Age >", 0, ""},
        {u"Age > 30 Name", 30064, "Unexpected token 'Name' found at line 1, column 10 - Native error: 30064"},
        {u"Nobody = 1", 30115, ""},
        {u"   ", 30119, ""},
        {u"Notes = 'x'", 30509, ""},
    };
    // A zero Code in the table means that any nonzero error will do, and an empty Message that the
    // wording isn't compared.
    for (const auto& c : cases) {
        const TErrorOf e = ErrorOf([&] { T->SetFilter(c.Text); });
        EXPECT_NE(e.Code, 0) << rtl::U8(c.Text);
        if (c.Code) EXPECT_EQ(e.Code, c.Code) << rtl::U8(c.Text) << ": " << e.Message;
        if (!c.Message.empty()) EXPECT_EQ(e.Message, c.Message);
        // The filter in force stays, text and effect.
        EXPECT_EQ(T->Filter(), u"Age > 40");
        EXPECT_EQ(Shown(), (Names{"Alma", "Cleo", "Eve"}));
    }
    // The text breaks off after the line feed, so the reported position must count lines within
    // the filter text.
    const TErrorOf line = ErrorOf([&] { T->SetFilter(u"Age > 1 and\n (Name = "); });
    EXPECT_NE(line.Message.find("line 2"), std::string::npos) << line.Message;
}

TEST_P(CursorConditions, FindFirstByFilterTextWhileFilteredIsOff) {
    T->SetFilter(u"[Group] = 'Family'");
    // Starting from the last record, Eve, shows that FindFirst searches from the beginning and not
    // from the current record.
    T->Last();
    EXPECT_TRUE(T->FindFirst());
    EXPECT_EQ(Name(), "Ana");
    EXPECT_TRUE(T->FindNext());
    EXPECT_EQ(Name(), "Cleo");
    EXPECT_FALSE(T->FindNext());
    EXPECT_TRUE(T->FindLast());
    EXPECT_EQ(Name(), "Cleo");
    // The Find methods used the filter text, yet the count still covers all rows because Filtered
    // was never set.
    EXPECT_EQ(T->RecordCount(), 7);
}

TEST_P(CursorConditions, LocateWithNullsPartialKeysAndCase) {
    const struct {
        const char16_t* Fields;
        std::vector<data::TVariant> Values;
        data::TLocateOptions Options;
        std::string Found;  // empty: not found
    } cases[] = {
        {u"Name", {u"Dan"}, 0, "Dan"},
        {u"Name", {u"dan"}, 0, ""},
        {u"Name", {u"dan"}, data::loCaseInsensitive, "Dan"},
        {u"Name", {u"Cl"}, 0, ""},
        {u"Name", {u"Cl"}, data::loPartialKey, "Cleo"},
        {u"Name", {u"al"}, data::loPartialKey | data::loCaseInsensitive, "Alma"},
        {u"Group;Age", {u"Work", 28}, 0, "Bob"},
        {u"Group;Age", {u"Work", 29}, 0, ""},
        {u"Age", {data::TVariant()}, 0, "Abel"},  // a NULL key finds the NULL field
        {u"Born", {data::TVariant::FromDateTime(rtl::EncodeDate(1970, 1, 5))}, 0, "Cleo"},
    };
    for (const auto& c : cases) {
        // Each case starts on Abel, the first by name, so a failed search must end there. The NULL
        // key case also ends on Abel, and there only the returned flag tells success from failure.
        T->First();
        const bool found = T->Locate(c.Fields, c.Values, c.Options);
        EXPECT_EQ(found, !c.Found.empty()) << rtl::U8(c.Fields);
        EXPECT_EQ(Name(), c.Found.empty() ? "Abel" : c.Found) << rtl::U8(c.Fields) << ": a failed Locate stays put";
    }
    // Two fields with one value: the counts must match, and a mismatch raises an error instead of
    // returning false.
    const TErrorOf counts = ErrorOf([&] { T->Locate(u"Name;Age", {u"Bob"}, 0); });
    EXPECT_EQ(counts.Code, 30112);
}

TEST_P(CursorConditions, LookupReadsWithoutMoving) {
    ASSERT_TRUE(T->Locate(u"Name", {u"Eve"}, 0));
    int scrolls = 0;
    // Set after the Locate above, so that move isn't counted and scrolls stays 0 unless Lookup
    // itself fires the event.
    T->AfterScroll = [&](data::TDataSet&) { ++scrolls; };
    T->OnCalcFields = [](data::TDataSet&) {};
    const std::vector<data::TVariant> r = T->Lookup(u"Name", {u"Bob"}, u"Age;Group");
    ASSERT_EQ(r.size(), 2u);
    // Values come back in the order of the result field list, Age and then Group.
    EXPECT_EQ(r[0].AsInt64(), 28);
    EXPECT_EQ(r[1].AsString(), u"Work");
    EXPECT_EQ(Name(), "Eve");
    EXPECT_TRUE(T->Lookup(u"Name", {u"Zed"}, u"Age").empty()) << "a missing key gives nothing";
    EXPECT_TRUE(T->Lookup(u"Name", {u"bob"}, u"Age").empty()) << "Lookup compares exactly";
    EXPECT_EQ(Name(), "Eve");
    EXPECT_EQ(scrolls, 0);
    // The next move starts from the record that was current.
    T->Next();
    EXPECT_TRUE(T->Eof() || Name() != "Eve");
    // Eve is last by name, so Next runs into the end and Prior steps back to Dan. Had Lookup left
    // the cursor on Bob, Next and Prior would end on Bob.
    T->Prior();
    EXPECT_EQ(Name(), "Dan");
}

TEST_P(CursorConditions, ConditionsNameTheVisibleFieldsOfAProjection) {
    // The lists pair up by position: Name is shown as Who and Age as Years.
    rtl::TStringList fields = coretest::List({u"Name", u"Age"}), aliases = coretest::List({u"Who", u"Years"});
    T->ApplyProjection(fields, aliases);
    T->SetFilter(u"Years > 50 or Who = 'Ana'");
    T->SetFiltered(true);
    Names shown;
    for (T->First(); !T->Eof(); T->Next()) shown.push_back(rtl::U8(T->FieldByName(u"Who").AsString()));
    // Alma (61) and Eve (52) pass by Years, Ana (34) only by Who.
    EXPECT_EQ(shown, (Names{"Alma", "Ana", "Eve"}));
    // The hidden columns are not there to name.
    EXPECT_EQ(ErrorOf([&] { T->SetFilter(u"[Group] = 'Work'"); }).Code, 30115);
    // The filter on Years is still on, and Eve can be located because 52 passes it.
    EXPECT_TRUE(T->Locate(u"Who", {u"Eve"}, 0));
    EXPECT_EQ(T->FieldByName(u"Years").AsInteger(), 52);
}
