// The calendar's stores: what the calendar relies on of either (the order
// rows come back in, field values, day look-ups, ranges, clearing, reopening),
// asked of the rows in memory and of the engine's table alike; and of the
// table store over real database files what only a file shows: its table
// definition, encrypted pages only under a user password, who may open it,
// and that failed calls leave the rows alone. The logic's own tests run over
// both stores as well (CalendarLogic_test.cpp, CalendarViews_test.cpp).

#include "organizer/logic/CalendarTableStore.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDiskFormat.h"
#include "tests/dbengine/components/ScriptedDialogs.h"
#include "tests/organizer/logic/CalendarStoreKinds.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using namespace organizer;
using rtl::EncodeDate;

namespace {

TCalendarRow Row(rtl::TDateTime day, int hour, int minute, const QString& note) {
    TCalendarRow r;
    r.Day = day;
    r.Note = note;
    r.Hour = hour;
    r.Min = minute;
    r.LHour = hour + 1;
    r.LMin = minute;
    r.Color = 0x00C4D8F2;
    r.Alarm = -1;
    return r;
}

QStringList Notes(const std::vector<TCalendarRow>& rows) {
    QStringList notes;
    for (const TCalendarRow& r : rows) notes << r.Note;
    return notes;
}

// A calendar file in a scratch folder and stores of one kind over it.
class TStoreFixture {
protected:
    explicit TStoreFixture(orgtest::TCalendarStoreKind kind) : Stores(kind) { orgtest::StartProgram(); }

    TCalendarDatabaseSettings Settings(const QString& password = {}) const {
        return {File, password, dbengine::craRijndael_256};
    }
    std::unique_ptr<ICalendarStore> Opened(const QString& password = {}) {
        auto store = Stores.New();
        store->Open(Settings(password));
        return store;
    }
    QByteArray Bytes() const { return orgtest::ReadBytes(File); }
    // The database header and the encryption header at the start of the file.
    dbengine::TCVXDBHeader Header() const {
        const QByteArray b = Bytes();
        EXPECT_GE(b.size(), dbengine::DiskHeadSize);
        return dbengine::DecodeDBHeader(reinterpret_cast<const std::uint8_t*>(b.constData()));
    }
    dbengine::TCVXCryptoHeader CryptoHeader() const {
        const QByteArray b = Bytes();
        return dbengine::DecodeCryptoHeader(reinterpret_cast<const std::uint8_t*>(b.constData()) +
                                            dbengine::DBHeaderSize);
    }
    static std::vector<TCalendarRow> All(const ICalendarStore& store) {
        std::vector<TCalendarRow> rows;
        store.ScanRange(-1e6, 1e7, [&](const TCalendarRow& r) {
            rows.push_back(r);
            return true;
        });
        return rows;
    }

    orgtest::TCalendarStores Stores;
    componenttest::TScriptedDialogs Dialogs;
    orgtest::TempDir Dir;
    QString File = Dir.path + QStringLiteral("agenda_db_Vq3LmX8pTz");
    const rtl::TDateTime Mar3 = EncodeDate(2025, 3, 3);
};

// What the calendar relies on of any store, asked of both.
class CalendarStoreTest : public ::testing::TestWithParam<orgtest::TCalendarStoreKind>, public TStoreFixture {
protected:
    CalendarStoreTest() : TStoreFixture(GetParam()) {}
};

// What only a database file shows.
class CalendarTableStoreTest : public ::testing::Test, public TStoreFixture {
protected:
    CalendarTableStoreTest() : TStoreFixture(orgtest::TCalendarStoreKind::Table) {}
};

}  // namespace

TEST_F(CalendarTableStoreTest, AUserPasswordEncryptsEveryPageAndOnlyThatPasswordOpensTheFile) {
    const QString secret = QStringLiteral("Dentist appointment, keep private");
    {
        auto store = Opened(QStringLiteral("Sesame-7"));
        EXPECT_TRUE(store->Encrypted());
        EXPECT_EQ(store->CryptoAlgorithm(), dbengine::craRijndael_256);
        store->Insert(Row(Mar3, 9, 0, secret));
        store->Close();
    }
    EXPECT_NE(Header().Encrypted, 0);
    EXPECT_EQ(CryptoHeader().CryptoAlgorithm, dbengine::craRijndael_256);
    const QByteArray sealed = Bytes();
    EXPECT_FALSE(sealed.contains("Dentist")) << "a row's text is in the file in the clear";
    EXPECT_FALSE(sealed.contains("days")) << "the table's name is in the file in the clear";

    // A wrong password, the engine's prompt cancelled: nothing opens, nothing changes.
    for (const QString& wrong : {QStringLiteral("sesame-7"), QString()}) {
        auto store = Stores.New();
        Dialogs.Passwords = {std::nullopt};
        try {
            store->Open(Settings(wrong));
            ADD_FAILURE() << "opened under " << wrong.toStdString();
        } catch (const ECalendarStoreError& e) {
            EXPECT_NE(std::string(e.what()).find("30445"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(store->Active());
        EXPECT_EQ(Bytes(), sealed);
    }
    // The engine's prompt takes the right one after a wrong one.
    Dialogs.Passwords = {rtl::String(u"Sesame-7")};
    const int prompts = Dialogs.PasswordPrompts;
    auto store = Opened(QStringLiteral("guess"));
    EXPECT_EQ(Dialogs.PasswordPrompts, prompts + 1);
    EXPECT_EQ(Notes(store->DayRows(Mar3)), QStringList{secret});
}

TEST_F(CalendarTableStoreTest, WithoutAPasswordTheFileIsPlainOpensWithoutAPromptAndHoldsTheCalendarTable) {
    {
        auto store = Opened();
        EXPECT_FALSE(store->Encrypted());
        store->Insert(Row(Mar3, 9, 0, QStringLiteral("standup")));
    }
    auto store = Opened();
    EXPECT_EQ(Dialogs.PasswordPrompts, 0);
    EXPECT_EQ(store->DayRows(Mar3).size(), 1u);
    store->Close();
    EXPECT_EQ(Header().Encrypted, 0);
    EXPECT_TRUE(Bytes().contains("standup"));

    // The table as calendars made before have it: ten fields in order, "main" on "Day".
    dbengine::TCVXDatabase db;
    db.SetDatabaseName(u"agenda");
    db.SetDatabaseFileName(File.toStdU16String());
    dbengine::TCVXTable t;
    t.SetDatabaseName(u"agenda");
    t.SetTableName(u"days");
    t.Open();
    const data::TFieldDefs& defs = t.FieldDefs();
    ASSERT_EQ(defs.Count(), 10);
    const data::TFieldType types[] = {data::ftDate,    data::ftString,  data::ftInteger, data::ftInteger,
                                      data::ftBoolean, data::ftBoolean, data::ftInteger, data::ftInteger,
                                      data::ftInteger, data::ftInteger};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QString::fromStdU16String(defs[i].Name), QLatin1String(kCalendarFields[i].Name));
        EXPECT_EQ(defs[i].DataType, types[i]);
    }
    EXPECT_EQ(defs[1].Size, 255);
    t.IndexDefs().Update();
    const data::TIndexDef& main = t.IndexDefs().Find(u"main");
    EXPECT_EQ(main.Fields, u"Day");
    EXPECT_EQ(main.Options, 0);
    t.Close();
    db.Close();
}

TEST_F(CalendarTableStoreTest, AFileUnderAnotherPasswordIsNeverGivenANewTable) {
    Opened(QStringLiteral("theirs"))->Insert(Row(Mar3, 9, 0, QStringLiteral("kept")));
    const QByteArray before = Bytes();
    // No user password for this module: the file is not its own, and the
    // table is not created over the one that could not be read.
    auto store = Stores.New();
    EXPECT_THROW(store->Open(Settings()), ECalendarStoreError);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(Notes(Opened(QStringLiteral("theirs"))->DayRows(Mar3)), QStringList{"kept"});
}

TEST_P(CalendarStoreTest, RowsOfADayComeBackInInsertionOrderAlsoAfterDeletesAndReopening) {
    auto store = Opened(QStringLiteral("pw"));
    const rtl::TDateTime mar4 = Mar3 + 1;
    // Slots inserted out of order and days interleaved; the index is on Day only.
    store->Insert(Row(mar4, 10, 0, QStringLiteral("b1")));
    store->Insert(Row(Mar3, 14, 0, QStringLiteral("a1")));
    store->Insert(Row(Mar3, 8, 30, QStringLiteral("a2")));
    store->Insert(Row(mar4, 7, 0, QStringLiteral("b2")));
    store->Insert(Row(Mar3 + 0.75, 11, 0, QStringLiteral("a3")));  // the time of day is dropped
    EXPECT_EQ(Notes(store->DayRows(Mar3)), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(Notes(store->DayRows(mar4 + 0.5)), (QStringList{"b1", "b2"}));
    EXPECT_EQ(store->DayRows(Mar3)[2].Day, Mar3);

    // A freed place in the file must not put a later row in front.
    ASSERT_TRUE(store->DeleteSlot(Mar3, 14, 0));
    store->Insert(Row(Mar3, 16, 0, QStringLiteral("a4")));
    EXPECT_EQ(Notes(store->DayRows(Mar3)), (QStringList{"a2", "a3", "a4"}));
    store->Close();
    store->Open(Settings(QStringLiteral("pw")));
    EXPECT_EQ(Notes(store->DayRows(Mar3)), (QStringList{"a2", "a3", "a4"}));
    EXPECT_EQ(Notes(All(*store)), (QStringList{"a2", "a3", "a4", "b1", "b2"}));
}

TEST_P(CalendarStoreTest, ADayOfManyRowsKeepsInsertionOrderThroughDeletesAndInsertsAnywhere) {
    // Freed places early, in the middle and at the end of the day, and new
    // rows that may take them: the day always reads back in insertion order.
    auto store = Opened(QStringLiteral("pw"));
    const rtl::TDateTime mar4 = Mar3 + 1;
    QStringList wanted;
    for (int i = 0; i < 24; ++i) {
        store->Insert(Row(Mar3, i % 24, 0, QStringLiteral("r%1").arg(i)));
        wanted << QStringLiteral("r%1").arg(i);
        if (i % 5 == 0) store->Insert(Row(mar4, i % 24, 0, QStringLiteral("other%1").arg(i)));
    }
    int next = 24;
    for (int hour : {0, 11, 12, 23, 5}) {
        ASSERT_TRUE(store->DeleteSlot(Mar3, hour, 0));
        wanted.removeOne(QStringLiteral("r%1").arg(hour));
        for (int k = 0; k < 2; ++k) {
            store->Insert(Row(Mar3, 30 + next % 20, 0, QStringLiteral("n%1").arg(next)));
            wanted << QStringLiteral("n%1").arg(next);
            ++next;
        }
        ASSERT_EQ(Notes(store->DayRows(Mar3)), wanted) << "after freeing hour " << hour;
    }
    EXPECT_EQ(store->DayRows(mar4).size(), 5u);
    store->Close();
    store->Open(Settings(QStringLiteral("pw")));
    EXPECT_EQ(Notes(store->DayRows(Mar3)), wanted);
}

TEST_P(CalendarStoreTest, EveryFieldRoundTripsAndTheSlotCallsTakeTheFirstRowOfTheSlot) {
    auto store = Opened();
    TCalendarRow full = Row(Mar3, 23, 30, QString(300, u'x'));
    full.Color = 0x00FFFFFF;
    full.Alarm = 600;
    full.Bold = full.Italic = true;
    full.LHour = 23;
    full.LMin = 30;
    store->Insert(full);
    store->Insert(Row(Mar3, 23, 30, QStringLiteral("second of the slot")));
    const std::vector<TCalendarRow> rows = store->DayRows(Mar3);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Note, QString(255, u'x'));  // cut to the field's size
    EXPECT_EQ(rows[0].Color, 0x00FFFFFF);
    EXPECT_EQ(rows[0].Alarm, 600);
    EXPECT_TRUE(rows[0].Bold);
    EXPECT_TRUE(rows[0].Italic);
    EXPECT_EQ(std::tie(rows[0].Hour, rows[0].Min, rows[0].LHour, rows[0].LMin), std::make_tuple(23, 30, 23, 30));
    EXPECT_EQ(rows[1].Alarm, -1);
    EXPECT_FALSE(rows[1].Bold);

    // Text as the table's string field keeps it: Windows-1252 (the euro sign
    // is in it), anything else as "?", and at most 255 bytes.
    store->Insert(Row(Mar3 + 1, 9, 0, QStringLiteral(u"Caf\u00e9 \u20ac5 \u4f1a\u8b70 \U0001F600")));
    EXPECT_EQ(store->DayRows(Mar3 + 1)[0].Note, QStringLiteral(u"Caf\u00e9 \u20ac5 ?? ?"));

    TCalendarRow edited = Row(Mar3, 23, 30, QStringLiteral("edited \u20ac"));
    EXPECT_TRUE(store->EditSlot(Mar3, 23, 30, edited));
    EXPECT_FALSE(store->EditSlot(Mar3, 23, 0, edited));
    EXPECT_FALSE(store->DeleteSlot(Mar3 + 1, 23, 30));
    EXPECT_EQ(Notes(store->DayRows(Mar3)), (QStringList{QStringLiteral("edited \u20ac"), "second of the slot"}));
    EXPECT_TRUE(store->DeleteSlot(Mar3, 23, 30));
    EXPECT_EQ(Notes(store->DayRows(Mar3)), QStringList{"second of the slot"});
}

TEST_P(CalendarStoreTest, DayLookupsRangesAndClearingFollowTheIndex) {
    auto store = Opened();
    EXPECT_TRUE(store->IsEmpty());
    EXPECT_FALSE(store->HasDay(Mar3));
    EXPECT_TRUE(store->DayRows(Mar3).empty());
    EXPECT_TRUE(All(*store).empty());
    for (int d : {9, 1, 5, 3, 7}) store->Insert(Row(EncodeDate(2025, 3, d), 9, 0, QStringLiteral("d%1").arg(d)));
    EXPECT_FALSE(store->IsEmpty());
    EXPECT_TRUE(store->HasDay(EncodeDate(2025, 3, 5)));
    EXPECT_FALSE(store->HasDay(EncodeDate(2025, 3, 4)));
    EXPECT_FALSE(store->HasDay(EncodeDate(2025, 3, 10)));  // after the last row

    struct TRange {
        int From, To;
        QStringList Expected;
    };
    const TRange ranges[] = {
        {3, 7, {"d3", "d5"}},              // from included, to excluded
        {2, 8, {"d3", "d5", "d7"}},        // bounds between rows
        {10, 20, {}},                       // after the last row
        {1, 2, {"d1"}},
        {0, 32, {"d1", "d3", "d5", "d7", "d9"}},
    };
    for (const TRange& r : ranges) {
        SCOPED_TRACE(r.From);
        QStringList seen;
        store->ScanRange(EncodeDate(2025, 2, 28) + r.From, EncodeDate(2025, 2, 28) + r.To, [&](const TCalendarRow& row) {
            seen << row.Note;
            return true;
        });
        EXPECT_EQ(seen, r.Expected);
    }
    QStringList firstTwo;
    store->ScanRange(0, 1e6, [&](const TCalendarRow& row) {
        firstTwo << row.Note;
        return firstTwo.size() < 2;
    });
    EXPECT_EQ(firstTwo, (QStringList{"d1", "d3"}));

    EXPECT_EQ(store->DeleteBefore(EncodeDate(2025, 3, 5) + 0.9), 2);  // the 5th itself stays
    EXPECT_EQ(Notes(All(*store)), (QStringList{"d5", "d7", "d9"}));
    EXPECT_EQ(store->DeleteBefore(EncodeDate(2025, 3, 1)), 0);
    store->Close();
    store->Open(Settings());
    EXPECT_EQ(Notes(All(*store)), (QStringList{"d5", "d7", "d9"}));
    store->EmptyTable();
    EXPECT_TRUE(store->Active());
    EXPECT_TRUE(store->IsEmpty());
    store->Insert(Row(Mar3, 8, 0, QStringLiteral("after emptying")));
    store->Close();
    store->Open(Settings());
    EXPECT_EQ(Notes(All(*store)), QStringList{"after emptying"});
}

TEST_F(CalendarTableStoreTest, AClosedStoreRefusesWithAClearErrorAndHoldsNoConnection) {
    TCalendarTableStore store;
    EXPECT_FALSE(store.Active());
    store.Close();  // harmless
    EXPECT_THROW(store.IsEmpty(), ECalendarStoreError);
    EXPECT_THROW(store.Insert(Row(Mar3, 9, 0, QStringLiteral("x"))), ECalendarStoreError);
    store.Open(Settings());
    EXPECT_TRUE(store.Active());
    ASSERT_NE(store.Database(), nullptr);
    store.Close();
    EXPECT_EQ(store.Database(), nullptr);
    // Closed, it keeps no database name in the session: another store opens the same calendar.
    auto other = Opened();
    EXPECT_TRUE(other->IsEmpty());
    // Open while another store holds the name: the engine's error, and nothing half open.
    EXPECT_THROW(store.Open(Settings()), ECalendarStoreError);
    EXPECT_FALSE(store.Active());
}

// A step that fails half-way (the engine raising at the k-th row it changes)
// leaves every row as it was, and the store goes on working.
TEST_F(CalendarTableStoreTest, ACallThatFailsHalfWayLeavesTheRowsAsTheyWere) {
    TCalendarTableStore store;
    store.Open(Settings(QStringLiteral("pw")));
    const rtl::TDateTime mar1 = EncodeDate(2025, 3, 1);
    for (int d : {1, 1, 2, 2, 5}) store.Insert(Row(EncodeDate(2025, 3, d), 8 + d, 0, QStringLiteral("d%1").arg(d)));
    ASSERT_TRUE(store.DeleteSlot(mar1, 9, 0));  // frees a place: the next row of the 1st needs the reordering
    const QStringList before = Notes(All(store));
    ASSERT_EQ(before, (QStringList{"d1", "d2", "d2", "d5"}));

    dbengine::TCVXTable& t = *store.TableComponent();
    int changes = 0, failAt = 0;
    auto failing = [&](data::TDataSet&) {
        if (++changes == failAt) throw data::EDatabaseError("Corvanex Engine Error # -1 Disk write error");
    };
    t.BeforeDelete = failing;
    t.BeforePost = failing;
    struct TCase {
        const char* Step;
        std::function<void()> Run;
        int Changes;  // rows the step changes when nothing fails
    };
    const TCase cases[] = {
        {"DeleteBefore", [&] { store.DeleteBefore(EncodeDate(2025, 3, 4)); }, 3},
        {"Insert into a freed place", [&] { store.Insert(Row(mar1, 12, 0, QStringLiteral("late"))); }, 2},
        {"EditSlot to another day", [&] { store.EditSlot(mar1, 9, 0, Row(mar1 + 4, 9, 0, QStringLiteral("moved"))); }, 2},
    };
    for (const TCase& c : cases) {
        for (failAt = 1; failAt <= c.Changes; ++failAt) {
            SCOPED_TRACE(std::string(c.Step) + " failing at change " + std::to_string(failAt));
            changes = 0;
            try {
                c.Run();
                ADD_FAILURE() << "no failure";
            } catch (const ECalendarStoreError& e) {
                EXPECT_STREQ(e.what(), "Corvanex Engine Error # -1 Disk write error");
            }
            EXPECT_EQ(Notes(All(store)), before);
            EXPECT_EQ(t.State(), data::dsBrowse);
        }
    }
    failAt = 0;
    store.Insert(Row(mar1, 12, 0, QStringLiteral("late")));
    EXPECT_EQ(Notes(store.DayRows(mar1)), (QStringList{"d1", "late"}));
    store.Close();
    store.Open(Settings(QStringLiteral("pw")));
    EXPECT_EQ(Notes(All(store)), (QStringList{"d1", "late", "d2", "d2", "d5"}));
}

// DayRows after HasDay walks on from the row HasDay found: a row of the day
// written since, through the table itself, into a freed place in front of
// that row, must still be read, whether the write was committed or is part of
// a transaction still open.
TEST_F(CalendarTableStoreTest, DayRowsAfterHasDaySeesARowWrittenInFrontOfTheOneFound) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside a transaction" : "committed");
        TCalendarTableStore store;
        store.Open(Settings(QStringLiteral("pw")));
        store.EmptyTable();
        const rtl::TDateTime mar1 = EncodeDate(2025, 3, 1);
        store.Insert(Row(mar1, 8, 0, QStringLiteral("gone")));
        store.Insert(Row(Mar3, 9, 0, QStringLiteral("a1")));
        store.Insert(Row(Mar3, 10, 0, QStringLiteral("a2")));
        ASSERT_TRUE(store.DeleteSlot(mar1, 8, 0));  // the file's first place is free
        ASSERT_TRUE(store.HasDay(Mar3));
        EXPECT_EQ(Notes(store.DayRows(Mar3)), (QStringList{"a1", "a2"}));

        ASSERT_TRUE(store.HasDay(Mar3));
        dbengine::TCVXTable& t = *store.TableComponent();
        const data::TBookmark found = t.GetBookmark();
        if (inTransaction) store.Database()->StartTransaction();
        t.Insert();
        t.FieldByName(u"Day").SetAsDateTime(Mar3);
        t.FieldByName(u"Note").SetAsString(u"early");
        t.Post();
        t.GotoBookmark(found);  // the table stands where HasDay left it
        EXPECT_EQ(Notes(store.DayRows(Mar3)), (QStringList{"early", "a1", "a2"}));
        if (inTransaction) store.Database()->Rollback();
        store.Close();
    }
}

// Day walks and ranges read a row's columns where they lie in the record: each
// value must be what the table's own fields give for that row, also for the
// codes Windows-1252 and Latin-1 tell apart, the ends of the integer range
// and a row whose fields were left NULL; and a table opened again behind the
// store's back must still be read right.
TEST_F(CalendarTableStoreTest, RowsReadInPlaceAreWhatTheTablesFieldsGive) {
    TCalendarTableStore store;
    store.Open(Settings(QStringLiteral("pw")));
    TCalendarRow odd = Row(Mar3, 0, 0, QStringLiteral(u"\u20ac\u201a\u0192 \u00e9\u00ff\u00a0 end"));
    odd.Color = INT32_MIN;
    odd.Alarm = INT32_MAX;
    odd.Bold = true;
    odd.LHour = -5;
    store.Insert(odd);
    TCalendarRow plain = Row(Mar3, 9, 30, QString());
    plain.Italic = true;
    store.Insert(plain);
    dbengine::TCVXTable& t = *store.TableComponent();
    t.Insert();  // every field but Day left NULL
    t.FieldByName(u"Day").SetAsDateTime(Mar3);
    t.Post();
    store.Insert(Row(Mar3 + 1, 7, 0, QStringLiteral("next day")));

    // The rows of Mar3 as the fields give them, walked through the table itself.
    const auto byFields = [&] {
        std::vector<TCalendarRow> rows;
        t.SetKey();
        t.FieldByName(u"Day").SetAsDateTime(Mar3);
        for (bool on = t.GotoKey(); on && !t.Eof() && t.FieldByName(u"Day").AsDateTime() == Mar3; t.Next()) {
            TCalendarRow r;
            r.Day = t.FieldByName(u"Day").AsDateTime();
            r.Note = QString::fromStdU16String(t.FieldByName(u"Note").AsString());
            r.Color = t.FieldByName(u"Color").AsInteger();
            r.Alarm = t.FieldByName(u"Alarm").AsInteger();
            r.Bold = t.FieldByName(u"Bold").AsBoolean();
            r.Italic = t.FieldByName(u"Italic").AsBoolean();
            r.Hour = t.FieldByName(u"Hour").AsInteger();
            r.Min = t.FieldByName(u"Min").AsInteger();
            r.LHour = t.FieldByName(u"LHour").AsInteger();
            r.LMin = t.FieldByName(u"LMin").AsInteger();
            rows.push_back(r);
        }
        return rows;
    };
    const auto expectSame = [](const std::vector<TCalendarRow>& got, const std::vector<TCalendarRow>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            const TCalendarRow &g = got[i], &w = want[i];
            EXPECT_EQ(g.Day, w.Day);
            EXPECT_EQ(g.Note, w.Note);
            EXPECT_EQ(std::tie(g.Color, g.Alarm, g.Bold, g.Italic, g.Hour, g.Min, g.LHour, g.LMin),
                      std::tie(w.Color, w.Alarm, w.Bold, w.Italic, w.Hour, w.Min, w.LHour, w.LMin));
        }
    };
    const std::vector<TCalendarRow> want = byFields();
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(want[0].Note, odd.Note);
    EXPECT_EQ(std::tie(want[0].Color, want[0].Alarm, want[0].LHour), std::make_tuple(INT32_MIN, INT32_MAX, -5));
    EXPECT_EQ(want[2].Note, QString());

    const std::uint64_t before = store.RowsReadInPlace();
    ASSERT_TRUE(store.HasDay(Mar3));
    expectSame(store.DayRows(Mar3), want);
    std::vector<TCalendarRow> ranged;
    store.ScanRange(Mar3, Mar3 + 1, [&](const TCalendarRow& r) {
        ranged.push_back(r);
        return true;
    });
    expectSame(ranged, want);
    EXPECT_EQ(store.RowsReadInPlace() - before, 6u) << "both walks read their rows in place";

    // Opened again under the store: new cursor, and possibly new fields.
    t.Close();
    t.Open();
    t.SetIndexName(u"main");
    expectSame(store.DayRows(Mar3), byFields());
    expectSame(store.DayRows(Mar3), want);
    EXPECT_EQ(Notes(store.DayRows(Mar3 + 1)), QStringList{"next day"});
}

TEST_F(CalendarTableStoreTest, CompactingShrinksTheFileKeepsTheRowsAndAStoppedCopyChangesNothing) {
    const std::unique_ptr<ICalendarStore> owned = Stores.New();
    auto& store = static_cast<TCalendarTableStore&>(*owned);
    store.Open(Settings(QStringLiteral("pw")));
    const rtl::TDateTime jan1 = EncodeDate(2025, 1, 1);
    store.Database()->StartTransaction();
    for (int i = 0; i < 600; ++i)
        store.Insert(Row(jan1 + i / 4, 8 + i % 4, 0, QStringLiteral("event %1 with some words of text").arg(i)));
    store.Database()->Commit();
    EXPECT_EQ(store.DeleteBefore(jan1 + 140), 560);
    const QStringList kept = Notes(All(store));
    ASSERT_EQ(kept.size(), 40);
    store.Close();
    const QByteArray before = Bytes();
    store.Open(Settings(QStringLiteral("pw")));
    const int prompts = Dialogs.PasswordPrompts;

    // Stopped half-way (the engine's progress step says stop): 30456, the file as it was.
    Stores.FailNextMaintenance();
    try {
        store.Compact(nullptr);
        ADD_FAILURE() << "the stopped compaction succeeded";
    } catch (const ECalendarStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("30456"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(store.Active());
    EXPECT_EQ(Notes(All(store)), kept);
    store.Close();
    EXPECT_EQ(Bytes(), before);
    EXPECT_FALSE(QFile::exists(File + QStringLiteral(".tmp")));

    // Compacted: smaller, the same rows in the same order, still under the password.
    store.Open(Settings(QStringLiteral("pw")));
    std::vector<int> progress;
    store.Compact([&](int p) { progress.push_back(p); });
    EXPECT_TRUE(store.Active());
    EXPECT_EQ(Notes(All(store)), kept);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    store.Close();
    EXPECT_LT(Bytes().size(), before.size());
    EXPECT_NE(Header().Encrypted, 0);
    EXPECT_FALSE(QFile::exists(File + QStringLiteral(".tmp")));
    store.Open(Settings(QStringLiteral("pw")));
    EXPECT_EQ(Dialogs.PasswordPrompts, prompts);
    EXPECT_EQ(Notes(All(store)), kept);
}

TEST_F(CalendarTableStoreTest, APasswordChangeRewritesTheFileUnderTheNewPasswordAndCipherOrNotAtAll) {
    auto store = Stores.New();
    store->Open(Settings());
    store->Insert(Row(Mar3, 9, 0, QStringLiteral("Dentist, private")));
    EXPECT_FALSE(store->Encrypted());
    EXPECT_EQ(store->CryptoAlgorithm(), dbengine::craRijndael_128);  // the component's default

    // A stopped copy: no password, no cipher, the file as it was.
    store->Close();
    const QByteArray plain = Bytes();
    store->Open(Settings());
    Stores.FailNextMaintenance();
    EXPECT_THROW(store->ChangePassword(QStringLiteral("n3w"), dbengine::craRijndael_256, nullptr), ECalendarStoreError);
    EXPECT_TRUE(store->Active());
    EXPECT_FALSE(store->Encrypted());
    store->Close();
    EXPECT_EQ(Bytes(), plain);

    // Protected later: the user password with Rijndael-256, the text no longer in the file.
    store->Open(Settings());
    int reports = 0;
    store->ChangePassword(QStringLiteral("n3w"), dbengine::craRijndael_256, [&](int) { ++reports; });
    EXPECT_GT(reports, 0);
    EXPECT_TRUE(store->Encrypted());
    EXPECT_EQ(store->CryptoAlgorithm(), dbengine::craRijndael_256);
    EXPECT_EQ(Notes(store->DayRows(Mar3)), QStringList{"Dentist, private"});
    store->Close();
    EXPECT_NE(Header().Encrypted, 0);
    EXPECT_EQ(CryptoHeader().CryptoAlgorithm, dbengine::craRijndael_256);
    EXPECT_FALSE(Bytes().contains("Dentist"));
    Dialogs.Passwords = {std::nullopt};
    EXPECT_THROW(store->Open(Settings()), ECalendarStoreError);  // without it nothing opens
    EXPECT_FALSE(store->Active());

    // Removed again: a plain file that opens without a prompt.
    store->Open(Settings(QStringLiteral("n3w")));
    store->ChangePassword(QString(), store->CryptoAlgorithm(), nullptr);
    EXPECT_FALSE(store->Encrypted());
    store->Close();
    EXPECT_EQ(Header().Encrypted, 0);
    const int prompts = Dialogs.PasswordPrompts;
    store->Open(Settings());
    EXPECT_EQ(Dialogs.PasswordPrompts, prompts);
    EXPECT_EQ(Notes(store->DayRows(Mar3)), QStringList{"Dentist, private"});
}

INSTANTIATE_TEST_SUITE_P(BothStores, CalendarStoreTest,
                         ::testing::Values(orgtest::TCalendarStoreKind::Memory, orgtest::TCalendarStoreKind::Table),
                         orgtest::CalendarStoreKindName);
