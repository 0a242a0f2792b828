/*
 * Drives the wait form's life around a long operation. Show does not display anything: it starts
 * the state object and arms a one-shot timer, and the form becomes visible only when FState agrees
 * at the timer's firing or when MakeVisible is called. showEvent and hideEvent pair up to disable
 * and re-enable the other top-level windows. Abort merely records the wish in FState, so the
 * operation has to pump ProcessMessages, check Terminated and finish with Close.
 */
#include "dbforms/CVXDlgWait.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace dbengine {

TfrmWait::TfrmWait(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Please Wait..."));
    setCursor(Qt::WaitCursor);
    lMessage = new QLabel(QStringLiteral("Wait..."), this);
    lMessage->setAlignment(Qt::AlignCenter);
    lMessage->setWordWrap(true);
    pb = new QProgressBar(this);
    pb->setRange(0, 100);
    pb->setValue(0);
    pb->setTextVisible(false);
    btnCancel = new QPushButton(QStringLiteral("Abort"), this);
    btnCancel->setDefault(true);
    btnBgMode = new QPushButton(QStringLiteral("Background Mode"), this);
    connect(btnCancel, &QPushButton::clicked, this, [this] { Abort(); });
    connect(btnBgMode, &QPushButton::clicked, this, [this] { BackgroundMode(); });
    ShowTimer.setInterval(500);
    ShowTimer.setSingleShot(true);
    connect(&ShowTimer, &QTimer::timeout, this, [this] { ShowTimerFired(); });
    // Activation is also reported on ordinary window switches; ApplicationRestored ignores it
    // unless Background Mode is on.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) ApplicationRestored();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnBgMode);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lMessage, 1);
    layout->addWidget(pb);
    layout->addLayout(buttons);
    resize(360, 140);
}

TfrmWait::~TfrmWait() {
    ShowTimer.stop();
    // Hiding here still reaches this class's hideEvent, which enables the other windows again; in
    // the base destructor the override would no longer run.
    if (FIsShown) hide();
}

void TfrmWait::Show(const rtl::String& Text) {
    lMessage->setText(QString::fromStdU16String(Text));
    FState.Start();
    // Start comes first, then the bar's present value is handed over, so a percentage set before
    // Show counts when the timer fires.
    FState.SetPosition(pb->value());
    FInBackground = false;
    btnCancel->setFocus();
    ShowTimer.start();
}

void TfrmWait::ShowTimerFired() {
    ShowTimer.stop();
    if (FState.TimerFired()) MakeVisible();
    ProcessMessages();
}

void TfrmWait::MakeVisible() {
    if (!FState.Closed() && !isVisible()) show();
}

void TfrmWait::SetPosition(int PercentDone) {
    pb->setValue(PercentDone);
    FState.SetPosition(PercentDone);
}

void TfrmWait::ProcessMessages() { QCoreApplication::processEvents(); }

void TfrmWait::Close() {
    ShowTimer.stop();
    FState.Close();
    FInBackground = false;
    hide();
    // The program comes back from Background Mode with the operation's end.
    RestoreMinimized();
}

void TfrmWait::RestoreMinimized() {
    for (const auto& w : FMinimized)
        if (w && w->isMinimized()) w->showNormal();
    FMinimized.clear();
}

void TfrmWait::Abort() { FState.Abort(); }

void TfrmWait::reject() { Abort(); }

void TfrmWait::BackgroundMode() {
    FInBackground = true;
    hide();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && !w->isMinimized()) {
            w->showMinimized();
            FMinimized.emplace_back(w);
        }
    ProcessMessages();
}

void TfrmWait::ApplicationRestored() {
    if (!FInBackground || FState.Closed()) return;
    FInBackground = false;
    RestoreMinimized();
    MakeVisible();
    ProcessMessages();
}

void TfrmWait::showEvent(QShowEvent* event) {
    ShowTimer.stop();
    EActiveWindow = QApplication::activeWindow();
    EWindowList.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->isEnabled()) {
            w->setEnabled(false);
            EWindowList.emplace_back(w);
        }
    FIsShown = true;
    QDialog::showEvent(event);
}

void TfrmWait::hideEvent(QHideEvent* event) {
    ShowTimer.stop();
    if (FIsShown) {
        for (const auto& w : EWindowList)
            if (w) w->setEnabled(true);
        EWindowList.clear();
        // Activation follows the enabling loop, since a disabled window cannot take the user's
        // input.
        if (EActiveWindow) EActiveWindow->activateWindow();
    }
    FIsShown = false;
    QDialog::hideEvent(event);
}

}  // namespace dbengine
