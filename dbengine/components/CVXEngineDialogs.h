#pragma once
// The questions the database components put to the user (the password prompt,
// the repair question, the conversion notice, the repair log) and the wait
// form of long operations, as an interface: the engine's own Qt dialogs
// (dbforms) are installed by the program at start-up; tests install a
// scripted stand-in. Until something is installed the null dialogs answer
// "no" and "cancel" and show nothing, so a component never blocks on a
// missing display.

#include <memory>

#include "platform/rtl/SysUtils.h"

namespace dbengine {

// The wait form of one long operation: created at its Before step, closed at
// its After step. It appears only when the operation is still at or below half
// way after 500 ms (the decision is TCVXWaitFormState's).
class ICVXWaitForm {
public:
    virtual ~ICVXWaitForm() = default;
    // Sets the text, clears Terminated and starts the 500 ms show timer.
    virtual void Show(const rtl::String& Text) = 0;
    // Makes the form visible at once (the repair family does).
    virtual void MakeVisible() = 0;
    virtual void SetPosition(int PercentDone) = 0;
    // Lets pending window events run (the user may press Abort meanwhile).
    virtual void ProcessMessages() = 0;
    // True once the user pressed Abort.
    virtual bool Terminated() const = 0;
    virtual void Close() = 0;
};

class ICVXEngineDialogs {
public:
    virtual ~ICVXEngineDialogs() = default;
    // The "Database authentication" dialog, shown modally with an empty edit.
    // OK: true with the entered text in Password; Cancel: false, Password untouched.
    virtual bool AskPassword(rtl::String& Password) = 0;
    // A Yes/No confirmation; true for Yes.
    virtual bool Confirm(const rtl::String& Text) = 0;
    // An information box with OK.
    virtual void Inform(const rtl::String& Text) = 0;
    // A warning box with OK.
    virtual void Warn(const rtl::String& Text) = 0;
    virtual std::unique_ptr<ICVXWaitForm> CreateWaitForm() = 0;
};

// The dialogs in use (the null ones until another is installed); not owned.
ICVXEngineDialogs& EngineDialogs();
void SetEngineDialogs(ICVXEngineDialogs* Dialogs);  // nullptr: back to the null dialogs

// What the wait form decides, without a display: whether the show timer makes
// it visible, and what a progress step answers.
class TCVXWaitFormState {
public:
    void Start() {
        FClosed = false;
        FTerminated = false;
        FTimerRunning = true;
    }
    // The 500 ms timer fired: the timer stops; True when the form should now be
    // shown (not closed, and the bar at 50 or below).
    bool TimerFired() {
        FTimerRunning = false;
        return !FClosed && FPosition <= 50;
    }
    void SetPosition(int Value) { FPosition = Value; }
    int Position() const { return FPosition; }
    void Abort() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    void Close() {
        FClosed = true;
        FTimerRunning = false;
    }
    bool Closed() const { return FClosed; }
    bool TimerRunning() const { return FTimerRunning; }

private:
    int FPosition = 0;
    bool FClosed = false;
    bool FTerminated = false;
    bool FTimerRunning = false;
};

}  // namespace dbengine
