// The note window's command dispatch without a display: which Format, Edit and
// table commands reach the editor or the grid in which kind of window, what
// they ask and warn, and when the note is marked changed.
#include "notebook/logic/NoteCommandDispatch.h"

#include <gtest/gtest.h>

#include <deque>

#include "notebook/logic/ProgramState.h"

using namespace notebook;

namespace {

using C = TCommand;

// A window whose every call is logged as one short line.
class TFakeNoteView : public INoteCommandView {
public:
    bool Note = true, Text = true, ReadOnly = false, Updating = false;
    TCapitals Case = TCapitals::Mixed;
    bool InTable = true, TableOk = true;
    std::deque<bool> Answers;  // the dialogs' answers, OK when empty
    QString RowsTyped = QStringLiteral("1");
    std::vector<std::string> Log;

    bool IsNoteWindow() const override { return Note; }
    bool ShowsText() const override { return Text; }
    bool EditorReadOnly() const override { return ReadOnly; }
    bool FormatUpdating() const override { return Updating; }
    void ToggleAttribute(TCommand c) override { Log.push_back("toggle " + std::to_string(static_cast<int>(c))); }
    TCapitals Capitals() const override { return Case; }
    void SetCapitals(TCapitals v) override {
        Case = v;
        Log.push_back("case " + std::to_string(static_cast<int>(v)));
    }
    void ClearAttributes() override { Log.push_back("clear"); }
    void FormatParagraph(const THeadingFormat& h) override {
        Log.push_back("heading " + h.Name.toStdString() + " " + std::to_string(h.Size));
    }
    void EditorCommand(TCommand c) override { Log.push_back("editor " + std::to_string(static_cast<int>(c))); }
    void GridCommand(TCommand c) override { Log.push_back("grid " + std::to_string(static_cast<int>(c))); }
    bool AskTable(int& columns, int& rows, bool& border) override {
        Log.push_back("ask table " + std::to_string(columns) + "x" + std::to_string(rows) + (border ? " border" : ""));
        columns = 3;
        return Answer();
    }
    void InsertTable(int columns, int rows, bool border) override {
        Log.push_back("table " + std::to_string(columns) + "x" + std::to_string(rows) + (border ? " border" : ""));
    }
    bool AskText(const QString& caption, const QString& prompt, QString& text) override {
        Log.push_back("ask " + caption.toStdString() + " / " + prompt.toStdString() + " [" + text.toStdString() + "]");
        text = RowsTyped;
        return Answer();
    }
    bool InsertTableRows(int count) override {
        Log.push_back("rows " + std::to_string(count));
        return TableOk;
    }
    bool CursorInTable() const override { return InTable; }
    bool AskInsertColumns(int& count, bool& before) override {
        Log.push_back("ask columns " + std::to_string(count) + (before ? " before" : " after"));
        count = 2;
        return Answer();
    }
    void InsertTableColumns(int count, bool before) override {
        Log.push_back("columns " + std::to_string(count) + (before ? " before" : " after"));
    }
    bool MergeCellsHorizontally() override {
        Log.push_back("merge");
        return TableOk;
    }
    bool DeleteCurrentRow() override {
        Log.push_back("delete row");
        return TableOk;
    }
    void Warn(const QString& t) override { Log.push_back("warn " + t.toStdString()); }
    void MarkChanged() override { Log.push_back("changed"); }
    void SelectionFormatChanged() override { Log.push_back("format follows"); }
    void EditStateChanged() override { Log.push_back("edit state"); }

private:
    bool Answer() {
        if (Answers.empty()) return true;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

std::string N(TCommand c) { return std::to_string(static_cast<int>(c)); }

using Lines = std::vector<std::string>;

}  // namespace

TEST(NoteCommandDispatch, FormatCommandsChangeOnlyAWritableRichTextNote) {
    // The help window, a spreadsheet and a read-only editor are left alone.
    for (int kind = 0; kind < 3; ++kind) {
        TFakeNoteView v;
        v.Note = kind != 0;
        v.Text = kind != 1;
        v.ReadOnly = kind == 2;
        TNoteCommandDispatcher d(v);
        EXPECT_FALSE(d.EditorWritable());
        for (C c : {C::Bold, C::UpperCase, C::ClearFormatting, C::Heading1}) d.FormatCommand(c);
        for (int n : {15, 1, 2, 3, 4}) d.TableCommand(n);
        EXPECT_TRUE(v.Log.empty()) << kind << ": " << v.Log.front();
    }

    TFakeNoteView v;
    TNoteCommandDispatcher d(v);
    EXPECT_TRUE(d.EditorWritable());
    d.FormatCommand(C::Italic);
    d.FormatCommand(C::Superscript);
    EXPECT_EQ(v.Log, (Lines{"toggle " + N(C::Italic), "changed", "toggle " + N(C::Superscript), "changed"}));

    // The case commands go from the editor's current case.
    v.Log.clear();
    v.Case = TCapitals::Upper;
    d.FormatCommand(C::LowerCase);
    EXPECT_EQ(v.Case, NextCapitals(TCapitals::Upper, C::LowerCase));
    EXPECT_EQ(v.Log.back(), "changed");

    // Clear Formatting waits while the format tools follow the editor.
    v.Log.clear();
    v.Updating = true;
    d.FormatCommand(C::ClearFormatting);
    EXPECT_TRUE(v.Log.empty());
    v.Updating = false;
    d.FormatCommand(C::ClearFormatting);
    EXPECT_EQ(v.Log, (Lines{"clear", "format follows", "changed"}));

    // A heading takes its text style; commands that are no format command do nothing.
    v.Log.clear();
    FontPrefs[3].Name = QStringLiteral("Georgia");
    FontPrefs[3].size = 17;
    d.FormatCommand(C::Heading3);
    d.FormatCommand(C::Copy);
    EXPECT_EQ(v.Log, (Lines{"heading Georgia 17", "changed"}));
}

TEST(NoteCommandDispatch, EditCommandsGoToTheGridOrTheEditor) {
    TFakeNoteView sheet;
    sheet.Text = false;
    TNoteCommandDispatcher grid(sheet);
    for (C c : {C::Undo, C::Redo, C::Cut, C::Copy, C::Paste, C::Delete, C::SelectAll}) grid.EditCommand(c);
    Lines want;
    for (C c : {C::Undo, C::Redo, C::Cut, C::Copy, C::Paste, C::Delete}) {
        want.push_back("grid " + N(c));
        want.push_back("edit state");
    }
    EXPECT_EQ(sheet.Log, want);  // no Select All; the grid's cells mark the note themselves

    TFakeNoteView text;
    TNoteCommandDispatcher editor(text);
    editor.EditCommand(C::Copy);
    editor.EditCommand(C::SelectAll);
    editor.EditCommand(C::Paste);
    editor.EditCommand(C::Delete);
    EXPECT_EQ(text.Log, (Lines{"editor " + N(C::Copy), "editor " + N(C::SelectAll), "editor " + N(C::Paste), "changed",
                              "editor " + N(C::Delete), "changed"}));

    // A read-only editor (the help window, a note that failed to load) only copies and selects.
    TFakeNoteView help;
    help.ReadOnly = true;
    help.Note = false;
    TNoteCommandDispatcher viewer(help);
    for (C c : {C::Undo, C::Redo, C::Cut, C::Copy, C::Paste, C::Delete, C::SelectAll}) viewer.EditCommand(c);
    EXPECT_EQ(help.Log, (Lines{"editor " + N(C::Copy), "editor " + N(C::SelectAll)}));
}

TEST(NoteCommandDispatch, TableCommandsAskWarnAndInsert) {
    TFakeNoteView v;
    TNoteCommandDispatcher d(v);
    d.TableCommand(15);
    v.Answers = {false};
    d.TableCommand(15);
    EXPECT_EQ(v.Log, (Lines{"ask table 2x2 border", "table 3x2 border", "ask table 2x2 border"}));

    // Insert Rows: the input box starts at "1"; a text that is no count does nothing.
    v.Log.clear();
    v.RowsTyped = QStringLiteral("4");
    d.TableCommand(1);
    v.RowsTyped = QStringLiteral("x");
    d.TableCommand(1);
    v.RowsTyped = QStringLiteral("2");
    v.TableOk = false;
    d.TableCommand(1);
    EXPECT_EQ(v.Log, (Lines{"ask Insert Rows / How Many? [1]", "rows 4", "ask Insert Rows / How Many? [1]",
                            "ask Insert Rows / How Many? [1]", "rows 2",
                            "warn Select a Table before inserting Rows."}));

    // Insert Columns needs the cursor in a table before it asks.
    v.Log.clear();
    v.InTable = false;
    d.TableCommand(2);
    v.InTable = true;
    d.TableCommand(2);
    EXPECT_EQ(v.Log, (Lines{"warn Select a Table before inserting Columns.", "ask columns 1 after", "columns 2 after"}));

    v.Log.clear();
    d.TableCommand(3);
    d.TableCommand(4);
    v.TableOk = true;
    d.TableCommand(3);
    d.TableCommand(4);
    d.TableCommand(5);
    EXPECT_EQ(v.Log, (Lines{"merge", "warn Select some cells in a Table before merging them.", "delete row",
                            "warn Select a row in a table Table before deleting it.", "merge", "delete row"}));
}
