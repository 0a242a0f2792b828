#pragma once
// Importing files as notes and exporting notes as plain files ("Import
// Notes..." and "Export Notes..."), without widgets. The main window supplies
// an IImportExportView for the file dialogs, the format choice and the one
// conversion that needs the word processor (HTML to plain text); tests supply
// a fake.
//
// Import: ".txt" becomes a rich-text note (the text escaped, one paragraph a
// line), ".csv" a spreadsheet note cut to the preferred grid size, ".htm*" a
// rich-text note. Every imported rich-text note starts with the line "<html>",
// so each reader of notes knows it for rich text. Export: rich text as HTML or
// plain text, spreadsheets always as CSV. Every file is written through a
// flushed sibling renamed into place.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "notebook/logic/CommandViews.h"
#include "notebook/logic/ProgramState.h"

namespace notebook {

class IPrompter;

// Titles of the file dialogs of the two commands.
inline constexpr const char* kImportNotesTitle = "Select Files to import";
inline constexpr const char* kSaveNoteAsHtmlTitle = "Save Note as HTML file";
inline constexpr const char* kImportFilter =
    "Supported Documents (*.html *.htm *.txt *.csv);;HTML Documents (*.html *.htm);;"
    "Spreadsheets Documents (*.csv);;Plain Text Documents (*.txt)";
inline constexpr const char* kNotesRenamed = "Some Notes were renamed because its names were invalid!";
inline constexpr int kMaxImportTitle = 80;

enum class TImportOverwrite { Yes, No, Retry };
// The export formats of TExportFolderDialog (its item index).
enum : int { exportHtml = 0, exportText = 1 };

class IImportExportView {
public:
    virtual ~IImportExportView() = default;
    // The files chosen in the import dialog (title kImportNotesTitle); empty when cancelled.
    virtual QStringList AskImportFiles(const QString& startFolder) = 0;
    // The target of a single note's export (title kSaveNoteAsHtmlTitle); empty when cancelled.
    virtual QString AskExportFile(const QString& proposal) = 0;
    // The folder that receives several exported notes; empty when cancelled.
    virtual QString AskExportFolder(const QString& startFolder) = 0;
    // "Select Note Format": 0 HTML, 1 text; -1 when cancelled. last is shown first.
    virtual int AskExportFormat(int last) = 0;
    // "<file> already exists, do you want to overwrite it?" with Yes, No and Retry.
    virtual TImportOverwrite AskImportOverwrite(const QString& text) = 0;
    // The overwrite dialog of a multi-note export.
    virtual TOverwriteChoice AskExportOverwrite(const QString& title, bool several) = 0;
    // Saves the window of file when it is open with unsaved changes; false when that failed.
    virtual bool SaveNoteWindow(const QString& file) = 0;
    // The plain text of a rich-text note's HTML (as the word processor shows it).
    virtual QString HtmlToText(const QString& html) = 0;
    // Refreshes the note list of the selected folder.
    virtual void RefreshNoteList() = 0;
};

// The content of a rich-text note made from plain text (UTF-8, or Windows-1252
// when the bytes are no UTF-8): "<html>", a one-line head, a paragraph per line
// with "<", ">", "&" and quotes escaped, and the closing tag on a line of its own.
QByteArray TextToHtmlNote(const QByteArray& text);
// An HTML file as a rich-text note: whatever stood before the opening "html"
// tag (a byte-order mark, a doctype, comments) and the tag itself become one
// first line "<html>"; a file without that tag is wrapped in one.
QByteArray HtmlFileToNote(const QByteArray& html);
// A CSV file as a spreadsheet note of rows x cols cells (fixed cells excluded
// from the data, a larger CSV cut). Raises grid::EGridCsvError for bad CSV.
QByteArray CsvToGridNote(const QByteArray& csv, int rows, int cols);
// A spreadsheet note's cells as CSV (fixed cells excluded).
QByteArray GridNoteToCsv(const QByteArray& gridStream);

class TImportExportCommands {
public:
    TImportExportCommands(IImportExportView& view, IPrompter& prompter) : FView(view), FPrompter(prompter) {}

    // The save dialog of one exported note: a text note goes out as HTML or
    // text, a table as CSV. A name given without an extension takes the one
    // of the filter chosen.
    static QString ExportFileFilter(bool textNote);
    static QString WithExportExtension(const QString& file, bool textNote, const QString& chosenFilter);

    // "Import Notes...": into a note folder only.
    static bool ImportNotesEnabled(int folderKind);
    // "Export Notes..." of the main menu: a window is open or notes are selected.
    static bool ExportNotesEnabled(int childCount, int listSelectionCount);
    // The note list's own "Export Notes...": a note of a note folder is selected.
    static bool ListExportNotesEnabled(int folderKind, bool itemSelected);
    // What "Export Notes..." of the main menu writes: the selected notes when
    // several are selected, or one with no window open (so the enabled command
    // never does nothing; only a note folder's notes); else the active window's
    // note when that window shows a note.
    enum class TExportSource { Nothing, SelectedNotes, ActiveNote };
    static TExportSource ExportNotesSource(int folderKind, int listSelectionCount, bool windowActive,
                                           bool activeShowsNote);

    // "Import Notes..." into folder (Location, FolderPassword). The number of
    // notes written.
    int ImportNotes(const TActualFolder& folder);
    // One file as a note of targetFolder under password; false stops the import.
    bool ImportNoteFile(const QString& fileName, const QString& targetFolder, const QString& password);
    int RenamedCount() const { return FRenamedCount; }

    // "Export Notes..." with several notes selected: titles of folder into a
    // chosen folder in the chosen format. The number of files written.
    int ExportSelected(const TActualFolder& folder, const QStringList& titles);
    // "Export Notes..." of one note file (the active window's, saved first) under
    // a chosen name; true when written.
    bool ExportOne(const QString& noteFile, const QString& title, const QString& password);
    // Writes one note's export: rich text as HTML (format exportHtml) or text
    // into target, a spreadsheet as CSV into target with ".csv". The written
    // file's name on success, empty (error set) otherwise.
    QString ExportNoteFile(const QString& noteFile, const QString& password, const QString& target, int format,
                           QString& error);

    int LastExportFormat = exportHtml;

private:
    // fileName empty: the title is no valid name, the substitute is used at once.
    bool SaveUnique(const QString& fileName, const QString& folder, const QByteArray& cipher);

    IImportExportView& FView;
    IPrompter& FPrompter;
    int FRenamedCount = 0;
};

}  // namespace notebook
