#pragma once
// The calendar's pages: the HTML of the day, week, month and agenda views, the
// links in them, the navigation arithmetic of the arrows and the month
// calendar, and the bytes of "calendar.html". The calendar window renders what
// TCalendarViews gives it and hands every link back to AGENDAHotSpotClick.
//
// Event texts enter the pages escaped, so a note can never add markup, and the
// page's viewer loads nothing from outside. The page is a list of lines; it is
// saved with CR LF line ends in Windows-1252, characters outside it as numeric
// character references.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "notebook/logic/ProgramState.h"
#include "platform/rtl/DateUtils.h"

namespace organizer {

class TCalendarLogic;
using notebook::TMyNota;

enum class TCalendarView { Day, Week, Month, Agenda };

// What a link of a page asks the window to do.
struct TCalendarLinkAction {
    enum TKind { None, Render, Edit } Kind = None;
    rtl::TDateTime Date = 0;  // Edit: the slot's date
    int Hour = 0;
    int Minute = 0;
};

// The repeat marker of events that are rules.
inline const QString kRepeatMarker = QStringLiteral("<span class=\"repite\">+</span>");

// True for the text of an empty slot's link ("E D I T", "E D I T 09:30"): a
// place to click on screen, nothing to print.
bool IsSlotPlaceholder(const QString& text);

class TCalendarViews {
public:
    explicit TCalendarViews(const TCalendarLogic& logic);

    TCalendarView View = TCalendarView::Week;  // the view button that is down
    rtl::TDateTime Selected = 0;                // the month calendar's date (whole day)
    QStringList currentH;                       // the lines of the page shown last
    int t = 0;                                  // the arrow that repeats (0: none)

    // The page head: document type, html, head, meta, the style sheet.
    static QStringList headersH();
    // The style rules of the head, one per line (also the viewer's default
    // style sheet: it does not read a style sheet hidden in a comment).
    static QStringList StyleRules();
    // " " + long month name + " " + year of the selected date.
    QString Panel3Caption() const;
    // The period shown ("Dec 4, 2016", "Nov 27 - Dec 3, 2016", "December 2016").
    QString datelapse() const;

    // The page of the current view; also kept in currentH.
    QStringList showYM();
    QStringList generateDay() const;
    QStringList generateWeek() const;
    QStringList generateMonth() const;
    QStringList generateAgenda() const;

    // True when an event starting before slot hour:minute of date lasts into it;
    // nota is that event with its text emptied.
    bool continua(TMyNota& nota, int hour, int minute, rtl::TDateTime date) const;
    // The event lines of a date for the month (ForAgenda false) or agenda view.
    QStringList getDayEvents(rtl::TDateTime date, bool forAgenda) const;
    void getvirtualevents(const QString& separator, QStringList& list, rtl::TDateTime date) const;
    bool emptyday(rtl::TDateTime date) const;

    // A link of the page: changes the view, the date or the agenda length as the
    // link says (Render) or names a slot to edit (Edit). Malformed targets do nothing.
    TCalendarLinkAction AGENDAHotSpotClick(const QString& target);

    // Arrows. top: the arrows of the top bar (tag 1), else those beside the month calendar.
    void atrasClick(bool top);
    void delanteClick(bool top);
    // Mouse down on an arrow: sets t (0 for the top arrows of the day and agenda views).
    void ActivateCount(bool forward, bool top);
    void DeactivateCount() { t = 0; }
    // One repeat of the held arrow.
    void Timer1Timer();
    void todaybtnClick(rtl::TDateTime now) { Selected = rtl::DateOf(now); }

    // One month or one year from date: a day above 28 becomes 28 first.
    static rtl::TDateTime StepMonth(rtl::TDateTime date, int delta);
    static rtl::TDateTime StepYear(rtl::TDateTime date, int delta);

    // The bytes of a saved page: lines ended by CR LF, Windows-1252.
    static QByteArray AnsiPage(const QStringList& lines);

private:
    void HourRows(QStringList& lines, rtl::TDateTime firstDay, int columns, bool week) const;
    QString SlotCell(int hour, int minute, rtl::TDateTime date, const QString& target) const;
    rtl::TDateTime WeekStart() const;
    const TCalendarLogic& FLogic;
};

}  // namespace organizer
