// Program entry and composition root: installs the implementations of the
// interfaces the lower layers declare (the B-tree behind the engine core's index
// factory, the SQL engine behind the database
// engine's expression hooks, the engine's own dialogs behind the database
// components' dialog interface, the organizer behind the notebook's organizer
// interface, with the notebook's dialogs and a Qt Multimedia player behind the
// organizer's host and sound), then the application titled "Vellumkeep", the
// main window (which reads the settings and, on a first start, asks for the
// notebook folder before it is shown), the hidden alarm window and the message loop.

#include <QApplication>
#include <QAudioOutput>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QRadioButton>
#include <QUrl>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbforms/CVXQtEngineDialogs.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "notebook/ChangeDirPas.h"
#include "notebook/MAIN.h"
#include "notebook/PASSWORD.h"
#include "notebook/PassGen.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/selpas.h"
#include "notebook/virtualkeyboard.h"
#include "organizer/Organizer.h"
#include "organizer/logic/CalendarTableStore.h"
#include "organizer/logic/ContactsTableStore.h"
#include "organizer/logic/OrganizerHost.h"

namespace {

// The organizer's questions, answered with the notebook's own dialogs.
class TNotebookHost : public organizer::IOrganizerHost {
public:
    explicit TNotebookHost(notebook::TMainForm& main) : FMain(main) {}

    QString AskPassword(int kind) override { return notebook::AskPassword(kind); }

    organizer::TFirstPasswordChoice ChooseFirstPassword(bool currentEnabled) override {
        notebook::TFSelPas dialog(&FMain);
        dialog.usecu->setEnabled(currentEnabled);
        if (dialog.exec() != QDialog::Accepted) return organizer::TFirstPasswordChoice::Cancel;
        if (dialog.nopa->isChecked()) return organizer::TFirstPasswordChoice::NoPassword;
        if (dialog.usecu->isChecked()) return organizer::TFirstPasswordChoice::CurrentPassword;
        return organizer::TFirstPasswordChoice::EnterNow;
    }

    organizer::TPasswordChange ChangePassword(bool hasPassword, int kind) override {
        notebook::TFChangeDirPas dialog(&FMain);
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

    void PopulateTreeView() override { FMain.PopulateTreeView(); }
    // The preferences dialog is not built yet.
    void ShowPreferences(int) override {}
    QStringList& AlarmKeys() override { return FMain.AlarmsShown().Strings(); }
    // Copies go through the main window, which clears the clipboard after the
    // delay the preferences set.
    void CopyToClip(const QString& text) override { FMain.copyToClip(text); }
    QString GeneratePassword() override {
        notebook::TFPassGen gen(&FMain);
        return gen.exec() == QDialog::Accepted ? gen.pa->text().trimmed() : QString();
    }
    QString VirtualKeyboard() override {
        notebook::TFVirtualKeyboard keyboard(&FMain);
        return keyboard.exec() == QDialog::Accepted ? keyboard.pw->text() : QString();
    }
    void WriteSettings() override { FMain.ReadWriteIni(false); }

private:
    notebook::TMainForm& FMain;
};

// The alarm sound through Qt Multimedia. Without an audio device the player only
// reports an error, which is ignored: the alarm message has been shown already.
class TMediaAlarmPlayer : public organizer::IAlarmPlayer {
public:
    TMediaAlarmPlayer() { FPlayer.setAudioOutput(&FOutput); }
    void Play(const QString& fileName, bool repeat) override {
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

int main(int argc, char* argv[]) {
    dbengine::InstallBTreeIndexFactory();
    // Both scopes end after the windows and the organizer below, which hold
    // database components: the components are finalised, then the engine.
    dbengine::TCVXEngineScope engine;
    dbengine::InstallSQLEngine();
    dbengine::InstallSQLStatementEngine();
    dbengine::InstallSelectStatements();
    dbengine::TCVXComponentsScope components;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumkeep"));
    QApplication::setOrganizationName(QStringLiteral("Quorvan"));
    dbengine::TCVXQtEngineDialogs engineDialogs;
    dbengine::SetEngineDialogs(&engineDialogs);

    notebook::TMainForm mainForm;
    TNotebookHost host(mainForm);
    organizer::TSystemClock clock;
    organizer::TOrganizer organizer(host, clock, std::make_unique<TMediaAlarmPlayer>());
    organizer.SetCalendarStoreFactory([] { return std::make_unique<organizer::TCalendarTableStore>(); });
    organizer.SetContactsStoreFactory([] { return std::make_unique<organizer::TContactsTableStore>(); });
    notebook::SetOrganizer(&organizer);

    mainForm.FormCreate();
    notebook::Organizer().CreateAlarmWindow();
    mainForm.show();
    const int result = app.exec();
    notebook::SetOrganizer(nullptr);
    dbengine::SetEngineDialogs(nullptr);
    return result;
}
