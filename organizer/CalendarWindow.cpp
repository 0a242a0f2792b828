/*
 * Connects the calendar's widgets to FLogic, which keeps the events, and to FViews, which holds
 * the selected date and view and builds the pages. User input changes FViews first; SyncControls
 * then copies that state to the month calendar and view buttons, and showYM renders the page into
 * AGENDA. Saving and font changes reuse the lines of the last rendered page in FViews.currentH,
 * while printing works on a copy of the displayed document. Closing either ends the module or,
 * depending on terminar and minclose, saves the changes and minimizes the window.
 */
#include "organizer/CalendarWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/Settings.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/ModuleWindowPlace.h"
#include "organizer/ClearEventsDialog.h"
#include "organizer/EventDialog.h"
#include "organizer/logic/CalendarEdit.h"
#include "organizer/logic/OrganizerHost.h"

namespace organizer {

namespace {

// Only the calendar date is carried over; a time of day in v is lost. FromQDate is the way back
// and gives midnight of that day.
QDate ToQDate(rtl::TDateTime v) {
    int y, m, d;
    rtl::DecodeDate(v, y, m, d);
    return QDate(y, m, d);
}

rtl::TDateTime FromQDate(const QDate& d) { return rtl::EncodeDate(d.year(), d.month(), d.day()); }

QToolButton* Button(const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    return b;
}

// The editor dialog as the logic sees it.
class TDialogEventEditor : public ICalendarEventEditor {
public:
    explicit TDialogEventEditor(QWidget* owner) : FOwner(owner) {}
    // The dialog's note is read into result whatever the outcome, so the caller must look at the
    // returned value before using it. The dialog's own kAbort code is kept apart from a plain
    // Cancel.
    TEventEditResult Edit(const TMyNota& nota, const QStringList& dayTimes, TMyNota& result) override {
        TEventDialog dialog(FOwner);
        dialog.init(nota, dayTimes, false);
        const int r = dialog.exec();
        result = dialog.ReadNote();
        if (r == QDialog::Accepted) return TEventEditResult::Ok;
        if (r == TEventDialog::kAbort) return TEventEditResult::Abort;
        return TEventEditResult::Cancel;
    }

private:
    QWidget* FOwner;
};

}  // namespace

// FViews refers to the object FLogic owns. This relies on FLogic being declared before FViews: it
// is then constructed first and destroyed last.
TCalendarWindow::TCalendarWindow(std::unique_ptr<TCalendarLogic> logic, IOrganizerHost& host,
                       std::function<void(const TCalendarAlarmMessage&)> onAlarm)
    : QMainWindow(nullptr), FLogic(std::move(logic)), FViews(*FLogic), FHost(host), FOnAlarm(std::move(onAlarm)) {
    // An accepted close deletes the window, so it must be created with new and not be used
    // afterwards. An ignored close, as in the minimizing branch of closeEvent, leaves it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Calendar"));
    EventClipboard.Note.clear();
    FViews.Selected = rtl::DateOf(FLogic->Clock().Now());

    // Menus.
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QAction* saveAs = file->addAction(QStringLiteral("Save As..."), this, &TCalendarWindow::SaveAs1Click);
    saveAs->setStatusTip(QStringLiteral("Save current Calendar Sheet as an HTML file"));
    saveAs->setToolTip(saveAs->statusTip());
    file->addAction(QStringLiteral("Print..."), this, &TCalendarWindow::Print1Click);
    file->addAction(QStringLiteral("Change Password..."), this, &TCalendarWindow::ChangePassword1Click);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
    Copy1 = edit->addAction(QStringLiteral("Copy"), this, &TCalendarWindow::Copy1Click);
    edit->addAction(QStringLiteral("Clear Events..."), this, &TCalendarWindow::Clear1Click);
    edit->addAction(QStringLiteral("Calendar && Sound Preferences..."), this, &TCalendarWindow::CalendarSoundPreferences1Click);
    // The Copy action is brought up to date each time the menu opens. AGENDA is created further
    // down, which is fine because the lambda reads it only then.
    connect(edit, &QMenu::aboutToShow, this, [this] { Copy1->setEnabled(AGENDA->textCursor().hasSelection()); });
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    QAction* smaller = view->addAction(QStringLiteral("Decrease Font Size"), this, [this] { ChangeFontSize(-1); });
    smaller->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QAction* larger = view->addAction(QStringLiteral("Increase Font Size"), this, [this] { ChangeFontSize(1); });
    larger->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));

    // The left panel: caption with the month arrows, and the month calendar.
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    auto* caption = new QHBoxLayout;
    MonthBack = Button(QStringLiteral("<"), left);
    MonthForward = Button(QStringLiteral(">"), left);
    Panel3 = new QLabel(left);
    Panel3->setAlignment(Qt::AlignCenter);
    caption->addWidget(MonthBack);
    caption->addWidget(Panel3, 1);
    caption->addWidget(MonthForward);
    leftLayout->addLayout(caption);
    Calendar1 = new QCalendarWidget(left);
    Calendar1->setFirstDayOfWeek(Qt::Sunday);
    Calendar1->setNavigationBarVisible(false);
    Calendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    leftLayout->addWidget(Calendar1);
    leftLayout->addStretch();
    // Resizes of the panel arrive in eventFilter, which sets the height of the month calendar
    // there.
    left->installEventFilter(this);
    FLeftPanel = left;

    // The top bar: views, today, the step arrows and the period.
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    auto* bar = new QHBoxLayout;
    Daybtn = Button(QStringLiteral("Day"), right);
    weekBtn = Button(QStringLiteral("Week"), right);
    MonthBtn = Button(QStringLiteral("Month"), right);
    agendabtn = Button(QStringLiteral("Agenda"), right);
    auto* group = new QButtonGroup(this);
    for (QToolButton* b : {Daybtn, weekBtn, MonthBtn, agendabtn}) {
        b->setCheckable(true);
        group->addButton(b);
        bar->addWidget(b);
    }
    group->setExclusive(true);
    weekBtn->setChecked(true);
    todaybtn = Button(QStringLiteral("Today"), right);
    noseBack = Button(QStringLiteral("<"), right);
    noseforward = Button(QStringLiteral(">"), right);
    datelapse = new QLabel(right);
    datelapse->setAlignment(Qt::AlignCenter);
    bar->addWidget(todaybtn);
    bar->addWidget(noseBack);
    bar->addWidget(datelapse, 1);
    bar->addWidget(noseforward);
    rightLayout->addLayout(bar);
    AGENDA = new TAlarmViewer(right);
    AGENDA->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt applies the default style sheet while it parses HTML, so it has to be in place before the
    // first setHtml. It stays on the document for the pages after that.
    AGENDA->document()->setDefaultStyleSheet(TCalendarViews::StyleRules().join(QLatin1Char('\n')));
    rightLayout->addWidget(AGENDA, 1);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);

    // The progress panel of the password change and the compacting.
    CP = new QFrame(this);
    CP->setFrameShape(QFrame::Panel);
    CP->setAutoFillBackground(true);
    auto* cpLayout = new QVBoxLayout(CP);
    cpLayout->addWidget(new QLabel(QStringLiteral("Wait until the process is completed"), CP));
    ProgressBar1 = new QProgressBar(CP);
    ProgressBar1->setRange(0, 100);
    cpLayout->addWidget(ProgressBar1);
    CP->resize(320, 70);
    CP->hide();
    // The hooks capture this, which works because the window owns the logic that stores them.
    // Before and After must come in pairs: override cursors form a stack, and a missing After
    // would leave the wait cursor on and the panel visible.
    FLogic->ProgressHooks.Before = [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        CP->move((width() - CP->width()) / 2, (height() - CP->height()) / 2);
        ProgressBar1->setValue(0);
        CP->show();
        CP->raise();
    };
    FLogic->ProgressHooks.Progress = [this](int percent) {
        ProgressBar1->setValue(percent);
        repaint();
        // The running operation keeps control from the normal event loop, so pending events are
        // handled here to let the panel and its bar redraw.
        QCoreApplication::processEvents();
    };
    FLogic->ProgressHooks.After = [this] {
        CP->hide();
        QApplication::restoreOverrideCursor();
    };

    Alarm = new QTimer(this);
    // The timer is only set up here and not started; AlarmTimer runs once someone calls start on
    // it. At 30 seconds, about two ticks fall into each clock minute.
    Alarm->setInterval(30000);
    connect(Alarm, &QTimer::timeout, this, &TCalendarWindow::AlarmTimer);
    Timer1 = new QTimer(this);
    Timer1->setInterval(333);
    // Repeats the step of a held arrow: the first time after 333 ms, then every 130 ms. FViews
    // moves its own date, so the controls and the page have to follow.
    connect(Timer1, &QTimer::timeout, this, [this] {
        Timer1->setInterval(130);
        FViews.Timer1Timer();
        SyncControls();
        showYM();
    });

    // buttonClicked reports only clicks, not setChecked calls, so SyncControls can set the buttons
    // without rendering the page again from here.
    connect(group, &QButtonGroup::buttonClicked, this, [this] {
        FViews.View = Daybtn->isChecked()     ? TCalendarView::Day
                      : weekBtn->isChecked()  ? TCalendarView::Week
                      : MonthBtn->isChecked() ? TCalendarView::Month
                                              : TCalendarView::Agenda;
        showYM();
    });
    connect(Calendar1, &QCalendarWidget::selectionChanged, this, [this] {
        // Reached when the selection changes in the month calendar itself. SyncControls blocks the
        // calendar's signals, so dates set from FViews don't come back through here.
        FViews.Selected = FromQDate(Calendar1->selectedDate());
        showYM();
    });
    connect(todaybtn, &QToolButton::clicked, this, &TCalendarWindow::todaybtnClick);
    connect(AGENDA, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { AGENDAHotSpotClick(url.toString()); });
    connect(AGENDA, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* copy = menu.addAction(QStringLiteral("Copy"), this, &TCalendarWindow::Copy1Click);
        copy->setEnabled(AGENDA->textCursor().hasSelection());
        menu.exec(AGENDA->mapToGlobal(at));
    });
    const struct {
        QToolButton* button;
        // The first flag is the direction, the second tells the arrows of the top bar from those
        // beside the month caption. FViews gets both and decides how far a step goes.
        bool forward, top;
    } arrows[] = {{MonthBack, false, false}, {MonthForward, true, false}, {noseBack, false, true}, {noseforward, true, true}};
    for (const auto& a : arrows) {
        const bool forward = a.forward, top = a.top;
        connect(a.button, &QToolButton::pressed, this, [this, forward, top] { ArrowPressed(forward, top); });
        connect(a.button, &QToolButton::released, this, &TCalendarWindow::ArrowReleased);
        connect(a.button, &QToolButton::clicked, this, [this, forward, top] { ArrowClicked(forward, top); });
    }

    RestoreModuleWindow(this, 2);
    ApplyFont();
    // Replaces the provisional Week button with the view FViews really holds. The page itself is
    // not rendered here; that takes a call that reaches showYM, such as SelectView or SelectDate.
    SyncControls();
}

TCalendarWindow::~TCalendarWindow() = default;

void TCalendarWindow::ApplyFont() {
    QFont font(notebook::AppPrefs.AgendaFontName);
    // Qt accepts only point sizes above 0, so for a size of 0 or less the font keeps its default
    // size.
    if (notebook::AppPrefs.AgendaFontSize > 0) font.setPointSize(notebook::AppPrefs.AgendaFontSize);
    AGENDA->document()->setDefaultFont(font);
}

void TCalendarWindow::SyncControls() {
    // Without the blocker, setSelectedDate would emit selectionChanged, and its handler would
    // render the page in the middle of the update.
    const QSignalBlocker block(Calendar1);
    const QDate date = ToQDate(FViews.Selected);
    Calendar1->setCurrentPage(date.year(), date.month());
    Calendar1->setSelectedDate(date);
    // The button group is exclusive: Qt ignores unchecking its checked button, and checking
    // another one releases it. From Week to Month, for example, the false for Week has no effect
    // until the true for Month arrives.
    Daybtn->setChecked(FViews.View == TCalendarView::Day);
    weekBtn->setChecked(FViews.View == TCalendarView::Week);
    MonthBtn->setChecked(FViews.View == TCalendarView::Month);
    agendabtn->setChecked(FViews.View == TCalendarView::Agenda);
}

// Doesn't touch the calendar or the view buttons, so code that changes FViews.Selected or
// FViews.View itself calls SyncControls first. The font is applied anew each time, which picks up
// changed preferences.
void TCalendarWindow::showYM() {
    ApplyFont();
    Panel3->setText(FViews.Panel3Caption());
    datelapse->setText(FViews.datelapse());
    const QStringList lines = FViews.showYM();
    AGENDA->setHtml(lines.join(QLatin1Char('\n')));
}

void TCalendarWindow::SelectView(TCalendarView view) {
    FViews.View = view;
    SyncControls();
    showYM();
}

void TCalendarWindow::SelectDate(rtl::TDateTime date) {
    // The time of day is cut off because callers such as todaybtnClick pass the current moment,
    // while the selection is a whole day.
    FViews.Selected = rtl::DateOf(date);
    SyncControls();
    showYM();
}

void TCalendarWindow::todaybtnClick() { SelectDate(FLogic->Clock().Now()); }

// FViews interprets the link and returns what is left to do. For None nothing is redrawn; for Edit
// the controls are synchronized before the editor opens, and the page is rendered again only if
// EditSlot returns true.
void TCalendarWindow::AGENDAHotSpotClick(const QString& target) {
    const TCalendarLinkAction action = FViews.AGENDAHotSpotClick(target);
    switch (action.Kind) {
    case TCalendarLinkAction::None: return;
    case TCalendarLinkAction::Render:
        SyncControls();
        showYM();
        return;
    case TCalendarLinkAction::Edit: {
        SyncControls();
        TDialogEventEditor dialog(this);
        ICalendarEventEditor& editor = EditorOverride ? *EditorOverride : dialog;
        if (FLogic->EditSlot(action.Date, action.Hour, action.Minute, editor)) showYM();
        return;
    }
    }
}

void TCalendarWindow::ArrowPressed(bool forward, bool top) {
    FViews.ActivateCount(forward, top);
    // The repeat timer starts only when ActivateCount has left a nonzero t in FViews.
    if (FViews.t != 0) {
        Timer1->setInterval(333);
        Timer1->start();
    }
}

// Runs before ArrowClicked, since Qt emits released ahead of clicked. The repetition has therefore
// ended when the final single step is made.
void TCalendarWindow::ArrowReleased() {
    Timer1->stop();
    Timer1->setInterval(333);
    FViews.DeactivateCount();
}

void TCalendarWindow::ArrowClicked(bool forward, bool top) {
    if (forward)
        FViews.delanteClick(top);
    else
        FViews.atrasClick(top);
    SyncControls();
    showYM();
}

void TCalendarWindow::AlarmTimer() {
    const TCalendarAlarmMessage message = FLogic->AlarmTimer();
    // An empty text means that this tick has nothing to announce.
    if (!message.Text.isEmpty() && FOnAlarm) FOnAlarm(message);
}

void TCalendarWindow::SaveAs1Click() {
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save as HTML file"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/calendar.html"),
        QStringLiteral("HTML Files (*.html *.htm);;All Files (*)"));
    if (name.isEmpty()) return;
    SaveCurrentPage(name);
}

bool TCalendarWindow::SaveCurrentPage(QString fileName) {
    if (!notebook::ConfirmTargetFile(fileName, QStringLiteral(".html"))) return false;
    QString error;
    // Writes the lines of the last rendered page, not a fresh rendering, so the file matches what
    // showYM last produced. A failed write is reported to the user and returns false.
    if (!notebook::WriteFileSafely(fileName, TCalendarViews::AnsiPage(FViews.currentH), true, &error)) {
        notebook::Prompter().Warn(error);
        return false;
    }
    return true;
}

void TCalendarWindow::Print1Click() {
    QPrinter printer;
    printer.setFromTo(1, 9999);
    QPrintDialog dialog(&printer, this);
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    // The window is brought back to the front whether the print dialog was confirmed or cancelled.
    raise();
    activateWindow();
    // The temporary document lives until the end of this statement, so it is still there for the
    // whole of print.
    if (confirmed) PrintableDocument()->print(&printer);
}

namespace {

// Tables are frames in Qt's document model, so the recursion also finds tables nested in cells or
// in other frames. Only the table's own format is changed; backgrounds set on single cells stay.
void ClearTableBackgrounds(QTextFrame* frame) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat f = table->format();
            f.clearBackground();
            table->setFormat(f);
        }
        ClearTableBackgrounds(child);
    }
}

}  // namespace

std::unique_ptr<QTextDocument> TCalendarWindow::PrintableDocument() const {
    // Works on a clone, so the page on the screen keeps its colors and links. The clone has no
    // parent and belongs to the returned pointer alone.
    std::unique_ptr<QTextDocument> doc(AGENDA->document()->clone());
    ClearTableBackgrounds(doc->rootFrame());
    // The positions are collected first and deleted afterwards, because removing text during the
    // walk would disturb the block and fragment iterators.
    std::vector<std::pair<int, int>> placeholders;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (IsSlotPlaceholder(it.fragment().text()))
                placeholders.emplace_back(it.fragment().position(), it.fragment().length());
    // From the last: deleting one leaves the positions before it as they were.
    for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it) {
        QTextCursor c(doc.get());
        c.setPosition(it->first);
        // Moving with KeepAnchor selects the fragment: one at position 40 with length 7 is
        // selected from 40 to 47.
        c.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    return doc;
}

void TCalendarWindow::Copy1Click() { AGENDA->copy(); }

void TCalendarWindow::ChangePassword1Click() {
    FLogic->ChangePassword(FHost);
    showYM();
}

void TCalendarWindow::Clear1Click() {
    TClearEventsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The wait cursor covers both the clearing and the rendering, and the restore below takes this
    // one entry off the cursor stack again.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FLogic->ClearEvents(dialog.Request());
    showYM();
    QApplication::restoreOverrideCursor();
    show();
}

void TCalendarWindow::ChangeFontSize(int delta) {
    // Changes the shared preference, so the alarm window uses the new size too from its next alarm
    // on.
    notebook::AppPrefs.AgendaFontSize += delta;
    ApplyFont();
    // Lays out the stored lines again instead of calling showYM, because the content has not
    // changed, only the font.
    AGENDA->setHtml(FViews.currentH.join(QLatin1Char('\n')));
}

void TCalendarWindow::CalendarSoundPreferences1Click() { FHost.ShowPreferences(2); }

void TCalendarWindow::StoreGeometry() {
    // The number must be the one given to RestoreModuleWindow in the constructor, or the stored
    // place would not be found again.
    StoreModuleWindow(this, 2);
}

bool TCalendarWindow::eventFilter(QObject* watched, QEvent* event) {
    // The month calendar keeps its height at its width divided by 1.5.
    if (watched == FLeftPanel && event->type() == QEvent::Resize)
        Calendar1->setFixedHeight(qRound(Calendar1->width() / 1.5));
    // The event is passed on to the base class, so the panel still handles its own resize.
    return QMainWindow::eventFilter(watched, event);
}

void TCalendarWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    Calendar1->setFocus();
}

void TCalendarWindow::closeEvent(QCloseEvent* event) {
    // The place is stored before either branch, while the window is not yet minimized by this
    // close.
    StoreGeometry();
    if (terminar || !notebook::AppPrefs.minclose) {
        // The timer stops before CloseModule, so no further alarm check is started from it once
        // the module is closed.
        Alarm->stop();
        FLogic->CloseModule();
        event->accept();
        return;
    }
    // The window lives on in this branch, so changes are saved now instead of waiting for
    // CloseModule.
    if (FLogic->changed) FLogic->saverecords();
    event->ignore();
    showMinimized();
}

void TCalendarWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Also covers minimizing by the user without a close. Other state changes, such as maximizing
    // or restoring, save nothing.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FLogic->changed) FLogic->saverecords();
}

}  // namespace organizer
