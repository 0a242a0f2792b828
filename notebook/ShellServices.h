#pragma once
// What the notebook asks of the desktop session rather than of its files: the
// primary screen and locale the settings defaults depend on, the keyboard and
// mouse state, opening a link or file with the desktop, and the organizer
// windows' geometry against the real screen. Only forms call these.

#include <QString>

#include "notebook/logic/Settings.h"

namespace notebook {

// The primary screen's size (1280 x 1024 without a screen), the user's locale,
// and the default fonts as installed (the desktop's sans-serif font stands in
// for a missing one).
TSettingsEnvironment SystemSettingsEnvironment();
// The desktop's general sans-serif font family.
QString DesktopSansFamily();

// Opens target with the desktop when ShellOpenUrl accepts it; anything else is
// ignored. False when the desktop had no program to open it with.
bool ShellOpenTarget(const QString& target);
// Opens url with the desktop; when no program can take it (no browser, nothing
// for the file's type) the user is told, never only the console.
bool OpenWithDesktop(const QUrl& url);

// Current input state.
bool IsMouseButtonDown(bool primary);
bool ShiftKeyDown();
bool AltKeyDown();

// ModuleWindowGeometry against the module settings file and the primary screen.
void ModuleWindowGeometry(int module, int& left, int& top, int& width, int& height, bool& max, bool load);

}  // namespace notebook
