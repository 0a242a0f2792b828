#pragma once
// How a click on a note (or a search hit) reaches a note window, without
// widgets: which file and title a request names, whether an open window shows
// it already, whether the active note window is reused or a new one is made,
// which password a note needs, and what the tab strip shows.

#include <QString>
#include <QStringList>

#include <vector>

namespace notebook {

// The file and title a request names. A request holding the notebook folder's
// path is a file name; anything else is a title in ActualFolder.
struct TNoteRequest {
    QString FileName;
    QString Title;
};
TNoteRequest ResolveNoteRequest(const QString& note);

enum class TOpenAction {
    Nothing,       // the file does not exist
    BringToFront,  // a note window shows the file already
    NewWindow,
    ReuseActive,   // load into the active note window, saving it first when changed
};

// The open windows as the decision needs them.
struct TOpenWindows {
    std::vector<QString> NoteFiles;  // docfname of each note window (creation order)
    bool ActiveIsNote = false;
};

// The window index for BringToFront (the last match) is put into found.
TOpenAction DecideOpen(bool fileExists, const TOpenWindows& windows, bool newWindow, const QString& fileName,
                       int& found);

// The password to open fileName with for a folder of the given kind: the
// folder's own, or for a note in the Trash an entered password (or the
// built-in pass phrase) that opens it. False when a Trash note fits none.
bool NotePasswordFor(int folderKind, const QString& fileName, const QString& folderPassword, QString& password);

inline constexpr const char* kUnknownNotePassword = "The password for the selected Note is unknown!";

// A note window's caption: the folder path + title; a title without a folder
// path belongs to the Trash.
QString NoteCaption(const QString& title);

// Tab texts: the captions of the windows still open (tag other than 99), in
// window order; the panel shows while more than one window remains.
struct TChildTab {
    QString Caption;
    int Tag = 1;
};
QStringList TabTexts(const std::vector<TChildTab>& children);
bool TabsVisible(int childCount, bool minusOne);

}  // namespace notebook
