/*
 * Works out which task alarms fall in the current minute and turns them into HTML for the alarm
 * history. A notice's text carries a link with the task's index, in the form the link parser reads
 * back. The caller owns the task list and the list of keys already shown, and both are changed by
 * a scan.
 */
#include "organizer/logic/AlarmLogic.h"

#include <QFileInfo>

#include <cstdlib>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/SharedRoutines.h"

namespace organizer {

TTaskAlarmScan ScanTaskAlarms(std::vector<TMyTareas>& tareas, rtl::TDateTime now, QStringList& keys) {
    TTaskAlarmScan scan;
    now = notebook::StripSeconds(now);
    const long long nowMinute = MinuteNumber(now);
    const rtl::TDateTime today = rtl::DateOf(now);
    const int weekday = rtl::DayOfWeek(now) - 1;  // Sunday = 0
    for (int i = static_cast<int>(tareas.size()) - 1; i >= 0; --i) {
        TMyTareas& t = tareas[i];
        if (!t.alashow) continue;
        // Set before the due check, so a timer still counting down is reported too.
        if (t.timer != 0) scan.AnyTimer = true;
        long long moment;
        if (!RepiteIsBlank(t.repite)) {
            if (weekday >= t.repite.size() || t.repite[weekday] != QLatin1Char('1')) continue;
            if (nowMinute > MinuteNumber(t.fechafin)) continue;
            // The date part of fecha is ignored here: a task at 09:00 with alatime 15 gives
            // today's midnight + 540 - 15, so it alarms at 08:45.
            moment = MinuteNumber(today) + rtl::HourOf(t.fecha) * 60 + rtl::MinuteOf(t.fecha) - std::abs(t.alatime);
        } else {
            moment = MinuteNumber(t.fecha) - std::abs(t.alatime);
        }
        if (moment != nowMinute) continue;
        QString text = QStringLiteral("<a href=\"T%1\">").arg(i) + EscapeHtml(t.title) + QStringLiteral("</a>");
        if (!t.memo.isEmpty()) text += QStringLiteral("<br>") + EscapeHtml(t.memo);
        // The text holds the entry's index, so two tasks with the same title and minute keep
        // separate keys, while a second scan within the minute finds the key and adds nothing.
        const QString key = QString::number(nowMinute) + text;
        if (keys.contains(key)) continue;
        keys.append(key);
        scan.Notices.push_back({rtl::HourOf(t.fecha), rtl::MinuteOf(t.fecha), i, t.timer == 2, text});
        // Comes after the notice is stored, which must show the time that was reached and not the
        // next one.
        if (t.timer == 2) t.fecha = rtl::IncMinute(now, t.lapso);
    }
    return scan;
}

bool TAlarmHistory::nueva(int h, int m, int kind, bool repeatingTimer, const QString& title, const QString& text,
                          rtl::TDateTime today) {
    bool fresh = false;
    // Caption starts as "Calendar Alarms", so a first message with that title returns false.
    if (Caption != title) {
        source.clear();
        fresh = true;
    }
    Caption = title;
    QString picture;
    QString body = text;
    if (kind == kTask) {
        picture = QStringLiteral("T.bmp");
        QString prefix = QStringLiteral("<img src=\"X.bmp\" align=\"absmiddle\" TRANSP>&nbsp;");
        if (repeatingTimer) prefix += QStringLiteral("<img src=\"R.bmp\" align=\"absmiddle\" TRANSP>&nbsp;");
        body = prefix + body;
    } else {
        picture = QStringLiteral("C.bmp");
    }
    source += QStringLiteral("<p align=center><img src=\"") + picture + QStringLiteral("\" align=\"absmiddle\" TRANSP> ") +
              notebook::FormatLongDate(false, today) + QStringLiteral(" - ") + notebook::TwoDigits(h) +
              QLatin1Char(':') + notebook::TwoDigits(m) + QStringLiteral("</h3>") + body;
    return fresh;
}

TAlarmLink ParseAlarmLink(const QString& target) {
    TAlarmLink link;
    if (target.startsWith(QLatin1Char('C'))) {
        link.Kind = TAlarmLink::Calendar;
    } else if (target.startsWith(QLatin1Char('T'))) {
        bool ok = false;
        // "T12" gives task 12; "T" alone, "Tx" and "T-1" stay None. The index is not checked
        // against the task list, which may have shrunk since the link was made.
        const int index = target.mid(1, 98).toInt(&ok);
        if (ok && index >= 0) {
            link.Kind = TAlarmLink::Task;
            link.Index = index;
        }
    }
    return link;
}

char AlarmPictureOf(const QString& name) {
    static const char* const kNames[] = {"C.bmp", "R.bmp", "T.bmp", "X.bmp"};
    for (const char* n : kNames)
        if (name == QLatin1String(n)) return n[0];
    return 0;
}

QString ChooseAlarmSoundFile(const notebook::TPreferences& prefs) {
    // isFile also turns down a folder of that name.
    if (!prefs.PlayDefSound && !prefs.PlayFile.isEmpty() && QFileInfo(prefs.PlayFile).isFile()) return prefs.PlayFile;
    return QString();
}

}  // namespace organizer
