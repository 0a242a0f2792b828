#pragma once
// What the organizer asks of the notebook's windows and dialogs. The organizer
// cannot reach the notebook's forms (they sit beside it, not below), so the
// program entry installs an implementation built on them; tests script one.
// Every method runs modally on the main thread.

#include <QString>
#include <QStringList>

namespace organizer {

// The first-use "Choose Password" dialog's answer.
enum class TFirstPasswordChoice { Cancel, NoPassword, CurrentPassword, EnterNow };

// The password-change dialog's answer; Text is the trimmed entry of "Following".
struct TPasswordChange {
    enum TChoice { Cancel, Current, Remove, Following } Choice = Cancel;
    QString Text;
};

class IOrganizerHost {
public:
    virtual ~IOrganizerHost() = default;
    // The "Enter Password" dialog of the given kind; empty when cancelled.
    virtual QString AskPassword(int kind) = 0;
    // The same for a password about to protect a module: typed twice, a
    // mismatch refused before the dialog closes.
    virtual QString AskNewPassword(int kind) { return AskPassword(kind); }
    // "Choose Password"; "Use the current password" offered only when currentEnabled.
    virtual TFirstPasswordChoice ChooseFirstPassword(bool currentEnabled) = 0;
    // The module password-change dialog of kind (4 = tasks).
    virtual TPasswordChange ChangePassword(bool hasPassword, int kind) = 0;
    // Rebuilds the notebook tree after a module password joined the entered ones.
    virtual void PopulateTreeView() = 0;
    // The preferences dialog opened on a page (2: calendar and tasks).
    virtual void ShowPreferences(int page) = 0;
    // The keys of the task alarms shown in this run; never cleared.
    virtual QStringList& AlarmKeys() = 0;

    // The main window's timed clipboard: puts text there and empties it again
    // after the configured delay. The default does nothing (no clipboard).
    virtual void CopyToClip(const QString& text) { (void)text; }
    // The password generator; the generated password, or empty when cancelled.
    virtual QString GeneratePassword() { return QString(); }
    // The on-screen keyboard; the typed text, or empty when cancelled.
    virtual QString VirtualKeyboard() { return QString(); }
    // The main window writes its settings file (a module window closing has
    // changed a setting). The default writes nothing.
    virtual void WriteSettings() {}
    // The main window's status bar, where the password manager writes its
    // entry count and search results. The default shows nothing.
    virtual void ShowStatus(const QString& text) { (void)text; }
};

// Cancels every question; keeps its own alarm keys.
class TNullOrganizerHost : public IOrganizerHost {
public:
    QString AskPassword(int) override { return QString(); }
    TFirstPasswordChoice ChooseFirstPassword(bool) override { return TFirstPasswordChoice::Cancel; }
    TPasswordChange ChangePassword(bool, int) override { return {}; }
    void PopulateTreeView() override {}
    void ShowPreferences(int) override {}
    QStringList& AlarmKeys() override { return FKeys; }

private:
    QStringList FKeys;
};

}  // namespace organizer
