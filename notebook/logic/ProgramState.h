#pragma once
// The records and program-wide variables that the main window, its dialogs, the
// shared routines and the organizer windows share. Everything here lives for the
// whole run and is touched only on the main thread, read and written directly.
//
// Month and day tables keep the 1-based indexes the rest of the program uses:
// index 0 is unused (ShortMonthNames[3] is "March", ShortDayNames[1] is "Sun").

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

namespace notebook {

// The program's settings (one instance, AppPrefs); keys and defaults live with the
// settings reader. Folder fields always end with "/".
struct TPreferences {
    QString NoteFolder;
    QString ExtFolder;
    QString ContactsFolder;
    QString AgendaFolder;
    QString ToDoFolder;
    QString PassFolder;
    int ClearClip = 0;          // seconds; 0 = never clear the clipboard
    bool DoubleClickView = false;
    int viewerheight = 0;
    bool showExtraButtons = false;
    int AgendaFirstHour = 0;
    int AgendaLastHour = 0;
    QString AgendaFontName;
    int AgendaFontSize = 0;
    bool AgendaMontFirst = false;
    int AgendaDefColor = 0;     // Windows colour value: blue, green, red bytes from high to low
    bool Agenda24h = false;
    int AgendaCount = 0;
    int MiniEventLimit = 0;
    QString PlayFile;
    bool Play = false;
    bool PlayDefSound = false;
    bool PlayRepeat = false;
    QString ContactColu;        // 18 x "1"/"0": contacts columns shown
    bool autotasks = false;
    bool minclose = false;
    int zooming = 0;
    int gridr = 0;
    int gridc = 0;
    int gridDec = 0;
    int gridfontsize = 0;
    QString gridfontname;
};

// One text style: index 0 of FontPrefs is new text, 1..5 are "Heading 1".."Heading 5".
struct TFontPref {
    QString Name;
    int size = 0;
    bool italic = false;
    bool bold = false;
};

// Kind of the open tree item.
enum : int {
    kindRoot = 0, kindNoteFolder = 1, kindTrash = 2, kindExternalOpen = 3, kindExternalLocked = 4,
    kindPasswordManager = 5, kindCalendar = 6, kindContacts = 7, kindTasks = 8
};

struct TActualFolder {
    bool Active = false;
    QString Location;           // with a trailing "/"
    QString userpath;
    QString Title;
    int TreeViewIndex = 0;
    bool HasChildren = false;
    int Kind = kindRoot;
    int ImageIndex = 0;
    QString FolderPassword;
};

// A calendar event (repeating events live in CalendarNotes).
struct TMyNota {
    QString Note;
    int Color = 0;
    int Alarm = -1;
    bool Bold = false;
    bool Italic = false;
    int Hour = 0;
    int Min = 0;
    int LHour = 0;
    int LMin = 0;
    double Day = 0;             // date-time: days since 1899-12-30
    int repite = 0;
    int tiporepite = 0;
    int mesrepiteby = 0;
    int every = 0;
    int times = 0;
    std::array<bool, 7> days{};  // Sunday first
    double hasta = 0;
    int indice = -1;
};

// A password-manager entry.
struct TVelKeep {
    int group = 0;
    int index = 0;
    bool deleted = false;
    QString title;
    QString username;
    QString password;
    QString url;
    QString email;
    QString info;
};

extern TPreferences AppPrefs;
extern std::array<TFontPref, 6> FontPrefs;
extern std::vector<TMyNota> CalendarNotes;
extern bool OverwriteAll;
// Created on first use; null means none.
extern std::unique_ptr<QStringList> SessionPasswords;
extern std::unique_ptr<QStringList> OpenedTempFiles;
extern TActualFolder ActualFolder;
extern std::array<QString, 13> ShortMonthNames;  // [1..12]
extern std::array<QString, 13> LongMonthNames;   // [1..12]
extern std::array<QString, 8> ShortDayNames;     // [1..7], Sunday first
extern std::array<QString, 8> LongDayNames;      // [1..7], Sunday first

// Variables the main window shares with other modules.
extern QString SettingsFileName;
extern QString LastFolder;
extern bool FirstRun;
// The folder the picture dialog starts in; set to the chosen picture's folder.
extern QString LastPictureFolder;

// Fills the month and day tables with their fixed English names.
void FillNameTables();
// Returns every variable above to its load-time state (zero, empty or none).
void ResetGlobals();

}  // namespace notebook
