/*
 * Collects what depends on the running desktop: screen size, fonts, input state and opening of
 * links. SystemSettingsEnvironment feeds the settings defaults and also ModuleWindowGeometry,
 * which hands the screen size on to the version taking a file. ShellOpenTarget filters a target
 * and leaves opening, and the message on failure, to OpenWithDesktop.
 */
#include "notebook/ShellServices.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

TSettingsEnvironment SystemSettingsEnvironment() {
    int width = TSettingsEnvironment{}.ScreenWidth;
    int height = TSettingsEnvironment{}.ScreenHeight;
    // Screens and fonts exist only under a QGuiApplication; with a plain QCoreApplication, or
    // none, the cast gives null and the struct's default size stays.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            width = screen->geometry().width();
            height = screen->geometry().height();
        }
    TSettingsEnvironment env = TSettingsEnvironment::FromLocale(width, height);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        env.ChooseFonts(QFontDatabase::families(), DesktopSansFamily());
    return env;
}

QString DesktopSansFamily() {
    const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (!general.isEmpty()) return general;
    // Without a named system font, Qt's font matching picks a family from the sans-serif hint.
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    return sans.defaultFamily();
}

// A target that yields no usable URL returns false without a message; only a failed opening warns
// the user.
bool ShellOpenTarget(const QString& target) {
    const QUrl url = ShellOpenUrl(target);
    return url.isValid() && !url.isEmpty() && OpenWithDesktop(url);
}

bool OpenWithDesktop(const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    Prompter().Warn(DesktopOpenFailure(url));
    return false;
}

bool IsMouseButtonDown(bool primary) {
    // Qt reports the buttons after the system's swap setting, as the user sees them.
    return QGuiApplication::mouseButtons() & (primary ? Qt::LeftButton : Qt::RightButton);
}

// queryKeyboardModifiers asks the system for the present state, while mouseButtons above reflects
// the events Qt has received so far.
bool ShiftKeyDown() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }
bool AltKeyDown() { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }

void ModuleWindowGeometry(int module, int& left, int& top, int& width, int& height, bool& max, bool load) {
    const TSettingsEnvironment env = SystemSettingsEnvironment();
    ModuleWindowGeometry(ModuleSettingsFileName(ProgramFolder()), env.ScreenWidth, env.ScreenHeight, module, left,
                         top, width, height, max, load);
}

}  // namespace notebook
