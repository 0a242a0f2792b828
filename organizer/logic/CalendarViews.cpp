/*
 * Builds the HTML pages of the calendar's day, week, month and agenda views and turns a click on
 * one of their links into a new view, a new date or a request to edit a slot. showYM picks the
 * generator for View, which draws the dates around Selected from the store's rows and the
 * repeating rules in CalendarNotes. The links carry their date and time at fixed character
 * positions that AGENDAHotSpotClick reads back, so their writers and that parser must change
 * together. The short slot links of day and week pages hold no date, so a click must be handled
 * while View and Selected still are those the page was built with. AnsiPage turns finished lines
 * into bytes.
 */
#include "organizer/logic/CalendarViews.h"

#include <algorithm>
#include <cmath>

#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/CalendarLogic.h"
#include "organizer/logic/HtmlEscape.h"

namespace organizer {

using notebook::AppPrefs;
using notebook::CalendarNotes;
using notebook::TwoDigits;

namespace {

const QString kTableStart = QStringLiteral(
    "<table width=\"100%\" border=\"1\" cellpadding=\"1\" cellspacing=\"0\" bgcolor=\"#666666\" "
    "style=\"table-layout:fixed\">");
const QString kAgendaTableStart = QStringLiteral(
    "<table width=\"100%\" border=\"1\" cellpadding=\"1\" cellspacing=\"0\" bgcolor=\"#666666\"  "
    "style=\"table-layout:fixed\">");

QString DelphiTrim(const QString& s) { return QString::fromStdU16String(rtl::Trim(s.toStdU16String())); }

// yyyy + mm + dd.
QString DateKey(rtl::TDateTime d) {
    // 5 March 2024 gives "20240305". The year is not padded, while the link parser takes exactly
    // four digits for it, so the keys fit years 1000 to 9999.
    int y, m, day;
    rtl::DecodeDate(d, y, m, day);
    return QString::number(y) + TwoDigits(m) + TwoDigits(day);
}

// "m/d", or "d/m" unless the month comes first.
QString MonthDay(rtl::TDateTime d) {
    const QString m = QString::number(rtl::MonthOf(d));
    const QString day = QString::number(rtl::DayOf(d));
    return AppPrefs.AgendaMontFirst ? m + QLatin1Char('/') + day : day + QLatin1Char('/') + m;
}

// The name tables are indexed by the month or weekday number itself, counted from 1, so no 1 is
// subtracted here.
QString ShortMonth(rtl::TDateTime d) { return notebook::ShortMonthNames[static_cast<std::size_t>(rtl::MonthOf(d))]; }

// The first n characters of an HTML line, never ending inside a character reference.
QString CutLine(const QString& line, int n) {
    // Example: "Tom &amp; Ann" cut at 6 leaves "Tom &a"; the last ampersand has no semicolon after
    // it, so the result is "Tom ". Looking at the last ampersand is enough, because a reference
    // before it has already ended. A line that was not shortened keeps a bare ampersand.
    if (n < 0) n = 0;
    QString s = line.left(n);
    const int amp = s.lastIndexOf(QLatin1Char('&'));
    if (amp >= 0 && s.indexOf(QLatin1Char(';'), amp) < 0 && line.size() > n) s.truncate(amp);
    return s;
}

// Accepts plain ASCII digits alone, so signs and blanks, which toInt would let through, are
// refused. On failure value is left as it was. The callers pass at most four characters, so the
// number cannot overflow.
bool ParseNumber(const QString& s, int& value) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    value = s.toInt();
    return true;
}

// A slot of a link: hour 0..23, minute 0 or 30.
bool ValidSlot(int hour, int minute) { return hour >= 0 && hour <= 23 && (minute == 0 || minute == 30); }

}  // namespace

// True when the text is nothing but the caption an empty slot shows, with or without a time behind
// it; blanks around it are ignored. The time is checked for its shape and not its range, so
// "99:99" passes too.
bool IsSlotPlaceholder(const QString& text) {
    const QString caption = notebook::FormatSlotCaption(0, 0, false);
    const QString t = text.trimmed();
    if (!t.startsWith(caption)) return false;
    const QString rest = t.mid(caption.size());
    // " hh:mm" after the caption, as FormatSlotCaption writes it.
    return rest.isEmpty() ||
           (rest.size() == 6 && rest[0] == u' ' && rest[1].isDigit() && rest[2].isDigit() && rest[3] == u':' &&
            rest[4].isDigit() && rest[5].isDigit());
}

TCalendarViews::TCalendarViews(const TCalendarLogic& logic) : FLogic(logic) {}

// Gives one "selector {declarations}" line per rule. The class names are repeated as literals in
// SlotCell, HourRows and the generators, so a class renamed here must be renamed there as well.
QStringList TCalendarViews::StyleRules() {
    QStringList rules;
    static const char* const kRules[][2] = {
        {".hour", "font-size: small; text-align: right; background-color: #FFFFFF; border: 1px none #999999; padding: 4px"},
        {"a", "font-style: normal; color: #000000; text-decoration:none"},
        {".agenda", "padding-left: 5em; text-indent: -5em"},
        {".repite", "font-weight: bold; color: #FFFFFF; background-color: #996600"},
        {".currentDay", "background-color: #DDDDDD; border: 1px none #999999"},
        {"table", "border: 1px solid #999999; background-color: #CCCCCC; overflow-wrap: break-word; word-wrap: "
                  "break-word; -ms-word-break: break-all; word-break: break-all; word-break: break-word; -ms-hyphens: "
                  "auto; -moz-hyphens: auto; -webkit-hyphens: auto; hyphens: auto"},
        {"td", "border: 1px none #999999"},
        {".currentDayHeader", "background-color: #C4D9F2; font-size: medium; text-align: center; font-weight: bold; "
                              "border: 1px none #999999"},
        {".normalDayHeader", "background-color: #EEEEEE; font-size: medium; text-align: center; border: 1px none #999999"},
        {".style1", "font-size: large"},
        {".normalDayEmpty", "background-color: #FFFFFF; border: 1px none #999999; color: #D8D8D8; text-align: center"},
        {".currentDayEmpty", "background-color: #DDDDDD; border: 1px none #999999; color: #CCCCCC; text-align: center"},
        {".editMonthDay", "color: #CCCCCC; text-align: center"},
        {".MonthDayEmpty", "background-color: #FFFFFF; border: 1px none #999999; vertical-align: top"},
        {".MonthDayFull", "background-color: #EEEEEE; border: 1px none #999999; vertical-align: top"},
        {".MonthDayEmptyCD", "background-color: #C4D9F2; border: 1px none #999999; vertical-align: top"},
        {".MonthDayFullCD", "background-color: #C4D9F2; border: 1px none #999999; vertical-align: top"},
        {".dayMonth", "text-color: #000000"},
        {".MiniEvents", "font-size: small"},
    };
    for (const auto& rule : kRules)
        rules << QString::fromLatin1(rule[0]) + QStringLiteral(" {") + QString::fromLatin1(rule[1]) + QLatin1Char('}');
    return rules;
}

// The charset named here has to agree with AnsiPage, which writes Windows-1252 bytes. The list
// ends with the closed head; each generator adds the body and closes the document itself.
QStringList TCalendarViews::headersH() {
    QStringList h;
    h << QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">")
      << QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">") << QStringLiteral("<head>")
      << QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\" />")
      << QStringLiteral("<style type=\"text/css\">") << QStringLiteral("<!--");
    h << StyleRules();
    h << QStringLiteral("-->") << QStringLiteral("</style>") << QStringLiteral("</head>");
    return h;
}

QString TCalendarViews::Panel3Caption() const {
    return QLatin1Char(' ') + notebook::LongMonthNames[static_cast<std::size_t>(rtl::MonthOf(Selected))] +
           QLatin1Char(' ') + QString::number(rtl::YearOf(Selected));
}

// DayOfWeek counts from 1, so a date with weekday number 4 goes back three days and one with
// number 1 stays. The time of day is dropped, so the result can serve as the first column's date.
rtl::TDateTime TCalendarViews::WeekStart() const { return rtl::IncDay(rtl::DateOf(Selected), 1 - rtl::DayOfWeek(Selected)); }

QString TCalendarViews::datelapse() const {
    auto dayLabel = [](rtl::TDateTime d) {
        return ShortMonth(d) + QLatin1Char(' ') + QString::number(rtl::DayOf(d)) + QStringLiteral(", ") +
               QString::number(rtl::YearOf(d));
    };
    switch (View) {
    case TCalendarView::Day:
    case TCalendarView::Agenda: return dayLabel(Selected);
    case TCalendarView::Week: {
        const rtl::TDateTime first = WeekStart();
        const rtl::TDateTime last = rtl::IncDay(first, 6);
        QString s = ShortMonth(first) + QLatin1Char(' ') + QString::number(rtl::DayOf(first));
        // The first date shows its year only when the week crosses into another one: "Mar 3 - Mar
        // 9, 2024", but "Dec 29, 2024 - Jan 4, 2025".
        if (rtl::YearOf(first) != rtl::YearOf(last)) s += QStringLiteral(", ") + QString::number(rtl::YearOf(first));
        return s + QStringLiteral(" - ") + dayLabel(last);
    }
    case TCalendarView::Month:
        return notebook::LongMonthNames[static_cast<std::size_t>(rtl::MonthOf(Selected))] + QLatin1Char(' ') +
               QString::number(rtl::YearOf(Selected));
    }
    return QString();
}

// The page is built anew at each call and kept in currentH. A change of View, Selected, the rows
// or the preferences therefore shows only after another call.
QStringList TCalendarViews::showYM() {
    switch (View) {
    case TCalendarView::Day: currentH = generateDay(); break;
    case TCalendarView::Week: currentH = generateWeek(); break;
    case TCalendarView::Month: currentH = generateMonth(); break;
    case TCalendarView::Agenda: currentH = generateAgenda(); break;
    }
    return currentH;
}

// Looks for an entry that began earlier on this date and still runs in the slot. Stored rows are
// tried before repeating rules, and the first match wins. The note text is cleared on a match, so
// SlotCell paints the entry's colour without repeating its words. Without a match nota stays as
// the caller passed it.
bool TCalendarViews::continua(TMyNota& nota, int hour, int minute, rtl::TDateTime date) const {
    auto covers = [&](int h, int m, int lh, int lm) {
        // The end is exclusive and so is the entry's own starting slot: an entry from 9:00 to
        // 10:30 covers 9:30 and 10:00, but neither 9:00 nor 10:30.
        const bool before = h < hour || (h == hour && m < minute);
        return before && (hour < lh || (hour == lh && minute == 0 && lm == 30));
    };
    const ICalendarStore& store = FLogic.Store();
    if (!store.IsEmpty()) {
        for (const TCalendarRow& row : store.DayRows(date)) {
            if (covers(row.Hour, row.Min, row.LHour, row.LMin)) {
                TCalendarLogic::loadnote(row, nota);
                nota.Note.clear();
                return true;
            }
        }
    }
    for (std::size_t r = 0; r < CalendarNotes.size(); ++r) {
        const TMyNota& rule = CalendarNotes[r];
        // A rule has no stored row per occurrence, so its possible starting slots are tried one by
        // one. The upper bound is loose: covers rejects a start at or after the slot, so the extra
        // hour adds no match.
        for (int i = AppPrefs.AgendaFirstHour; i <= hour + 1; ++i) {
            for (int m : {0, 30}) {
                if (!notebook::RepeatOccursAt(i, m, rule, date)) continue;
                if (!covers(i, m, rule.LHour, rule.LMin)) continue;
                nota = rule;
                // This is the rule's position in CalendarNotes, so it holds only as long as that
                // list keeps its order.
                nota.indice = static_cast<int>(r);
                nota.Note.clear();
                return true;
            }
        }
    }
    return false;
}

// Three cases: an entry starting in the slot shows its text, a slot inside a running entry shows
// just the colour, and a free slot shows the pale caption. An empty note after getnote is what
// counts as no entry here, and only then is continua asked, since it overwrites nota.
QString TCalendarViews::SlotCell(int hour, int minute, rtl::TDateTime date, const QString& target) const {
    TMyNota nota;
    FLogic.getnote(hour, minute, nota, date);
    bool own = !nota.Note.isEmpty();
    if (!own && !continua(nota, hour, minute, date)) {
        return QStringLiteral("<td class=\"normalDayEmpty\"><a href=\"") + target +
               QStringLiteral("\" class=\"normalDayEmpty\">") + notebook::FormatSlotCaption(hour, minute, true) +
               QStringLiteral("</a></td>");
    }
    QString open, close;
    if (nota.Bold) open += QStringLiteral("<b>");
    if (nota.Italic) open += QStringLiteral("<i>");
    // Closing tags come in the reverse order of the opening ones, so that bold and italic nest
    // properly.
    if (nota.Italic) close += QStringLiteral("</i>");
    if (nota.Bold) close += QStringLiteral("</b>");
    // The marker appears only where the repeating entry starts; the slots it runs on into have own
    // false and stay bare.
    const QString marker = own && nota.repite >= 0 ? kRepeatMarker : QString();
    return QStringLiteral("<td bgcolor=\"") + notebook::ColorToHtml(nota.Color) + QStringLiteral("\"><a href=\"") +
           target + QStringLiteral("\" class=\"normalDay\">") + marker + open + EscapeHtml(nota.Note) + close +
           QStringLiteral("</a></td>");
}

// Writes two table rows per hour, for minute 0 and 30, with one cell per day from firstDay on. The
// caller must already have opened the table and written a header of the same number of columns
// plus the hour column.
void TCalendarViews::HourRows(QStringList& lines, rtl::TDateTime firstDay, int columns, bool week) const {
    const int first = AppPrefs.AgendaFirstHour;
    for (int i = first; i <= AppPrefs.AgendaLastHour; ++i) {
        int n = i;
        QString suffix = QStringLiteral("00");
        // In 12-hour mode "am" or "pm" replaces "00" only on the first row and at noon. With a
        // first hour of 8 the labels run 08am, 09 00 and so on to 12pm, then 01 00. A first hour
        // of 14 gives 02pm.
        if (!AppPrefs.Agenda24h) {
            if (i >= 13) n = i - 12;
            if (i == 12 || (i == first && i > 12))
                suffix = QStringLiteral("pm");
            else if (i == first)
                suffix = QStringLiteral("am");
        }
        const QString label = QStringLiteral("<td class=\"hour\"><span class=\"style1\">") + TwoDigits(n) +
                              QStringLiteral("</span>") + suffix + QStringLiteral("</td>");
        for (int m : {0, 30}) {
            // The half-hour row first closes the full hour's row; the line after the loop closes
            // the half-hour row.
            lines << (m == 0 ? QStringLiteral("<tr>") : QStringLiteral("</tr><tr>"));
            lines << (m == 0 ? label : QStringLiteral("<td class=\"hour\">30</td>"));
            for (int c = 0; c < columns; ++c) {
                const rtl::TDateTime date = rtl::IncDay(firstDay, c);
                // The link is "#", a column digit, then hhmm: 9:30 in the third column of a week
                // is "#30930". The digit is 0 in the day view, where the click handler takes the
                // date from Selected.
                const QString target = QLatin1Char('#') + QString::number(week ? c + 1 : 0) + TwoDigits(i) + TwoDigits(m);
                lines << SlotCell(i, m, date, target);
            }
        }
        lines << QStringLiteral("</tr>");
    }
}

QStringList TCalendarViews::generateDay() const {
    QStringList lines = headersH();
    lines << QStringLiteral("<body>") << kTableStart;
    lines << QStringLiteral("<tr><td width=\"5%\" class=\"hour\">&nbsp;</td>");
    lines << QStringLiteral("<td width=\"95%\" class=\"currentDayHeader\">") +
                 notebook::LongDayNames[static_cast<std::size_t>(rtl::DayOfWeek(Selected))] + QLatin1Char(' ') +
                 MonthDay(Selected) + QStringLiteral("</td>");
    lines << QStringLiteral("</tr>");
    HourRows(lines, rtl::DateOf(Selected), 1, false);
    lines << QStringLiteral("</table></body></html>");
    return lines;
}

QStringList TCalendarViews::generateWeek() const {
    QStringList lines = headersH();
    lines << QStringLiteral("<body>") << kTableStart;
    lines << QStringLiteral("<tr><td width=\"5%\" class=\"hour\">&nbsp;</td>");
    const rtl::TDateTime first = WeekStart();
    for (int c = 0; c < 7; ++c) {
        const rtl::TDateTime d = rtl::IncDay(first, c);
        // The highlighted column is the selected date, not necessarily today.
        const bool current = rtl::DateOf(d) == rtl::DateOf(Selected);
        // The trailing "0000" is not read in the week view; it gives the link the same 13
        // characters as in the month and agenda pages, whose handler requires them.
        lines << QStringLiteral("<td width=\"") + (current ? QStringLiteral("18") : QStringLiteral("13")) +
                     QStringLiteral("%\" class=\"") +
                     (current ? QStringLiteral("currentDayHeader") : QStringLiteral("normalDayHeader")) +
                     QStringLiteral("\"><a href=\"E") + DateKey(d) + QStringLiteral("0000\">") +
                     notebook::ShortDayNames[static_cast<std::size_t>(c + 1)] + QLatin1Char(' ') + MonthDay(d) +
                     QStringLiteral("</a></td>");
    }
    lines << QStringLiteral("</tr>");
    HourRows(lines, first, 7, true);
    lines << QStringLiteral("</table></body></html>");
    return lines;
}

QStringList TCalendarViews::generateMonth() const {
    QStringList lines = headersH();
    lines << QStringLiteral("<body>") << kTableStart;
    int year, month, day;
    rtl::DecodeDate(Selected, year, month, day);
    const rtl::TDateTime firstOfMonth = rtl::EncodeDate(year, month, 1);
    const int offset = rtl::DayOfWeek(firstOfMonth) - 1;
    // Rounds the leading days plus the month up to whole weeks. A 30-day month starting on weekday
    // 7 has offset 6, so (30 + 6 + 6) / 7 * 7 gives 42 cells, six rows; 28 days with offset 0 need
    // just 28.
    const int cells = (rtl::DaysInAMonth(year, month) + offset + 6) / 7 * 7;
    const rtl::TDateTime start = rtl::IncDay(firstOfMonth, -offset);

    lines << QStringLiteral("<tr>");
    for (int c = 1; c <= 7; ++c)
        lines << QStringLiteral("<td width=\"14%\" class=\"normalDayHeader\">") +
                     notebook::ShortDayNames[static_cast<std::size_t>(c)] + QStringLiteral("</td>");
    lines << QStringLiteral("</tr>");

    for (int k = 0; k < cells; ++k) {
        if (k % 7 == 0) lines << QStringLiteral("<tr>");
        const rtl::TDateTime x = rtl::IncDay(start, k);
        QString label = QString::number(rtl::DayOf(x));
        if (rtl::DayOf(x) == 1 && rtl::MonthOf(x) > month) label = ShortMonth(x) + QLatin1Char(' ') + label;
        const QString link = QStringLiteral("E") + DateKey(x) + QStringLiteral("0000");
        // The year need not be compared: the grid reaches at most six days into the neighbouring
        // months, so day and month identify a cell.
        const bool current = rtl::DayOf(x) == day && rtl::MonthOf(x) == month;
        // When emptyday gets as far as HasDay and finds rows, getDayEvents asks for the same day's
        // rows right after. TCalendarTableStore can then walk on from the row it found instead of
        // searching again, so keep other store calls from coming between the two.
        if (emptyday(x)) {
            lines << (current ? QStringLiteral("<td class=\"MonthDayEmptyCD\">") : QStringLiteral("<td class=\"MonthDayEmpty\">")) +
                         QStringLiteral("<span class=\"dayMonth\"><a href=\"") + link + QStringLiteral("\">") + label +
                         QStringLiteral("</a></span>") + QStringLiteral("<p align=center><a href=\"") + link +
                         QStringLiteral("\"><span class=\"editMonthDay\">E D I T</span></a></p><p>&nbsp;</p></td>");
        } else {
            QString cell = (current ? QStringLiteral("<td class=\"MonthDayFullCD\">") : QStringLiteral("<td class=\"MonthDayFull\">")) +
                           QStringLiteral("<span class=\"dayMonth\"><a href=\"") + link + QStringLiteral("\">") + label +
                           QStringLiteral("</a></span>") + QStringLiteral("<div class=\"MiniEvents\">");
            cell += getDayEvents(x, false).join(QStringLiteral("<br>"));
            cell += QStringLiteral("</div></td>");
            lines << cell;
        }
        if (k % 7 == 6) lines << QStringLiteral("</tr>");
    }
    lines << QStringLiteral("</table></body></html>");
    return lines;
}

QStringList TCalendarViews::generateAgenda() const {
    QStringList lines = headersH();
    lines << QStringLiteral("<body>") << kAgendaTableStart;
    const rtl::TDateTime first = rtl::DateOf(Selected);
    for (int k = 0; k < AppPrefs.AgendaCount; ++k) {
        const rtl::TDateTime x = rtl::IncDay(first, k);
        const QStringList events = getDayEvents(x, true);
        // AgendaCount is the number of days looked at, not of rows shown: a day without events
        // leaves no trace in the table.
        if (events.isEmpty()) continue;
        const QString bg = k == 0 ? QStringLiteral(" bgcolor=\"#DDDDDD\"") : QStringLiteral(" bgcolor=\"#FFFFFF\"");
        lines << QStringLiteral("<tr><td width=") + QString::number(AppPrefs.AgendaFontSize * 13) + bg +
                     QStringLiteral(">&nbsp;<a href=\"E") + DateKey(x) + QStringLiteral("0000\">") + ShortMonth(x) +
                     QStringLiteral("&nbsp;") + QString::number(rtl::DayOf(x)) + QStringLiteral(", ") +
                     QString::number(rtl::YearOf(x)) +
                     QStringLiteral("</a>&nbsp;</td><td width=\"99%\"  bgcolor=\"#FFFFFF\">");
        for (const QString& line : events) lines << QStringLiteral("<div class=\"agenda\">") + line + QStringLiteral("</div>");
        lines << QStringLiteral("</td></tr>");
    }
    lines << QStringLiteral("</table>");
    // AGENDAHotSpotClick compares these two link targets as whole strings, and they change
    // AgendaCount.
    lines << QStringLiteral(
        "<p><b><a href=\"M\"><font color=\"#0000FF\">Show More Days</font></a>&nbsp;&nbsp;&nbsp;<a href=\"L\"><font "
        "color=\"#0000FF\">Show Less Days</font></a></b>");
    lines << QStringLiteral("</body></html>");
    return lines;
}

// Tries the rules over the same hours as getvirtualevents, so a day does not count as full for an
// occurrence that the event list would leave out. Stored rows count at whatever hour they lie.
bool TCalendarViews::emptyday(rtl::TDateTime date) const {
    for (const TMyNota& rule : CalendarNotes)
        for (int i = AppPrefs.AgendaFirstHour; i <= AppPrefs.AgendaLastHour; ++i)
            if (notebook::RepeatOccursAt(i, 0, rule, date) || notebook::RepeatOccursAt(i, 30, rule, date)) return false;
    const ICalendarStore& store = FLogic.Store();
    if (store.IsEmpty()) return true;
    return !store.HasDay(date);
}

// Appends one line per occurrence, in the same "<b>hh:mm" layout that getDayEvents gives stored
// rows, because the sorting and the fixed positions there rely on it. The marker behind the note
// tells that method which lines came from a rule.
void TCalendarViews::getvirtualevents(const QString& separator, QStringList& list, rtl::TDateTime date) const {
    for (const TMyNota& rule : CalendarNotes) {
        for (int i = AppPrefs.AgendaFirstHour; i <= AppPrefs.AgendaLastHour; ++i) {
            for (int m : {0, 30}) {
                if (!notebook::RepeatOccursAt(i, m, rule, date)) continue;
                const QString line = QStringLiteral("<b>") + TwoDigits(i) + QLatin1Char(':') + TwoDigits(m) +
                                     (!AppPrefs.Agenda24h && i >= 13 ? QStringLiteral("p") : QString()) +
                                     QStringLiteral("</b>") + separator + EscapeHtml(DelphiTrim(rule.Note)) + kRepeatMarker;
                list << notebook::EncodeEventStyle(line, rule);
            }
        }
    }
}

// Works in two passes. The first collects stored rows and rule occurrences as lines of one fixed
// layout and sorts them; the second reads the time back out of each line and wraps it in a link.
// The time starts at index 3 and an optional "p" stands at index 8, so a change of the layout
// breaks the second pass.
QStringList TCalendarViews::getDayEvents(rtl::TDateTime date, bool forAgenda) const {
    // Both separators begin with a blank; the search for "</b> " further down needs it to find
    // where the note starts.
    const QString separator = forAgenda ? QStringLiteral(" &nbsp;&nbsp;&nbsp;&nbsp;") : QStringLiteral(" ");
    const int limit = forAgenda ? 255 : AppPrefs.MiniEventLimit;
    QStringList list;
    const ICalendarStore& store = FLogic.Store();
    if (!store.IsEmpty()) {
        for (const TCalendarRow& row : store.DayRows(date)) {
            TMyNota style;
            style.Color = row.Color;
            style.Bold = row.Bold;
            style.Italic = row.Italic;
            const QString line = QStringLiteral("<b>") + TwoDigits(row.Hour) + QLatin1Char(':') + TwoDigits(row.Min) +
                                 (!AppPrefs.Agenda24h && row.Hour >= 13 ? QStringLiteral("p") : QString()) +
                                 QStringLiteral("</b>") + separator + EscapeHtml(DelphiTrim(row.Note));
            list << notebook::EncodeEventStyle(line, style);
        }
    }
    getvirtualevents(separator, list, date);
    // Sorting text sorts by time because the hour is still in two-digit 24-hour form; "09:30"
    // comes before "13:00p". Lines of the same time follow their text, and lines equal but for
    // case keep stored rows ahead of rule occurrences.
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });

    const QString key = DateKey(date);
    for (QString& line : list) {
        const int hour = line.mid(3, 2).toInt();
        const QString minute = line.mid(6, 2);
        // Here the link carries the whole date, as in "#202403051330" for 13:30 on 5 March 2024,
        // since a month or agenda page shows many days.
        const QString link = QStringLiteral("<a href=\"#") + key + TwoDigits(hour) + minute + QStringLiteral("\">");
        const int at = line.indexOf(kRepeatMarker);
        const bool repeating = at >= 0;
        // The marker, with up to 99 characters after it, is taken out before the line is cut to
        // length; it is put back in front of the link below.
        if (repeating) line.remove(at, kRepeatMarker.size() + 99);
        // Only now does the hour turn to 12-hour form: "<b>13:30p" becomes "<b>01:30p", with
        // everything from index 5 on kept. The limit counts the tags and the time as well, so
        // fewer characters remain for the note.
        if (line.mid(8, 1) == QLatin1String("p"))
            line = link + QStringLiteral("<b>") + TwoDigits(hour - 12) + CutLine(line.mid(5), limit);
        else
            line = link + CutLine(line, limit + 2);
        line = (repeating ? kRepeatMarker : QStringLiteral("&nbsp;&nbsp;")) + line;
        const int bold = line.indexOf(QStringLiteral("</b> "));
        if (bold >= 0) {
            QString prefix, suffix;
            if (notebook::DecodeEventStyle(line, prefix, suffix)) {
                // The 5 is the length of "</b> ", so the style opens behind the time and its end
                // goes to the end of the line. It wraps the note alone, and closes before the link
                // does.
                line.insert(bold + 5, prefix);
                line += suffix;
            }
        }
        line += QStringLiteral("</a>");
    }
    return list;
}

// Reads a link according to the current View. A link that does not parse returns the action as
// first constructed and changes neither View nor Selected, because every check comes before the
// first assignment.
TCalendarLinkAction TCalendarViews::AGENDAHotSpotClick(const QString& a) {
    TCalendarLinkAction action;
    if (a.isEmpty()) return action;
    if (View == TCalendarView::Month || View == TCalendarView::Agenda) {
        if (a == QLatin1String("M")) {
            // Steps are small for short lists and large for long ones: from 8, "M" gives 10 and
            // then 20, and "L" goes back to 10 and then 8.
            AppPrefs.AgendaCount += AppPrefs.AgendaCount > 9 ? 10 : 2;
            action.Kind = TCalendarLinkAction::Render;
            return action;
        }
        if (a == QLatin1String("L")) {
            // Never below two days, also from an odd count set elsewhere.
            if (AppPrefs.AgendaCount > 2)
                AppPrefs.AgendaCount = std::max(2, AppPrefs.AgendaCount - (AppPrefs.AgendaCount < 20 ? 2 : 10));
            action.Kind = TCalendarLinkAction::Render;
            return action;
        }
        int y, mo, d, h, mi;
        rtl::TDateTime date;
        // The length is tested first and the date last, when all parts have been read. In
        // "E202403050000" the year is at 1, month at 5, day at 7, hour at 9 and minute at 11.
        // Dates such as 30 February end at TryEncodeDate.
        if (a.size() < 13 || !ParseNumber(a.mid(1, 4), y) || !ParseNumber(a.mid(5, 2), mo) ||
            !ParseNumber(a.mid(7, 2), d) || !ParseNumber(a.mid(9, 2), h) || !ParseNumber(a.mid(11, 2), mi) ||
            !rtl::TryEncodeDate(y, mo, d, date))
            return action;
        if (a[0] == QLatin1Char('E')) {
            View = TCalendarView::Day;
            Selected = date;
            action.Kind = TCalendarLinkAction::Render;
            return action;
        }
        if (!ValidSlot(h, mi)) return action;
        // The date travels in the action; Selected and View stay, so the month or agenda page
        // remains current during the edit.
        action = {TCalendarLinkAction::Edit, date, h, mi};
        return action;
    }
    if (a[0] == QLatin1Char('E')) {
        int y, mo, d;
        rtl::TDateTime date;
        if (a.size() < 9 || !ParseNumber(a.mid(1, 4), y) || !ParseNumber(a.mid(5, 2), mo) ||
            !ParseNumber(a.mid(7, 2), d) || !rtl::TryEncodeDate(y, mo, d, date))
            return action;
        View = TCalendarView::Day;
        Selected = date;
        action.Kind = TCalendarLinkAction::Render;
        return action;
    }
    int w, h, mi;
    if (a.size() < 6 || !ParseNumber(a.mid(1, 1), w) || !ParseNumber(a.mid(2, 2), h) || !ParseNumber(a.mid(4, 2), mi) ||
        !ValidSlot(h, mi))
        return action;
    if (View == TCalendarView::Week) {
        if (w < 1 || w > 7) return action;
        // Selected must move to the clicked column before the action is made from it. The new date
        // lies in the same week, so WeekStart keeps its value and the page its columns.
        Selected = rtl::IncDay(WeekStart(), w - 1);
    }
    action = {TCalendarLinkAction::Edit, rtl::DateOf(Selected), h, mi};
    return action;
}

// The day is capped at 28, which every month has, so EncodeDate gets a valid day. The cap is not
// undone: 31 March goes to 28 April and back to 28 March. A month out of range carries into the
// year, so January minus 1 becomes December of the year before.
rtl::TDateTime TCalendarViews::StepMonth(rtl::TDateTime date, int delta) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    if (d > 28) d = 28;
    m += delta;
    while (m < 1) {
        m += 12;
        --y;
    }
    while (m > 12) {
        m -= 12;
        ++y;
    }
    return rtl::EncodeDate(y, m, d);
}

rtl::TDateTime TCalendarViews::StepYear(rtl::TDateTime date, int delta) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    // The same cap as in StepMonth; here it spares 29 February a year without that day.
    if (d > 28) d = 28;
    return rtl::EncodeDate(y + delta, m, d);
}

// With top false the step is a month in every view. Otherwise it follows View: a month, a week, or
// one day for both the day and the agenda view. delanteClick mirrors this, so the two must stay
// alike.
void TCalendarViews::atrasClick(bool top) {
    if (!top || View == TCalendarView::Month)
        Selected = StepMonth(Selected, -1);
    else
        Selected = rtl::IncDay(Selected, View == TCalendarView::Week ? -7 : -1);
}

void TCalendarViews::delanteClick(bool top) {
    if (!top || View == TCalendarView::Month)
        Selected = StepMonth(Selected, 1);
    else
        Selected = rtl::IncDay(Selected, View == TCalendarView::Week ? 7 : 1);
}

// Chooses the step that Timer1Timer repeats: 1 and 2 are a month back and forward, 3 and 4 a week.
// The day and agenda views get 0 when top is true, so the timer then moves nothing.
void TCalendarViews::ActivateCount(bool forward, bool top) {
    if (!top || View == TCalendarView::Month)
        t = forward ? 2 : 1;
    else if (View == TCalendarView::Week)
        t = forward ? 4 : 3;
    else
        t = 0;
}

// Moves Selected by one step per call and leaves currentH alone; the new date becomes visible with
// the next showYM.
void TCalendarViews::Timer1Timer() {
    switch (t) {
    case 1: Selected = StepMonth(Selected, -1); break;
    case 2: Selected = StepMonth(Selected, 1); break;
    case 3: Selected = rtl::IncDay(Selected, -7); break;
    case 4: Selected = rtl::IncDay(Selected, 7); break;
    default: break;
    }
}

// Encodes the lines for the charset that headersH declares and ends each with CR LF. Characters
// without a byte in it become decimal character references, so the result is pure Windows-1252.
QByteArray TCalendarViews::AnsiPage(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        const std::u16string text = line.toStdU16String();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            const int b = rtl::AnsiByteOf(c);
            if (b >= 0) {
                bytes.append(static_cast<char>(b));
                continue;
            }
            // Outside Windows-1252: a character reference keeps the text.
            char32_t code = c;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600, written as 128512. The second half is then skipped, or it would
                // be written again. A half without its partner is written under its own number.
                code = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
            bytes.append("&#" + QByteArray::number(static_cast<qulonglong>(code)) + ";");
        }
        bytes.append("\r\n");
    }
    return bytes;
}

}  // namespace organizer
