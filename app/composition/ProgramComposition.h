#pragma once
// The program's composition, in a library so that tests run the very wiring
// the program runs: the engine's parts behind the interfaces the engine
// declares, the engine's own dialogs behind the database components, and the
// organizer (with the engine's table-backed calendar and contacts stores)
// behind the notebook's organizer interface, its questions answered by the
// notebook's own dialogs.
//
// InstallEngine runs once per process before any database is opened (the
// program holds a TEngineSetup, which also finalises what it installed). A
// TProgramComposition needs the application object; it installs the organizer
// and the engine dialogs while it lives and removes them when destroyed. The
// main window, the organizer and its host are owned by it.

#include <QStringList>

#include <memory>

#include "organizer/AlarmWindow.h"
#include "organizer/logic/OrganizerHost.h"
#include "platform/gui/DialogOwner.h"

namespace dbengine {
class TCVXQtEngineDialogs;
}
namespace notebook {
class TMainWindow;
}
namespace organizer {
class TOrganizer;
class TSystemClock;
}  // namespace organizer

namespace vellumkeep {

// The B-tree behind the engine core's index factory and the SQL engine behind
// its expression and statement hooks, then the database components.
void InstallEngine();

// InstallEngine for the program's run. Destroyed after every window and store
// that holds a database component: it finalises the components, then the engine.
class TEngineSetup {
public:
    TEngineSetup() { InstallEngine(); }
    ~TEngineSetup();
    TEngineSetup(const TEngineSetup&) = delete;
    TEngineSetup& operator=(const TEngineSetup&) = delete;
};

// The organizer's questions, answered with the notebook's own dialogs, each
// belonging to the window that asked.
class TNotebookHost : public organizer::IOrganizerHost {
public:
    explicit TNotebookHost(notebook::TMainWindow& main) : FMain(main) {}

    QString AskPassword(int kind) override;
    QString AskNewPassword(int kind) override;
    organizer::TFirstPasswordChoice ChooseFirstPassword(bool currentEnabled) override;
    organizer::TPasswordChange ChangePassword(bool hasPassword, int kind) override;
    void PopulateTreeView() override;
    // The preferences dialog on the given page (2 calendar and tasks, 3 password manager).
    void ShowPreferences(int page) override;
    QStringList& AlarmKeys() override;
    // Copies go through the main window, which clears the clipboard after the
    // delay the preferences set.
    void CopyToClip(const QString& text) override;
    QString GeneratePassword() override;
    QString VirtualKeyboard() override;
    void WriteSettings() override;
    void ShowStatus(const QString& text) override;

private:
    notebook::TMainWindow& FMain;
};

// The alarm sound through Qt Multimedia. Without an audio device the player
// only reports an error, which is ignored: the alarm message has been shown already.
std::unique_ptr<organizer::IAlarmPlayer> MakeMediaAlarmPlayer();

class TProgramComposition {
public:
    // player: the alarm window's sound (MakeMediaAlarmPlayer in the program).
    explicit TProgramComposition(std::unique_ptr<organizer::IAlarmPlayer> player);
    ~TProgramComposition();
    TProgramComposition(const TProgramComposition&) = delete;
    TProgramComposition& operator=(const TProgramComposition&) = delete;

    // The main window reads the settings (on a first start it asks for the
    // notebook folder), the hidden alarm window is made, and the main window shows.
    void Start();

    notebook::TMainWindow& MainForm() { return *FMainForm; }
    organizer::TOrganizer& Organizer() { return *FOrganizer; }

private:
    gui::TDialogKeeper FDialogKeeper;
    std::unique_ptr<dbengine::TCVXQtEngineDialogs> FEngineDialogs;
    std::unique_ptr<notebook::TMainWindow> FMainForm;
    std::unique_ptr<TNotebookHost> FHost;
    std::unique_ptr<organizer::TSystemClock> FClock;
    std::unique_ptr<organizer::TOrganizer> FOrganizer;
};

}  // namespace vellumkeep
