#pragma once
// The main settings file ("settings.ini"): options of AppPrefs, the main window's
// geometry, the Programs menu and the six text styles. TSettingsFile reads and
// writes it; the main window supplies and receives the window parts.
//
// Reading stops silently at the first error, keeping what was read so far;
// writing rewrites the file through a sibling file, and keeps sections and keys
// of other owners (the organizer window positions may share the file).

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

#include "notebook/logic/ProgramState.h"

namespace notebook {

// What the defaults depend on outside the file.
struct TSettingsEnvironment {
    int ScreenWidth = 1280;
    int ScreenHeight = 1024;
    bool MonthFirst = false;  // the user's short date format starts with the month
    bool Clock24 = true;      // the user's time format shows 19:00 as "19"
    // Defaults of the six text styles and of spreadsheet cells.
    QString TextFontName = QStringLiteral("Arial");
    QString GridFontName = QStringLiteral("Tahoma");
    // The user's locale with the given screen size (the forms measure the screen).
    static TSettingsEnvironment FromLocale(int screenWidth, int screenHeight);
    // Keeps the two default fonts where installed has them, else uses desktopSans.
    void ChooseFonts(const QStringList& installed, const QString& desktopSans);
};

// wanted when installed holds it (compared without regard to case), else fallback.
QString ResolveFontFamily(const QString& wanted, const QStringList& installed, const QString& fallback);

// Geometry of the main window as stored in the file.
struct TMainWindowLayout {
    bool MainMax = true;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int P4H = 0;         // height of the note-list panel
    int DocuHeight = 0;  // height of the note list
};

// One entry of the Programs menu.
struct TProgramEntry {
    QString Caption;
    QString Path;
    bool operator==(const TProgramEntry&) const = default;
};

// The program's own folder.
QString ProgramFolder();
// The user's data folder + "Quorvan/Vellumkeep/" (created when missing).
QString MainSettingsFolder();
QString MainSettingsFileName();
// Beside the program when a settings.ini lies there (portable use), else the
// main settings file.
QString ModuleSettingsFileName(const QString& programFolder);

class TSettingsFile {
public:
    TSettingsFile(QString fileName, TSettingsEnvironment env);

    // Fills the four targets; returns false when reading stopped at an error.
    bool Read(TPreferences& prefs, std::array<TFontPref, 6>& fonts, TMainWindowLayout& layout,
              std::vector<TProgramEntry>& programs) const;
    // Returns false when the file could not be written (the old file then stays).
    bool Write(const TPreferences& prefs, const std::array<TFontPref, 6>& fonts, const TMainWindowLayout& layout,
               const std::vector<TProgramEntry>& programs) const;

    static const char* DefaultContactColumns() { return "111101000000000000"; }
    // The three Programs entries a new settings file starts with.
    static std::vector<TProgramEntry> DefaultPrograms();

private:
    QString FFileName;
    TSettingsEnvironment FEnv;
};

}  // namespace notebook
