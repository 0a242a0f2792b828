#pragma once
// "Search in Current Folder..": every note of one note folder is read and
// decrypted in memory, one at a time, and searched for a text; the window
// lists the notes that contain it. Rich-text notes (first line "<html>") are
// searched in their visible text, spreadsheet notes in their cell texts (where
// "Match Whole Word" does not apply). The search reports its progress through
// an IProgressView once per note and stops, keeping what it found so far, when
// the user cancels. Nothing is cached between searches.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Progress.h"

namespace notebook {

inline constexpr const char* kFolderSearchCaption = "Search Notes in Current Folder";

// The visible text of a rich-text note's HTML: the head, tags and comments
// dropped, character references decoded, each paragraph or line break a line break.
QString HtmlVisibleText(const QByteArray& html);
// True when text (not blank) occurs in the note's plain content (see above).
bool NoteContainsText(const QByteArray& plain, const QString& text, bool matchCase, bool wholeWord);

// "Search in Current Folder..": offered for a note folder that holds notes.
bool FolderSearchEnabled(int folderKind, int noteCount);

enum class TFolderSearchResult { Blank, Finished, Cancelled };

class TFolderSearch {
public:
    explicit TFolderSearch(IProgressView& progress) : FProgress(progress) {}

    // TFolderSearchWindow.init: the folder's location, password and note titles; the
    // results are cleared. The window's caption afterwards.
    void Init(const TActualFolder& folder, const QStringList& titles);
    QString Caption() const { return FCaption; }

    // "Find": Blank (nothing searched, results kept) for a blank text.
    TFolderSearchResult Find(const QString& text, bool matchCase, bool wholeWord);
    const QStringList& ResultTitles() const { return FTitles; }
    const QStringList& ResultFiles() const { return FFiles; }
    // Notes whose files could not be read in the last search.
    int Unreadable() const { return FUnreadable; }
    // The note file of result index when it still exists; empty otherwise.
    QString OpenableResult(int index) const;

private:
    IProgressView& FProgress;
    QString FLocation, FPassword, FCaption = QString::fromLatin1(kFolderSearchCaption);
    QStringList FDocuments, FTitles, FFiles;
    int FUnreadable = 0;
};

}  // namespace notebook
