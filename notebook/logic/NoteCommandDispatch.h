#pragma once
// The note window's Format, Edit and table commands without widgets: which of
// them reach the rich-text editor, which the spreadsheet grid and which do
// nothing, what they ask and warn, and when the note counts as changed. The
// note window (TNoteWindow) implements INoteCommandView over its editor and grid
// and hands every command to TNoteCommandDispatcher; tests use a fake view.
//
// Rules kept here: the format and table commands change only a writable
// rich-text note (not the help window, not a spreadsheet, not a read-only
// editor such as that of a note that failed to load); a read-only editor
// still copies and selects, nothing else; the grid has its own undo history
// and clipboard and no Select All.

#include <QString>

#include "notebook/logic/Commands.h"
#include "notebook/logic/RichTextCommands.h"

namespace notebook {

class INoteCommandView {
public:
    virtual ~INoteCommandView() = default;

    // What the window shows now.
    virtual bool IsNoteWindow() const = 0;    // a note's window (not the help window, not closing)
    virtual bool ShowsText() const = 0;       // rich text; false for a spreadsheet
    virtual bool EditorReadOnly() const = 0;  // the rich-text editor takes no changes
    virtual bool FormatUpdating() const = 0;  // the format tools are following the editor

    // The rich-text editor.
    // Bold, Italic, Underline, Subscript or Superscript: toggles it on the selection.
    virtual void ToggleAttribute(TCommand command) = 0;
    virtual TCapitals Capitals() const = 0;
    virtual void SetCapitals(TCapitals value) = 0;
    virtual void ClearAttributes() = 0;
    virtual void FormatParagraph(const THeadingFormat& heading) = 0;
    // Undo, Redo, Cut, Copy, Paste, Delete (the selection) or SelectAll.
    virtual void EditorCommand(TCommand command) = 0;

    // The spreadsheet grid: Undo, Redo, Cut, Copy, Paste or Delete (clears the selected cells).
    virtual void GridCommand(TCommand command) = 0;

    // Tables in the rich text.
    virtual bool AskTable(int& columns, int& rows, bool& border) = 0;
    virtual void InsertTable(int columns, int rows, bool border) = 0;
    // An input box; false on Cancel.
    virtual bool AskText(const QString& caption, const QString& prompt, QString& text) = 0;
    // False when the cursor is in no table.
    virtual bool InsertTableRows(int count) = 0;
    virtual bool CursorInTable() const = 0;
    virtual bool AskInsertColumns(int& count, bool& before) = 0;
    virtual void InsertTableColumns(int count, bool before) = 0;
    // False when there was nothing to merge or delete.
    virtual bool MergeCellsHorizontally() = 0;
    virtual bool DeleteCurrentRow() = 0;
    virtual void Warn(const QString& text) = 0;

    // What the commands report back.
    virtual void MarkChanged() = 0;
    virtual void SelectionFormatChanged() = 0;
    virtual void EditStateChanged() = 0;
};

class TNoteCommandDispatcher {
public:
    explicit TNoteCommandDispatcher(INoteCommandView& view) : FView(view) {}

    // Whether the format and table commands may change the editor now.
    bool EditorWritable() const;
    // Bold, Italic, Underline, Subscript, Superscript, the three case commands,
    // Clear Formatting (not while the format tools follow the editor) and
    // Heading1..Heading5 (the text styles of FontPrefs).
    void FormatCommand(TCommand command);
    // Undo, Redo, Cut, Copy, Paste, Delete and Select All.
    void EditCommand(TCommand command);
    // The table pop-up menu's commands by number (kTableMenu): 15 Insert
    // Table..., 1 Insert Rows..., 2 Insert Columns..., 3 Merge Cells
    // Horizontally, 4 Delete Current Row.
    void TableCommand(int number);

private:
    INoteCommandView& FView;
};

}  // namespace notebook
