#pragma once
// Importing files as notes and exporting notes as plain files ("Import
// Notes..." and "Export Notes..."), without widgets. The main window supplies
// an IImportExportView for the file dialogs and the format choice; tests supply
// a fake. For now the class holds the commands' enabling rules; the commands
// themselves come with the import and export of notes.

#include <QString>
#include <QStringList>

namespace notebook {

class IPrompter;

// Titles of the file dialogs of the two commands.
inline constexpr const char* kImportNotesTitle = "Select Files to import";
inline constexpr const char* kSaveNoteAsHtmlTitle = "Save Note as HTML file";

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
};

class TImportExportCommands {
public:
    TImportExportCommands(IImportExportView& view, IPrompter& prompter) : FView(view), FPrompter(prompter) {}

    // "Import Notes...": into a note folder only.
    static bool ImportNotesEnabled(int folderKind);
    // "Export Notes..." of the main menu: a window is open or notes are selected.
    static bool ExportNotesEnabled(int childCount, int listSelectionCount);
    // The note list's own "Export Notes...": a note of a note folder is selected.
    static bool ListExportNotesEnabled(int folderKind, bool itemSelected);

private:
    IImportExportView& FView;
    IPrompter& FPrompter;
};

}  // namespace notebook
