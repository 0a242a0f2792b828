// Both contacts stores (in memory, and the table of a real database file)
// keep one contract: the order of the index "main" (last name, then first
// name, case-insensitive by the engine's own rule, NULL first), values as the
// table stores them, the record filter, and the database password. Also the
// grid model over them.

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

#include "organizer/logic/ContactsLogic.h"
#include "organizer/logic/ContactsModel.h"
#include "organizer/logic/ContactsStore.h"
#include "tests/organizer/logic/ContactsStoreKinds.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::EContactsStoreError;
using organizer::TContact;

namespace {

TContact StoredPerson(const QString& last, const QString& first, int group = 2) {
    TContact c;
    c.Text[organizer::cfLastName] = last;
    c.Text[organizer::cfFirstName] = first;
    c.Group = group;
    return c;
}

QStringList Names(const organizer::IContactsStore& store) {
    QStringList out;
    for (int r = 0; r < store.RecordCount(); ++r) {
        const TContact c = store.Record(r);
        out << c.Text[organizer::cfLastName] + u',' + c.Text[organizer::cfFirstName];
    }
    return out;
}

// A store of the kind under test and the database file it keeps.
class ContactsStoreTest : public ::testing::TestWithParam<orgtest::TContactsStoreKind> {
protected:
    void SetUp() override { orgtest::StartProgram(); }
    organizer::IContactsStore& OpenStore(const QString& password = QString()) {
        store.Open(File, password);
        return store;
    }

    orgtest::TempDir Dir;
    QString File = Dir.path + u"contacts.db"_qs;
    orgtest::TProbeStore store{GetParam().Make()};
};

}  // namespace

TEST(ContactsStore, FieldsAreTheTwentyOfTheTableInOrder) {
    const char* names[] = {"FirstName", "LastName", "Mobile", "Email", "Birthday", "JobTitle", "BusinessPhone",
                           "BusinessEmail", "Phone", "Fax", "Company", "Address", "Skype", "Facebook", "Twitter",
                           "LinkedIn", "Group", "Custom1", "Custom2", "Note"};
    const int sizes[] = {50, 50, 30, 50, 0, 50, 30, 50, 30, 30, 50, 255, 50, 50, 50, 50, 0, 50, 50, 500};
    ASSERT_EQ(organizer::kContactFieldCount, 20);
    for (int f = 0; f < 20; ++f) {
        EXPECT_STREQ(organizer::ContactFieldDef(f).Name, names[f]);
        EXPECT_EQ(organizer::ContactFieldDef(f).Size, sizes[f]) << names[f];
    }
    EXPECT_EQ(organizer::ContactFieldDef(organizer::cfBirthday).Type, organizer::TContactFieldType::Date);
    EXPECT_EQ(organizer::ContactFieldDef(organizer::cfGroup).Type, organizer::TContactFieldType::Integer);
    // The window's definitions spell two of them differently.
    EXPECT_EQ(organizer::FindContactField(QStringLiteral("Jobtitle")), organizer::cfJobTitle);
    EXPECT_EQ(organizer::FindContactField(QStringLiteral("Firstname")), organizer::cfFirstName);
    EXPECT_EQ(organizer::FindContactField(QStringLiteral("First")), -1);
}

TEST_P(ContactsStoreTest, OrderIsLastThenFirstNameWithoutRegardToCase) {
    OpenStore();
    // Inserted out of order; byte order would put "Zorro" before "adams" and
    // "Émile" after every plain letter.
    const std::vector<std::pair<const char16_t*, const char16_t*>> people = {
        {u"smith", u"bob"}, {u"Zorro", u"Diego"}, {u"Smith", u"Anna"}, {u"adams", u"zed"},
        {u"ADAMS", u"Amy"}, {u"", u"Nobody"},     {u"\u00c9mile", u"x"}, {u"Emma", u"y"},
        {u"smith", u"Bob"}, {u"Baker", u""},      {u"baker", u"al"}};
    for (const auto& [last, first] : people)
        store.Insert(StoredPerson(QString::fromUtf16(last), QString::fromUtf16(first)));
    EXPECT_EQ(Names(store), QStringList({u",Nobody"_qs, u"ADAMS,Amy"_qs, u"adams,zed"_qs, u"Baker,"_qs,
                                         u"baker,al"_qs, QString::fromUtf16(u"\u00c9mile,x"), u"Emma,y"_qs,
                                         u"Smith,Anna"_qs, u"smith,bob"_qs, u"smith,Bob"_qs, u"Zorro,Diego"_qs}));
}

TEST_P(ContactsStoreTest, AnEditMovesTheRecordToItsNewPlace) {
    OpenStore();
    const auto a = store.Insert(StoredPerson(u"Able"_qs, u"x"_qs));
    store.Insert(StoredPerson(u"Moss"_qs, u"x"_qs));
    store.Insert(StoredPerson(u"Zed"_qs, u"x"_qs));
    TContact c = store.Record(store.RecNoOf(a));
    c.Text[organizer::cfLastName] = u"Tame"_qs;
    store.Update(c);
    EXPECT_EQ(Names(store), QStringList({u"Moss,x"_qs, u"Tame,x"_qs, u"Zed,x"_qs}));
    EXPECT_EQ(store.RecNoOf(a), 1);
    store.Delete(a);
    EXPECT_EQ(store.RecNoOf(a), -1);
    EXPECT_THROW(store.Update(c), EContactsStoreError);
    EXPECT_THROW(store.Record(2), EContactsStoreError);
}

TEST_P(ContactsStoreTest, ValuesComeBackAsTheTableStoresThem) {
    OpenStore();
    TContact c = StoredPerson(QString(60, u'L'), QString::fromUtf16(u"J\u00f6rg \u4e2d"));
    c.Text[organizer::cfAddress] = QString(300, u'a');
    c.HasBirthday = true;
    c.Birthday = rtl::EncodeDate(1980, 2, 29) + 0.75;
    c.Text[organizer::cfBirthday] = u"ignored"_qs;
    const TContact back = store.Record(store.RecNoOf(store.Insert(c)));
    EXPECT_EQ(back.Text[organizer::cfLastName], QString(50, u'L'));
    EXPECT_EQ(back.Text[organizer::cfFirstName], QString::fromUtf16(u"J\u00f6rg ?"));  // outside Windows-1252
    EXPECT_EQ(back.Text[organizer::cfAddress].size(), 255);
    EXPECT_EQ(back.Birthday, rtl::EncodeDate(1980, 2, 29));
    EXPECT_TRUE(back.Text[organizer::cfBirthday].isEmpty());
    EXPECT_EQ(back.Group, 2);
}

TEST_P(ContactsStoreTest, TheRecordFilterDecidesWhatIsCountedAndFetched) {
    OpenStore();
    const auto a = store.Insert(StoredPerson(u"A"_qs, u""_qs, 5));
    const auto b = store.Insert(StoredPerson(u"B"_qs, u""_qs, 2));
    store.Insert(StoredPerson(u"C"_qs, u""_qs, 5));
    store.SetFilter([](const TContact& c) { return c.Group == 5; });
    EXPECT_EQ(Names(store), QStringList({u"A,"_qs, u"C,"_qs}));
    EXPECT_EQ(store.RecNoOf(b), -1);
    // A record posted out of the filter leaves the view at once.
    TContact moved = store.Record(store.RecNoOf(a));
    moved.Group = 2;
    store.Update(moved);
    EXPECT_EQ(Names(store), QStringList({u"C,"_qs}));
    store.SetFilter({});
    EXPECT_EQ(store.RecordCount(), 3);
    EXPECT_EQ(Names(store), QStringList({u"A,"_qs, u"B,"_qs, u"C,"_qs}));
    EXPECT_EQ(store.RecNoOf(b), 1);
    // Without a filter, changes show at once too.
    store.Delete(a);
    EXPECT_EQ(Names(store), QStringList({u"B,"_qs, u"C,"_qs}));
    EXPECT_EQ(store.RecNoOf(a), -1);
    EXPECT_THROW(store.Record(2), EContactsStoreError);
}

TEST_P(ContactsStoreTest, PasswordGuardsTheDatabaseAndChangesOnlyWhenClosed) {
    OpenStore(QStringLiteral("pw"));
    store.Insert(StoredPerson(u"A"_qs, u""_qs));
    EXPECT_THROW(store.ChangePassword(QString(), {}), EContactsStoreError);  // open
    store.Close();
    EXPECT_THROW(store.Open(File, QStringLiteral("wrong")), EContactsStoreError);
    EXPECT_FALSE(store.Active());
    store.FailNextPasswordChange = true;
    EXPECT_THROW(store.ChangePassword(QStringLiteral("new"), {}), EContactsStoreError);
    EXPECT_EQ(store.Password(), u"pw"_qs);
    store.ChangePassword(QString(), {});
    store.Open(File, QString());
    EXPECT_EQ(store.RecordCount(), 1);
}

TEST_P(ContactsStoreTest, ModelShowsTheGridColumnsOfTheShownRecords) {
    OpenStore();
    TContact c = StoredPerson(u"Lane"_qs, u"Lois"_qs, 7);
    c.Text[organizer::cfCustom2] = u"c2"_qs;
    c.HasBirthday = true;
    c.Birthday = rtl::EncodeDate(1990, 4, 3);
    store.Insert(c);
    store.Insert(StoredPerson(u"Kent"_qs, u"Clark"_qs));
    organizer::TContactsModel model(store);
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), 18);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), u"Last Name"_qs);
    EXPECT_EQ(model.headerData(17, Qt::Horizontal).toString(), u"Custom2"_qs);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u"Kent"_qs);
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), u"Lois"_qs);
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), notebook::FormatShortDate(rtl::EncodeDate(1990, 4, 3)));
    EXPECT_EQ(model.data(model.index(1, 17)).toString(), u"c2"_qs);
    store.SetFilter([](const TContact& x) { return x.Group == 7; });
    model.Reset();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u"Lane"_qs);
    EXPECT_EQ(model.RecordAt(5).Id, -1);
}

// Every cell of the grid is the text of its record's field as Record gives
// it: records with every field filled (characters Windows-1252 puts at
// 0x80-0x9F, characters outside it, texts cut to the field's size), with and
// without a birthday, in several groups. The model keeps no values of its
// own: a record posted between two reads of its row (without a Reset, as a
// view may ask before it hears of the change) shows its new values.
TEST_P(ContactsStoreTest, EveryCellIsItsRecordsTextOfTheMoment) {
    OpenStore();
    std::mt19937 random(20261214);
    const QString alphabet = QString::fromUtf16(u"abcXYZ 09\u20ac\u0160\u017d\u00e9\u00ff\u4e2d\r\n");
    for (int i = 0; i < 12; ++i) {
        TContact c;
        for (int f = 0; f < organizer::kContactFieldCount; ++f) {
            if (organizer::ContactFieldDef(f).Type != organizer::TContactFieldType::String || random() % 4 == 0)
                continue;
            QString& text = c.Text[static_cast<std::size_t>(f)];
            const int length = static_cast<int>(random() % 70);
            for (int k = 0; k < length; ++k) text += alphabet[static_cast<qsizetype>(random() % alphabet.size())];
        }
        c.Text[organizer::cfLastName] = QStringLiteral("Name%1").arg(i, 2, 10, QLatin1Char('0'));
        c.HasBirthday = i % 3 != 0;
        c.Birthday = rtl::EncodeDate(1950 + i, 1 + i % 12, 1 + i);
        c.Group = 2 + i % 4;
        store.Insert(c);
    }
    organizer::TContactsModel model(store);
    auto expectCellsAreTheRecords = [&](const char* when) {
        ASSERT_EQ(model.rowCount(), store.RecordCount()) << when;
        for (int r = 0; r < model.rowCount(); ++r) {
            const TContact c = store.Record(r);
            for (int col = 0; col < model.columnCount(); ++col) {
                const int field = organizer::ContactColumn(col).Field;
                EXPECT_EQ(model.data(model.index(r, col)).toString(), c.AsString(field)) << when << r << ',' << col;
                EXPECT_EQ(store.FieldText(r, field), c.AsString(field)) << when << r << ',' << field;
            }
        }
    };
    expectCellsAreTheRecords("all");
    EXPECT_THROW(store.FieldText(store.RecordCount(), organizer::cfLastName), EContactsStoreError);
    EXPECT_THROW(store.FieldText(-1, organizer::cfLastName), EContactsStoreError);

    // The first name changes and the record keeps its place: the row's next
    // cell read shows the new name.
    EXPECT_EQ(model.data(model.index(3, 0)).toString(), u"Name03"_qs);
    TContact edited = store.Record(3);
    edited.Text[organizer::cfFirstName] = u"Edited"_qs;
    edited.HasBirthday = false;
    store.Update(edited);
    EXPECT_EQ(model.data(model.index(3, 1)).toString(), u"Edited"_qs);
    EXPECT_EQ(model.data(model.index(3, 4)).toString(), QString());
    EXPECT_EQ(model.RecordAt(3).Text[organizer::cfFirstName], u"Edited"_qs);

    store.SetGroupFilter(3);
    model.Reset();
    expectCellsAreTheRecords("group 3");
    // A record posted into the group shows there; one moved out leaves it.
    edited = store.Record(0);
    edited.Group = 5;
    store.Update(edited);
    TContact added;
    added.Text[organizer::cfLastName] = u"Name00b"_qs;
    added.Text[organizer::cfMobile] = QString::fromUtf16(u"\u20ac 12");
    added.Group = 3;
    store.Insert(added);
    model.Reset();
    expectCellsAreTheRecords("group 3 changed");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u"Name00b"_qs);
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), QString::fromUtf16(u"\u20ac 12"));
    store.SetFilter({});
    model.Reset();
    expectCellsAreTheRecords("all again");
}

INSTANTIATE_TEST_SUITE_P(Stores, ContactsStoreTest, ::testing::ValuesIn(orgtest::ContactsStoreKinds()),
                         orgtest::ContactsStoreKindName);
