/*
 * Keeps the list of tasks and timers in memory and moves it to and from an encrypted file. Loading
 * decrypts the file, parses it into plain records and only then replaces the list; saving goes the
 * other way and shreds the file when no task is left to store. Changes that add or replace an
 * entry sort the list again, so an index held by a caller is stale after them. The grid and
 * details texts are computed from an entry and a given time, without touching the list. Changing
 * the password rewrites the data file first and the check file second, restoring the old password
 * on failure.
 */
#include "organizer/logic/TasksLogic.h"
#include "organizer/logic/RecordFiles.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/ModuleUnlock.h"
#include "organizer/logic/OrganizerHost.h"
#include "organizer/logic/TasksRecords.h"

namespace organizer {

using notebook::kBuiltInPassPhrase;

// Shared by the whole program run, not by one list; MakeTimer overwrites it with each timer it
// builds.
int LastTimerMinutes = 10;

// Trims only for the test; the subject itself is not altered here, and MakeTimer does its own
// trimming when it stores a title.
bool CheckSubject(const QString& subject, notebook::IPrompter& prompter) {
    if (!subject.trimmed().isEmpty()) return true;
    prompter.Inform(QString::fromLatin1(kBlankSubject));
    return false;
}

namespace {

// Used both when decryption fails and when the decrypted bytes do not parse, so the text names
// both causes.
const QString kUnreadableFile = QStringLiteral(
    "The Tasks file cannot be read with this password or is damaged. It has been left untouched; "
    "the Tasks & Timers module stays closed.");

// Copies everything but lapso, which has no place in a record. The timer kind is copied so that
// the record writer can tell timers from tasks and leave them out.
TTaskRecord ToRecord(const TMyTareas& t) {
    TTaskRecord r;
    r.title = t.title.toStdU16String();
    r.memo = t.memo.toStdU16String();
    r.repite = t.repite.toStdU16String();
    r.fecha = t.fecha;
    r.fechafin = t.fechafin;
    r.alashow = t.alashow;
    r.alatime = t.alatime;
    r.timer = t.timer;
    return r;
}

// The inverse of ToRecord; lapso keeps its default of 0.
TMyTareas FromRecord(const TTaskRecord& r) {
    TMyTareas t;
    t.title = QString::fromStdU16String(r.title);
    t.memo = QString::fromStdU16String(r.memo);
    t.repite = QString::fromStdU16String(r.repite);
    t.fecha = r.fecha;
    t.fechafin = r.fechafin;
    t.alashow = r.alashow;
    t.alatime = r.alatime;
    t.timer = r.timer;
    return t;
}

}  // namespace

// The default of seven blanks counts as no repetition, just like an empty string.
bool RepiteIsBlank(const QString& repite) { return repite.trimmed().isEmpty(); }

// Rounds down on both sides of zero, where plain division would round towards zero and make the
// two minutes around it share a number. So 59999 ms gives 0, -1 ms gives -(60000 / 60000) = -1,
// and -60001 ms gives -(120000 / 60000) = -2.
long long MinuteNumber(rtl::TDateTime value) {
    const long long ms = rtl::DateTimeToMSecs(value);
    return ms >= 0 ? ms / 60000 : -((-ms + 59999) / 60000);
}

bool TryTasksPassword(const QString& folder, QString& password) { return TryModulePassword(folder, password); }

bool UnlockTasks(const QString& folder, IOrganizerHost& host, QString& password) {
    return UnlockModule(folder, host, password, 5, 4);
}

// The prompter is kept by reference and must outlive this object. Nothing is read here; the list
// stays empty until loadrecords is called.
TTasksLogic::TTasksLogic(QString folder, QString password, notebook::IPrompter& prompter)
    : FFolder(std::move(folder)), FPassword(std::move(password)), FPrompter(prompter) {}

QString TTasksLogic::FileName(const QString& folder) { return folder + QLatin1String(kTasksFileName); }

bool TTasksLogic::loadrecords() {
    const QString file = FileName();
    // A missing file is the normal state when no task is stored, so it counts as success.
    if (!notebook::EntryExists(file)) {
        changed = false;
        return true;
    }
    QByteArray plain;
    if (!ReadDecrypted(file, FPassword, plain)) {
        FPrompter.Warn(kUnreadableFile);
        return false;
    }
    std::vector<TTaskRecord> records;
    // The records are parsed into a local vector first, so a damaged stream is refused before the
    // list is touched.
    try {
        records = TTasksRecordReader::Read(
            std::span(reinterpret_cast<const std::uint8_t*>(plain.constData()), static_cast<std::size_t>(plain.size())));
    } catch (const ETasksFileError&) {
        notebook::Wipe(plain);
        FPrompter.Warn(kUnreadableFile);
        return false;
    }
    // The decrypted bytes are wiped as soon as the records are parsed; the failure path above does
    // the same.
    notebook::Wipe(plain);
    tareas.clear();
    for (const TTaskRecord& r : records) tareas.push_back(FromRecord(r));
    changed = false;
    return true;
}

bool TTasksLogic::saverecords() {
    // Cleared up front and set again only when writing fails.
    changed = false;
    std::vector<TTaskRecord> records;
    records.reserve(tareas.size());
    for (const TMyTareas& t : tareas) records.push_back(ToRecord(t));
    const QString file = FileName();
    // Timers do not count here: a list of three timers and no task gives 0, so an existing file is
    // shredded while the timers stay in memory.
    if (StoredTaskCount(records) == 0) {
        if (notebook::EntryExists(file)) notebook::ShredFile(file);
        return true;
    }
    const std::vector<std::uint8_t> bytes = WriteTaskRecords(records);
    QByteArray plain(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (!WriteEncrypted(file, plain, FPassword, FPrompter, QStringLiteral("The Tasks could not be saved. "))) {
        changed = true;
        return false;
    }
    return true;
}

// Each pass looks for the earliest fecha behind position i and swaps it into place. Since value
// starts as the entry's own fecha, smallest stays -1 when nothing earlier follows, and no swap is
// made.
void TTasksLogic::sortTareas() {
    const int n = static_cast<int>(tareas.size());
    for (int i = 0; i < n - 1; ++i) {
        int smallest = -1;
        rtl::TDateTime value = tareas[i].fecha;
        for (int j = i + 1; j < n; ++j) {
            if (tareas[j].fecha < value) {
                value = tareas[j].fecha;
                smallest = j;
            }
        }
        if (smallest >= 0) swaptareas(i, smallest);
    }
}

// Uses at(), so an index outside the list throws std::out_of_range instead of being ignored as in
// deletetask.
void TTasksLogic::swaptareas(int a, int b) { std::swap(tareas.at(a), tareas.at(b)); }

void TTasksLogic::copytarea(const TMyTareas& source, TMyTareas& target) { target = source; }

void TTasksLogic::deletetask(int index) {
    if (index < 0 || index >= static_cast<int>(tareas.size())) return;
    tareas.erase(tareas.begin() + index);
}

// Erasing from the highest index down keeps the remaining indexes valid. For 3, 1, 3 the list
// becomes 1, 3, then entry 3 goes before entry 1. Without removing duplicates, the second 3 would
// delete the entry that had moved into that place. The vector is taken by value, so the caller's
// order is kept.
void TTasksLogic::DeleteEntries(std::vector<int> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) deletetask(*it);
}

void TTasksLogic::Append(const TMyTareas& entry) {
    tareas.push_back(entry);
    sortTareas();
}

// An index outside the list changes nothing. The entry may end up at another index, because a new
// fecha can move it when the list is sorted.
void TTasksLogic::Replace(int index, const TMyTareas& entry) {
    if (index < 0 || index >= static_cast<int>(tareas.size())) return;
    copytarea(entry, tareas[index]);
    sortTareas();
}

// Sets changed itself, which Append, Replace and deletetask do not do. The file stays as it is
// until saverecords runs.
void TTasksLogic::DeleteAll() {
    tareas.clear();
    changed = true;
}

// The cap at lapso hides the extra minute MakeTimer may add. A 10 minute timer made at 12:00:40
// ends at 12:11:00; with the seconds dropped the distance is 11 minutes, but 10 is shown.
int TTasksLogic::Countdown(const TMyTareas& entry, rtl::TDateTime now) {
    const long long ms = std::llabs(rtl::DateTimeToMSecs(notebook::StripSeconds(now)) - rtl::DateTimeToMSecs(entry.fecha));
    return static_cast<int>(std::min<long long>(ms / 60000, entry.lapso));
}

QString TTasksLogic::CountdownText(const TMyTareas& entry, rtl::TDateTime now) {
    const int n = Countdown(entry, now);
    return n > 0 ? QStringLiteral("Countdown: -%1 min.").arg(n) : QStringLiteral("Countdown: DONE");
}

QString TTasksLogic::DateTimeText(rtl::TDateTime value) {
    return notebook::FormatShortDate(value) + QLatin1Char(' ') + notebook::TwoDigits(rtl::HourOf(value)) +
           QLatin1Char(':') + notebook::TwoDigits(rtl::MinuteOf(value));
}

// A timer gets an empty third cell, so both kinds of entry fill the same three columns.
QStringList TTasksLogic::GridRow(const TMyTareas& entry, rtl::TDateTime now) {
    if (entry.timer != 0) return {entry.title, CountdownText(entry, now), QString()};
    return {entry.title, DateTimeText(entry.fecha), DateTimeText(entry.fechafin)};
}

QString TTasksLogic::DetailsHtml(const TMyTareas& entry, rtl::TDateTime now) {
    QStringList lines;
    lines << QStringLiteral("<table width=100%>");
    lines << QStringLiteral("<tr><td colspan=2 bgcolor=Gray><b><font size=3>") + EscapeHtml(entry.title) +
                 QStringLiteral("</font></b></td></tr>");
    if (entry.timer == 0)
        lines << QStringLiteral("<tr><td>Start Time: ") + DateTimeText(entry.fecha) + QStringLiteral("</td><td>Due Time: ") +
                     DateTimeText(entry.fechafin) + QStringLiteral("</td></tr>");
    // The row is left out when no day is marked. Position d in repite maps to ShortDayNames[d +
    // 1], because that table is read from index 1; "1" at positions 0 and 6 gives names 1 and 7.
    // The size test covers a stored string shorter than seven characters.
    if (!RepiteIsBlank(entry.repite)) {
        QStringList days;
        for (int d = 0; d < 7 && d < entry.repite.size(); ++d)
            if (entry.repite[d] == QLatin1Char('1')) days << notebook::ShortDayNames[d + 1];
        lines << QStringLiteral("<tr><td colspan=2>Repeat on: ") + days.join(QStringLiteral(", ")) +
                     QStringLiteral("</td></tr>");
    }
    if (entry.timer != 0)
        lines << QStringLiteral("<tr><td>") +
                     (entry.timer == 2 ? QStringLiteral("TIMER: REPETITIVE") : QStringLiteral("TIMER")) +
                     QStringLiteral("</td><td>") + CountdownText(entry, now) + QStringLiteral("</td></tr>");
    else
        lines << QStringLiteral("<tr><td colspan=2>Show Notification: ") +
                     (entry.alashow ? QString::number(entry.alatime) + QStringLiteral(" minutes before")
                                    : QStringLiteral("OFF")) +
                     QStringLiteral("</td></tr>");
    // The memo is escaped before its lines are converted, so the escaping cannot touch markup
    // added by the conversion. The row is written even for an empty memo, only without the rule.
    lines << QStringLiteral("<tr><td colspan=2>") +
                 (entry.memo.isEmpty() ? QString() : QStringLiteral("<hr>") + notebook::TextToHtmlLines(EscapeHtml(entry.memo))) +
                 QStringLiteral("</td></tr>");
    lines << QStringLiteral("</table");
    return lines.join(QLatin1Char('\n'));
}

// The due time is one hour after the start. The notification is off, but its lead time is already
// filled in with 30 minutes.
TMyTareas TTasksLogic::NewTaskDefaults(rtl::TDateTime now) {
    TMyTareas t;
    t.title = QStringLiteral("Untitled");
    t.fecha = now;
    t.fechafin = rtl::IncMinute(now, 60);
    t.alashow = false;
    t.alatime = 30;
    return t;
}

TMyTareas TTasksLogic::MakeTimer(const QString& title, const QString& memo, int minutes, bool repeat,
                                 rtl::TDateTime now) {
    TMyTareas t;
    t.title = title.trimmed();
    t.memo = memo.trimmed();
    t.timer = repeat ? 2 : 1;
    t.lapso = minutes;
    LastTimerMinutes = minutes;
    // Seconds are dropped from the end time, so a start late in the minute would cut the timer
    // short by more than half a minute. Five minutes from 12:00:30 end at 12:05:00, from 12:00:31
    // at 12:06:00.
    const int extra = rtl::SecondOf(now) > 30 ? 1 : 0;
    t.fecha = rtl::IncMinute(notebook::StripSeconds(now), minutes + extra);
    t.fechafin = 0;
    // A timer notifies at the moment it runs out, hence a lead time of 0.
    t.alashow = true;
    t.alatime = 0;
    return t;
}

// The first argument tells the host whether the module has a password other than the built-in
// phrase. Each early return below comes before FPassword or a file is touched.
bool TTasksLogic::ChangePassword(IOrganizerHost& host) {
    const TPasswordChange answer = host.ChangePassword(FPassword != kBuiltInPassPhrase, 4);
    QString password;
    switch (answer.Choice) {
    case TPasswordChange::Cancel: return false;
    case TPasswordChange::Current:
        if (!notebook::SessionPasswords || notebook::SessionPasswords->isEmpty()) return false;
        password = notebook::SessionPasswords->first();
        break;
    case TPasswordChange::Remove: password = kBuiltInPassPhrase; break;
    case TPasswordChange::Following:
        password = answer.Text.trimmed();
        if (password.isEmpty()) return false;
        if (AddEnteredPassword(password)) host.PopulateTreeView();
        break;
    }
    // The tasks file is written under the new password before the check file
    // names it, so a failure leaves the module openable with the old one.
    const QString old = FPassword;
    // saverecords encrypts with FPassword, so the new password must be in place before the call.
    FPassword = password;
    if (!saverecords()) {
        FPassword = old;
        return false;
    }
    try {
        notebook::WriteCheckFile(FFolder, password);
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(QString::fromUtf8(e.what()));
        // The tasks file is already under the new password here, so it is written once more under
        // the old one to match the check file again.
        FPassword = old;
        saverecords();
        return false;
    }
    return true;
}

}  // namespace organizer
