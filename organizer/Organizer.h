#pragma once
// TOrganizer: the organizer as the notebook sees it (notebook::IOrganizer). It
// owns the alarm window, opens the tasks module and runs the main window's
// task-alarm tick, and opens the password manager. The calendar and contacts are not here yet:
// their openers do nothing and their windows are reported closed.
//
// The program entry makes one, installs it with notebook::SetOrganizer and
// keeps it alive for the whole run; the host, player and clock it is given
// must outlive it.

#include <QPointer>

#include <memory>

#include "notebook/logic/OrganizerServices.h"
#include "organizer/_tasks.h"
#include "organizer/PasswordManager.h"
#include "organizer/almes.h"

namespace organizer {

class IOrganizerHost;

class TOrganizer : public notebook::TNullOrganizer {
public:
    // player: the sound of the alarm window (null: silent).
    TOrganizer(IOrganizerHost& host, const IClock& clock, std::unique_ptr<IAlarmPlayer> player);
    ~TOrganizer() override;
    TOrganizer(const TOrganizer&) = delete;
    TOrganizer& operator=(const TOrganizer&) = delete;

    void CreateAlarmWindow() override;
    void AlarmTimerTick() override;
    void OpenTasks(bool show) override;
    QString TasksRecordsFile() const override { return QString::fromLatin1(kTasksFileName); }
    bool TasksWindowOpen() const override { return !FTasks.isNull(); }
    void SetTasksTerminate(bool value) override;
    void CloseTasksWindow() override;
    void TasksSaveRecords() override;
    QString TasksPassword() const override;

    void OpenPasswordManager() override;
    bool PasswordManagerWindowOpen() const override { return !FPasswords.isNull(); }
    void ClosePasswordManagerWindow() override;
    void PasswordManagerSave() override;

    TFTasks* TasksWindow() const { return FTasks.data(); }
    TFPasswordManager* PasswordManagerWindow() const { return FPasswords.data(); }
    TFAlMes* AlarmWindow() const { return FAlarm.get(); }

private:
    void FollowLink(const TAlarmLink& link);
    IOrganizerHost& FHost;
    const IClock& FClock;
    std::unique_ptr<IAlarmPlayer> FPlayer;
    std::unique_ptr<TFAlMes> FAlarm;
    QPointer<TFTasks> FTasks;
    QPointer<TFPasswordManager> FPasswords;
    QString FMasterPassword;  // kept until the program ends
};

}  // namespace organizer
