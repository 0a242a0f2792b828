#pragma once
// The note window: an MDI child showing one note, as rich text in editorRTF or
// as a spreadsheet in Grid, and the read-only help window (kind 2) with links
// that work on one click. The window loads its note from the encrypted file,
// keeps `changed` while there are unsaved edits, and writes the note back on
// "Save", before it is reused for another note, and when it closes changed.
//
// A note that could not be read or decrypted is shown empty and read-only and
// is never written from this window (TNoteDocument keeps that rule): saving it
// would replace the stored note with whatever the failed load left behind.
// Each window has an id of its own, by which the main window's logic knows it.
//
// The window also carries out the editing, printing and search commands on its
// note (what they decide lives in notebook/logic: RichTextCommands, TextSearch);
// the questions they ask go through Dialogs, so tests can answer them.

#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

#include "notebook/FindDialogs.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteCommandDispatch.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/RichTextCommands.h"
#include "notebook/logic/TextSearch.h"

class QColor;
class QMimeData;
class QPrinter;
class QStackedWidget;

namespace gui {
class TWPRichText;
class TAdvSpreadGrid;
}  // namespace gui

namespace notebook {

class TSpreadsheetPanel;
struct TSpreadsheetHooks;

// The questions the editing commands ask, each answering false on Cancel.
// The note window starts with the real dialogs; tests put scripts in.
struct TNoteDialogs {
    std::function<bool(QColor& color)> AskColor;
    std::function<bool(int& columns, int& rows, bool& border)> AskTable;
    std::function<bool(int& count, bool& before)> AskInsertColumns;
    std::function<bool(QString& file)> AskPictureFile;
    std::function<bool(TLinkEntry& entry)> ShowLinkDialog;
    // The print dialog for printer; pageRange offers a range of pages.
    std::function<bool(QPrinter& printer, bool pageRange)> AskPrinter;
};

class TNoteWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit TNoteWindow(QWidget* parent = nullptr);
    ~TNoteWindow() override;

    // Prepares the window as a note window (kind 1: loads FileName, or creates it
    // at once when missing) or as the help window (kind 2).
    void init(const QString& FileName, const QString& Title, const QString& Password, int Kind, bool IsText);
    // Loads a note into the window; false when it could not be read or decrypted.
    bool loaddocu(const QString& FileName, const QString& Title);
    // Writes the window's content encrypted to FileName. Nothing in the help
    // window or after a failed load; false when nothing was written (a failed
    // write is reported to the user).
    bool saveDocu(const QString& FileName);
    bool saveDocu() { return saveDocu(docfname); }
    // saveDocu to docfname without telling the user: false with the reason.
    bool SaveQuietly(QString& error);
    // Forgets the unsaved changes: the window then closes without saving.
    void DiscardChanges() { SetChanged(false); }
    // Reloads the note from disk after the user agrees; nothing when unchanged.
    void ReloadNote();
    // Writes the content unencrypted outside the notebook: a spreadsheet always
    // as CSV (extension ".csv"), rich text as HTML (Format 1) or plain text (2).
    bool exportNOTE(const QString& FileName, int Format);
    // Shows the help text (HTML) in a help window.
    void LoadHelp(const QByteArray& html);

    int Id() const { return FId; }
    int Tag() const { return FTag; }
    void SetTag(int tag);
    // True while the editor (rich text) is shown, false for the grid.
    bool IsText() const;
    // What the main window's status bar shows while this window is the active
    // one (the spreadsheet's current cell; nothing for text).
    const QString& StatusText() const { return FStatusText; }
    bool LoadFailed() const { return FDocument.LoadFailed(); }

    QString docfname;
    QString password;
    bool changed = false;
    // --- rich-text commands (a read-only editor, the help window's or that of a
    // note that failed to load, is never changed by them) -------------------------
    // One command of the format toolbar (TFormatCommand): Text is the font
    // name (2), Value the size (3) or the line's size (18). Nothing while
    // fupdating, in the help window, or for a spreadsheet.
    void formattext(int Command, const QString& Text, int Value);
    // Bold, Italic, Underline, Subscript, Superscript, the three case
    // commands, Clear Formatting and Heading1..Heading5 of the Format menu.
    void FormatCommand(TCommand command);
    // Undo, Redo, Cut, Copy, Paste, Delete and Select All, for rich text or
    // for the grid (its own undo history and clipboard; no Select All).
    void EditCommand(TCommand command);
    // The table pop-up menu's commands by number: 15 Insert Table..., 1 Insert
    // Rows..., 2 Insert Columns..., 3 Merge Cells Horizontally, 4 Delete Current Row.
    void TableCommand(int number);
    void InsertALink();
    // "Selection Word Count...".
    void ShowWordCount();
    // The editor's zoom, kept in the settings for new windows.
    void SetZoom(int percent);
    // The Edit menu's view of the window (the clipboard included).
    TEditState EditState() const;
    // "Print...": the print dialog, then the note; for a spreadsheet the
    // panel's "Print Selection" (a selection of more than one cell, printed from A1).
    void PrintNote();
    // Prints without asking: rich text whole or the printer's page range; a
    // spreadsheet's selection from cell A1, titled with the caption, as the panel prints it.
    void PrintTo(QPrinter& printer);

    // --- search -----------------------------------------------------------------
    void Find1Click();
    void Replace1Click();
    // Arms the deferred find: once the window has settled, Text is found.
    void Find1(const QString& Text, bool MatchCase, bool WholeWord);
    // busca's handler: the deferred find itself.
    void RunDeferredFind();
    // Finds the next (or previous) match in the editor from the selection, or
    // the next data cell in the grid; false (and a beep) when none is left.
    bool FindText(const QString& text, const TFindOptions& options);
    // Replaces the next match (or, all, every match, inserted text never
    // searched again); marks the note changed either way.
    void ReplaceText(const QString& find, const QString& replace, bool matchCase, bool wholeWord, bool all);
    TFindDialog* FindDialog() const { return FFind; }
    TFindDialog* ReplaceDialog() const { return FReplace; }

    // True while the main window's format tools follow the editor: format
    // commands are ignored meanwhile.
    bool fupdating = false;
    // The pending deferred find.
    QString btexto;
    bool bmc = false;
    bool bww = false;
    QTimer busca;       // 200 ms: runs the deferred find
    QTimer combotimer;  // 100 ms: then the size box's text is unselected
    TNoteDialogs Dialogs;

    gui::TWPRichText* editorRTF = nullptr;
    gui::TAdvSpreadGrid* Grid = nullptr;
    // The spreadsheet's tool column and pop-up menu; it keeps the grid's
    // command state (range memory, current cell) in Commands().
    TSpreadsheetPanel* gridpanel = nullptr;

signals:
    // The window is closing (its tag is 99 already).
    void Closing(notebook::TNoteWindow* child);
    // `changed` was set or cleared.
    void ChangedStateChanged();
    // The editor's current attributes moved (the format tools follow them).
    void SelectionFormatChanged();
    // What the Edit menu depends on changed (selection, undo, redo).
    void EditStateChanged();
    // combotimer ran out: the size box's text should be unselected.
    void SizeBoxSelectionDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TChildCommandView;  // the command dispatcher's view of this window
    void ShowEditor(bool text);
    void SetNoteMode();
    void FollowLink(const QString& href);
    // Whether the editing commands may change the editor now.
    bool EditorWritable() const;
    bool PastePicture(const QMimeData* data);
    void ShowSearchDialog(bool withReplace);
    // What the spreadsheet panel asks of this window.
    TSpreadsheetHooks SpreadsheetHooks();
    void SetChanged(bool value);
    // Writes the content to FileName; false with the reason, nothing reported.
    bool WriteContent(const QString& FileName, QString& error);

    QWidget* FBody = nullptr;
    QStackedWidget* FStack = nullptr;
    const int FId;
    int FTag = kTagNote;
    bool FLoading = false;
    QString FStatusText;
    TNoteDocument FDocument;
    QPointer<TFindDialog> FFind;
    QPointer<TFindDialog> FReplace;
};

}  // namespace notebook
