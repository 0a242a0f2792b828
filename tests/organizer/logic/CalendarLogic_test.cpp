// The calendar module's storage, password change, alarms and clearing, over
// both stores (rows in memory, and the engine's table in a database file) and
// real rule files in a temporary folder.

#include <gtest/gtest.h>

#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/CalendarLogic.h"
#include "tests/common/Command.h"
#include "tests/organizer/logic/CalendarStoreKinds.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using namespace organizer;
using notebook::CalendarNotes;
using notebook::kBuiltInPassPhrase;
using rtl::EncodeDate;
using rtl::EncodeDateTime;

namespace {

// The rules layout unpacked from the decrypted plain stream.
const std::string kRulesOracle = orgtest::kNoteFileDecryptPy + R"PY(
count = take('i')
print('N', count)
for _ in range(count):
    print('note', repr(text()), 'color', take('i'), 'alarm', take('i'), 'bold', take('B'), 'italic', take('B'))
    print('slot', take('i'), take('i'), 'end', take('i'), take('i'), 'day', repr(take('d')))
    print('rule', take('i'), take('i'), take('i'), take('i'), take('i'), 'days', list(p[pos:pos + 7])); pos += 7
    print('hasta', repr(take('d')))
print('rest', len(p) - pos)
)PY";

// The three -1 values mean no alarm, no repetition and no place in the rule list. Setnote sends
// such a note to the table.
TMyNota Single(rtl::TDateTime day, int h, int m, int lh, int lm, const QString& text) {
    TMyNota n;
    n.Note = text;
    n.Day = day;
    n.Hour = h;
    n.Min = m;
    n.LHour = lh;
    n.LMin = lm;
    n.Color = notebook::AppPrefs.AgendaDefColor;
    n.Alarm = -1;
    n.repite = -1;
    n.indice = -1;
    return n;
}

// A daily rule one hour long. tiporepite 3 never ends, so hasta, though filled in, does not limit
// it; tests that want an end switch to type 1 (a number of times) or type 2 (a date).
TMyNota Daily(rtl::TDateTime day, int h, int m, const QString& text) {
    TMyNota n = Single(day, h, m, h + 1, m, text);
    n.repite = 0;
    n.every = 1;
    n.tiporepite = 3;
    n.times = 1;
    n.mesrepiteby = 1;
    n.hasta = day + 7;
    return n;
}

// Each test runs once for each store kind, so a test body may rely only on what both stores do.
// The rules live in the global CalendarNotes whatever the store, which is why several tests clear
// or replace that list by hand.
class CalendarLogicTest : public ::testing::TestWithParam<orgtest::TCalendarStoreKind> {
protected:
    void SetUp() override {
        orgtest::StartProgram();
        notebook::AppPrefs.AgendaFirstHour = 7;
        notebook::AppPrefs.AgendaLastHour = 20;
        notebook::AppPrefs.AgendaDefColor = 15915460;
        notebook::SetPrompter(&Prompter);
    }
    void TearDown() override { notebook::SetPrompter(nullptr); }
    // Opens the database but leaves the rules file alone; a test that needs rules from disk calls
    // loadrecords itself.
    std::unique_ptr<TCalendarLogic> Make(const QString& password = kBuiltInPassPhrase) {
        auto logic = std::make_unique<TCalendarLogic>(Dir.path, password, Stores.New(), Prompter, Clock);
        logic->OpenDatabase();
        return logic;
    }
    // Every row of the store, in index order.
    static std::size_t RowCount(const ICalendarStore& store) {
        std::size_t n = 0;
        // The range spans far more days than any test uses, so it takes in the whole table.
        // Returning true asks for the next row.
        store.ScanRange(-1e6, 1e7, [&](const TCalendarRow&) {
            ++n;
            return true;
        });
        return n;
    }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    // Stores handed out by one factory share their data, so a second calendar or a bare store sees
    // the rows the first one wrote.
    orgtest::TCalendarStores Stores{GetParam()};
    TManualClock Clock{EncodeDateTime(2025, 3, 3, 9, 40, 0, 0)};
};

}  // namespace

// The file is written by the code under test but read back by a separate Python script. A mistake
// made alike in saving and loading would pass a round trip, yet it would show up here.
TEST_P(CalendarLogicTest, RulesFileDecryptsToTheRecordLayoutAndLoadsBack) {
    auto cal = Make(QStringLiteral("cal pw"));
    // The euro sign is outside Latin-1, so the expected output also pins down how the text is
    // encoded.
    TMyNota rule = Daily(EncodeDate(2025, 3, 3), 9, 30, QStringLiteral(u"Yoga \u20ac"));
    rule.repite = 1;
    rule.every = 2;
    // Flags 1 and 4 are Monday and Thursday, and appear as the second and fifth of the seven bytes
    // in the output.
    rule.days[1] = rule.days[4] = true;
    rule.tiporepite = 2;
    rule.Bold = true;
    rule.Alarm = 15;
    cal->Setnote(rule);
    EXPECT_TRUE(cal->changed);
    ASSERT_TRUE(cal->saverecords());
    EXPECT_EQ(cal->RulesFileName(), Dir.path + QStringLiteral("repeats_Hk2WqJ7nB4xYcE9R"));
    const auto r = vktest::RunCommand({"python3", "-c", kRulesOracle, cal->RulesFileName().toStdString(), "cal pw"});
    ASSERT_TRUE(r.Ok()) << r.Err;
    // Dates are stored as day numbers: 3 March 2025 is 45719 and hasta, seven days later, is
    // 45726. The closing "rest 0" proves that the record has no bytes the script did not account
    // for.
    EXPECT_EQ(r.Out,
              "N 1\n"
              "note 'Yoga \xe2\x82\xac' color 15915460 alarm 15 bold 1 italic 0\n"
              "slot 9 30 end 10 30 day 45719.0\n"
              "rule 1 2 1 2 1 days [0, 1, 0, 0, 1, 0, 0]\n"
              "hasta 45726.0\n"
              "rest 0\n");
    // Emptied first, so that what is found afterwards can only have come from the file.
    CalendarNotes.clear();
    ASSERT_TRUE(cal->loadrecords());
    ASSERT_EQ(CalendarNotes.size(), 1u);
    EXPECT_EQ(CalendarNotes[0].Note, rule.Note);
    EXPECT_EQ(CalendarNotes[0].days, rule.days);
    // The place in the list is not taken over from the file. A loaded rule holds -1, and getnote
    // supplies the index when it hands out a copy.
    EXPECT_EQ(CalendarNotes[0].indice, -1);
}

TEST_P(CalendarLogicTest, NoRuleLeftShredsTheFileAndAMissingFileLeavesNoOldRulesBehind) {
    auto cal = Make();
    TMyNota rule = Daily(EncodeDate(2025, 3, 3), 8, 0, QStringLiteral("standup"));
    cal->Setnote(rule);
    ASSERT_TRUE(cal->saverecords());
    ASSERT_TRUE(notebook::EntryExists(cal->RulesFileName()));
    // This removes the rule from memory only. The file goes at the next saverecords, which finds
    // nothing to write.
    notebook::DeleteNota(0);
    ASSERT_TRUE(cal->saverecords());
    EXPECT_FALSE(notebook::EntryExists(cal->RulesFileName()));

    // Rules of another (since cleared) calendar still in memory never reach this one.
    CalendarNotes.push_back(rule);
    // A missing file is a success that means "no rules", so the list is emptied and true comes
    // back. A file that exists but does not open is a failure and leaves the list alone, as the
    // next test shows.
    ASSERT_TRUE(cal->loadrecords());
    EXPECT_TRUE(CalendarNotes.empty());
    // Closing the module empties the list after saving it.
    cal->Setnote(rule);
    cal->CloseModule();
    EXPECT_TRUE(CalendarNotes.empty());
    // The file being back proves that the rules were saved before the list was emptied; in the
    // other order there would have been nothing to save.
    EXPECT_TRUE(notebook::EntryExists(cal->RulesFileName()));
    EXPECT_FALSE(cal->Store().Active());
}

TEST_P(CalendarLogicTest, ARulesFileThatDoesNotOpenIsRefusedAndLeftAsItWas) {
    auto cal = Make(QStringLiteral("right"));
    TMyNota rule = Daily(EncodeDate(2025, 3, 3), 8, 0, QStringLiteral("x"));
    cal->Setnote(rule);
    ASSERT_TRUE(cal->saverecords());
    const QByteArray good = orgtest::ReadBytes(cal->RulesFileName());
    // A second calendar on the same folder with another password. Its database is never opened, so
    // only the rules file is put to the test.
    TCalendarLogic wrong(Dir.path, QStringLiteral("wrong"), Stores.New(), Prompter, Clock);
    CalendarNotes = {Daily(EncodeDate(2025, 1, 1), 7, 0, QStringLiteral("kept"))};
    EXPECT_FALSE(wrong.loadrecords());
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    ASSERT_EQ(CalendarNotes.size(), 1u);
    EXPECT_EQ(CalendarNotes[0].Note, "kept");
    EXPECT_EQ(orgtest::ReadBytes(cal->RulesFileName()), good);

    // Now the password is right but the last five bytes are gone. Loading must fail and must not
    // rewrite the damaged file.
    const QByteArray truncated = good.left(good.size() - 5);
    ASSERT_TRUE(orgtest::WriteBytes(cal->RulesFileName(), truncated));
    EXPECT_FALSE(cal->loadrecords());
    EXPECT_EQ(orgtest::ReadBytes(cal->RulesFileName()), truncated);
}

// Singles are written to the table at once and leave changed unset, while a rule only changes
// memory and sets changed until saverecords runs. The test follows one event from the first kind
// to the second.
TEST_P(CalendarLogicTest, SinglesGoToTheTableAtOnceAndRulesToMemory) {
    auto cal = Make();
    const rtl::TDateTime day = EncodeDate(2025, 3, 5);
    TMyNota late = Single(day, 14, 0, 15, 0, QStringLiteral("  review  "));
    TMyNota early = Single(day, 9, 0, 10, 30, QStringLiteral("dentist"));
    cal->Setnote(late);
    cal->Setnote(early);
    EXPECT_FALSE(cal->changed);
    // The later event was stored first, so the order shown comes from the time and not from the
    // insertion.
    EXPECT_EQ(cal->getDayTimes(day), (QStringList{"0900", "1400"}));  // two rows, one Day, both found
    TMyNota got;
    cal->getnote(14, 0, got, day);
    EXPECT_EQ(got.Note, "review");  // stored trimmed
    EXPECT_EQ(got.repite, -1);

    early.Note = QStringLiteral("dentist, room 4");
    // A single is recognised by its day and start time. Both are unchanged here, so the row is
    // updated and the day still has two.
    cal->Setnote(early);  // found: changed in place
    EXPECT_EQ(cal->Store().DayRows(day).size(), 2u);
    cal->getnote(9, 0, got, day);
    EXPECT_EQ(got.Note, "dentist, room 4");

    // Made repeating: the row goes, a rule is appended and wins the slot.
    early.repite = 0;
    early.every = 1;
    early.tiporepite = 3;
    cal->Setnote(early);
    // getDayTimes lists table rows only. The 0900 row is gone and the rule that replaced it does
    // not appear, although getnote finds it.
    EXPECT_EQ(cal->getDayTimes(day), QStringList{"1400"});
    ASSERT_EQ(CalendarNotes.size(), 1u);
    // Setnote writes the new place back into its argument, so storing the same variable again
    // edits the rule instead of adding another.
    EXPECT_EQ(early.indice, 0);
    EXPECT_TRUE(cal->changed);
    // Three days later no row was ever stored; the daily rule fills the 9:00 slot.
    cal->getnote(9, 0, got, day + 3);
    EXPECT_EQ(got.indice, 0);
    EXPECT_EQ(got.Note, "dentist, room 4");

    // An edited rule keeps its place; a rule index naming no rule appends.
    CalendarNotes.push_back(Daily(day, 7, 0, QStringLiteral("second")));
    got.Note = QStringLiteral("edited");
    // got carries index 0 from getnote, and that index is what makes this replace the first rule.
    cal->Setnote(got);
    EXPECT_EQ(CalendarNotes[0].Note, "edited");
    TMyNota stale = Daily(day, 11, 0, QStringLiteral("stale"));
    // Two rules exist, so 7 names none of them. The note becomes the third, and neither existing
    // rule is overwritten.
    stale.indice = 7;
    cal->Setnote(stale);
    ASSERT_EQ(CalendarNotes.size(), 3u);
    EXPECT_EQ(CalendarNotes[2].Note, "stale");
    EXPECT_EQ(CalendarNotes[1].Note, "second");
}

namespace {

// Stands in for the event dialog. It records what EditSlot offered, starts its answer from that
// note, lets Change alter it, and returns the result the test has set.
class TScriptedEditor : public ICalendarEventEditor {
public:
    TEventEditResult Result = TEventEditResult::Cancel;
    std::function<void(TMyNota&)> Change;
    TMyNota Shown;
    QStringList Times;
    TEventEditResult Edit(const TMyNota& nota, const QStringList& dayTimes, TMyNota& result) override {
        Shown = nota;
        Times = dayTimes;
        result = nota;
        if (Change) Change(result);
        return Result;
    }
};

}  // namespace

TEST_P(CalendarLogicTest, AClickedSlotOpensTheEditorAndStoresOrDeletesItsAnswer) {
    auto cal = Make();
    const rtl::TDateTime day = EncodeDate(2025, 3, 4);
    TScriptedEditor editor;
    editor.Result = TEventEditResult::Ok;
    editor.Change = [](TMyNota& n) { n.Note = QStringLiteral("lunch"); n.LHour = 13; };
    // True means that something was stored or deleted; Cancel, at the end of the test, gives
    // false.
    EXPECT_TRUE(cal->EditSlot(day, 12, 30, editor));
    EXPECT_EQ(editor.Shown.Color, notebook::AppPrefs.AgendaDefColor);  // a free slot becomes a new event
    EXPECT_EQ(editor.Shown.Alarm, -1);
    EXPECT_EQ(cal->getDayTimes(day), QStringList{"1230"});

    // A rule deleted through the editor leaves CalendarNotes.
    TMyNota rule = Daily(EncodeDate(2025, 3, 1), 8, 0, QStringLiteral("walk"));
    cal->Setnote(rule);
    // Abort is the editor's way of asking for the event to be deleted.
    editor.Result = TEventEditResult::Abort;
    editor.Change = nullptr;
    // The rule began on 1 March, but the slot is on the 4th: deleting from any of its days removes
    // the whole rule.
    EXPECT_TRUE(cal->EditSlot(day, 8, 0, editor));
    EXPECT_EQ(editor.Shown.indice, 0);
    EXPECT_EQ(editor.Times, QStringList{"1230"});
    EXPECT_TRUE(CalendarNotes.empty());
    editor.Result = TEventEditResult::Cancel;
    EXPECT_FALSE(cal->EditSlot(day, 12, 30, editor));
    EXPECT_EQ(cal->getDayTimes(day), QStringList{"1230"});
}

TEST_P(CalendarLogicTest, PasswordChangeReencryptsTheDatabaseFirstAndGivesA256BitCipher) {
    // The check file is what the folder's password is later tested against. Writing it now gives
    // the refused change a file to leave untouched.
    notebook::WriteCheckFile(Dir.path, kBuiltInPassPhrase);
    auto cal = Make();
    EXPECT_FALSE(cal->Store().Encrypted());
    EXPECT_EQ(cal->Store().CryptoAlgorithm(), dbengine::craRijndael_128);  // the component's default cipher
    TMyNota rule = Daily(EncodeDate(2025, 3, 3), 8, 0, QStringLiteral("r"));
    cal->Setnote(rule);
    TMyNota single = Single(EncodeDate(2025, 3, 4), 9, 0, 10, 0, QStringLiteral("single"));
    cal->Setnote(single);
    ASSERT_TRUE(cal->saverecords());

    // The database refuses: nothing else changes.
    const QByteArray rulesBefore = orgtest::ReadBytes(cal->RulesFileName());
    const QByteArray checkBefore = orgtest::ReadBytes(notebook::CheckFileOf(Dir.path));
    // The blanks are deliberate: the password is trimmed before use, so "secret" is what
    // everything is checked against below.
    Host.Change = {TPasswordChange::Following, QStringLiteral("  secret  ")};
    // Only the next maintenance run fails, so the same scripted answer can succeed at the second
    // attempt.
    Stores.FailNextMaintenance();
    // The database goes first because it is the step that can refuse. Failing there leaves the
    // password, rules file and check file all still matching one another; had the files gone
    // first, they would be under a password the database does not have.
    EXPECT_FALSE(cal->ChangePassword(Host));
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_EQ(cal->Password(), kBuiltInPassPhrase);
    EXPECT_EQ(orgtest::ReadBytes(cal->RulesFileName()), rulesBefore);
    EXPECT_EQ(orgtest::ReadBytes(notebook::CheckFileOf(Dir.path)), checkBefore);
    // The database has to be open again after the failure, or the calendar would stay unusable
    // until restarted.
    EXPECT_TRUE(cal->Store().Active());
    EXPECT_FALSE(cal->Store().Encrypted());

    // Protected later: the user password with the 256-bit cipher, then the files.
    EXPECT_TRUE(cal->ChangePassword(Host));
    EXPECT_EQ(cal->Password(), "secret");
    EXPECT_TRUE(cal->Store().Encrypted());
    EXPECT_EQ(cal->Store().CryptoAlgorithm(), dbengine::craRijndael_256);
    EXPECT_EQ(cal->getDayTimes(single.Day), QStringList{"0900"});
    EXPECT_TRUE(notebook::CheckFilePasswordOK(QStringLiteral("secret"), notebook::CheckFileOf(Dir.path)));
    // Reloading from disk with the calendar's new password shows that the rules file was written
    // again under it.
    CalendarNotes.clear();
    ASSERT_TRUE(cal->loadrecords());
    EXPECT_EQ(CalendarNotes.size(), 1u);
    EXPECT_TRUE(notebook::SessionPasswords && notebook::SessionPasswords->contains("secret"));
    // The database now opens only under it.
    cal->Store().Close();
    {
        auto store = Stores.New();
        EXPECT_THROW(store->Open({TCalendarLogic::DatabaseFileName(Dir.path), QStringLiteral("guess")}),
                     ECalendarStoreError);
        EXPECT_FALSE(store->Active());
    }
    // No password is passed: the calendar opens with the one it took over in the change.
    cal->OpenDatabase();
    EXPECT_EQ(cal->getDayTimes(single.Day), QStringList{"0900"});

    // Removing it: the database loses its password, the rules go under the pass phrase.
    Host.Change = {TPasswordChange::Remove, QString()};
    EXPECT_TRUE(cal->ChangePassword(Host));
    EXPECT_FALSE(cal->Store().Encrypted());
    EXPECT_TRUE(notebook::CheckFileHasNoPassword(notebook::CheckFileOf(Dir.path)));
    cal->CloseModule();
    // A fresh calendar given only the built-in pass phrase must open both the database and the
    // rules, which shows that neither was left under "secret".
    TCalendarLogic reopened(Dir.path, kBuiltInPassPhrase, Stores.New(), Prompter, Clock);
    reopened.OpenDatabase();
    ASSERT_TRUE(reopened.loadrecords());
    EXPECT_EQ(CalendarNotes.size(), 1u);
    EXPECT_EQ(reopened.getDayTimes(single.Day), QStringList{"0900"});
}

TEST_P(CalendarLogicTest, DueAlarmsOfAMinuteArriveOnceAsOneMessage) {
    auto cal = Make();
    const rtl::TDateTime today = EncodeDate(2025, 3, 3);
    // The markup characters check that the text is escaped inside the alarm's link.
    TMyNota dentist = Single(today, 10, 0, 10, 30, QStringLiteral("Dentist <x>"));
    // 15 minutes before 10:00 is 09:45. The rule below has the same time and notice, so a table
    // row and a rule fall due in one minute and must share one message.
    dentist.Alarm = 15;
    cal->Setnote(dentist);
    TMyNota rule = Daily(EncodeDate(2025, 3, 1), 10, 0, QStringLiteral("pills"));
    rule.Alarm = 15;
    cal->Setnote(rule);
    TMyNota silent = Daily(EncodeDate(2025, 3, 1), 11, 0, QStringLiteral("no alarm"));
    cal->Setnote(silent);
    TMyNota late = Daily(EncodeDate(2025, 3, 1), 21, 0, QStringLiteral("after the last hour"));
    // 0 means an alarm at the start itself; -1 is what turns it off. This rule stays quiet because
    // 21:00 is past the agenda's last hour, 20.
    late.Alarm = 0;
    cal->Setnote(late);

    std::vector<QString> texts;
    // s counts seconds from 09:00, giving five ticks. Two of them, 09:45:00 and 09:45:30, fall in
    // the due minute, yet only one message may come.
    for (int s = 44 * 60; s <= 46 * 60; s += 30) {  // 09:44 .. 09:46, every 30 s
        Clock.Set(EncodeDateTime(2025, 3, 3, 9, 0, 0, 0) + s / 86400.0);
        const TCalendarAlarmMessage m = cal->AlarmTimer();
        if (!m.Text.isEmpty()) {
            texts.push_back(m.Text);
            // The message carries the minute the alarm came, 9:45, and not the events' 10:00. Task
            // alarms do the opposite and report the task's own time.
            EXPECT_EQ(m.Hour, 9);
            EXPECT_EQ(m.Minute, 45);
        }
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "<a href=\"Calendar\">Dentist &lt;x&gt;</a>\r\n<a href=\"Calendar\">pills</a>\r\n");
    EXPECT_EQ(cal->alarmas.size(), 2u);  // the silent rule and the one after the last hour never alarm

    // The first tick of a new day rebuilds the list for it.
    Clock.Set(EncodeDateTime(2025, 3, 4, 0, 0, 20, 0));
    // The text is not needed; the call is made so that the list is rebuilt for the new day.
    cal->AlarmTimer();
    EXPECT_EQ(cal->alarmsDate, EncodeDate(2025, 3, 4));
    // The dentist was a single on the 3rd, and the other two rules stay out for the same reasons
    // as the day before.
    EXPECT_EQ(cal->alarmas.size(), 1u);  // only the rule occurs on the 4th
    Clock.Set(EncodeDateTime(2025, 3, 4, 9, 45, 0, 0));
    EXPECT_EQ(cal->AlarmTimer().Text, "<a href=\"Calendar\">pills</a>\r\n");
}

// The first flag clears everything, the second limits the clearing to rules, and the date is the
// cutoff for what counts as old. The three calls below go from the narrowest clearing to the
// widest.
TEST_P(CalendarLogicTest, ClearingRemovesOldOrAllEventsAndCompactsUnlessOnlyRules) {
    auto cal = Make();
    for (int d : {1, 3, 5}) {
        TMyNota n = Single(EncodeDate(2025, 3, d), 9, 0, 10, 0, QStringLiteral("day %1").arg(d));
        cal->Setnote(n);
    }
    TMyNota counted = Daily(EncodeDate(2025, 2, 1), 8, 0, QStringLiteral("counted"));
    counted.tiporepite = 1;
    // Three daily occurrences from 1 February end on the 3rd, well before the March cutoff.
    counted.times = 3;
    TMyNota dated = Daily(EncodeDate(2025, 2, 1), 8, 30, QStringLiteral("dated"));
    dated.tiporepite = 2;
    dated.hasta = EncodeDate(2025, 2, 20);
    TMyNota endless = Daily(EncodeDate(2025, 2, 1), 9, 30, QStringLiteral("endless"));
    for (TMyNota* r : {&counted, &dated, &endless}) cal->Setnote(*r);
    ASSERT_TRUE(cal->saverecords());
    int progressCalls = 0, compactions = 0;
    // Before runs as a compaction starts, so counting its calls counts the compactions.
    cal->ProgressHooks.Before = [&] { ++compactions; };
    cal->ProgressHooks.Progress = [&](int) { ++progressCalls; };

    EXPECT_TRUE(cal->ClearEvents({false, true, EncodeDate(2025, 3, 1)}));
    ASSERT_EQ(CalendarNotes.size(), 1u);
    // Its hasta, 8 February, is past as well, but an endless rule ignores that field and stays.
    EXPECT_EQ(CalendarNotes[0].Note, "endless");
    EXPECT_EQ(RowCount(cal->Store()), 3u);
    // No table row was removed, so there is nothing to compact.
    EXPECT_EQ(compactions, 0);

    EXPECT_TRUE(cal->ClearEvents({false, false, EncodeDate(2025, 3, 3)}));
    // Rows exist for the 1st, 3rd and 5th, and only those before the cutoff go, so one is removed.
    EXPECT_EQ(RowCount(cal->Store()), 2u);  // the 3rd itself stays
    EXPECT_EQ(compactions, 1);
    EXPECT_GT(progressCalls, 0);

    EXPECT_TRUE(cal->ClearEvents({true, false, 0}));
    EXPECT_EQ(RowCount(cal->Store()), 0u);
    EXPECT_TRUE(CalendarNotes.empty());
    EXPECT_FALSE(notebook::EntryExists(cal->RulesFileName()));
    EXPECT_EQ(compactions, 2);
}

TEST_P(CalendarLogicTest, UnlockAsksWithTheCalendarKinds) {
    const QString folder = Dir.path;
    QString password;
    // The folder has no password yet, so the host is first asked whether to set one, and the
    // password it then gives becomes the folder's.
    Host.FirstChoice = TFirstPasswordChoice::EnterNow;
    Host.Passwords = {QStringLiteral("first")};
    ASSERT_TRUE(UnlockCalendar(folder, Host, password));
    EXPECT_EQ(password, "first");
    // Passwords entered in this session are remembered. Without the reset, "first" would open the
    // calendar and "nope" would never be asked for.
    notebook::SessionPasswords.reset();
    Host.Passwords = {QStringLiteral("nope")};
    EXPECT_FALSE(UnlockCalendar(folder, Host, password));
    // Kind 6 was used for setting the first password and kind 4 for asking for an existing one.
    EXPECT_EQ(Host.AskedKinds, (std::vector<int>{6, 4}));
    Host.Passwords = {QStringLiteral("first")};
    EXPECT_TRUE(UnlockCalendar(folder, Host, password));
    // No host is passed, so this can succeed only through the password remembered from the unlock
    // just before.
    EXPECT_TRUE(TryCalendarPassword(folder, password));  // now an entered password
}

// The last argument names the runs after their store kind, so a failure shows which store it came
// from.
INSTANTIATE_TEST_SUITE_P(BothStores, CalendarLogicTest,
                         ::testing::Values(orgtest::TCalendarStoreKind::Memory, orgtest::TCalendarStoreKind::Table),
                         orgtest::CalendarStoreKindName);
