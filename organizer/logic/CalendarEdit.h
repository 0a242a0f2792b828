#pragma once
// The decisions of the event editor (TEventDialog) and of the repetition dialog
// (TRepetitionDialog): the end-time list and its reading, the event as edited, the
// rule defaults, the dialog's warnings, pasting an expired rule, and the
// calendar's one-event clipboard.

#include <QString>
#include <QStringList>

#include "notebook/logic/ProgramState.h"
#include "platform/rtl/DateUtils.h"

namespace organizer {

using notebook::TMyNota;

// The event last cut or copied in the editor; its text is emptied whenever a
// calendar window is created.
extern TMyNota EventClipboard;

// The longest event text the editor takes.
inline constexpr int kCalendarNoteLength = 255;

// "hh:mm" with "am"/"pm" unless 24-hour times are set (hours above 12 less 12).
QString FormatEventTime(int hour, int minute);
// " (30 mins)", " (1 hr)", " (1.5 hrs)", " (2 hrs)" .. for k half hours.
QString FormatDuration(int halfHours);
// The editor's end times for a start slot: up to the next single event of the
// day (dayTimes: "hhmm", sorted) or past the last hour shown.
QStringList EndTimeItems(int hour, int minute, const QStringList& dayTimes);
// The item to select: the first for a new event, else the first that holds the event's end.
int EndTimeIndex(const QStringList& items, const TMyNota& nota);
// The end of an item: hour + 12 for "pm" unless it is 12; minute from characters 4-5.
void ReadEndItem(const QString& item, int& hour, int& minute);

// What the editor's controls hold, read back into an event (ReadNote).
struct TEventEditorFields {
    QString Memo;
    int Color = 0;
    bool ShowNotification = false;
    int AlarmMinutes = 30;
    bool Bold = false;
    bool Italic = false;
    QString EndItem;
};
// notab gives the repetition and indice; day and slot are the editor's own.
TMyNota ReadNote(const TMyNota& notab, const TEventEditorFields& fields, rtl::TDateTime day, int hour, int minute);

// The warning of the editor's OK, or empty when the event can be stored.
QString EventProblem(const QString& memo);

// Pasting: a rule of the clipboard ending on or before the slot's day is made
// never-ending; true when that happened (the editor then says so).
bool ExpirePastedRule(TMyNota& clip, rtl::TDateTime slotDay);
extern const QString kPastedRuleExpired;

// The repetition dialog. A rule not repeating yet gets the defaults (daily,
// every 1, never ending, 1 time, until Day + 7, by day of the month); a weekly
// rule without weekdays gets the start day's.
void RepetitionDefaults(TMyNota& rule);
void DefaultWeekday(TMyNota& rule);
// "days", "weeks", "months" or "years".
QString RepetitionUnit(int repite);
// The warning of the dialog's OK, or empty.
QString RepetitionProblem(const TMyNota& rule);
// "Clear": the rule leaves CalendarNotes at once (when it is there) and the
// event becomes single, with no rule index left to overwrite another rule later.
void ClearRepetition(TMyNota& rule);

}  // namespace organizer
