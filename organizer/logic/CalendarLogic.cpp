/*
 * Keeps the calendar's events and raises their alarms. Single events are rows of the store, while
 * repeating ones are rules in the shared CalendarNotes list, loaded from and saved to an encrypted
 * file of their own. A slot is looked up in the rules first and then in the store; an edit goes
 * back to whichever side the event now belongs to. Store changes are made at once, but rule
 * changes only set changed and wait for saverecords. After edits and clearing, today's alarm list
 * is rebuilt, and the timer checks that list against the clock.
 */
#include "organizer/logic/CalendarLogic.h"
#include "organizer/logic/RecordFiles.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/CalendarRecords.h"
#include "organizer/logic/HtmlEscape.h"
#include "organizer/logic/ModuleUnlock.h"
#include "organizer/logic/OrganizerHost.h"
#include "organizer/logic/TasksLogic.h"

namespace organizer {

using notebook::CalendarNotes;
using notebook::kBuiltInPassPhrase;

namespace {

const QString kUnreadableRules = QStringLiteral(
    "The repeating events of the Calendar cannot be read with this password or are damaged. The file has been "
    "left untouched; the Calendar stays closed.");

QString DelphiTrim(const QString& s) {
    return QString::fromStdU16String(rtl::Trim(s.toStdU16String()));
}

// indice is left out because it is only a position in CalendarNotes; FromRecord sets it to -1 and
// getVirtualnote fills it in again on each lookup. A field added to the rule must be copied in
// both functions, or it is lost on the next load.
TCalendarRuleRecord ToRecord(const TMyNota& n) {
    TCalendarRuleRecord r;
    r.Note = n.Note.toStdU16String();
    r.Color = n.Color;
    r.Alarm = n.Alarm;
    r.Bold = n.Bold;
    r.Italic = n.Italic;
    r.Hour = n.Hour;
    r.Min = n.Min;
    r.LHour = n.LHour;
    r.LMin = n.LMin;
    r.Day = n.Day;
    r.repite = n.repite;
    r.tiporepite = n.tiporepite;
    r.mesrepiteby = n.mesrepiteby;
    r.every = n.every;
    r.times = n.times;
    for (std::size_t i = 0; i < 7; ++i) r.days[i] = n.days[i] ? 1 : 0;
    r.hasta = n.hasta;
    return r;
}

TMyNota FromRecord(const TCalendarRuleRecord& r) {
    TMyNota n;
    n.Note = QString::fromStdU16String(r.Note);
    n.Color = r.Color;
    n.Alarm = r.Alarm;
    n.Bold = r.Bold;
    n.Italic = r.Italic;
    n.Hour = r.Hour;
    n.Min = r.Min;
    n.LHour = r.LHour;
    n.LMin = r.LMin;
    n.Day = r.Day;
    n.repite = r.repite;
    n.tiporepite = r.tiporepite;
    n.mesrepiteby = r.mesrepiteby;
    n.every = r.every;
    n.times = r.times;
    for (std::size_t i = 0; i < 7; ++i) n.days[i] = r.days[i] != 0;
    n.hasta = r.hasta;
    n.indice = -1;
    return n;
}

// The database's password for a module password: none for the built-in pass phrase.
QString DatabasePassword(const QString& modulePassword) {
    // The rules file is encrypted even without a user password, under the built-in phrase, but the
    // database then gets an empty password. Calls that hand a password to the store go through
    // here.
    return modulePassword == kBuiltInPassPhrase ? QString() : modulePassword;
}

}  // namespace

bool TryCalendarPassword(const QString& folder, QString& password) { return TryModulePassword(folder, password); }

bool UnlockCalendar(const QString& folder, IOrganizerHost& host, QString& password) {
    return UnlockModule(folder, host, password, 4, 6);
}

TCalendarLogic::TCalendarLogic(QString folder, QString password, std::unique_ptr<ICalendarStore> store,
                               notebook::IPrompter& prompter, const IClock& clock)
    : FFolder(std::move(folder)), FPassword(std::move(password)), FStore(std::move(store)), FPrompter(prompter),
      FClock(clock) {}

TCalendarLogic::~TCalendarLogic() = default;

bool TCalendarLogic::HasUserPassword() const { return FPassword != kBuiltInPassPhrase; }

void TCalendarLogic::OpenDatabase() {
    TCalendarDatabaseSettings settings;
    settings.FileName = DatabaseFileName(FFolder);
    settings.Password = DatabasePassword(FPassword);
    settings.CryptoAlgorithm = dbengine::craRijndael_256;
    FStore->Open(settings);
}

void TCalendarLogic::CloseModule() {
    // Saving must come before the list is cleared, since saverecords on an empty list shreds the
    // rules file. For the same reason changed is reset below: a second close would otherwise save
    // the emptied list.
    if (changed) saverecords();
    FStore->Close();
    // The rules belong to this calendar: a later opening (perhaps of a cleared
    // calendar, under another password) must not find them in memory.
    CalendarNotes.clear();
    changed = false;
}

bool TCalendarLogic::loadrecords() {
    changed = false;
    const QString file = RulesFileName();
    // No file is the normal state of a calendar without rules, because SaveRulesUnder removes the
    // file when the list is empty.
    if (!notebook::EntryExists(file)) {
        CalendarNotes.clear();
        return true;
    }
    QByteArray plain;
    if (!ReadDecrypted(file, FPassword, plain)) {
        FPrompter.Warn(kUnreadableRules);
        return false;
    }
    std::vector<TCalendarRuleRecord> rules;
    try {
        rules = TCalendarRuleReader::Read(
            std::span(reinterpret_cast<const std::uint8_t*>(plain.constData()), static_cast<std::size_t>(plain.size())));
    } catch (const ECalendarFileError&) {
        // The decrypted bytes are wiped on this path as well as on the normal one.
        notebook::Wipe(plain);
        FPrompter.Warn(kUnreadableRules);
        return false;
    }
    notebook::Wipe(plain);
    // The list is replaced only after the whole file has been decrypted and parsed, so a failed
    // load leaves CalendarNotes as it was.
    CalendarNotes.clear();
    for (const TCalendarRuleRecord& r : rules) CalendarNotes.push_back(FromRecord(r));
    return true;
}

// Takes the password as a parameter because ChangePassword writes the file under the new one
// before FPassword changes, and under the old one again when it has to go back.
bool TCalendarLogic::SaveRulesUnder(const QString& password) {
    const QString file = RulesFileName();
    if (CalendarNotes.empty()) {
        if (notebook::EntryExists(file)) notebook::ShredFile(file);
        return true;
    }
    std::vector<TCalendarRuleRecord> rules;
    rules.reserve(CalendarNotes.size());
    for (const TMyNota& n : CalendarNotes) rules.push_back(ToRecord(n));
    const std::vector<std::uint8_t> bytes = WriteCalendarRules(rules);
    QByteArray plain(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return WriteEncrypted(file, plain, password, FPrompter,
                          QStringLiteral("The repeating events of the Calendar could not be saved. "));
}

bool TCalendarLogic::saverecords() {
    // Cleared first and set again on failure, so unsaved rules are still tried at the next save.
    changed = false;
    if (SaveRulesUnder(FPassword)) return true;
    changed = true;
    return false;
}

// The first rule in list order that occurs in the slot wins. The copy keeps the rule's own Day,
// which is its start and not the date asked for.
bool TCalendarLogic::getVirtualnote(int hour, int minute, TMyNota& nota, rtl::TDateTime date) const {
    for (std::size_t i = 0; i < CalendarNotes.size(); ++i) {
        if (notebook::RepeatOccursAt(hour, minute, CalendarNotes[i], date)) {
            nota = CalendarNotes[i];
            // The current position, by which Setnote later overwrites this rule. It goes stale
            // once a rule before it is removed, so callers check it against the list's size.
            nota.indice = static_cast<int>(i);
            return true;
        }
    }
    nota.repite = -1;
    nota.indice = -1;
    nota.Note.clear();
    return false;
}

// An empty Note afterwards means a free slot. Only Note, repite and indice are reset in that case;
// the other fields keep what the caller passed in.
void TCalendarLogic::getnote(int hour, int minute, TMyNota& nota, rtl::TDateTime date) const {
    nota.Note.clear();
    nota.repite = -1;
    nota.indice = -1;
    // A rule hides a single event stored in the same slot.
    if (getVirtualnote(hour, minute, nota, date)) return;
    if (FStore->IsEmpty()) return;
    for (const TCalendarRow& row : FStore->DayRows(date)) {
        if (row.Hour == hour && row.Min == minute) {
            loadnote(row, nota);
            return;
        }
    }
}

void TCalendarLogic::loadnote(const TCalendarRow& row, TMyNota& nota) {
    nota.Day = row.Day;
    nota.Note = DelphiTrim(row.Note);
    nota.Color = row.Color;
    nota.Alarm = row.Alarm;
    nota.Bold = row.Bold;
    nota.Italic = row.Italic;
    nota.Hour = row.Hour;
    nota.Min = row.Min;
    nota.LHour = row.LHour;
    nota.LMin = row.LMin;
    nota.repite = -1;
    nota.indice = -1;
}

TCalendarRow TCalendarLogic::RowOf(const TMyNota& nota) {
    TCalendarRow row;
    row.Day = rtl::DateOf(nota.Day);
    // Trimmed before it is cut, so leading blanks do not use up the field's size.
    row.Note = DelphiTrim(nota.Note).left(kCalendarNoteSize);
    row.Color = nota.Color;
    row.Alarm = nota.Alarm;
    row.Bold = nota.Bold;
    row.Italic = nota.Italic;
    row.Hour = nota.Hour;
    row.Min = nota.Min;
    row.LHour = nota.LHour;
    row.LMin = nota.LMin;
    return row;
}

// Removes a single event only; a rule has to be taken out of CalendarNotes separately, as EditSlot
// does.
bool TCalendarLogic::DeleteNote(const TMyNota& nota) {
    if (FStore->IsEmpty()) return false;
    return FStore->DeleteSlot(nota.Day, nota.Hour, nota.Min);
}

// Stores the event on the side that repite selects. A single event overwrites the row of its slot,
// or is inserted when there is none; a repeating one deletes that row and goes into CalendarNotes.
// nota comes back with the index of its rule.
bool TCalendarLogic::Setnote(TMyNota& nota) {
    bool found = false;
    if (!FStore->IsEmpty()) {
        if (nota.repite < 0)
            found = FStore->EditSlot(nota.Day, nota.Hour, nota.Min, RowOf(nota));
        else
            found = FStore->DeleteSlot(nota.Day, nota.Hour, nota.Min);  // it repeats now: the rule takes over
    }
    if (nota.repite >= 0) {
        // An index that names no rule (a rule removed meanwhile) appends instead of
        // overwriting another rule.
        if (nota.indice < 0 || nota.indice >= static_cast<int>(CalendarNotes.size())) {
            CalendarNotes.push_back(nota);
            nota.indice = static_cast<int>(CalendarNotes.size()) - 1;
        }
        // Also needed after an append: the copy pushed above still holds the old indice, and this
        // writes the new one into the list.
        CalendarNotes[static_cast<std::size_t>(nota.indice)] = nota;
        changed = true;
    } else if (!found) {
        FStore->Insert(RowOf(nota));
    }
    return true;
}

QStringList TCalendarLogic::getDayTimes(rtl::TDateTime date) const {
    QStringList list;
    if (FStore->IsEmpty()) return list;
    for (const TCalendarRow& row : FStore->DayRows(date))
        list << notebook::TwoDigits(row.Hour) + notebook::TwoDigits(row.Min);
    // Both parts have two digits, so sorting as text is sorting by time: "0930" comes before
    // "1000". EndTimeItems relies on this, as it stops at the first later entry.
    list.sort();
    return list;
}

bool TCalendarLogic::EditSlot(rtl::TDateTime date, int hour, int minute, ICalendarEventEditor& editor) {
    TMyNota nota;
    getnote(hour, minute, nota, date);
    if (nota.Note.isEmpty()) {
        // getnote leaves the remaining fields alone on a free slot, so the event starts from a
        // fresh note with the default colour and no alarm.
        nota = TMyNota();
        nota.Alarm = -1;
        nota.Hour = hour;
        nota.Min = minute;
        nota.Day = rtl::DateOf(date);
        nota.Color = notebook::AppPrefs.AgendaDefColor;
        nota.repite = -1;
        nota.indice = -1;
    }
    TMyNota result;
    switch (editor.Edit(nota, getDayTimes(date), result)) {
    case TEventEditResult::Ok:
        Setnote(result);
        ActualizaAlarmas();
        return true;
    case TEventEditResult::Abort:
        // Abort is the editor's request to delete. The slot's row goes first, then the rule if the
        // event repeats and its index still names one.
        DeleteNote(result);
        if (result.repite >= 0 && result.indice >= 0 && result.indice < static_cast<int>(CalendarNotes.size())) {
            notebook::DeleteNota(result.indice);
            changed = true;
        }
        ActualizaAlarmas();
        return true;
    case TEventEditResult::Cancel: break;
    }
    return false;
}

// Runs a long store operation between the Before and After hooks. After is called on an exception
// too, which is then passed on, so whatever Before started is ended on both ways out.
void TCalendarLogic::RunMaintenance(const std::function<void(const TCalendarProgress&)>& step) {
    if (ProgressHooks.Before) ProgressHooks.Before();
    try {
        step(ProgressHooks.Progress);
    } catch (...) {
        if (ProgressHooks.After) ProgressHooks.After();
        throw;
    }
    if (ProgressHooks.After) ProgressHooks.After();
}

// Changes the password in a fixed order: database, rules file, check file, and last FPassword.
// Each step that fails undoes the ones before it and returns false, so FPassword stays the old one
// until everything has been written.
bool TCalendarLogic::ChangePassword(IOrganizerHost& host) {
    const TPasswordChange answer = host.ChangePassword(HasUserPassword(), 2);
    QString password;
    switch (answer.Choice) {
    case TPasswordChange::Cancel: return false;
    case TPasswordChange::Current:
        if (!notebook::SessionPasswords || notebook::SessionPasswords->isEmpty()) return false;
        password = notebook::SessionPasswords->first();
        break;
    // DatabasePassword turns the built-in phrase into an empty database password, which removes
    // the protection there.
    case TPasswordChange::Remove: password = kBuiltInPassPhrase; break;
    case TPasswordChange::Following:
        password = answer.Text.trimmed();
        if (password.isEmpty()) return false;
        // The tree is refreshed only when the password was newly added to the entered ones.
        if (AddEnteredPassword(password)) host.PopulateTreeView();
        break;
    }
    const QString oldPassword = FPassword;
    const dbengine::TCVXCryptoAlgorithm oldAlgorithm = FStore->CryptoAlgorithm();
    // A user password always gets the 256-bit cipher, also for a calendar that
    // was opened without one (whose component still holds the default cipher).
    const QString newDb = DatabasePassword(password);
    const dbengine::TCVXCryptoAlgorithm algorithm = newDb.isEmpty() ? oldAlgorithm : dbengine::craRijndael_256;
    // A store error on the way back is caught here, so ChangePassword still ends with false and
    // does not throw.
    auto restoreDatabase = [&] {
        try {
            RunMaintenance([&](const TCalendarProgress& p) {
                FStore->ChangePassword(DatabasePassword(oldPassword), oldAlgorithm, p);
            });
        } catch (const ECalendarStoreError&) {
        }
    };
    try {
        RunMaintenance([&](const TCalendarProgress& p) { FStore->ChangePassword(newDb, algorithm, p); });
    } catch (const ECalendarStoreError& e) {
        FPrompter.Warn(QString::fromUtf8(e.what()));
        return false;
    }
    // Only now that the database carries the new password do the files follow it.
    if (!SaveRulesUnder(password)) {
        // The check file has not been written yet, so the database alone is taken back.
        restoreDatabase();
        return false;
    }
    try {
        notebook::WriteCheckFile(FFolder, password);
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(QString::fromUtf8(e.what()));
        // The rules file already carries the new password at this point, so it is written again
        // under the old one along with the database.
        SaveRulesUnder(oldPassword);
        restoreDatabase();
        return false;
    }
    FPassword = password;
    // SaveRulesUnder has just written the list as it is in memory, including edits that were still
    // waiting.
    changed = false;
    return true;
}

void TCalendarLogic::AddAlarm(int hour, int minute, int minutes, const QString& text) {
    alarmas.push_back({hour, minute, minutes, DelphiTrim(text)});
}

// Builds today's list from scratch. alholder is not touched, so a notice already shown does not
// come again after an edit.
void TCalendarLogic::ActualizaAlarmas() {
    const rtl::TDateTime today = rtl::DateOf(FClock.Now());
    alarmas.clear();
    if (FStore->Active() && !FStore->IsEmpty())
        for (const TCalendarRow& row : FStore->DayRows(today))
            if (row.Alarm >= 0) AddAlarm(row.Hour, row.Min, row.Alarm, row.Note);
    const int first = notebook::AppPrefs.AgendaFirstHour;
    const int last = notebook::AppPrefs.AgendaLastHour;
    for (const TMyNota& rule : CalendarNotes) {
        if (rule.Alarm < 0) continue;
        // Each rule is tried at both half hours of every hour shown: with hours 8 to 20 that is 13
        // * 2 = 26 checks per rule.
        for (int i = first; i <= last; ++i) {
            if (notebook::RepeatOccursAt(i, 0, rule, today)) AddAlarm(i, 0, rule.Alarm, rule.Note);
            if (notebook::RepeatOccursAt(i, 30, rule, today)) AddAlarm(i, 30, rule.Alarm, rule.Note);
        }
    }
}

TCalendarAlarmMessage TCalendarLogic::AlarmTimer() {
    const rtl::TDateTime now = FClock.Now();
    const rtl::TDateTime today = rtl::DateOf(now);
    // Must run before the test for an empty list, or a day without alarms would keep the next
    // day's from being loaded.
    if (today > alarmsDate) {
        alarmsDate = today;
        ActualizaAlarmas();
    }
    TCalendarAlarmMessage message;
    if (alarmas.empty()) return message;
    // The message carries the current time, not the event's; an empty Text means nothing is due.
    message.Hour = rtl::HourOf(now);
    message.Minute = rtl::MinuteOf(now);
    const int nowMinute = message.Hour * 60 + message.Minute;
    // The key: today's minute number, then the text.
    const QString stamp = QString::number(MinuteNumber(today) + nowMinute);
    for (const TAlarm& a : alarmas) {
        // On the time of day alone: a notice reaching back before midnight has no moment today.
        const int moment = a.Hour * 60 + a.Minute - std::abs(a.alarma);
        if (moment != nowMinute) continue;
        const QString key = stamp + a.texto;
        // Stops a repeat when the timer fires again within the minute. Two events with the same
        // text due in the same minute also share a key and appear once.
        if (alholder.contains(key)) continue;
        alholder.append(key);
        message.Text += QStringLiteral("<a href=\"Calendar\">") + EscapeHtml(a.texto) + QStringLiteral("</a>\r\n");
    }
    return message;
}

// Removes everything, or only what lies before request.Date: single events by their day, rules by
// whether their repetition has ended. OnlyRepetitive leaves the store alone in both cases.
bool TCalendarLogic::ClearEvents(const TClearRequest& request) {
    if (request.All) {
        CalendarNotes.clear();
        if (!request.OnlyRepetitive) FStore->EmptyTable();
    } else {
        if (!request.OnlyRepetitive && !FStore->IsEmpty()) FStore->DeleteBefore(request.Date);
        // Runs backwards so that erasing an entry does not shift those still to be checked.
        for (int i = static_cast<int>(CalendarNotes.size()) - 1; i >= 0; --i)
            if (notebook::RepetitionEnded(CalendarNotes[static_cast<std::size_t>(i)], request.Date))
                CalendarNotes.erase(CalendarNotes.begin() + i);
        changed = false;
    }
    // Saved at once and not left for the close; when no rule remains, this shreds the rules file.
    bool ok = saverecords();
    if (!request.OnlyRepetitive) {
        try {
            // Runs after the deletions. If it fails, they stand and only the result becomes false.
            RunMaintenance([&](const TCalendarProgress& p) { FStore->Compact(p); });
        } catch (const ECalendarStoreError& e) {
            FPrompter.Warn(QString::fromUtf8(e.what()));
            ok = false;
        }
    }
    // Drops the alarms of events that were just removed.
    ActualizaAlarmas();
    return ok;
}

}  // namespace organizer
