#pragma once
// TCalendarWindow, the Calendar window: the month calendar with its arrows, the view
// buttons and the page of the current view, the menus (save, print, password,
// copy, clearing, font size) and the 30-second alarm timer. It owns the
// module's TCalendarLogic (storage, alarms, clearing) and a TCalendarViews
// (pages, links, navigation); decisions live there. The user's close only
// minimizes it when minclose is set and terminar is not, so alarms go on.

#include <QMainWindow>
#include <QTextDocument>

#include <functional>
#include <memory>

#include "organizer/logic/CalendarLogic.h"
#include "organizer/logic/CalendarViews.h"

class QCalendarWidget;
class QFrame;
class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;
class QAction;

namespace organizer {

class IOrganizerHost;
class TAlarmViewer;

class TCalendarWindow : public QMainWindow {
    Q_OBJECT
public:
    // onAlarm: hands one minute's calendar alarms to the alarm window.
    TCalendarWindow(std::unique_ptr<TCalendarLogic> logic, IOrganizerHost& host,
               std::function<void(const TCalendarAlarmMessage&)> onAlarm);
    ~TCalendarWindow() override;

    TCalendarLogic& Logic() { return *FLogic; }
    TCalendarViews& Views() { return FViews; }
    bool terminar = false;

    // The editor the slot links open; tests put a script here (null: TEventDialog).
    ICalendarEventEditor* EditorOverride = nullptr;

    QCalendarWidget* Calendar1;
    TAlarmViewer* AGENDA;
    QLabel* Panel3;
    QLabel* datelapse;
    QToolButton *Daybtn, *weekBtn, *MonthBtn, *agendabtn, *todaybtn;
    QToolButton *MonthBack, *MonthForward, *noseBack, *noseforward;
    QTimer* Alarm;
    QTimer* Timer1;
    QFrame* CP;
    QProgressBar* ProgressBar1;
    QAction* Copy1;

    // Renders the page of the view whose button is down for the selected date.
    void showYM();
    void SelectView(TCalendarView view);
    void SelectDate(rtl::TDateTime date);
    void AGENDAHotSpotClick(const QString& target);
    void todaybtnClick();
    void AlarmTimer();

    void SaveAs1Click();
    // Writes the page shown last to fileName (".html" forced; an existing file
    // only after the user agrees). False when nothing was written.
    bool SaveCurrentPage(QString fileName);
    void Print1Click();
    // The page shown, as it prints: without the empty slots' "E D I T" links,
    // and without the tables' dark background, which would fill the rest of
    // each page before a page break.
    std::unique_ptr<QTextDocument> PrintableDocument() const;
    void Copy1Click();
    void ChangePassword1Click();
    void Clear1Click();
    void ChangeFontSize(int delta);
    void CalendarSoundPreferences1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SyncControls();
    void ApplyFont();
    void StoreGeometry();
    void ArrowPressed(bool forward, bool top);
    void ArrowReleased();
    void ArrowClicked(bool forward, bool top);
    std::unique_ptr<TCalendarLogic> FLogic;
    TCalendarViews FViews;
    IOrganizerHost& FHost;
    std::function<void(const TCalendarAlarmMessage&)> FOnAlarm;
    QWidget* FLeftPanel = nullptr;
};

}  // namespace organizer
