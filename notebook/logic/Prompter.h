#pragma once
// Every question or message the notebook puts to the user goes through IPrompter,
// so logic classes can be driven by tests that script the answers. The forms
// install the message-box implementation (notebook/MessageBoxPrompter.h).

#include <QString>

namespace notebook {

class IPrompter {
public:
    virtual ~IPrompter() = default;
    virtual void Warn(const QString& text) = 0;
    virtual void Inform(const QString& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // value holds the proposal on entry and the answer on return; false on Cancel.
    virtual bool AskText(const QString& caption, const QString& prompt, QString& value) = 0;
    // Like AskText with the entry hidden.
    virtual bool AskPassword(const QString& caption, const QString& prompt, QString& value) = 0;
};

// Answers nothing: warnings vanish, questions are declined, entries cancelled.
// The program-wide prompter until the main window installs its own.
class TNullPrompter : public IPrompter {
public:
    void Warn(const QString&) override {}
    void Inform(const QString&) override {}
    bool Confirm(const QString&) override { return false; }
    bool AskText(const QString&, const QString&, QString&) override { return false; }
    bool AskPassword(const QString&, const QString&, QString&) override { return false; }
};

// Asks whichever prompter is installed (SetPrompter) at the moment of asking, so
// a logic object made before a test installs its script still reaches it.
class TInstalledPrompter : public IPrompter {
public:
    void Warn(const QString& text) override;
    void Inform(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool AskText(const QString& caption, const QString& prompt, QString& value) override;
    bool AskPassword(const QString& caption, const QString& prompt, QString& value) override;
};

// The prompter that shared routines report through (they have no window of their
// own). The caller of SetPrompter keeps ownership; nullptr restores the null prompter.
IPrompter& Prompter();
void SetPrompter(IPrompter* prompter);

}  // namespace notebook
