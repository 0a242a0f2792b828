// Repetition rules of repeating calendar events: whether a rule occurs at a
// date and time slot, whether it has ended, and its description in words.
//
// Months and years are counted as calendar months and years (the month and
// year numbers of the two dates), so "every 2 months from 1 January" meets
// 1 March and "every 2 years" never skips a year. A monthly rule by weekday
// whose first day lies in the last week of its month (the week that reaches
// into the next month) occurs on the last such weekday of every month, which
// is what its description ("last ...") promises.

#include <cmath>
#include <cstdlib>

#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {

namespace {

using rtl::TDateTime;

constexpr double kMsPerDay = 86400000.0;

// Whole days between two date-times: the size of the difference in milliseconds, rounded down.
long long DaysBetween(TDateTime a, TDateTime b) {
    const double ms = std::fabs(std::round((b - a) * kMsPerDay));
    return static_cast<long long>(std::floor(ms / kMsPerDay));
}

long long MonthsBetween(TDateTime from, TDateTime to) {
    int y1, m1, d1, y2, m2, d2;
    rtl::DecodeDate(from, y1, m1, d1);
    rtl::DecodeDate(to, y2, m2, d2);
    return std::llabs(static_cast<long long>(y2 * 12 + m2) - (y1 * 12 + m1));
}

long long YearsBetween(TDateTime from, TDateTime to) {
    return std::llabs(static_cast<long long>(rtl::YearOf(to)) - rtl::YearOf(from));
}

// The number of whole units of the rule's period between its first day and date.
bool UnitsBetween(int unit, TDateTime first, TDateTime date, long long& n) {
    switch (unit) {
        case 0: n = DaysBetween(first, date); return true;
        case 1: n = DaysBetween(first, date) / 7; return true;
        case 2: n = MonthsBetween(first, date); return true;
        case 3: n = YearsBetween(first, date); return true;
        default: return false;
    }
}

int WeekOfMonth(TDateTime d) { return (rtl::DayOf(d) - 1) / 7 + 1; }

// True when the day seven days later has a greater month number (never in December).
bool DescribedAsLast(TDateTime d) { return rtl::MonthOf(rtl::IncDay(d, 7)) > rtl::MonthOf(d); }

// True when d is the last of its weekday in its month.
bool IsLastWeekdayOfMonth(TDateTime d) { return rtl::MonthOf(rtl::IncDay(d, 7)) != rtl::MonthOf(d); }

}  // namespace

bool RepeatOccursAt(int Hour, int Minute, const TMyNota& Nota, TDateTime Date) {
    if (Date < Nota.Day) return false;
    if (Hour != Nota.Hour || Minute != Nota.Min) return false;
    const TDateTime day = rtl::DateOf(Date);
    const TDateTime first = rtl::DateOf(Nota.Day);
    if (Nota.tiporepite == 2 && day > rtl::DateOf(Nota.hasta)) return false;

    long long n = 0;
    if (Nota.repite == 1 && !Nota.days[static_cast<std::size_t>(rtl::DayOfWeek(day) - 1)]) return false;
    if (Nota.repite == 3 && (rtl::MonthOf(day) != rtl::MonthOf(first) || rtl::DayOf(day) != rtl::DayOf(first)))
        return false;
    if (!UnitsBetween(Nota.repite, first, day, n)) return false;

    // The editor keeps `every` in 1..100; a damaged record must not divide by zero.
    const long long every = Nota.every < 1 ? 1 : Nota.every;
    if (Nota.tiporepite == 1 && n / every >= Nota.times) return false;
    if (every > 1 && n % every != 0) return false;

    if (Nota.repite == 2) {
        if (Nota.mesrepiteby == 1) return rtl::DayOf(day) == rtl::DayOf(first);
        if (rtl::DayOfWeek(day) != rtl::DayOfWeek(first)) return false;
        if (DescribedAsLast(first)) return IsLastWeekdayOfMonth(day);
        return WeekOfMonth(day) == WeekOfMonth(first);
    }
    return true;
}

bool RepetitionEnded(const TMyNota& Nota, TDateTime Date) {
    if (Nota.tiporepite == 3) return false;
    if (Nota.tiporepite == 2) return Date > Nota.hasta;
    long long n = 0;
    if (!UnitsBetween(Nota.repite, Nota.Day, Date, n)) return false;
    return n > static_cast<long long>(Nota.times) * Nota.every;
}

QString DescribeRepetition(const TMyNota& Nota) {
    static const char* const kUnits[] = {"days", "weeks", "months", "years"};
    static const char* const kNames[] = {"Daily", "Weekly", "Monthly", "Annually"};
    static const char* const kOrdinals[] = {"first ", "second ", "third ", "fourth ", "fifth "};
    const bool known = Nota.repite >= 0 && Nota.repite <= 3;
    QString s;
    if (Nota.every > 1)
        s = QStringLiteral("Every ") + QString::number(Nota.every) + QLatin1Char(' ') +
            (known ? QString::fromLatin1(kUnits[Nota.repite]) : QString());
    else if (known)
        s = QString::fromLatin1(kNames[Nota.repite]);

    if (Nota.repite == 1) {
        s += QStringLiteral(" on ");
        for (int d = 0; d < 7; ++d)
            if (Nota.days[static_cast<std::size_t>(d)]) s += ShortDayNames[static_cast<std::size_t>(d + 1)] + QStringLiteral(", ");
        if (s.endsWith(QStringLiteral(", "))) s.chop(2);
    } else if (Nota.repite == 2) {
        if (Nota.mesrepiteby == 1) {
            s += QStringLiteral(" on day ") + QString::number(rtl::DayOf(Nota.Day));
        } else {
            QString ordinal = QString::fromLatin1(kOrdinals[WeekOfMonth(Nota.Day) - 1]);
            if (DescribedAsLast(Nota.Day)) ordinal = QStringLiteral("last ");
            s += QStringLiteral(" on the ") + ordinal + LongDayNames[static_cast<std::size_t>(rtl::DayOfWeek(Nota.Day))];
        }
    } else if (Nota.repite == 3) {
        s += QStringLiteral(" on ") + FormatLongDate(true, Nota.Day);
    }

    if (Nota.tiporepite == 1)
        s += QStringLiteral(", ") + QString::number(Nota.times) + QStringLiteral(" times");
    else if (Nota.tiporepite == 2)
        s += QStringLiteral(", until ") + FormatLongDate(false, Nota.hasta);
    return s;
}

void DeleteNota(int Index) {
    if (Index < 0 || Index >= static_cast<int>(CalendarNotes.size())) return;
    CalendarNotes.erase(CalendarNotes.begin() + Index);
    if (Organizer().CalendarWindowOpen()) Organizer().SetCalendarChanged(true);
}

}  // namespace notebook
