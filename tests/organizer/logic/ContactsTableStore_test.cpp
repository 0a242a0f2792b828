// The contacts table store on real database files: the table it creates is
// the module's (read back through a table component of its own), an existing
// database is opened and never made afresh, a wrong password opens nothing
// and leaves the file byte for byte as it was, the file holds no contact in
// the clear, and a long mixed run of posts, deletes and group filters shows,
// record for record, what the in-memory model of the same contract shows.

#include "organizer/logic/ContactsTableStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDatabaseFile.h"
#include "dbengine/disk/CVXDiskFormat.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/pages/CVXPageHeader.h"
#include "tests/organizer/logic/ContactsStoreKinds.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::EContactsStoreError;
using organizer::TContact;
using organizer::TContactsTableStore;
using organizer::TMemoryContactsStore;

namespace {

TContact TablePerson(const QString& last, const QString& first, int group = 2) {
    TContact c;
    c.Text[organizer::cfLastName] = last;
    c.Text[organizer::cfFirstName] = first;
    c.Group = group;
    return c;
}

QByteArray Bytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The store's file read back with components of our own, as another program would.
struct TProbeTable {
    dbengine::TCVXDatabase Db;
    dbengine::TCVXTable Table;
    explicit TProbeTable(const QString& file, const QString& password = QString(), const char16_t* index = nullptr) {
        Db.SetDatabaseName(u"probe");
        Db.SetDatabaseFileName(file.toStdU16String());
        if (!password.isEmpty()) {
            Db.SetPassword(password.toStdU16String());
            Db.CryptoAlgorithm = dbengine::craRijndael_256;
        }
        Table.SetDatabaseName(u"probe");
        Table.SetTableName(u"contactos");
        if (index) Table.SetIndexName(index);
        Table.Open();
    }
    ~TProbeTable() {
        Table.Close();
        Db.Close();
    }
};

class ContactsTableStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        orgtest::StartProgram();
        orgtest::StartEngine();
    }
    orgtest::TempDir Dir;
    QString File = Dir.path + u"contactsdb_Yt6Rm2QwXk9PzL4aH"_qs;
};

}  // namespace

TEST_F(ContactsTableStoreTest, CreatesTheModulesTableAndIndex) {
    {
        TContactsTableStore store;
        store.Open(File, QString());
        store.Insert(TablePerson(u"Lane"_qs, u"Lois"_qs, 7));
    }
    TProbeTable probe(File);
    dbengine::TCVXTable& t = probe.Table;
    const char* names[] = {"FirstName", "LastName", "Mobile", "Email", "Birthday", "JobTitle", "BusinessPhone",
                           "BusinessEmail", "Phone", "Fax", "Company", "Address", "Skype", "Facebook", "Twitter",
                           "LinkedIn", "Group", "Custom1", "Custom2", "Note"};
    const int sizes[] = {50, 50, 30, 50, 0, 50, 30, 50, 30, 30, 50, 255, 50, 50, 50, 50, 0, 50, 50, 500};
    t.FieldDefs().Update();
    ASSERT_EQ(t.FieldDefs().Count(), 20);
    for (int f = 0; f < 20; ++f) {
        const data::TFieldDef& def = t.FieldDefs()[f];
        EXPECT_EQ(QString::fromStdU16String(def.Name), QString::fromLatin1(names[f]));
        const data::TFieldType type = f == organizer::cfBirthday ? data::ftDate
                                      : f == organizer::cfGroup  ? data::ftInteger
                                                                 : data::ftString;
        EXPECT_EQ(def.DataType, type) << names[f];
        if (type == data::ftString) {
            EXPECT_EQ(def.Size, sizes[f]) << names[f];
        }
    }
    t.IndexDefs().Update();
    ASSERT_EQ(t.IndexDefs().Count(), 1);
    const data::TIndexDef& main = t.IndexDefs()[0];
    EXPECT_EQ(main.Name, u"main");
    EXPECT_EQ(main.Fields, u"LastName;FirstName");
    EXPECT_TRUE(main.Has(data::ixCaseInsensitive));
    EXPECT_FALSE(main.Has(data::ixUnique) || main.Has(data::ixPrimary) || main.Has(data::ixDescending));
    ASSERT_EQ(t.RecordCount(), 1);
    t.First();
    EXPECT_EQ(t.FieldByName(u"LastName").AsString(), u"Lane");
    EXPECT_EQ(t.FieldByName(u"Group").AsInteger(), 7);
    EXPECT_TRUE(t.FieldByName(u"Mobile").IsNull());  // an empty text is stored as NULL
}

// Records read from the file (after a reopen) give every text field as the
// table's own fields give it: random texts of every Windows-1252 character,
// a few outside it, at lengths up to past each field's size, compared with
// a table component of our own reading the same file in the same order; and
// the characters Windows-1252 puts at 0x80-0x9F, by their known code points.
TEST_F(ContactsTableStoreTest, TextReadFromTheFileIsWhatTheTablesFieldsGive) {
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const QString cp1252High = QString::fromUtf16(
        u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
        u"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178");
    QString alphabet = cp1252High + QString::fromUtf16(u"\u4e2d\u00e9\u00ff\u00a0");
    for (char16_t ch = 1; ch < 0x80; ++ch) alphabet += QChar(ch);
    for (char16_t ch = 0xA0; ch <= 0xFF; ++ch) alphabet += QChar(ch);
    {
        TContactsTableStore store;
        store.Open(File, QString());
        TContact high = TablePerson(cp1252High, u"high"_qs, 3);
        store.Insert(high);
        for (int n = 0; n < 40; ++n) {
            TContact c;
            for (int f = 0; f < organizer::kContactFieldCount; ++f) {
                if (organizer::ContactFieldDef(f).Type != organizer::TContactFieldType::String) continue;
                const int length = pick(3) == 0 ? 0 : pick(organizer::ContactFieldDef(f).Size + 6);
                for (int i = 0; i < length; ++i) c.Text[static_cast<std::size_t>(f)] += alphabet[pick(alphabet.size())];
            }
            c.Group = pick(12);
            // Birthdays on both sides of the date origin, and none.
            c.HasBirthday = pick(3) != 0;
            if (c.HasBirthday) c.Birthday = pick(100000) - 40000;
            store.Insert(c);
        }
    }
    {
        // A record another program wrote without a group.
        TProbeTable writer(File);
        writer.Table.Append();
        writer.Table.FieldByName(u"LastName").SetAsString(u"nogroup");
        writer.Table.Post();
    }
    TContactsTableStore store;
    store.Open(File, QString());
    ASSERT_EQ(store.RecordCount(), 42);
    TProbeTable probe(File);
    dbengine::TCVXTable& t = probe.Table;
    t.SetIndexName(u"main");
    t.First();
    bool sawHigh = false;
    for (int r = 0; r < 42; ++r, t.Next()) {
        ASSERT_FALSE(t.Eof());
        const TContact c = store.Record(r);
        for (int f = 0; f < organizer::kContactFieldCount; ++f) {
            const organizer::TContactFieldDef& def = organizer::ContactFieldDef(f);
            if (def.Type != organizer::TContactFieldType::String) continue;
            const data::TField& field = t.FieldByName(QString::fromLatin1(def.Name).toStdU16String());
            const QString expected = field.IsNull() ? QString() : QString::fromStdU16String(field.AsString());
            EXPECT_EQ(c.Text[static_cast<std::size_t>(f)], expected) << "row " << r << " " << def.Name;
        }
        const data::TField& group = t.FieldByName(u"Group");
        EXPECT_EQ(c.Group, group.IsNull() ? 0 : group.AsInteger()) << r;
        const data::TField& birthday = t.FieldByName(u"Birthday");
        EXPECT_EQ(c.HasBirthday, !birthday.IsNull()) << r;
        if (c.HasBirthday && !birthday.IsNull()) EXPECT_EQ(c.Birthday, birthday.AsDateTime()) << r;
        if (c.Text[organizer::cfFirstName] == u"high"_qs) {
            sawHigh = true;
            EXPECT_EQ(c.Text[organizer::cfLastName], cp1252High);
        }
    }
    EXPECT_TRUE(sawHigh);
}

// A cell's text is read eight bytes at a time when it looks for the bytes
// Windows-1252 maps above U+00FF (0x80-0x9F): one such byte at each place of
// a word and of the tail after the last whole word, among Latin-1 letters
// above 0x9F (top bit set, not such a byte) and plain ASCII, gives back its
// character, and text without one stays as written.
TEST_F(ContactsTableStoreTest, EveryPlaceOfAWindowsCharacterInACellIsRead) {
    struct TCase {
        int Length;  // of the text
        int At;      // where the euro sign (0x80) stands; -1: nowhere
        bool Latin1; // the other characters above 0x9F (else ASCII)
    };
    const TCase cases[] = {{1, 0, false},  {7, 6, true},   {8, 0, false},  {8, 7, true},   {9, 8, false},
                           {16, 8, true},  {16, 15, false}, {19, 17, true}, {23, 22, false}, {24, -1, true},
                           {24, -1, false}, {40, 31, true},  {40, 39, false}, {50, 25, true}};
    auto textOf = [](const TCase& c) {
        QString s;
        for (int i = 0; i < c.Length; ++i)
            s += i == c.At ? QChar(0x20AC) : QChar(c.Latin1 ? char16_t(0xC0 + i % 0x3F) : char16_t('a' + i % 26));
        return s;
    };
    {
        TContactsTableStore store;
        store.Open(File, QString());
        for (std::size_t n = 0; n < std::size(cases); ++n) {
            TContact c = TablePerson(QStringLiteral("P%1").arg(n, 2, 10, QLatin1Char('0')), u"x"_qs);
            c.Text[organizer::cfEmail] = textOf(cases[n]);
            store.Insert(c);
        }
    }
    TContactsTableStore store;
    store.Open(File, QString());
    ASSERT_EQ(store.RecordCount(), static_cast<int>(std::size(cases)));
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const int r = static_cast<int>(n);
        EXPECT_EQ(store.FieldText(r, organizer::cfEmail), textOf(cases[n])) << "case " << n;
        EXPECT_EQ(store.Record(r).Text[organizer::cfEmail], textOf(cases[n])) << "case " << n;
    }
}

// Right after opening, the unfiltered view knows the table's count before
// the list is read to the end; every change (and a failed one), a filter
// and a group chosen and dropped again leave it the count the in-memory
// model of the same contract shows, and its last record that model's.
TEST_F(ContactsTableStoreTest, TheCountOfAListReadInPartFollowsEveryChange) {
    TContactsTableStore table;
    TMemoryContactsStore memory;
    table.Open(File, QString());
    memory.Open(File, QString());
    for (int n = 0; n < 90; ++n) {
        const TContact c = TablePerson(QStringLiteral("N%1").arg(n * 7 % 90, 3, 10, QLatin1Char('0')), u"f"_qs, 2 + n % 3);
        table.Insert(c);
        memory.Insert(c);
    }
    table.Close();
    table.Open(File, QString());
    // The table's identity of the model's row r (the list is read up to it).
    auto idAt = [&](int r) { return table.Record(r).Id; };
    enum TStep { Insert, InsertFirst, Rename, DeleteFirst, DeleteLast, FailedUpdate, Group, Filter };
    const TStep steps[] = {Insert, InsertFirst, Rename, DeleteFirst, DeleteLast, FailedUpdate, Group, Insert, Filter,
                           DeleteLast, Rename};
    int serial = 0;
    for (const TStep step : steps) {
        ASSERT_EQ(table.KnownRecordCount(), memory.RecordCount()) << "before step " << step;
        switch (step) {
        case Insert:
        case InsertFirst: {
            const TContact c = TablePerson(step == Insert ? QStringLiteral("Z%1").arg(serial++) : u"A"_qs, u"g"_qs);
            table.Insert(c);
            memory.Insert(c);
            break;
        }
        case Rename: {
            TContact t = table.Record(1), m = memory.Record(1);
            t.Text[organizer::cfLastName] = m.Text[organizer::cfLastName] = QStringLiteral("M%1").arg(serial++);
            table.Update(t);
            memory.Update(m);
            break;
        }
        case DeleteFirst:
        case DeleteLast: {
            const int r = step == DeleteFirst ? 0 : memory.RecordCount() - 1;
            table.Delete(idAt(r));
            memory.Delete(memory.Record(r).Id);
            break;
        }
        case FailedUpdate: {
            TContact gone = table.Record(2);
            table.Delete(gone.Id);
            memory.Delete(memory.Record(2).Id);
            EXPECT_THROW(table.Update(gone), EContactsStoreError);
            break;
        }
        case Group:
            table.SetGroupFilter(3);
            EXPECT_GT(table.RecordCount(), 0);
            table.SetFilter({});
            break;
        case Filter:
            table.SetFilter([](const TContact& c) { return c.Group == 2; });
            EXPECT_GT(table.RecordCount(), 0);
            table.SetFilter({});
            break;
        }
        const int count = memory.RecordCount();
        ASSERT_EQ(table.KnownRecordCount(), count) << "after step " << step;
        ASSERT_EQ(table.RecordCount(), count) << "after step " << step;
        ASSERT_EQ(table.Record(count - 1).Text, memory.Record(count - 1).Text) << "after step " << step;
        // Back to a list read in part for the next step.
        table.Close();
        table.Open(File, QString());
        table.Record(0);
    }
}

// A grid reads its rows in turn, each cell of a row before the next row: the
// store steps from the row it found last to the next one it shows (with no
// filter, with a record filter that hides rows, with a group chosen) instead
// of searching the whole list for each row, and every row is the one the
// in-memory model of the same contract shows there. A record posted or
// deleted between two rows, before or after the row read last, and a read
// that goes back or skips rows, still give the model's rows.
TEST_F(ContactsTableStoreTest, RowsReadInTurnStepAndAreTheModelsRowsAcrossChanges) {
    TContactsTableStore table;
    TMemoryContactsStore memory;
    table.Open(File, QString());
    memory.Open(File, QString());
    for (int n = 0; n < 120; ++n) {
        TContact c = TablePerson(QStringLiteral("N%1").arg(n * 37 % 120, 3, 10, QLatin1Char('0')),
                                 QStringLiteral("f%1").arg(n), 2 + n % 4);
        c.Text[organizer::cfMobile] = QString::number(600000 + n);
        table.Insert(c);
        memory.Insert(c);
    }
    table.Close();
    table.Open(File, QString());
    const int fields[] = {organizer::cfLastName, organizer::cfFirstName, organizer::cfMobile, organizer::cfGroup};
    // The view's rows from..to (a step of -1 reads backwards), each cell as
    // the model shows it; the searches the table store made for them.
    auto expectRows = [&](int from, int to, int step, const char* when) {
        const std::uint64_t searched = TContactsTableStore::ViewRowsSearched;
        for (int r = from; step > 0 ? r < to : r > to; r += step)
            for (const int f : fields)
                if (table.FieldText(r, f) != memory.FieldText(r, f)) {
                    ADD_FAILURE() << when << " row " << r << " field " << f << ": "
                                  << table.FieldText(r, f).toStdString() << " not "
                                  << memory.FieldText(r, f).toStdString();
                    return ~std::uint64_t(0);
                }
        return TContactsTableStore::ViewRowsSearched - searched;
    };
    struct TView {
        const char* Name;
        std::function<void(organizer::IContactsStore&)> Choose;
    };
    const TView views[] = {
        {"all", [](organizer::IContactsStore& s) { s.SetFilter({}); }},
        {"filter", [](organizer::IContactsStore& s) {
             s.SetFilter([](const TContact& c) { return c.Group != 3 && !c.Text[organizer::cfFirstName].endsWith(u'7'); });
         }},
        {"group", [](organizer::IContactsStore& s) { s.SetGroupFilter(4); }},
    };
    int serial = 0;
    for (const TView& view : views) {
        view.Choose(table);
        view.Choose(memory);
        const int count = memory.RecordCount();
        ASSERT_EQ(table.RecordCount(), count) << view.Name;
        ASSERT_GT(count, 20) << view.Name;
        // In turn from the first row to the last: one search, at the first row.
        EXPECT_LE(expectRows(0, count, 1, view.Name), 1u) << view.Name;
        // Backwards and skipping rows: searches, and the same rows.
        EXPECT_GT(expectRows(count - 1, -1, -1, view.Name), 0u) << view.Name;
        expectRows(0, count, 3, view.Name);
        // A change between two rows: one record put before the row read
        // last, one after it, one deleted before it; the rows read on in
        // turn from there are the model's.
        const int at = count / 2;
        expectRows(0, at + 1, 1, view.Name);
        const TContact before = TablePerson(QStringLiteral("A%1").arg(serial), u"f7"_qs, 4);
        const TContact after = TablePerson(QStringLiteral("Z%1").arg(serial++), u"f8"_qs, 4);
        for (organizer::IContactsStore* s : {static_cast<organizer::IContactsStore*>(&table),
                                            static_cast<organizer::IContactsStore*>(&memory)}) {
            s->Insert(before);
            s->Insert(after);
            s->Delete(s->Record(1).Id);
        }
        ASSERT_EQ(table.RecordCount(), memory.RecordCount()) << view.Name;
        expectRows(at + 1, memory.RecordCount(), 1, view.Name);
        expectRows(0, memory.RecordCount(), 1, view.Name);
    }
}

TEST_F(ContactsTableStoreTest, AnExistingDatabaseIsOpenedNeverMadeAfresh) {
    TContactsTableStore store;
    store.Open(File, QStringLiteral("pw"));
    TContact c = TablePerson(u"Zed"_qs, u"Ann"_qs, 4);
    c.HasBirthday = true;
    c.Birthday = rtl::EncodeDate(1971, 12, 31);
    c.Text[organizer::cfNote] = u"line one\r\nline two"_qs;
    store.Insert(c);
    store.Insert(TablePerson(u"abel"_qs, u""_qs));
    store.Close();
    EXPECT_FALSE(store.Active());
    store.Close();  // closing a closed store does nothing
    store.Open(File, QStringLiteral("pw"));
    ASSERT_EQ(store.RecordCount(), 2);
    EXPECT_EQ(store.Record(0).Text[organizer::cfLastName], u"abel"_qs);
    const TContact back = store.Record(1);
    EXPECT_EQ(back.Text[organizer::cfNote], u"line one\r\nline two"_qs);
    EXPECT_TRUE(back.HasBirthday);
    EXPECT_EQ(back.Birthday, rtl::EncodeDate(1971, 12, 31));
    EXPECT_EQ(back.Group, 4);
    EXPECT_EQ(store.RecNoOf(back.Id), 1);
}

TEST_F(ContactsTableStoreTest, AWrongPasswordOpensNothingAndChangesNoFile) {
    {
        TContactsTableStore store;
        store.Open(File, QStringLiteral("Sesame-7"));
        store.Insert(TablePerson(u"Confidential"_qs, u"Carla"_qs));
    }
    const QByteArray before = Bytes(File);
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(before.indexOf("Confidential"), -1) << "a contact is in the file in the clear";
    TContactsTableStore store;
    for (const QString& wrong : {u"sesame-7"_qs, u"wrong"_qs, QString()}) {
        EXPECT_THROW(store.Open(File, wrong), EContactsStoreError) << wrong.toStdString();
        EXPECT_FALSE(store.Active());
        EXPECT_EQ(store.RecordCount(), 0);
        EXPECT_THROW(store.Insert(TablePerson(u"x"_qs, u"y"_qs)), EContactsStoreError);
    }
    EXPECT_EQ(Bytes(File), before);
    store.Open(File, QStringLiteral("Sesame-7"));
    ASSERT_EQ(store.RecordCount(), 1);
    EXPECT_EQ(store.Record(0).Text[organizer::cfLastName], u"Confidential"_qs);
}

namespace {

// The contact field F as another program would define it in its own table.
void AddContactField(dbengine::TCVXTable& t, int f) {
    const organizer::TContactFieldDef& def = organizer::ContactFieldDef(f);
    const data::TFieldType type = def.Type == organizer::TContactFieldType::Date      ? data::ftDate
                                  : def.Type == organizer::TContactFieldType::Integer ? data::ftInteger
                                                                                      : data::ftString;
    t.FieldDefs().Add(QString::fromLatin1(def.Name).toStdU16String(), type, def.Size);
}

// Another program's database at File with the table "contactos" of the
// twenty contact fields, in their order or reversed, not created yet.
struct TOtherProgramsTable {
    TOtherProgramsTable(const QString& File, bool Reversed) {
        Db.SetDatabaseName(u"other");
        Db.SetDatabaseFileName(File.toStdU16String());
        Db.CreateDatabase();
        Table.SetDatabaseName(u"other");
        Table.SetTableName(u"contactos");
        for (int i = 0; i < organizer::kContactFieldCount; ++i)
            AddContactField(Table, Reversed ? organizer::kContactFieldCount - 1 - i : i);
    }
    dbengine::TCVXDatabase Db;
    dbengine::TCVXTable Table;
};

}  // namespace

// A file whose table "contactos" another program made without the index
// "main" is refused with a clear error, the store stays closed, and the file
// keeps its record: the store never makes an index or a table afresh there.
TEST_F(ContactsTableStoreTest, ATableWithoutTheIndexIsRefusedAndLeftAsItWas) {
    {
        TOtherProgramsTable other(File, false);
        dbengine::TCVXTable& t = other.Table;
        t.CreateTable();
        t.Open();
        t.Insert();
        t.FieldByName(u"LastName").SetAsString(u"Kept");
        t.FieldByName(u"Group").SetAsInteger(5);
        t.Post();
        t.Close();
        other.Db.Close();
    }
    const QByteArray before = Bytes(File);
    TContactsTableStore store;
    try {
        store.Open(File, QString());
        ADD_FAILURE() << "a table without the index opened";
    } catch (const EContactsStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("main"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(store.Active());
    EXPECT_EQ(store.RecordCount(), 0);
    EXPECT_EQ(Bytes(File), before);
    TProbeTable probe(File);
    ASSERT_EQ(probe.Table.RecordCount(), 1);
    probe.Table.First();
    EXPECT_EQ(probe.Table.FieldByName(u"LastName").AsString(), u"Kept");
}

// A file whose table "contactos" another program made with the twenty
// fields in another order (and the index "main"): every field is bound by
// its name, wherever the table keeps it, and reads what was stored there.
TEST_F(ContactsTableStoreTest, ATableWithItsFieldsInAnotherOrderIsReadFieldByName) {
    {
        TOtherProgramsTable other(File, true);
        dbengine::TCVXTable& t = other.Table;
        t.IndexDefs().Add(u"main", u"LastName;FirstName", data::ixCaseInsensitive);
        t.CreateTable();
        t.Open();
        for (int r = 0; r < 2; ++r) {
            t.Insert();
            for (int f = 0; f < organizer::kContactFieldCount; ++f) {
                const organizer::TContactFieldDef& def = organizer::ContactFieldDef(f);
                if (def.Type != organizer::TContactFieldType::String) continue;
                t.FieldByName(QString::fromLatin1(def.Name).toStdU16String())
                    .SetAsString(QStringLiteral("%1 %2").arg(QLatin1String(def.Name)).arg(r).toStdU16String());
            }
            t.FieldByName(u"Group").SetAsInteger(4 + r);
            t.Post();
        }
        t.Close();
        other.Db.Close();
    }
    TContactsTableStore store;
    store.Open(File, QString());
    ASSERT_EQ(store.RecordCount(), 2);
    for (int r = 0; r < 2; ++r) {
        const organizer::TContact c = store.Record(r);
        for (int f = 0; f < organizer::kContactFieldCount; ++f) {
            const organizer::TContactFieldDef& def = organizer::ContactFieldDef(f);
            if (def.Type != organizer::TContactFieldType::String) continue;
            EXPECT_EQ(c.Text[static_cast<std::size_t>(f)], QStringLiteral("%1 %2").arg(QLatin1String(def.Name)).arg(r))
                << def.Name;
            EXPECT_EQ(store.FieldText(r, f), c.Text[static_cast<std::size_t>(f)]) << def.Name;
        }
        EXPECT_EQ(c.Group, 4 + r);
        EXPECT_FALSE(c.HasBirthday);
    }
}

TEST_F(ContactsTableStoreTest, APasswordOutsideTheCodePageIsRefusedBeforeTheFileIsMade) {
    TContactsTableStore store;
    EXPECT_THROW(store.Open(File, QString::fromUtf16(u"\u4e2d\u6587")), EContactsStoreError);
    EXPECT_FALSE(store.Active());
    EXPECT_FALSE(QFile::exists(File));
}

// A seeded run of inserts, edits (names, groups), deletes and filter changes
// on both stores; after every step the two show the same records in the same
// order, and every identity sits at the same position in both.
TEST_F(ContactsTableStoreTest, LongMixedRunMatchesTheInMemoryModel) {
    TContactsTableStore table;
    TMemoryContactsStore memory;
    table.Open(File, QString());
    memory.Open(File, QString());
    const std::vector<QString> lasts = {u""_qs,      u"smith"_qs, u"Smith"_qs, u"SMITH"_qs, u"\u00c9mile"_qs,
                                        u"emile"_qs, u"Zorro"_qs, u"adams"_qs, u"\u00e9clair"_qs, u"O'Neil"_qs,
                                        u"van Dyke"_qs, u"Baker"_qs};
    const std::vector<QString> firsts = {u""_qs, u"anna"_qs, u"Bob"_qs, u"bob"_qs, u"\u00c5sa"_qs, u"zed"_qs, u"Al"_qs};
    std::mt19937 random(20261213);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::pair<organizer::TContactId, organizer::TContactId>> ids;  // table, memory
    std::set<std::pair<QString, QString>> keys;                               // case-folded, kept distinct
    auto freshKey = [&](TContact& c) {
        for (int tries = 0; tries < 50; ++tries) {
            c.Text[organizer::cfLastName] = lasts[static_cast<std::size_t>(pick(static_cast<int>(lasts.size())))];
            c.Text[organizer::cfFirstName] =
                firsts[static_cast<std::size_t>(pick(static_cast<int>(firsts.size())))] +
                (pick(3) == 0 ? QString() : QString::number(pick(40)));
            const auto key = std::make_pair(c.Text[organizer::cfLastName].toCaseFolded(),
                                            c.Text[organizer::cfFirstName].toCaseFolded());
            if (keys.insert(key).second) return true;
        }
        return false;
    };
    auto forget = [&](const TContact& c) {
        keys.erase({c.Text[organizer::cfLastName].toCaseFolded(), c.Text[organizer::cfFirstName].toCaseFolded()});
    };
    for (int step = 0; step < 400; ++step) {
        const int op = pick(10);
        if (op < 4 || ids.empty()) {
            TContact c;
            if (!freshKey(c)) continue;
            c.Group = 2 + pick(4);
            c.Text[organizer::cfEmail] = QStringLiteral("p%1@example.org").arg(step);
            ids.emplace_back(table.Insert(c), memory.Insert(c));
        } else if (op < 7) {
            const auto [t, m] = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
            if (table.RecNoOf(t) < 0) continue;  // only what is in view can be edited by the window
            TContact tc = table.Record(table.RecNoOf(t));
            TContact mc = memory.Record(memory.RecNoOf(m));
            if (pick(2) == 0) {
                forget(tc);
                if (!freshKey(tc)) continue;
                mc.Text[organizer::cfLastName] = tc.Text[organizer::cfLastName];
                mc.Text[organizer::cfFirstName] = tc.Text[organizer::cfFirstName];
            }
            tc.Group = mc.Group = 2 + pick(4);
            table.Update(tc);
            memory.Update(mc);
        } else if (op < 9) {
            const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(ids.size())));
            const auto [t, m] = ids[at];
            if (table.RecNoOf(t) < 0) continue;
            forget(table.Record(table.RecNoOf(t)));
            table.Delete(t);
            memory.Delete(m);
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const int group = 1 + pick(5);  // 1: no filter
            organizer::TContactFilter f;
            if (group > 1) f = [group](const TContact& c) { return c.Group == group; };
            table.SetFilter(f);
            memory.SetFilter(f);
        }
        ASSERT_EQ(table.RecordCount(), memory.RecordCount()) << "step " << step;
        for (int r = 0; r < table.RecordCount(); ++r) {
            const TContact a = table.Record(r), b = memory.Record(r);
            ASSERT_EQ(a.Text, b.Text) << "step " << step << " row " << r;
            ASSERT_EQ(a.Group, b.Group) << "step " << step << " row " << r;
        }
        for (const auto& [t, m] : ids) ASSERT_EQ(table.RecNoOf(t), memory.RecNoOf(m)) << "step " << step;
    }
    // What was posted is what the file holds: a fresh open shows the same list.
    table.SetFilter({});
    memory.SetFilter({});
    table.Close();
    table.Open(File, QString());
    ASSERT_EQ(table.RecordCount(), memory.RecordCount());
    for (int r = 0; r < table.RecordCount(); ++r) EXPECT_EQ(table.Record(r).Text, memory.Record(r).Text) << r;
}

// Past a few hundred contacts the list is read on only as far as it is asked
// for. Reopened every few steps (so read only in part again), a seeded run of
// inserts, renames and deletes that land before, at and after the part read
// so far must keep the table store equal to the in-memory model: the count,
// a row at a random place, and a random contact's place; at the end every row.
TEST_F(ContactsTableStoreTest, AListReadInPartsStaysExactThroughChangesAnywhere) {
    TContactsTableStore table;
    TMemoryContactsStore memory;
    table.Open(File, QString());
    memory.Open(File, QString());
    std::mt19937 random(31);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::set<int> used;
    auto person = [&](int serial) {
        int n;
        do n = pick(100000);
        while (!used.insert(n).second);
        TContact c = TablePerson(QStringLiteral("N%1").arg(n, 5, 10, QLatin1Char('0')), QStringLiteral("f"), 2 + n % 5);
        c.Text[organizer::cfEmail] = QStringLiteral("p%1@example.org").arg(serial);
        return c;
    };
    struct TPair {
        organizer::TContactId Table, Memory;
    };
    std::vector<TPair> ids;
    int serial = 0;
    for (; serial < 420; ++serial) {
        const TContact c = person(serial);
        ids.push_back({table.Insert(c), memory.Insert(c)});
    }
    // The table store's identity of a pair, found by the model's place after a reopen.
    auto tableId = [&](TPair& p) {
        if (p.Table < 0) {
            const TContact c = table.Record(memory.RecNoOf(p.Memory));
            EXPECT_EQ(c.Text[organizer::cfEmail], memory.Record(memory.RecNoOf(p.Memory)).Text[organizer::cfEmail]);
            p.Table = c.Id;
        }
        return p.Table;
    };
    for (int step = 0; step < 120; ++step) {
        if (step % 8 == 0) {
            table.Close();
            table.Open(File, QString());
            for (TPair& p : ids) p.Table = -1;
            ASSERT_EQ(table.RecordCount(), memory.RecordCount()) << "step " << step;
        }
        const int op = pick(3);
        if (op == 0) {
            const TContact c = person(serial++);
            ids.push_back({table.Insert(c), memory.Insert(c)});
        } else if (op == 1) {
            TPair& p = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
            const organizer::TContactId t = tableId(p);
            TContact tc = table.Record(table.RecNoOf(t));
            TContact mc = memory.Record(memory.RecNoOf(p.Memory));
            const TContact renamed = person(serial++);
            tc.Text[organizer::cfLastName] = mc.Text[organizer::cfLastName] = renamed.Text[organizer::cfLastName];
            table.Update(tc);
            memory.Update(mc);
        } else {
            const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(ids.size())));
            table.Delete(tableId(ids[at]));
            memory.Delete(ids[at].Memory);
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
        }
        ASSERT_EQ(table.RecordCount(), memory.RecordCount()) << "step " << step;
        const int r = pick(memory.RecordCount());
        ASSERT_EQ(table.Record(r).Text, memory.Record(r).Text) << "step " << step << " row " << r;
        TPair& p = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
        ASSERT_EQ(table.RecNoOf(tableId(p)), memory.RecNoOf(p.Memory)) << "step " << step;
    }
    ASSERT_EQ(table.RecordCount(), memory.RecordCount());
    for (int r = 0; r < memory.RecordCount(); ++r) ASSERT_EQ(table.Record(r).Text, memory.Record(r).Text) << r;
    for (TPair& p : ids) ASSERT_EQ(table.RecNoOf(tableId(p)), memory.RecNoOf(p.Memory));
    // A group filter needs the whole list: after a reopen it is read to the end.
    table.Close();
    table.Open(File, QString());
    const organizer::TContactFilter group3 = [](const TContact& c) { return c.Group == 3; };
    table.SetFilter(group3);
    memory.SetFilter(group3);
    ASSERT_EQ(table.RecordCount(), memory.RecordCount());
    for (int r = 0; r < memory.RecordCount(); ++r) ASSERT_EQ(table.Record(r).Text, memory.Record(r).Text) << r;
}

// A group chosen right after opening is judged as the list is read: the view
// knows its first screens without the table being read to the end, learns
// the rest by FetchMore, and posts and deletes meanwhile land in their place.
// At every step the rows known are the first rows of a plain filter over all
// the records (of the in-memory model), and once all is known, all of them.
TEST_F(ContactsTableStoreTest, AGroupChosenAfterOpeningIsReadAsFarAsShownAndEqualsAPlainFilter) {
    TContactsTableStore table;
    TMemoryContactsStore all;
    table.Open(File, QString());
    all.Open(File, QString());
    std::mt19937 random(44);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int serial = 0;
    auto person = [&] {
        TContact c = TablePerson(QStringLiteral("N%1").arg(pick(1000000), 7, 10, QLatin1Char('0')),
                            QStringLiteral("f%1").arg(serial), 3 + pick(3));
        c.Text[organizer::cfEmail] = QStringLiteral("p%1@example.org").arg(serial++);
        return c;
    };
    for (int i = 0; i < 250; ++i) {
        const TContact c = person();
        table.Insert(c);
        all.Insert(c);
    }
    auto expected = [&](int group) {
        std::vector<TContact> out;
        for (int r = 0; r < all.RecordCount(); ++r)
            if (all.Record(r).Group == group) out.push_back(all.Record(r));
        return out;
    };
    auto checkKnown = [&](int group, const char* when) {
        const std::vector<TContact> want = expected(group);
        const int known = table.KnownRecordCount();
        ASSERT_LE(known, static_cast<int>(want.size())) << when;
        ASSERT_GE(known, std::min<int>(40, static_cast<int>(want.size()))) << when;
        for (int r = 0; r < known; ++r) ASSERT_EQ(table.Record(r).Text, want[static_cast<std::size_t>(r)].Text) << when << " row " << r;
    };
    for (int round = 0; round < 4; ++round) {
        table.Close();
        table.Open(File, QString());
        const int group = 3 + pick(3);
        table.SetFilter([group](const TContact& c) { return c.Group == group; });
        const int total = static_cast<int>(expected(group).size());
        ASSERT_TRUE(table.CanFetchMore()) << "round " << round;
        ASSERT_LT(table.KnownRecordCount(), total) << "round " << round;
        checkKnown(group, "after opening");
        for (int step = 0; step < 6; ++step) {
            // A new contact of the group anywhere in the order, one of another group, an edit, a delete.
            TContact c = person();
            c.Group = step % 2 ? group : 3 + (group - 3 + 1) % 3;
            table.Insert(c);
            all.Insert(c);
            const int known = table.KnownRecordCount();
            TContact shown = table.Record(pick(known));
            const int atAll = [&] {
                for (int r = 0; r < all.RecordCount(); ++r)
                    if (all.Record(r).Text[organizer::cfEmail] == shown.Text[organizer::cfEmail]) return r;
                return -1;
            }();
            ASSERT_GE(atAll, 0);
            TContact mine = all.Record(atAll);
            if (step % 3 == 0) {
                table.Delete(shown.Id);
                all.Delete(mine.Id);
            } else {
                shown.Text[organizer::cfLastName] = mine.Text[organizer::cfLastName] = person().Text[organizer::cfLastName];
                shown.Group = mine.Group = step % 3 == 1 ? group : 3 + (group - 3 + 2) % 3;
                table.Update(shown);
                all.Update(mine);
            }
            checkKnown(group, "after a change");
            table.FetchMore();
            checkKnown(group, "after fetching more");
        }
        while (table.CanFetchMore()) table.FetchMore();
        const std::vector<TContact> want = expected(group);
        ASSERT_EQ(table.KnownRecordCount(), static_cast<int>(want.size()));
        ASSERT_EQ(table.RecordCount(), static_cast<int>(want.size()));
        checkKnown(group, "read to the end");
        // Another group on the whole list is judged in memory, with the same result.
        const int other = 3 + (group - 3 + 2) % 3;
        table.SetFilter([other](const TContact& c) { return c.Group == other; });
        ASSERT_FALSE(table.CanFetchMore());
        ASSERT_EQ(table.RecordCount(), static_cast<int>(expected(other).size()));
        checkKnown(other, "another group");
    }
}

// The group filter kept per group shows, record for record and place for
// place, what a plain filter judging each record shows: every group (one of
// them empty) and all records, right after opening (the list read in parts)
// and read to the end, with posts that move records between groups, new
// records and deletes made while a group is shown.
TEST_F(ContactsTableStoreTest, AGroupFilterShowsWhatAPlainFilterOnTheGroupShows) {
    TContactsTableStore table;
    TMemoryContactsStore memory;
    table.Open(File, QString());
    memory.Open(File, QString());
    std::mt19937 random(57);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::set<int> used;
    int serial = 0;
    auto person = [&] {
        int n;
        do n = pick(1000000);
        while (!used.insert(n).second);
        TContact c = TablePerson(QStringLiteral("N%1").arg(n, 7, 10, QLatin1Char('0')), QStringLiteral("f"), 3 + pick(4));
        c.Text[organizer::cfEmail] = QStringLiteral("p%1@example.org").arg(serial++);
        return c;
    };
    for (int i = 0; i < 300; ++i) {
        const TContact c = person();
        table.Insert(c);
        memory.Insert(c);
    }
    // -1 for all records; 7 is a group no record has.
    const int groups[] = {-1, 3, 4, 5, 6, 7};
    auto choose = [&](int group) {
        if (group < 0) {
            table.SetFilter({});
            memory.SetFilter({});
        } else {
            table.SetGroupFilter(group);
            memory.SetFilter([group](const TContact& c) { return c.Group == group; });
        }
    };
    auto compare = [&](int group, const std::string& when) {
        SCOPED_TRACE(when + ", group " + std::to_string(group));
        choose(group);
        const int known = table.KnownRecordCount();
        ASSERT_LE(known, memory.RecordCount());
        for (int r = 0; r < known; ++r) ASSERT_EQ(table.Record(r).Text, memory.Record(r).Text) << r;
        ASSERT_EQ(table.RecordCount(), memory.RecordCount());
        for (int r = 0; r < memory.RecordCount(); ++r) {
            const TContact c = table.Record(r);
            ASSERT_EQ(c.Text, memory.Record(r).Text) << r;
            ASSERT_EQ(c.Group, memory.Record(r).Group) << r;
            ASSERT_EQ(table.RecNoOf(c.Id), r);
        }
    };
    for (int round = 0; round < 3; ++round) {
        table.Close();
        table.Open(File, QString());
        const int first = groups[1 + pick(5)];
        compare(first, "right after opening");
        for (int group : groups) compare(group, "round " + std::to_string(round));
        for (int step = 0; step < 12; ++step) {
            const int group = groups[1 + pick(4)];
            choose(group);
            const int op = pick(3);
            if (op == 0 || memory.RecordCount() == 0) {
                const TContact c = person();
                table.Insert(c);
                memory.Insert(c);
            } else {
                const int r = pick(memory.RecordCount());
                TContact tc = table.Record(r), mc = memory.Record(r);
                ASSERT_EQ(tc.Text, mc.Text);
                if (op == 1) {
                    const TContact other = person();
                    tc.Text[organizer::cfLastName] = mc.Text[organizer::cfLastName] = other.Text[organizer::cfLastName];
                    tc.Group = mc.Group = other.Group;
                    table.Update(tc);
                    memory.Update(mc);
                } else {
                    table.Delete(tc.Id);
                    memory.Delete(mc.Id);
                }
            }
            compare(group, "after a change in round " + std::to_string(round));
        }
        for (int group : groups) compare(group, "after the changes of round " + std::to_string(round));
    }
}

// The password change rewrites the file under the new password (none, a new
// one, and back), each reopened; the old password no longer opens it, and a
// change that cannot be made leaves the file byte for byte under the old one.
TEST_F(ContactsTableStoreTest, PasswordChangeRewritesTheFileAndReopens) {
    TContactsTableStore store;
    store.Open(File, QStringLiteral("old pw"));
    store.Insert(TablePerson(u"Confidential"_qs, u"Carla"_qs, 6));
    EXPECT_THROW(store.ChangePassword(QStringLiteral("x"), {}), EContactsStoreError);  // open
    store.Close();

    struct Step {
        QString NewPassword;
        QString Refused;  // a password that must no longer open it ("-" none: a plain file opens under any)
    };
    const Step steps[] = {{u"new pw"_qs, u"old pw"_qs}, {QString(), u"-"_qs}, {u"third"_qs, QString()}};
    for (const Step& s : steps) {
        std::vector<int> percents;
        store.ChangePassword(s.NewPassword, [&](int p) { percents.push_back(p); });
        EXPECT_EQ(store.Password(), s.NewPassword);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_FALSE(QFile::exists(File + u".tmp"_qs));
        const QByteArray bytes = Bytes(File);
        if (s.Refused != u"-"_qs) {
            EXPECT_THROW(store.Open(File, s.Refused), EContactsStoreError) << s.Refused.toStdString();
        } else {
            EXPECT_NE(bytes.indexOf("Confidential"), -1) << "the plain file should hold the text as it is";
        }
        EXPECT_EQ(Bytes(File), bytes);
        store.Open(File, s.NewPassword);
        ASSERT_EQ(store.RecordCount(), 1);
        EXPECT_EQ(store.Record(0).Text[organizer::cfLastName], u"Confidential"_qs);
        EXPECT_EQ(store.Record(0).Group, 6);
        store.Close();
    }
    EXPECT_EQ(Bytes(File).indexOf("Confidential"), -1);

    // The copy cannot be made where it goes: the file stays as it was.
    const QByteArray before = Bytes(File);
    ASSERT_TRUE(QDir().mkpath(File + u".tmp/blocked"_qs));
    EXPECT_THROW(store.ChangePassword(u"fourth"_qs, {}), EContactsStoreError);
    EXPECT_EQ(store.Password(), u"third"_qs);
    EXPECT_EQ(Bytes(File), before);
    store.Open(File, u"third"_qs);
    EXPECT_EQ(store.RecordCount(), 1);
}

namespace {

// The read calls this process has made so far (Linux: /proc/self/io).
std::int64_t ReadCalls() {
    QFile io(u"/proc/self/io"_qs);
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("syscr:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The grid's default columns and the address of every row the store shows,
// read as a grid reads them.
using TCells = std::vector<std::array<QString, 6>>;
TCells ShownCells(const TContactsTableStore& store) {
    static const int columns[] = {organizer::cfLastName, organizer::cfFirstName, organizer::cfMobile,
                                  organizer::cfEmail,    organizer::cfJobTitle,  organizer::cfAddress};
    TCells rows;
    for (int r = 0; r < store.RecordCount(); ++r) {
        std::array<QString, 6>& row = rows.emplace_back();
        for (std::size_t c = 0; c < 6; ++c) row[c] = store.FieldText(r, columns[c]);
    }
    return rows;
}

// Count contacts, filled in one transaction (a post each would cost a commit
// each) into the store's file, their names in no order of the records.
void FillWalkedContacts(const QString& file, const QString& password, int count) {
    {
        TContactsTableStore store;  // makes the file and its table
        store.Open(file, password);
    }
    TProbeTable fill(file, password);
    dbengine::TCVXDatabase& db = fill.Db;
    dbengine::TCVXTable& t = fill.Table;
    db.StartTransaction();
    std::mt19937 random(8);
    const char16_t* accents[] = {u"", u"\u00e9", u"\u00d1", u"\u00fc"};
    for (int i = 0; i < count; ++i) {
        t.Append();
        const QString last = QStringLiteral("%1%2").arg(QString::fromStdU16String(accents[i % 4]))
                                 .arg(random() % 1000000, 6, 10, QLatin1Char('0'));
        t.FieldByName(u"LastName").SetAsString(last.toStdU16String());
        t.FieldByName(u"FirstName").SetAsString(QStringLiteral("f%1").arg(i).toStdU16String());
        if (i % 3) t.FieldByName(u"Mobile").SetAsString(QString::number(600000 + i).toStdU16String());
        t.FieldByName(u"Group").SetAsInteger(3 + i % 5);
        // Long enough that the store's kept texts fill several blocks.
        t.FieldByName(u"Address").SetAsString(QStringLiteral("%1 Long Street\r\nSome Town in a long valley \u00e0 la montagne").arg(i).toStdU16String());
        t.Post();
    }
    db.Commit();
}

// What the table gives in its index order, read with components of our own.
TCells TableRows(const QString& file, const QString& password) {
    TProbeTable probe(file, password, u"main");
    dbengine::TCVXTable& t = probe.Table;
    TCells rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::array<QString, 6>& row = rows.emplace_back();
        const char16_t* names[] = {u"LastName", u"FirstName", u"Mobile", u"Email", u"JobTitle", u"Address"};
        for (std::size_t c = 0; c < 6; ++c) {
            const data::TField& field = t.FieldByName(names[c]);
            row[c] = field.IsNull() ? QString() : QString::fromStdU16String(field.AsString());
        }
    }
    return rows;
}

}  // namespace

// A scroll from the first row to the last right after opening an encrypted
// file of a few thousand contacts (records in the index order lie on pages in
// no order of the file) reads the file about once per read-ahead window, not
// a few pages of each window one by one and then the window again; the rows
// are those the table gives in its index order, before and after an edit
// that moves a record, with names outside ASCII among them.
TEST_F(ContactsTableStoreTest, AScrollToTheEndReadsEachWindowOfTheFileAboutOnce) {
    const QString password = u"walk pw"_qs;
    constexpr int Contacts = 3000;
    FillWalkedContacts(File, password, Contacts);
    auto tableRows = [&] { return TableRows(File, password); };
    const std::int64_t pages = QFileInfo(File).size() / 4096;
    const std::int64_t windows = pages / dbengine::TCVXDatabaseFile::ReadAheadUnits + 1;
    ASSERT_GT(windows, 50);

    TContactsTableStore store;
    store.Open(File, password);
    const std::int64_t before = ReadCalls();
    ASSERT_GE(before, 0);
    const TCells scrolled = ShownCells(store);
    const std::int64_t reads = ReadCalls() - before;
    ASSERT_EQ(static_cast<int>(scrolled.size()), Contacts);
    // Reading each window's first pages one by one before the window costs
    // four reads a window; the first screens read a page a record.
    EXPECT_LT(reads, 2 * windows + 3 * 40) << reads << " reads of " << pages << " pages";
    EXPECT_EQ(scrolled, tableRows());

    // An edit that moves a record to the end, and the list read again.
    TContact moved = store.Record(7);
    moved.Text[organizer::cfLastName] = u"\u00ff last"_qs;
    store.Update(moved);
    EXPECT_EQ(store.Record(Contacts - 1).Text[organizer::cfLastName], moved.Text[organizer::cfLastName]);
    EXPECT_EQ(ShownCells(store), tableRows());
    store.Close();
    store.Open(File, password);
    EXPECT_EQ(ShownCells(store), tableRows());
    store.Close();

    // The file cut short behind the store's back: opening it or scrolling
    // to the missing pages is a clear error of the store.
    ASSERT_TRUE(QFile::resize(File, QFileInfo(File).size() * 2 / 3));
    bool failed = false;
    try {
        store.Open(File, password);
        ShownCells(store);
    } catch (const EContactsStoreError& e) {
        failed = true;
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_TRUE(failed);
}

// The scroll's walk decrypts the pages of each read-ahead window into the
// page cache as the window comes in: no page is decrypted twice, and the rows
// are the table's. A record page damaged anywhere in a window (its first
// page, one in the middle, its last) is never taken in with its neighbours:
// the scroll that comes to it fails with the store's error and a message,
// as it would without read-ahead, and never shows rows of a page that did
// not check.
TEST_F(ContactsTableStoreTest, AScrollDecryptsEachPageOnceAndADamagedPageAnywhereInAWindowIsAnError) {
    const QString password = u"walk pw"_qs;
    constexpr int Contacts = 3000;
    FillWalkedContacts(File, password, Contacts);
    const TCells expected = TableRows(File, password);
    const QByteArray good = Bytes(File);
    const std::int64_t pages = (good.size() - dbengine::DiskHeadSize) / 4096;
    {
        TContactsTableStore store;
        store.Open(File, password);
        const std::uint64_t decrypted = dbengine::TCVXDiskPageManager::PagesDecrypted;
        const std::uint64_t adopted = dbengine::TCVXPageManager::PagesAdopted;
        EXPECT_EQ(ShownCells(store), expected);
        EXPECT_LE(dbengine::TCVXDiskPageManager::PagesDecrypted - decrypted, static_cast<std::uint64_t>(pages));
        // Most of the record pages came in beside another one.
        EXPECT_GT(dbengine::TCVXPageManager::PagesAdopted - adopted, static_cast<std::uint64_t>(pages / 2));
        store.Close();
    }

    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(good.constData());
    auto typeOf = [&](std::int64_t page) {
        return dbengine::PageHeaderType(bytes + dbengine::DiskHeadSize + page * 4096);
    };
    // A window of the walk in the middle of the file, and record pages at its places.
    const std::int64_t units = dbengine::TCVXDatabaseFile::WalkingWindowUnits;
    const std::int64_t window = pages / units / 2;
    for (const std::int64_t place : {std::int64_t(0), std::int64_t(1), units / 2, units - 1}) {
        std::int64_t page = window * units + place;
        // The nearest record page at or after that place, in the same window
        // or the next ones.
        while (page < pages && typeOf(page) != dbengine::ptTableRecord) ++page;
        ASSERT_LT(page, pages);
        SCOPED_TRACE(page);
        QByteArray damaged = good;
        damaged[static_cast<qsizetype>(dbengine::DiskHeadSize + page * 4096 + dbengine::DiskPageHeaderSize + 200)] ^= 0x20;
        {
            QFile out(File);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(out.write(damaged), damaged.size());
        }
        TContactsTableStore store;
        std::string message;
        TCells shown;
        try {
            store.Open(File, password);
            shown = ShownCells(store);
        } catch (const EContactsStoreError& e) {
            message = e.what();
        }
        EXPECT_FALSE(message.empty()) << "the scroll showed " << shown.size() << " rows";
        store.Close();
    }
}

// A store closed and opened again reads its list into the room it kept from
// the list before (no block for records' texts is made the second time), and
// shows the table's rows each time: after the reopen, after an edit that
// lengthens a record and moves it, and with a group chosen after reopening
// (the same records as a fresh store's plain filter on the group).
TEST_F(ContactsTableStoreTest, AStoreReopenedReadsItsListAgainIntoTheRoomItKept) {
    const QString password = u"walk pw"_qs;
    constexpr int Contacts = 3000;
    FillWalkedContacts(File, password, Contacts);
    TContactsTableStore store;
    store.Open(File, password);
    std::uint64_t made = TContactsTableStore::TextBlocksMade;
    EXPECT_EQ(ShownCells(store), TableRows(File, password));
    // Several blocks: the texts of 3,000 contacts do not fit one.
    EXPECT_GT(TContactsTableStore::TextBlocksMade - made, 2u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        store.Close();
        store.Open(File, password);
        made = TContactsTableStore::TextBlocksMade;
        EXPECT_EQ(ShownCells(store), TableRows(File, password));
        EXPECT_EQ(TContactsTableStore::TextBlocksMade, made);
        TContact edited = store.Record(11 + round);
        edited.Text[organizer::cfLastName] = QStringLiteral("zz %1").arg(round);
        edited.Text[organizer::cfNote] = QString(400, QLatin1Char('n'));
        edited.Text[organizer::cfCompany] = u"A company with a long name \u00e7a"_qs;
        store.Update(edited);
        const TContact back = store.Record(store.RecNoOf(edited.Id));
        EXPECT_EQ(back.Text, TMemoryContactsStore::Stored(edited).Text);
        EXPECT_EQ(ShownCells(store), TableRows(File, password));
    }
    store.Close();
    store.Open(File, password);
    store.SetGroupFilter(4);
    std::vector<TContact> chosen;
    for (int r = 0; r < store.RecordCount(); ++r) chosen.push_back(store.Record(r));
    store.Close();
    TContactsTableStore fresh;
    fresh.Open(File, password);
    fresh.SetFilter([](const TContact& c) { return c.Group == 4; });
    ASSERT_EQ(static_cast<int>(chosen.size()), fresh.RecordCount());
    ASSERT_GT(chosen.size(), 100u);
    for (int r = 0; r < fresh.RecordCount(); ++r)
        ASSERT_EQ(chosen[static_cast<std::size_t>(r)].Text, fresh.Record(r).Text) << r;
}

// A group chosen right after opening an encrypted file reads the records in
// the index order up to its first screen, each on a page of its own: the
// pages of a leaf's stretch of records are read ahead in one request of the
// file, not one request a record, and the rows are those a plain filter on
// the group shows. A record page damaged in the middle of such a stretch is
// still the store's error, with a message, when the filter comes to it.
TEST_F(ContactsTableStoreTest, AGroupChosenAfterOpeningReadsItsRecordsPagesAStretchAtATime) {
    const QString password = u"walk pw"_qs;
    constexpr int Contacts = 3000;
    constexpr int Group = 5;  // one contact in five
    FillWalkedContacts(File, password, Contacts);
    std::vector<TContact> want;
    {
        TContactsTableStore plain;
        plain.Open(File, password);
        plain.SetFilter([](const TContact& c) { return c.Group == Group; });
        for (int r = 0; r < plain.RecordCount(); ++r) want.push_back(plain.Record(r));
    }
    ASSERT_GT(want.size(), 400u);
    {
        TContactsTableStore store;
        store.Open(File, password);
        const std::uint64_t requests = dbengine::TCVXDatabaseFile::ReadRequests;
        const std::uint64_t decrypted = dbengine::TCVXDiskPageManager::PagesDecrypted;
        store.SetGroupFilter(Group);
        const int known = store.KnownRecordCount();
        ASSERT_GE(known, 40);
        const std::uint64_t asked = dbengine::TCVXDatabaseFile::ReadRequests - requests;
        const std::uint64_t pages = dbengine::TCVXDiskPageManager::PagesDecrypted - decrypted;
        // About five records a row, nearly each on a page of its own.
        EXPECT_GT(pages, static_cast<std::uint64_t>(3 * known));
        EXPECT_LT(asked * 4, pages) << asked << " requests for " << pages << " pages";
        for (int r = 0; r < known; ++r) ASSERT_EQ(store.Record(r).Text, want[static_cast<std::size_t>(r)].Text) << r;
        while (store.CanFetchMore()) store.FetchMore();
        ASSERT_EQ(store.RecordCount(), static_cast<int>(want.size()));
        for (int r = 0; r < store.RecordCount(); ++r)
            ASSERT_EQ(store.Record(r).Text, want[static_cast<std::size_t>(r)].Text) << r;
    }

    // The page of the 100th record in the index order, damaged.
    std::int64_t page = -1;
    {
        TProbeTable probe(File, password, u"main");
        probe.Table.First();
        for (int i = 0; i < 100; ++i) probe.Table.Next();
        const data::TBookmark mark = probe.Table.GetBookmark();
        ASSERT_GE(mark.size(), 4u);
        page = mark[0] | mark[1] << 8 | mark[2] << 16 | static_cast<std::int64_t>(mark[3]) << 24;
    }
    QByteArray damaged = Bytes(File);
    const qsizetype at = static_cast<qsizetype>(dbengine::DiskHeadSize + page * 4096 + dbengine::DiskPageHeaderSize + 300);
    ASSERT_LT(at, damaged.size());
    damaged[at] = static_cast<char>(damaged[at] ^ 0x11);
    {
        QFile out(File);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(damaged), damaged.size());
    }
    TContactsTableStore store;
    std::string message;
    try {
        store.Open(File, password);
        store.SetGroupFilter(Group);
        store.KnownRecordCount();
        while (store.CanFetchMore()) store.FetchMore();
    } catch (const EContactsStoreError& e) {
        message = e.what();
    }
    EXPECT_FALSE(message.empty());
}

namespace {

// Every field of every record the table gives in its index order, read with
// components of our own: the oracle for whole records.
std::vector<TContact> TableRecords(const QString& file, const QString& password) {
    TProbeTable probe(file, password, u"main");
    dbengine::TCVXTable& t = probe.Table;
    std::vector<TContact> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        TContact& c = rows.emplace_back();
        for (int f = 0; f < organizer::kContactFieldCount; ++f) {
            const organizer::TContactFieldDef& def = organizer::ContactFieldDef(f);
            const data::TField& field = t.FieldByName(QString::fromLatin1(def.Name).toStdU16String());
            if (field.IsNull()) continue;
            switch (def.Type) {
            case organizer::TContactFieldType::String:
                c.Text[static_cast<std::size_t>(f)] = QString::fromStdU16String(field.AsString());
                break;
            case organizer::TContactFieldType::Date:
                c.HasBirthday = true;
                c.Birthday = field.AsDateTime();
                break;
            case organizer::TContactFieldType::Integer: c.Group = static_cast<int>(field.AsInteger()); break;
            }
        }
        // A NULL group reads as 0.
        if (t.FieldByName(u"Group").IsNull()) c.Group = 0;
    }
    return rows;
}

// The store's records as a grid's scroll reads them, row after row.
std::vector<TContact> ScrolledRecords(const TContactsTableStore& store) {
    std::vector<TContact> rows;
    for (int r = 0; r < store.RecordCount(); ++r) rows.push_back(store.Record(r));
    return rows;
}

void ExpectSameRecords(const std::vector<TContact>& shown, const std::vector<TContact>& table) {
    ASSERT_EQ(shown.size(), table.size());
    for (std::size_t r = 0; r < shown.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(shown[r].Text, table[r].Text);
        EXPECT_EQ(shown[r].HasBirthday, table[r].HasBirthday);
        if (shown[r].HasBirthday && table[r].HasBirthday) EXPECT_EQ(shown[r].Birthday, table[r].Birthday);
        EXPECT_EQ(shown[r].Group, table[r].Group);
    }
}

}  // namespace

// A scroll from the first row to the last, past the screens after which the
// store reads the file a window at a time: every field of every record
// (texts with and without Windows-1252 letters above Latin-1, equal names,
// NULL and set birthdays, NULL and set groups) is what the table gives, in
// the index's order; and posts, edits and deletes made beyond the rows read
// so far, and after the whole list was read, show as the table has them.
TEST_F(ContactsTableStoreTest, AScrolledListIsRecordForRecordWhatTheTableGivesThroughChanges) {
    const QString password = u"pass pw"_qs;
    constexpr int Contacts = 700;
    {
        TContactsTableStore store;  // makes the file and its table
        store.Open(File, password);
    }
    {
        TProbeTable fill(File, password);
        dbengine::TCVXTable& t = fill.Table;
        fill.Db.StartTransaction();
        std::mt19937 random(11);
        const char16_t* accents[] = {u"", u"\u20ac", u"\u00d1", u"\u0153"};  // euro and oe lie in 0x80-0x9F
        for (int i = 0; i < Contacts; ++i) {
            t.Append();
            const QString last = QStringLiteral("%1%2").arg(QString::fromStdU16String(accents[i % 4]))
                                     .arg(random() % 100000, 5, 10, QLatin1Char('0'));
            t.FieldByName(u"LastName").SetAsString(last.toStdU16String());
            // Equal names now and then: the index's order among them is the table's.
            t.FieldByName(u"FirstName").SetAsString(QStringLiteral("f%1").arg(i % 50).toStdU16String());
            if (i % 3) t.FieldByName(u"Email").SetAsString(QStringLiteral("p%1@example.org").arg(i).toStdU16String());
            if (i % 4 == 0) t.FieldByName(u"Birthday").SetAsDateTime(rtl::TDateTime(20000 + i));
            if (i % 7) t.FieldByName(u"Group").SetAsInteger(3 + i % 5);
            if (i % 5 == 0) t.FieldByName(u"Note").SetAsString(QStringLiteral("n\u00e9 %1").arg(i).toStdU16String());
            t.Post();
        }
        fill.Db.Commit();
    }

    TContactsTableStore store;
    store.Open(File, password);
    ExpectSameRecords(ScrolledRecords(store), TableRecords(File, password));

    // After the whole list was read: an edit that moves a record, a delete, a post.
    TContact moved = store.Record(3);
    moved.Text[organizer::cfLastName] = u"zz moved"_qs;
    moved.HasBirthday = true;
    moved.Birthday = rtl::TDateTime(30000);
    store.Update(moved);
    store.Delete(store.Record(Contacts / 2).Id);
    store.Insert(TablePerson(u"\u20ac new"_qs, u"one"_qs, 9));
    ExpectSameRecords(ScrolledRecords(store), TableRecords(File, password));
    store.Close();

    // Beyond the rows read so far: a post at the end, a record of
    // the rest deleted and one of the rest edited; then the scroll.
    store.Open(File, password);
    for (int r = 0; r < 40; ++r) store.Record(r);
    store.Insert(TablePerson(u"zzz last"_qs, u"one"_qs, 4));
    store.Delete(store.Record(40).Id);
    TContact edited = store.Record(45);
    edited.Text[organizer::cfMobile] = u"600 edited"_qs;
    store.Update(edited);
    ExpectSameRecords(ScrolledRecords(store), TableRecords(File, password));
}
