/*
 * Routes the note window's commands to the rich-text editor or the spreadsheet grid, with every
 * question, warning and edit made through FView. Each command method first tests what the window
 * shows and whether it may change, then maps the command to view calls; a command it does not know
 * is ignored. Format and text-edit changes call MarkChanged after the edit, while the grid and
 * table paths make no such call.
 */
#include "notebook/logic/NoteCommandDispatch.h"

#include "notebook/logic/ProgramState.h"

namespace notebook {

bool TNoteCommandDispatcher::EditorWritable() const {
    return FView.IsNoteWindow() && FView.ShowsText() && !FView.EditorReadOnly();
}

void TNoteCommandDispatcher::FormatCommand(TCommand command) {
    if (!EditorWritable()) return;
    // A result of 0 or less means the command is no heading and goes on to the switch; a result of
    // 2 takes FontPrefs[2], so entry 0 is not used here.
    if (const int n = HeadingNumber(command); n > 0) {
        FView.FormatParagraph(HeadingFormat(FontPrefs[static_cast<std::size_t>(n)]));
        FView.MarkChanged();
        return;
    }
    switch (command) {
        case TCommand::Bold:
        case TCommand::Italic:
        case TCommand::Underline:
        case TCommand::Subscript:
        case TCommand::Superscript: FView.ToggleAttribute(command); break;
        case TCommand::UpperCase:
        case TCommand::LowerCase:
        // The new state depends on the present one as well as on the command, so Capitals is read
        // before it is set.
        case TCommand::SmallCaps: FView.SetCapitals(NextCapitals(FView.Capitals(), command)); break;
        case TCommand::ClearFormatting:
            // Returning instead of breaking also skips MarkChanged, so a note is not marked as
            // changed while the tools merely follow the cursor.
            if (FView.FormatUpdating()) return;
            FView.ClearAttributes();
            FView.SelectionFormatChanged();
            break;
        default: return;
    }
    FView.MarkChanged();
}

void TNoteCommandDispatcher::EditCommand(TCommand command) {
    if (!FView.ShowsText()) {
        switch (command) {
            case TCommand::Undo:
            case TCommand::Redo:
            case TCommand::Cut:
            case TCommand::Copy:
            case TCommand::Paste:
            case TCommand::Delete: break;
            default: return;  // no Select All in a spreadsheet
        }
        // Each is one step of the grid's undo history; its changes mark the note themselves.
        FView.GridCommand(command);
        FView.EditStateChanged();
        return;
    }
    switch (command) {
        // These two stand before the read-only test and change nothing, so they work in a
        // read-only editor and leave the note unmarked.
        case TCommand::Copy:
        case TCommand::SelectAll: FView.EditorCommand(command); return;
        case TCommand::Undo:
        case TCommand::Redo:
        case TCommand::Cut:
        case TCommand::Paste:
        case TCommand::Delete:
            if (FView.EditorReadOnly()) return;
            FView.EditorCommand(command);
            FView.MarkChanged();
            return;
        default: return;
    }
}

void TNoteCommandDispatcher::TableCommand(int number) {
    if (!EditorWritable()) return;
    switch (number) {
        case fcInsertTable: {
            int columns = kTableDefault, rows = kTableDefault;
            bool border = true;
            if (FView.AskTable(columns, rows, border)) FView.InsertTable(columns, rows, border);
            return;
        }
        case 1: {
            QString text = QStringLiteral("1");
            int count = 0;
            // Cancel skips the parsing, and a text that ParseRowCount refuses ends the command
            // without a warning.
            if (!FView.AskText(QStringLiteral("Insert Rows"), QStringLiteral("How Many?"), text) ||
                !ParseRowCount(text, count))
                return;
            if (!FView.InsertTableRows(count)) FView.Warn(QString::fromUtf8(kSelectTableForRows));
            return;
        }
        case 2: {
            // InsertTableColumns reports no failure, so the cursor is tested before the question;
            // for rows, InsertTableRows itself answers false after the question.
            if (!FView.CursorInTable()) {
                FView.Warn(QString::fromUtf8(kSelectTableForColumns));
                return;
            }
            int count = kInsertColumnsDefault;
            bool before = false;
            if (FView.AskInsertColumns(count, before)) FView.InsertTableColumns(count, before);
            return;
        }
        case 3:
            if (!FView.MergeCellsHorizontally()) FView.Warn(QString::fromUtf8(kSelectCellsToMerge));
            return;
        case 4:
            if (!FView.DeleteCurrentRow()) FView.Warn(QString::fromUtf8(kSelectRowToDelete));
            return;
        default: return;
    }
}

}  // namespace notebook
