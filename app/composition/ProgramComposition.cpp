/*
 * Wires the notebook, the organizer and the database engine together, so that each reaches the
 * others through interfaces or registered pointers. InstallEngine and the TEngineSetup destructor
 * bracket the whole run, and a TProgramComposition lives between them. Its constructor builds the
 * objects and registers the organizer and the engine dialogs, Start then brings up the windows,
 * and its destructor withdraws both registrations. While it runs, the organizer's questions pass
 * through TNotebookHost to modal notebook dialogs, whose widgets are read after exec() returns and
 * turned into plain answers.
 */
#include "app/composition/ProgramComposition.h"

#include <QAudioOutput>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QRadioButton>
#include <QUrl>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXEngineDialogs.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbforms/CVXQtEngineDialogs.h"
#include "notebook/ChangePasswordDialog.h"
#include "notebook/MainWindow.h"
#include "notebook/PasswordDialog.h"
#include "notebook/PasswordGeneratorDialog.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/FirstPasswordDialog.h"
#include "notebook/VirtualKeyboardDialog.h"
#include "organizer/Organizer.h"
#include "organizer/logic/CalendarTableStore.h"
#include "organizer/logic/Clock.h"
#include "organizer/logic/ContactsTableStore.h"
#include "platform/gui/DialogOwner.h"

namespace vellumkeep {

void InstallEngine() {
    dbengine::InstallBTreeIndexFactory();
    dbengine::InitializeEngine();
    dbengine::InstallSQLEngine();
    dbengine::InstallSQLStatementEngine();
    dbengine::InstallSelectStatements();
    dbengine::InitializeComponents();
}

// Runs in the reverse order of InstallEngine's two Initialize calls: the components, set up last,
// go first, while the engine under them still stands.
TEngineSetup::~TEngineSetup() {
    dbengine::FinalizeComponents();
    dbengine::FinalizeEngine();
}

// The notebook:: prefix matters here and in the next method: a bare AskPassword would find this
// member first and call itself without end.
QString TNotebookHost::AskPassword(int kind) { return notebook::AskPassword(kind); }
QString TNotebookHost::AskNewPassword(int kind) { return notebook::AskNewPassword(kind); }

// Closing the dialog is tested before the radio buttons, so a cancelled dialog yields Cancel
// whatever was marked. EnterNow is the fallback when neither nopa nor usecu is checked.
organizer::TFirstPasswordChoice TNotebookHost::ChooseFirstPassword(bool currentEnabled) {
    notebook::TFirstPasswordDialog dialog(gui::DialogOwner(&FMain));
    dialog.usecu->setEnabled(currentEnabled);
    if (dialog.exec() != QDialog::Accepted) return organizer::TFirstPasswordChoice::Cancel;
    if (dialog.nopa->isChecked()) return organizer::TFirstPasswordChoice::NoPassword;
    if (dialog.usecu->isChecked()) return organizer::TFirstPasswordChoice::CurrentPassword;
    return organizer::TFirstPasswordChoice::EnterNow;
}

// On cancel the caller gets the default-constructed answer. Text is filled only for Following; the
// other choices leave it as constructed.
organizer::TPasswordChange TNotebookHost::ChangePassword(bool hasPassword, int kind) {
    notebook::TChangePasswordDialog dialog(gui::DialogOwner(&FMain));
    dialog.init(hasPassword, kind);
    organizer::TPasswordChange answer;
    if (dialog.exec() != QDialog::Accepted) return answer;
    if (dialog.one->isChecked()) answer.Choice = organizer::TPasswordChange::Current;
    else if (dialog.two->isChecked()) answer.Choice = organizer::TPasswordChange::Remove;
    else {
        answer.Choice = organizer::TPasswordChange::Following;
        answer.Text = dialog.EP->text().trimmed();
    }
    return answer;
}

void TNotebookHost::PopulateTreeView() { FMain.PopulateTreeView(); }
void TNotebookHost::ShowPreferences(int page) { FMain.ShowPreferences(page); }
// Hands out a reference, not a copy, so what the organizer changes is the main window's own list.
QStringList& TNotebookHost::AlarmKeys() { return FMain.AlarmsShown().Strings(); }
void TNotebookHost::CopyToClip(const QString& text) { FMain.copyToClip(text); }

QString TNotebookHost::GeneratePassword() {
    notebook::TPasswordGeneratorDialog gen(gui::DialogOwner(&FMain));
    return gen.exec() == QDialog::Accepted ? gen.pa->text().trimmed() : QString();
}

// Unlike GeneratePassword the text is not trimmed, so " ab " keeps its spaces. In both, cancelling
// gives an empty string, the same as accepting an empty field.
QString TNotebookHost::VirtualKeyboard() {
    notebook::TVirtualKeyboardDialog keyboard(gui::DialogOwner(&FMain));
    return keyboard.exec() == QDialog::Accepted ? keyboard.pw->text() : QString();
}

void TNotebookHost::WriteSettings() { FMain.ReadWriteIni(false); }
void TNotebookHost::ShowStatus(const QString& text) { FMain.ShowStatus(text); }

namespace {

class TMediaAlarmPlayer : public organizer::IAlarmPlayer {
public:
    TMediaAlarmPlayer() { FPlayer.setAudioOutput(&FOutput); }
    void Play(const QString& fileName, bool repeat) override {
        // Stopping also rewinds, so asking for the file that is already playing starts it again
        // from the beginning.
        FPlayer.stop();
        FPlayer.setLoops(repeat ? QMediaPlayer::Infinite : 1);
        FPlayer.setSource(QUrl::fromLocalFile(fileName));
        FPlayer.play();
    }
    void Stop() override { FPlayer.stop(); }
    bool Playing() const override { return FPlayer.playbackState() == QMediaPlayer::PlayingState; }

private:
    QMediaPlayer FPlayer;
    QAudioOutput FOutput;
};

}  // namespace

std::unique_ptr<organizer::IAlarmPlayer> MakeMediaAlarmPlayer() { return std::make_unique<TMediaAlarmPlayer>(); }

// Members are built in the header's declaration order, which must keep the main window before the
// host, and the host and clock before the organizer, because each later one takes references to
// the earlier. Destruction runs the other way, so the organizer goes first.
TProgramComposition::TProgramComposition(std::unique_ptr<organizer::IAlarmPlayer> player)
    : FEngineDialogs(std::make_unique<dbengine::TCVXQtEngineDialogs>()),
      FMainForm(std::make_unique<notebook::TMainWindow>()),
      FHost(std::make_unique<TNotebookHost>(*FMainForm)),
      FClock(std::make_unique<organizer::TSystemClock>()),
      FOrganizer(std::make_unique<organizer::TOrganizer>(*FHost, *FClock, std::move(player))) {
    dbengine::SetEngineDialogs(FEngineDialogs.get());
    // Keeps every question above the program's stay-on-top windows.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(&FDialogKeeper);
    // The organizer gets factories, not stores: each call makes a new store that the caller owns.
    FOrganizer->SetCalendarStoreFactory([] { return std::make_unique<organizer::TCalendarTableStore>(); });
    FOrganizer->SetContactsStoreFactory([] { return std::make_unique<organizer::TContactsTableStore>(); });
    notebook::SetOrganizer(FOrganizer.get());
}

// The body runs before any member is destroyed, so both global pointers are cleared while their
// objects still exist.
TProgramComposition::~TProgramComposition() {
    notebook::SetOrganizer(nullptr);
    dbengine::SetEngineDialogs(nullptr);
}

// Kept apart from the constructor because notebook::Organizer() needs the registration made there.
// The window is shown last, once its settings are read and the alarm window exists.
void TProgramComposition::Start() {
    FMainForm->FormCreate();
    notebook::Organizer().CreateAlarmWindow();
    FMainForm->show();
}

}  // namespace vellumkeep
