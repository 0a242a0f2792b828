#pragma once
// A long file task's progress as the forms show it: a progress dialog or bar
// with a Cancel button. The logic reports its position now and then and stops
// when the user has cancelled. Tests supply a fake that cancels on cue.

#include <QString>

namespace notebook {

class IProgressView {
public:
    virtual ~IProgressView() = default;
    // Shows the progress at 0 of maximum with caption.
    virtual void BeginProgress(const QString& caption, int maximum) = 0;
    // Moves it to position and lets the window handle its events; false once
    // the user pressed Cancel.
    virtual bool StepProgress(int position) = 0;
    // Hides it again.
    virtual void EndProgress() = 0;
};

// Calls EndProgress when it leaves scope, whatever ends the task.
class TProgressScope {
public:
    TProgressScope(IProgressView& view, const QString& caption, int maximum) : FView(view) {
        FView.BeginProgress(caption, maximum);
    }
    ~TProgressScope() { FView.EndProgress(); }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    IProgressView& FView;
};

}  // namespace notebook
