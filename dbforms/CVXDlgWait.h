#pragma once
// The engine's wait form "Please Wait..." for long database operations: a
// message, a progress bar, "Abort" and "Background Mode". It appears only
// when the operation is still at or below half way once its 500 ms timer
// fires (TCVXWaitFormState decides), and while shown it disables the other
// windows of the program. The operation polls Terminated after each progress
// step; Abort sets it.

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "dbengine/components/CVXEngineDialogs.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace dbengine {

class TfrmWait : public QDialog, public ICVXWaitForm {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* parent = nullptr);
    ~TfrmWait() override;

    void Show(const rtl::String& Text) override;
    void MakeVisible() override;
    void SetPosition(int PercentDone) override;
    void ProcessMessages() override;
    bool Terminated() const override { return FState.Terminated(); }
    void Close() override;

    // The show timer's step (tests call it instead of waiting 500 ms).
    void ShowTimerFired();
    bool IsShown() const { return FIsShown; }
    bool InBackground() const { return FInBackground; }
    // Background Mode: hides the form and minimises the program's windows;
    // the program's return (or Close) brings them and the form back.
    void BackgroundMode();

    QLabel* lMessage;
    QProgressBar* pb;
    QPushButton* btnCancel;
    QPushButton* btnBgMode;
    QTimer ShowTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;  // Escape is Abort, never a silent close

private:
    void Abort();
    void ApplicationRestored();
    // Brings back the windows Background Mode minimised.
    void RestoreMinimized();

    TCVXWaitFormState FState;
    std::vector<QPointer<QWidget>> EWindowList;
    QPointer<QWidget> EActiveWindow;
    std::vector<QPointer<QWidget>> FMinimized;
    bool FIsShown = false;
    bool FInBackground = false;
};

}  // namespace dbengine
