#pragma once
// TAlarmWindow, the alarm window: a stay-on-top history of the run's alarm messages
// with links to the task or calendar day, and the alarm sound. The sound goes
// through IAlarmPlayer so that a machine without an audio device (or a build
// without a player) only stays silent: nothing the player reports is shown or
// stops an alarm. The history's viewer loads nothing but the alarm pictures.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "organizer/logic/AlarmLogic.h"
#include "organizer/logic/Clock.h"

class QPushButton;

namespace organizer {

class TAlarmViewer;

// Plays one sound file. Failures (no device, unreadable file) are swallowed.
class IAlarmPlayer {
public:
    virtual ~IAlarmPlayer() = default;
    // Starts fileName; with repeat it plays again each time it ends, until Stop.
    virtual void Play(const QString& fileName, bool repeat) = 0;
    virtual void Stop() = 0;
    virtual bool Playing() const = 0;
};

class TSilentAlarmPlayer : public IAlarmPlayer {
public:
    void Play(const QString&, bool) override {}
    void Stop() override {}
    bool Playing() const override { return false; }
};

class TAlarmWindow : public QDialog {
    Q_OBJECT
public:
    // onLink: called for a task ("T<n>") or calendar ("C...") link after the window moved to the corner.
    TAlarmWindow(std::unique_ptr<IAlarmPlayer> player, const IClock& clock, std::function<void(const TAlarmLink&)> onLink);
    ~TAlarmWindow() override;

    void nueva(int h, int m, int taskNumber, int kind, bool repeatingTimer, const QString& title, const QString& text);
    void StopBtnClick();
    void CloseBtnClick();
    void visorHotSpotClick(const QUrl& link);

    const TAlarmHistory& History() const { return FHistory; }
    // The temporary copy of the built-in sound; empty until first needed.
    const QString& AlarmSoundFile() const { return FAlarmSoundFile; }

    TAlarmViewer* visor;
    QPushButton* StopBtn;
    QPushButton* CloseBtn;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override { CloseBtnClick(); }

private:
    // The file to play, or empty when there is none (no built-in sound in this build).
    QString SoundFile();
    std::unique_ptr<IAlarmPlayer> FPlayer;
    const IClock& FClock;
    std::function<void(const TAlarmLink&)> FOnLink;
    TAlarmHistory FHistory;
    QString FAlarmSoundFile;
};

}  // namespace organizer
