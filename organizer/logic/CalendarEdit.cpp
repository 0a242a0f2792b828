/*
 * Turns the event editor's and repetition dialog's values into text and back, and checks them
 * before they are stored. End times travel as text: the list is built with a formatted time and
 * duration per item, and the chosen item is parsed again by character position, so formatter and
 * parser must change together. The repetition functions edit the rule they are given in place; a
 * negative repite means a single event.
 */
#include "organizer/logic/CalendarEdit.h"

#include "notebook/logic/SharedRoutines.h"

namespace organizer {

using notebook::AppPrefs;
using notebook::TwoDigits;

TMyNota EventClipboard;

const QString kPastedRuleExpired =
    QStringLiteral("The note ending Date was disabled because it had expired. Please check it.");

QString FormatEventTime(int hour, int minute) {
    // 13:30 becomes "01:30pm", noon stays "12:00pm" and half past midnight is "00:30am".
    const int shown = hour >= 13 && !AppPrefs.Agenda24h ? hour - 12 : hour;
    QString s = TwoDigits(shown) + QLatin1Char(':') + TwoDigits(minute);
    if (!AppPrefs.Agenda24h) s += hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
    return s;
}

QString FormatDuration(int k) {
    QString t;
    if (k == 1)
        t = QStringLiteral("30 mins");
    else if (k == 2)
        t = QStringLiteral("1 hr");
    else if (k % 2 == 1)
        t = QString::number(k / 2) + QStringLiteral(".5 hrs");
    else
        t = QString::number(k / 2) + QStringLiteral(" hrs");
    return QStringLiteral(" (") + t + QLatin1Char(')');
}

QStringList EndTimeItems(int h, int m, const QStringList& dayTimes) {
    QStringList items;
    auto add = [&](int hour, int minute, int k) { items << FormatEventTime(hour, minute) + FormatDuration(k); };
    int k = 1;
    // k counts half hours from the start slot. A slot at h:00 can end at h:30 (k = 1), so the next
    // full hour is k = 2; from h:30 the next full hour is k = 1.
    if (m == 0) {
        add(h, 30, 1);
        k = 2;
    }
    // The first single event of the day that starts after this slot.
    int limitHour = -1, limitMinute = 0;
    for (const QString& s : dayTimes) {
        const int sh = s.left(2).toInt(), sm = s.mid(2, 2).toInt();
        if (sh * 60 + sm > h * 60 + m) {
            limitHour = sh;
            limitMinute = sm;
            break;
        }
    }
    if (limitHour == h) return items;  // the next event starts at h:30
    // From 09:00 with the next event at 11:30, last is 10: the loop adds 10:00 (k = 2) and 10:30
    // (k = 3), then come 11:00 (k = 4) and 11:30 (k = 5, 2.5 hrs).
    const int last = limitHour >= 0 ? limitHour - 1 : AppPrefs.AgendaLastHour;
    for (int e = h + 1; e <= last; ++e) {
        add(e, 0, k);
        add(e, 30, k + 1);
        k += 2;
    }
    add(last + 1, 0, k);
    if (limitHour >= 0 && limitMinute == 30 && limitHour - 1 < AppPrefs.AgendaLastHour) add(limitHour, 30, k + 1);
    return items;
}

int EndTimeIndex(const QStringList& items, const TMyNota& nota) {
    if (nota.Note.isEmpty()) return 0;
    const QString end = FormatEventTime(nota.LHour, nota.LMin);
    for (int i = 0; i < items.size(); ++i)
        if (items[i].contains(end)) return i;
    return 0;
}

void ReadEndItem(const QString& item, int& hour, int& minute) {
    // "01:30pm (1 hr)" gives 1 + 12 = 13 and 30. In 24-hour form there is no "pm", so the hour is
    // taken as it stands.
    hour = item.left(2).toInt();
    if (item.contains(QStringLiteral("pm")) && hour != 12) hour += 12;
    minute = item.mid(3, 2).toInt();
}

TMyNota ReadNote(const TMyNota& notab, const TEventEditorFields& f, rtl::TDateTime day, int hour, int minute) {
    TMyNota n = notab;
    n.Note = f.Memo;
    n.Color = f.Color;
    // -1 means no alarm; 0 would be an alarm at the event's own time.
    n.Alarm = f.ShowNotification ? f.AlarmMinutes : -1;
    n.Bold = f.Bold;
    n.Italic = f.Italic;
    n.Hour = hour;
    n.Min = minute;
    ReadEndItem(f.EndItem, n.LHour, n.LMin);
    n.Day = day;
    return n;
}

QString EventProblem(const QString& memo) {
    return memo.trimmed().isEmpty() ? QStringLiteral("Cannot Save an Event with no text!") : QString();
}

bool ExpirePastedRule(TMyNota& clip, rtl::TDateTime slotDay) {
    if (clip.tiporepite != 2 || rtl::DateOf(clip.hasta) > rtl::DateOf(slotDay)) return false;
    clip.tiporepite = 3;
    return true;
}

void RepetitionDefaults(TMyNota& rule) {
    if (rule.repite >= 0) return;
    rule.repite = 0;
    rule.every = 1;
    rule.tiporepite = 3;
    rule.times = 1;
    rule.hasta = rtl::IncDay(rule.Day, 7);
    rule.mesrepiteby = 1;
}

void DefaultWeekday(TMyNota& rule) {
    for (bool d : rule.days)
        if (d) return;
    // DayOfWeek counts from Sunday = 1 and days from Sunday = 0, so a Wednesday (4) sets days[3].
    rule.days[static_cast<std::size_t>(rtl::DayOfWeek(rule.Day) - 1)] = true;
}

QString RepetitionUnit(int repite) {
    switch (repite) {
    case 1: return QStringLiteral("weeks");
    case 2: return QStringLiteral("months");
    case 3: return QStringLiteral("years");
    default: return QStringLiteral("days");
    }
}

QString RepetitionProblem(const TMyNota& rule) {
    // The end date counts only for tiporepite 2, and ending on the start day itself is refused.
    if (rule.tiporepite == 2 && rtl::DateOf(rule.hasta) <= rtl::DateOf(rule.Day))
        return QStringLiteral("The Date when the Event ends is wrong!");
    if (rule.repite == 1) {
        bool any = false;
        for (bool d : rule.days) any = any || d;
        if (!any) return QStringLiteral("At least select one day of the week for the Event!");
    }
    return QString();
}

void ClearRepetition(TMyNota& rule) {
    // Must come before indice is reset, as the index names the rule to remove.
    if (rule.indice >= 0) notebook::DeleteNota(rule.indice);
    rule.indice = -1;
    rule.repite = -1;
}

}  // namespace organizer
