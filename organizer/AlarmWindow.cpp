/*
 * Shows the alarms as an HTML history and plays the alarm sound. A call of nueva adds an entry to
 * FHistory, renders the history in visor and, if the Play preference is set, starts the file that
 * SoundFile picks. Closing empties the history and hides the window without destroying it, so the
 * same object serves later alarms. A clicked link is parsed and handed to the callback given to
 * the constructor.
 */
#include "organizer/AlarmWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"

namespace organizer {

// A null player is replaced by the silent one, so the other methods use FPlayer without a check.
// The clock is kept by reference and must outlive the window.
TAlarmWindow::TAlarmWindow(std::unique_ptr<IAlarmPlayer> player, const IClock& clock,
                 std::function<void(const TAlarmLink&)> onLink)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      FPlayer(player ? std::move(player) : std::make_unique<TSilentAlarmPlayer>()),
      FClock(clock),
      FOnLink(std::move(onLink)) {
    setWindowTitle(FHistory.Caption);
    visor = new TAlarmViewer(this);
    visor->document()->setDocumentMargin(0);
    visor->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    visor->document()->setDefaultStyleSheet(QStringLiteral("a { text-decoration: none; }"));
    connect(visor, &QTextBrowser::anchorClicked, this, &TAlarmWindow::visorHotSpotClick);
    StopBtn = new QPushButton(QStringLiteral("Stop "), this);
    StopBtn->setLayoutDirection(Qt::RightToLeft);  // glyph on the right
    StopBtn->hide();
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    connect(StopBtn, &QPushButton::clicked, this, &TAlarmWindow::StopBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &TAlarmWindow::CloseBtnClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(StopBtn);
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(visor);
    layout->addLayout(buttons);
    resize(420, 300);
}

TAlarmWindow::~TAlarmWindow() {
    // Stop comes before the removal, because some platforms refuse to delete a file that is still
    // open for playing.
    FPlayer->Stop();
    if (!FAlarmSoundFile.isEmpty()) QFile::remove(FAlarmSoundFile);
}

void TAlarmWindow::nueva(int h, int m, int taskNumber, int kind, bool repeatingTimer, const QString& title,
                    const QString& text) {
    Q_UNUSED(taskNumber);
    FHistory.nueva(h, m, kind, repeatingTimer, title, text, rtl::DateOf(FClock.Now()));
    setWindowTitle(FHistory.Caption);
    QFont font(notebook::AppPrefs.AgendaFontName);
    if (notebook::AppPrefs.AgendaFontSize > 0) font.setPointSize(notebook::AppPrefs.AgendaFontSize);
    // The font is set before setHtml so that the new page is laid out with it.
    visor->document()->setDefaultFont(font);
    visor->setHtml(FHistory.source);
    show();
    raise();
    if (!notebook::AppPrefs.Play) {
        StopBtn->hide();
        return;
    }
    StopBtn->show();
    if (FPlayer->Playing()) return;  // a new alarm does not restart the sound
    const QString file = SoundFile();
    if (!file.isEmpty()) FPlayer->Play(file, notebook::AppPrefs.PlayRepeat);
}

QString TAlarmWindow::SoundFile() {
    const QString own = ChooseAlarmSoundFile(notebook::AppPrefs);
    if (!own.isEmpty()) return own;
    // The extracted copy is reused for later alarms. If it has vanished from the disk, the code
    // below extracts it again under a new name.
    if (!FAlarmSoundFile.isEmpty() && QFileInfo::exists(FAlarmSoundFile)) return FAlarmSoundFile;
    if (!QFileInfo::exists(QStringLiteral(":/WAV/SOUND"))) return QString();
    try {
        FAlarmSoundFile = notebook::RandomTempFileName(QStringLiteral(".wav"));
        notebook::ExtractResourceToFile(QStringLiteral("SOUND"), QStringLiteral("WAV"), FAlarmSoundFile);
    } catch (const std::exception&) {
        // With an empty name nueva skips Play, and the next alarm tries the extraction again.
        FAlarmSoundFile.clear();
    }
    return FAlarmSoundFile;
}

void TAlarmWindow::StopBtnClick() {
    if (FPlayer->Playing()) FPlayer->Stop();
}

void TAlarmWindow::CloseBtnClick() {
    StopBtnClick();
    FHistory.Clear();
    visor->clear();
    hide();
}

void TAlarmWindow::closeEvent(QCloseEvent* event) {
    // No close box of its own: Escape or the window manager hide it like "Close".
    event->ignore();
    CloseBtnClick();
}

void TAlarmWindow::visorHotSpotClick(const QUrl& link) {
    const TAlarmLink target = ParseAlarmLink(link.toString());
    if (target.Kind == TAlarmLink::None) return;
    // The window stays on top, so it moves to the corner before the callback opens the target.
    // Links that don't parse leave it in place.
    move(0, 0);
    if (FOnLink) FOnLink(target);
}

}  // namespace organizer
