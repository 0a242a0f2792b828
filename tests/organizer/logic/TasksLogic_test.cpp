// The tasks module without its window: the file on disk (checked by an
// independent reader), the mended failure paths, sorting, countdowns, timers,
// the details page and unlocking.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/TasksLogic.h"
#include "tests/common/Command.h"
#include "organizer/logic/ModuleUnlock.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::TMyTareas;
using organizer::TTasksLogic;
using rtl::EncodeDateTime;

namespace {

// The tasks layout unpacked from the decrypted plain stream; one line per field.
const std::string kTasksOracle = orgtest::kNoteFileDecryptPy + R"PY(
count = take('i')
print('N', count)
for _ in range(count):
    print('title', repr(text())); print('memo', repr(text())); print('repite', repr(text()))
    print('fecha', repr(take('d'))); print('fechafin', repr(take('d')))
    print('alashow', take('B')); print('alatime', take('i')); print('timer', take('i'))
print('rest', len(p) - pos)
)PY";

// A task that exercises each text hazard at once: characters outside ASCII, angle brackets for the
// details page and a CR LF inside the memo. The repeat text has seven positions, and the marks at
// positions 1 and 3, counted from zero, are the ones the details page shows as Mon and Wed.
TMyTareas KnownTask() {
    TMyTareas t;
    t.title = QStringLiteral(u"Zahnarzt \u00e9t\u00e9 \u20ac");
    t.memo = QStringLiteral("bring <card>\r\nline 2");
    t.repite = QStringLiteral(" 1 1   ");
    t.fecha = EncodeDateTime(2024, 3, 5, 9, 30, 0, 0);      // 45356.395833...
    t.fechafin = EncodeDateTime(2024, 3, 5, 10, 45, 0, 0);
    t.alashow = true;
    t.alatime = 15;
    return t;
}

// Each test gets its own directory, prompter and password. The prompter is also installed globally
// by address, so TearDown has to take it out again before the fixture member is destroyed.
class TasksLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        orgtest::StartProgram();
        notebook::SetPrompter(&Prompter);
    }
    void TearDown() override { notebook::SetPrompter(nullptr); }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    QString Password = QStringLiteral("tasks pw");
    // Each call gives a separate task list over the same file and password, so a second one shows
    // what really reached the disk rather than what the first still holds in memory.
    TTasksLogic Make() { return TTasksLogic(Dir.path, Password, Prompter); }
    bool FileExists(const TTasksLogic& l) const { return QFileInfo::exists(l.FileName()); }
};

}  // namespace

TEST_F(TasksLogicTest, FileDecryptsToTheRecordLayoutAndNeverHoldsTimers) {
    if (!vktest::HaveTool("openssl")) GTEST_SKIP() << "openssl missing";
    TTasksLogic tasks = Make();
    tasks.Append(KnownTask());
    tasks.Append(TTasksLogic::MakeTimer(QStringLiteral("tea"), QString(), 5, true, EncodeDateTime(2024, 3, 1, 8, 0, 0, 0)));
    ASSERT_TRUE(tasks.saverecords());
    ASSERT_EQ(tasks.FileName(), Dir.path + QStringLiteral("tasks_Q7vN2hLx0cRbK9fTwP"));
    // The script must be given the same password as the fixture's, since it decrypts the file on
    // its own without the code under test.
    const auto r = vktest::RunCommand({"python3", "-c", kTasksOracle, tasks.FileName().toStdString(), "tasks pw"});
    ASSERT_TRUE(r.Ok()) << r.Err;
    // Two entries were appended but the count is 1, because the timer is skipped. The times are
    // printed with repr, which keeps every digit needed to restore the double: 09:30 is 570 of
    // 1440 minutes, hence .3958333. A rest of 0 shows that nothing follows the last field.
    EXPECT_EQ(r.Out,
              "N 1\n"
              "title 'Zahnarzt \xc3\xa9t\xc3\xa9 \xe2\x82\xac'\n"
              "memo 'bring <card>\\r\\nline 2'\n"
              "repite ' 1 1   '\n"
              "fecha 45356.395833333336\n"
              "fechafin 45356.447916666664\n"
              "alashow 1\nalatime 15\ntimer 0\nrest 0\n");

    // Loading gives the task back (the timer is gone: it only lived in memory).
    TTasksLogic again = Make();
    ASSERT_TRUE(again.loadrecords());
    ASSERT_EQ(again.tareas.size(), 1u);
    EXPECT_EQ(again.tareas[0].title, KnownTask().title);
    EXPECT_EQ(again.tareas[0].fecha, KnownTask().fecha);
    // The layout has no field for lapso, so a loaded task must come back with 0.
    EXPECT_EQ(again.tareas[0].lapso, 0);
}

TEST_F(TasksLogicTest, WithNoTaskLeftTheFileIsShreddedNeverWrittenEmpty) {
    TTasksLogic tasks = Make();
    tasks.Append(KnownTask());
    ASSERT_TRUE(tasks.saverecords());
    ASSERT_TRUE(FileExists(tasks));
    tasks.deletetask(0);
    // The timer keeps the list non-empty, so the decision to remove the file has to rest on the
    // number of storable tasks and not on the size of the list.
    tasks.Append(TTasksLogic::MakeTimer(QStringLiteral("t"), QString(), 3, false, EncodeDateTime(2024, 1, 1, 9, 0, 0, 0)));
    ASSERT_TRUE(tasks.saverecords());
    EXPECT_FALSE(FileExists(tasks));  // only a timer left: no file at all
    TTasksLogic reopened = Make();
    // A missing file counts as a successful load of no tasks, not as a failure.
    ASSERT_TRUE(reopened.loadrecords());
    EXPECT_TRUE(reopened.tareas.empty());
}

TEST_F(TasksLogicTest, AFileThatDoesNotOpenIsRefusedAndLeftAsItWas) {
    TTasksLogic tasks = Make();
    tasks.Append(KnownTask());
    ASSERT_TRUE(tasks.saverecords());
    const QByteArray good = orgtest::ReadBytes(tasks.FileName());

    QByteArray truncated = good.left(good.size() - 3);
    QByteArray notRecords;  // decrypts, but is not a tasks stream
    // Encrypted correctly under the right password, so decryption succeeds and the record reader
    // has to refuse it: the count says 5, but only two bytes follow. The length 6 is given because
    // the text contains zero bytes.
    ASSERT_TRUE(notebook::EncryptToBytes(QByteArray("\x05\x00\x00\x00xx", 6), Password, notRecords));
    struct TCase {
        const char* what;
        QString password;
        QByteArray bytes;
    } cases[] = {{"wrong password", QStringLiteral("other"), good},
                 {"truncated", Password, truncated},
                 {"short records", Password, notRecords}};
    for (const auto& c : cases) {
        ASSERT_TRUE(orgtest::WriteBytes(tasks.FileName(), c.bytes));
        TTasksLogic other(Dir.path, c.password, Prompter);
        // Puts one task in the list beforehand, so the check below can tell a list left alone from
        // one cleared before the failure was found.
        other.tareas.push_back(KnownTask());
        // The prompter is shared by all cases and keeps its earlier warnings, so each case
        // compares with the count taken just before its load.
        const auto warnings = Prompter.Warnings.size();
        EXPECT_FALSE(other.loadrecords()) << c.what;
        EXPECT_EQ(Prompter.Warnings.size(), warnings + 1) << c.what;
        EXPECT_EQ(other.tareas.size(), 1u) << c.what;  // the list is not emptied either
        // A failed load must not rewrite or remove the file, since it may still open with the
        // right password.
        EXPECT_EQ(orgtest::ReadBytes(tasks.FileName()), c.bytes) << c.what;
    }
}

TEST_F(TasksLogicTest, SortIsASelectionSortThatIsNotStable) {
    TTasksLogic tasks = Make();
    const char* names[] = {"first 5", "second 5", "three"};
    const double when[] = {5, 5, 3};
    for (int i = 0; i < 3; ++i) {
        TMyTareas t;
        t.title = QString::fromLatin1(names[i]);
        t.fecha = when[i];
        tasks.tareas.push_back(t);
    }
    // The smallest time, at index 2, changes places with index 0, which carries "first 5" behind
    // "second 5". The two equal times are then not exchanged again. A stable sort would give the
    // opposite order for them and fail here.
    tasks.sortTareas();
    EXPECT_EQ(tasks.tareas[0].title, "three");
    EXPECT_EQ(tasks.tareas[1].title, "second 5");
    EXPECT_EQ(tasks.tareas[2].title, "first 5");
}

TEST_F(TasksLogicTest, DeletingSelectedRowsRemovesExactlyThose) {
    TTasksLogic tasks = Make();
    for (int i = 0; i < 6; ++i) {
        TMyTareas t;
        t.title = QString::number(i);
        t.fecha = i;
        tasks.tareas.push_back(t);
    }
    // The indices refer to the list as it stood before the call. They come unsorted, 2 appears
    // twice and 40 is out of range, so erasing them one by one in the given order would shift
    // later rows and remove the wrong ones. Only 1, 2 and 3 may go.
    tasks.DeleteEntries({3, 1, 2, 2, 40});
    ASSERT_EQ(tasks.tareas.size(), 3u);
    EXPECT_EQ(tasks.tareas[0].title, "0");
    EXPECT_EQ(tasks.tareas[1].title, "4");
    EXPECT_EQ(tasks.tareas[2].title, "5");
}

TEST_F(TasksLogicTest, TimerEndsOnAWholeMinuteAndItsCountdownIsCapped) {
    const auto at = [](int h, int m, int s) { return EncodeDateTime(2024, 5, 6, h, m, s, 0); };
    // Ten minutes after 10:20:45 is 10:30:45, which goes up to 10:31:00, while 10:30:15 on the
    // next line goes down to 10:30:00.
    EXPECT_EQ(TTasksLogic::MakeTimer("t", "", 10, false, at(10, 20, 45)).fecha, at(10, 31, 0));
    EXPECT_EQ(TTasksLogic::MakeTimer("t", "", 10, false, at(10, 20, 15)).fecha, at(10, 30, 0));
    // MakeTimer also has an effect outside its result: the length passed to it is expected in this
    // variable, which is shared by the whole namespace.
    EXPECT_EQ(organizer::LastTimerMinutes, 10);

    const TMyTareas timer = TTasksLogic::MakeTimer("t", "", 10, false, at(10, 20, 45));
    struct {
        // The timer ends at 10:31. At 10:20:00 that is 11 minutes away, but the text stops at the
        // timer's own 10. The seconds of the current time do not count: 10:21:59 still shows 10
        // and 10:22:00 shows 9. Any second within the end minute reads DONE.
        int h, m, s;
        const char* text;
    } table[] = {{10, 20, 0, "Countdown: -10 min."}, {10, 21, 59, "Countdown: -10 min."},
                 {10, 22, 0, "Countdown: -9 min."},  {10, 31, 30, "Countdown: DONE"},
                 {10, 32, 0, "Countdown: -1 min."}};
    for (const auto& row : table)
        EXPECT_EQ(TTasksLogic::CountdownText(timer, at(row.h, row.m, row.s)), QString::fromLatin1(row.text))
            << row.h << ":" << row.m;
}

TEST_F(TasksLogicTest, ABlankSubjectIsRefusedWithTheOneMessageOfBothDialogs) {
    struct {
        const char16_t* subject;
        bool accepted;
    } table[] = {{u"", false}, {u"   ", false}, {u"\t\r\n ", false}, {u"x", true}, {u"  Dentist  ", true},
                 {u"\u00e9", true}};
    for (const auto& row : table) {
        // A fresh prompter for each row, so that the empty and one-message checks below see only
        // this row's call.
        orgtest::TLogPrompter prompter;
        const QString subject = QString::fromUtf16(row.subject);
        EXPECT_EQ(organizer::CheckSubject(subject, prompter), row.accepted) << subject.toStdString();
        if (row.accepted) {
            EXPECT_TRUE(prompter.Informations.empty());
        } else {
            // An information, not a warning, with the dialogs' exact text.
            EXPECT_EQ(prompter.Informations, std::vector<QString>{QStringLiteral("The Subject cannot be blank!")});
            EXPECT_TRUE(prompter.Warnings.empty());
        }
    }
}

TEST_F(TasksLogicTest, DetailsEscapeTheTaskTextsAndEndWithoutABracket) {
    TMyTareas t = KnownTask();
    t.title = QStringLiteral("<img src=\"file:///etc/passwd\">");
    const QString html = TTasksLogic::DetailsHtml(t, 0);
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;&gt;")));
    // The CR LF becomes a single line break tag. Escaping has to come before that replacement, or
    // the inserted tag would be escaped as well and show as text.
    EXPECT_TRUE(html.contains(QStringLiteral("<hr>bring &lt;card&gt;<br>line 2")));
    // Day comes before month, neither padded with a zero, while hours keep two digits.
    EXPECT_TRUE(html.contains(QStringLiteral("Start Time: 5/3/2024 09:30</td><td>Due Time: 5/3/2024 10:45")));
    EXPECT_TRUE(html.contains(QStringLiteral("Repeat on: Mon, Wed</td></tr>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Show Notification: 15 minutes before")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</td></tr>\n</table")));

    t.memo.clear();
    // An empty memo still gets its table row, but without the horizontal rule.
    EXPECT_TRUE(TTasksLogic::DetailsHtml(t, 0).endsWith(QStringLiteral("<tr><td colspan=2></td></tr>\n</table")));
    // Five minutes from 09:00 end at 09:05, so 09:02 leaves 3. The true argument is what makes the
    // page say REPETITIVE.
    const TMyTareas timer = TTasksLogic::MakeTimer("tea", "", 5, true, EncodeDateTime(2024, 1, 1, 9, 0, 0, 0));
    EXPECT_TRUE(TTasksLogic::DetailsHtml(timer, EncodeDateTime(2024, 1, 1, 9, 2, 0, 0))
                    .contains(QStringLiteral("<tr><td>TIMER: REPETITIVE</td><td>Countdown: -3 min.</td></tr>")));
}

TEST_F(TasksLogicTest, UnlockingAsksOnlyWhenNoEnteredPasswordOpensTheCheckFile) {
    orgtest::TScriptedHost host;
    QString password;
    // First use: the user chooses no password; the check file is written under the pass phrase.
    host.FirstChoice = organizer::TFirstPasswordChoice::NoPassword;
    ASSERT_TRUE(organizer::UnlockTasks(Dir.path, host, password));
    // Choosing no password still hands a usable one back: the built-in phrase, under which the
    // module's file is then encrypted.
    EXPECT_EQ(password, notebook::kBuiltInPassPhrase);
    EXPECT_EQ(host.TreeRebuilds, 0);
    EXPECT_TRUE(organizer::TryTasksPassword(Dir.path, password));

    // A protected module: asked with kind 5; a wrong entry opens nothing and
    // says so (the prompt must not seem only to close); a cancelled one is silent.
    notebook::WriteCheckFile(Dir.path, QStringLiteral("secret"));
    // Holds a single answer. The first unlock uses it up, so the second finds none and acts as a
    // cancelled prompt, which must leave the warning count at 1.
    host.Passwords = {QStringLiteral("wrong")};
    EXPECT_FALSE(organizer::UnlockTasks(Dir.path, host, password));
    EXPECT_EQ(Prompter.Warnings, std::vector<QString>{QString::fromLatin1(organizer::kWrongPassword)});
    EXPECT_FALSE(organizer::UnlockTasks(Dir.path, host, password));
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    host.Passwords = {QStringLiteral("secret")};
    ASSERT_TRUE(organizer::UnlockTasks(Dir.path, host, password));
    // One prompt each for the wrong, the cancelled and the correct attempt. The first use added
    // none, as it went through the host's first choice instead.
    EXPECT_EQ(host.AskedKinds, (std::vector<int>{5, 5, 5}));
    EXPECT_EQ(password, "secret");
    // Only the unlock that succeeded through a prompt rebuilds the tree; the failed attempts and
    // the first use do not.
    EXPECT_EQ(host.TreeRebuilds, 1);
    // Now entered, it opens without a question.
    ASSERT_TRUE(organizer::UnlockTasks(Dir.path, host, password));
    // Still three prompts, so the last unlock succeeded with the password entered before.
    EXPECT_EQ(host.AskedKinds.size(), 3u);
}

TEST_F(TasksLogicTest, ChangingThePasswordRewritesTheFileUnderTheNewOne) {
    TTasksLogic tasks = Make();
    notebook::WriteCheckFile(Dir.path, Password);
    tasks.Append(KnownTask());
    ASSERT_TRUE(tasks.saverecords());
    orgtest::TScriptedHost host;
    host.Change = {organizer::TPasswordChange::Remove, QString()};
    ASSERT_TRUE(tasks.ChangePassword(host));
    EXPECT_TRUE(notebook::CheckFileHasNoPassword(notebook::CheckFileOf(Dir.path)));
    // Opening with the built-in phrase proves that the records themselves were encrypted anew, not
    // just the check file. Otherwise this load would fail although the module counts as having no
    // password.
    TTasksLogic reopened(Dir.path, notebook::kBuiltInPassPhrase, Prompter);
    ASSERT_TRUE(reopened.loadrecords());
    EXPECT_EQ(reopened.tareas.size(), 1u);
    host.Change = {organizer::TPasswordChange::Cancel, QString()};
    // A cancelled change returns false and keeps the current password, which is the built-in
    // phrase since the removal above.
    EXPECT_FALSE(tasks.ChangePassword(host));
    EXPECT_EQ(tasks.Password(), notebook::kBuiltInPassPhrase);
}
