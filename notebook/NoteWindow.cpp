/*
 * Runs one MDI child window that holds a rich-text editor and a spreadsheet grid on a stack, and
 * shows one of the two for the note it has open. Loading reads a file through the note document,
 * picks the page by the kind of content and fills it; saving turns the visible page back into
 * bytes for the same document object. The two widgets report edits through their signals, which
 * raise the changed flag unless a load is in progress, and closing consults that flag to decide
 * whether to save first. Format, edit and table commands pass through a dispatcher that sees the
 * window by way of a small adapter, and grid searches use a similar adapter.
 */
#include "notebook/NoteWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMainWindow>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextDocument>

#include <filesystem>

#include "notebook/FindDialogs.h"
#include "notebook/SpreadsheetPanel.h"
#include "notebook/TableInsertColumns.h"
#include "notebook/InsertLinkDialog.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/Prompter.h"
#include "notebook/InsertTableDialog.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/ProgramState.h"
#include "platform/grid/GridStream.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"
#include "platform/rtl/Classes.h"

namespace notebook {

namespace {
// Handed out with a post-increment in the constructor, so the first window gets 1 and the number
// of a closed window is not reused.
int NextWindowId = 1;

// The link dialog shows what was entered last, in any note window.
TLinkEntry LastLink;

// Reduces clipboard or paste data to a few flags. EditState and PastePicture both use it, so menu
// enabling and the paste decision start from the same facts. Null data gives a default offer.
TClipboardOffer OfferOf(const QMimeData* data) {
    TClipboardOffer offer;
    if (!data) return offer;
    offer.Picture = data->hasImage();
    offer.PlainText = data->hasText();
    // Programs offer RTF under several MIME names, so one of them is enough; HTML counts as rich
    // text too.
    offer.RichText = data->hasHtml() || data->hasFormat(u"text/rtf"_qs) || data->hasFormat(u"application/rtf"_qs) ||
                     data->hasFormat(u"text/richtext"_qs);
    return offer;
}

QFont::Capitalization ToQt(TCapitals c) {
    switch (c) {
        case TCapitals::Upper: return QFont::AllUppercase;
        case TCapitals::Lower: return QFont::AllLowercase;
        case TCapitals::SmallCaps: return QFont::SmallCaps;
        default: return QFont::MixedCase;
    }
}

// The reverse of ToQt. Qt's Capitalize has no counterpart in TCapitals, so it reads as Mixed, and
// setting that value back would lose it.
TCapitals FromQt(QFont::Capitalization c) {
    switch (c) {
        case QFont::AllUppercase: return TCapitals::Upper;
        case QFont::AllLowercase: return TCapitals::Lower;
        case QFont::SmallCaps: return TCapitals::SmallCaps;
        default: return TCapitals::Mixed;
    }
}

// The grid on screen as search and replace see it; its current cell is the
// view's (the first data cell when the view has none).
class TGridViewSearch : public ISearchGrid {
public:
    // Holds a reference to the grid, so an adapter must not outlive it; the searches below create
    // one on the stack for each run.
    explicit TGridViewSearch(gui::TAdvSpreadGrid& grid) : FGrid(grid) {}
    int ColCount() const override { return FGrid.Data().ColCount(); }
    int RowCount() const override { return FGrid.Data().RowCount(); }
    QString Cells(int col, int row) const override { return QString::fromStdU16String(FGrid.Data().Cells(col, row)); }
    void SetCells(int col, int row, const QString& text) override {
        FGrid.Model().SetCells(col, row, text.toStdU16String());
    }
    int Col() const override { return Current().first; }
    int Row() const override { return Current().second; }
    void SetCurrentCell(int col, int row) override {
        const QModelIndex index = FGrid.Model().IndexOf(col, row);
        FGrid.setCurrentIndex(index);
        FGrid.scrollTo(index);
    }

private:
    // A negative column means that the view has no current cell: (-1, -1) becomes (1, 1), while
    // (3, 7) is passed on as it is. Col() and Row() both come through here, so the two halves
    // agree.
    std::pair<int, int> Current() const {
        const auto cell = FGrid.CurrentCell();
        return cell.first < 0 ? std::make_pair(1, 1) : cell;
    }
    gui::TAdvSpreadGrid& FGrid;
};

// The standard dialogs behind TNoteDialogs.
TNoteDialogs StandardDialogs(QWidget* owner) {
    // The callbacks keep the raw owner pointer. The constructor passes the window itself and
    // stores the result in its own Dialogs member, so they do not outlast it. Each returns false
    // when the user cancels, and the callers rely on that to leave the note alone.
    TNoteDialogs d;
    d.AskColor = [owner](QColor& color) {
        const QColor chosen = QColorDialog::getColor(color, owner);
        // A cancelled colour dialog returns an invalid colour; the caller's colour is then left as
        // it was.
        if (!chosen.isValid()) return false;
        color = chosen;
        return true;
    };
    d.AskTable = [owner](int& columns, int& rows, bool& border) {
        TInsertTableDialog dialog(owner);
        if (dialog.exec() != QDialog::Accepted) return false;
        columns = dialog.Columns();
        rows = dialog.Rows();
        border = dialog.Border();
        return true;
    };
    d.AskInsertColumns = [owner](int& count, bool& before) {
        TFTableInsertColumns dialog(owner);
        if (dialog.exec() != QDialog::Accepted) return false;
        count = dialog.Count();
        before = dialog.Before();
        return true;
    };
    d.AskPictureFile = [owner](QString& file) {
        // Qt reports a cancelled file dialog as an empty name, so file is overwritten in that case
        // too and the result must be checked before it is used.
        file = QFileDialog::getOpenFileName(owner, QString(), LastPictureFolder, QString::fromUtf8(kPictureFilter));
        return !file.isEmpty();
    };
    d.ShowLinkDialog = [owner](TLinkEntry& entry) {
        TInsertLinkDialog dialog(owner);
        dialog.SetEntry(entry);
        const bool ok = dialog.exec() == QDialog::Accepted;
        // Copied back before the result is returned, so what was typed reaches the caller's entry
        // even when the dialog was cancelled.
        entry = dialog.Entry();
        return ok;
    };
    d.AskPrinter = [owner](QPrinter& printer, bool pageRange) {
        QPrintDialog dialog(&printer, owner);
        QPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize;
        // With a page range, the dialog is bounded by the first and last page constants and opens
        // with from and to both on the first page. Without it the printer's range is left
        // untouched.
        if (pageRange) {
            options |= QAbstractPrintDialog::PrintPageRange;
            dialog.setMinMax(kPrintFirstPage, kPrintLastPage);
            printer.setFromTo(kPrintFirstPage, kPrintFirstPage);
        }
        // setOptions replaces the whole set rather than adding to it, so the flags are collected
        // first and applied once.
        dialog.setOptions(options);
        return dialog.exec() == QDialog::Accepted;
    };
    return d;
}

// An empty grid of the size the settings ask for (the grid's own size where
// they name none).
grid::TGridData NewGridData() {
    // Each dimension falls back by itself: gridc = 12 with gridr = 0 gives 12 columns and the
    // standard number of rows. Negative settings count as not set.
    const grid::TGridData standard;
    return grid::TGridData(AppPrefs.gridc > 0 ? AppPrefs.gridc : standard.ColCount(),
                           AppPrefs.gridr > 0 ? AppPrefs.gridr : standard.RowCount());
}

}  // namespace

// Gives the spreadsheet panel its way back into the window without the panel knowing this class.
// The lambdas capture this, so the panel must not call them once the window is gone; the
// destructor deletes it first for that reason.
TSpreadsheetHooks TNoteWindow::SpreadsheetHooks() {
    TSpreadsheetHooks h;
    h.StatusText = [this](const QString& text) {
        // Remembered even when there is no main window to show it, because ShowEditor looks at it
        // to decide whether a cell name is left in the status bar.
        FStatusText = text;
        // window() is the top-level widget. If that is not a QMainWindow the cast gives null and
        // nothing is displayed.
        if (auto* main = qobject_cast<QMainWindow*>(window())) main->statusBar()->showMessage(text);
    };
    h.MarkChanged = [this] { SetChanged(true); };
    h.Reload = [this] { ReloadNote(); };
    h.Changed = [this] { return changed; };
    h.Title = [this] { return windowTitle(); };
    h.Warn = [](const QString& text) { Prompter().Warn(text); };
    h.Inform = [](const QString& text) { Prompter().Inform(text); };
    h.Confirm = [](const QString& text) { return Prompter().Confirm(text); };
    h.AskText = [](const QString& caption, const QString& prompt, QString& value) {
        return Prompter().AskText(caption, prompt, value);
    };
    return h;
}

// Builds both pages, the side panel, the signal connections and the timers. Fonts, zoom and grid
// size are applied before the change signals are connected, so this setup does not count as an
// edit. The panel is created after Grid because it takes a reference to it.
TNoteWindow::TNoteWindow(QWidget* parent) : QMdiSubWindow(parent), FId(NextWindowId++) {
    // Closing destroys the object, so whoever keeps a pointer to the window has to drop it when
    // Closing is emitted.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::SubWindow | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    FBody = new QWidget;
    auto* row = new QHBoxLayout(FBody);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    FStack = new QStackedWidget;
    editorRTF = new gui::TWPRichText;
    // In an editable note a single click places the cursor, so following a link takes a double
    // click. init switches to a single click for read-only help.
    editorRTF->SetLinkGesture(gui::TWPRichText::TLinkGesture::lgDoubleClick);
    // A stored zoom below 10 counts as not set and leaves the editor at its own zoom.
    if (AppPrefs.zooming >= 10) editorRTF->SetZoom(AppPrefs.zooming);
    // Starts from the editor's font, so a missing name or size in the preferences keeps the
    // present one. Italic and bold have no unset state and are taken as they are.
    QFont font = editorRTF->font();
    if (!FontPrefs[0].Name.isEmpty()) font.setFamily(FontPrefs[0].Name);
    if (FontPrefs[0].size > 0) font.setPointSize(FontPrefs[0].size);
    font.setItalic(FontPrefs[0].italic);
    font.setBold(FontPrefs[0].bold);
    // The document default covers text that names no font of its own; the current font covers what
    // is typed next. Both are needed for a new note to look the same throughout.
    editorRTF->document()->setDefaultFont(font);
    editorRTF->setCurrentFont(font);
    std::vector<gui::TWPRichText::TTextStyle> headings;
    // Entry 0 of FontPrefs is the body font used above; entries 1 to 5 describe the heading
    // styles, in that order.
    for (std::size_t n = 1; n <= 5; ++n) {
        const THeadingFormat h = HeadingFormat(FontPrefs[n]);
        headings.push_back({h.Name, h.Size, h.SetStyle, h.Bold, h.Italic});
    }
    editorRTF->SetHeadingStyles(std::move(headings));
    Grid = new gui::TAdvSpreadGrid;
    // A new grid of the chosen size is content, not an edit: nothing to undo.
    Grid->Model().SetData(NewGridData());
    // Name and size are needed together; with either one missing the grid keeps its own font.
    if (!AppPrefs.gridfontname.isEmpty() && AppPrefs.gridfontsize > 0)
        Grid->Model().SetGridFont(QFont(AppPrefs.gridfontname, AppPrefs.gridfontsize));
    Grid->installEventFilter(this);
    FStack->addWidget(editorRTF);
    FStack->addWidget(Grid);
    gridpanel = new TSpreadsheetPanel(*Grid, SpreadsheetHooks(), AppPrefs.gridDec);
    gridpanel->setVisible(false);
    // The stretch of 1 gives spare width to the page, while the panel stays at the width it asks
    // for.
    row->addWidget(FStack, 1);
    row->addWidget(gridpanel);
    setWidget(FBody);
    // From the first note window on, numbers read and write with "." for decimals
    // and "," between thousands, whatever the system's language says.
    QLocale numbers = QLocale::c();
    // Qt's C locale leaves out group separators by default. Resetting the options brings them
    // back, so 1234567 is written as 1,234,567. setDefault acts on the whole process, not just
    // this window.
    numbers.setNumberOptions(QLocale::DefaultNumberOptions);
    QLocale::setDefault(numbers);

    // Filling the editor from code fires textChanged as well; FLoading keeps a load from marking
    // the note as edited.
    connect(editorRTF, &QTextEdit::textChanged, this, [this] {
        if (!FLoading) SetChanged(true);
    });
    connect(Grid, &gui::TAdvSpreadGrid::CellChanged, this, [this] {
        if (!FLoading) SetChanged(true);
    });
    // A cell change also alters what can be undone, so the enabled state of the edit commands has
    // to be worked out again. Unlike the connection above, this one runs during loading too.
    connect(Grid, &gui::TAdvSpreadGrid::CellChanged, this, &TNoteWindow::EditStateChanged);
    // "Reload Spreadsheet" is offered only while there is something to go back from.
    connect(this, &TNoteWindow::ChangedStateChanged, gridpanel, &TSpreadsheetPanel::UpdateMenu);
    connect(editorRTF, &gui::TWPRichText::LinkClicked, this, &TNoteWindow::FollowLink);

    // The editing commands' settings and the signals the main window follows.
    editorRTF->SetIndentTwips(kIndentTwips);
    // The handler's result tells the editor whether the paste has been dealt with as a picture.
    editorRTF->SetPasteHandler([this](const QMimeData* data) { return PastePicture(data); });
    connect(editorRTF, &QTextEdit::currentCharFormatChanged, this, &TNoteWindow::SelectionFormatChanged);
    // Moving the cursor can change the paragraph's alignment or list while the character format
    // stays the same, so the format signal alone would miss it.
    connect(editorRTF, &QTextEdit::cursorPositionChanged, this, &TNoteWindow::SelectionFormatChanged);
    connect(editorRTF, &QTextEdit::selectionChanged, this, &TNoteWindow::EditStateChanged);
    connect(editorRTF, &QTextEdit::undoAvailable, this, &TNoteWindow::EditStateChanged);
    connect(editorRTF, &QTextEdit::redoAvailable, this, &TNoteWindow::EditStateChanged);
    editorRTF->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(editorRTF, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Worked out each time the menu opens, from the selection, undo state and clipboard of
        // that moment. The menu lives on the stack, and exec blocks until it closes.
        const TEditorPopupEnabling e = EditorPopupEnabling(EditState());
        QMenu menu(this);
        const auto item = [&](const QString& caption, const char* keys, bool enabled, auto run) {
            QAction* a = menu.addAction(caption, this, run);
            a->setShortcut(QKeySequence::fromString(QString::fromLatin1(keys), QKeySequence::PortableText));
            a->setEnabled(enabled);
        };
        item(u"Undo"_qs, "Ctrl+Z", e.Undo, [this] { EditCommand(TCommand::Undo); });
        item(u"Redo"_qs, "Ctrl+Y", e.Redo, [this] { EditCommand(TCommand::Redo); });
        menu.addSeparator();
        item(u"Cut"_qs, "Ctrl+X", e.Cut, [this] { EditCommand(TCommand::Cut); });
        item(u"Copy"_qs, "Ctrl+C", e.Copy, [this] { EditCommand(TCommand::Copy); });
        item(u"Paste"_qs, "Ctrl+V", e.Paste, [this] { EditCommand(TCommand::Paste); });
        QMenu* table = menu.addMenu(u"Table"_qs);
        for (const TTableMenuItem& t : kTableMenu) {
            // Inserting a table is left out of this submenu; formattext still offers it through
            // fcInsertTable.
            if (t.Number == fcInsertTable) continue;
            // The command number is copied into the lambda, because the lambda runs after the loop
            // has ended.
            QAction* a = table->addAction(QString::fromUtf8(t.Caption), this, [this, n = t.Number] { TableCommand(n); });
            a->setToolTip(QString::fromUtf8(t.Hint));
        }
        item(u"Delete"_qs, "", e.Delete, [this] { EditCommand(TCommand::Delete); });
        item(u"Clear Formatting"_qs, "", e.ClearFormatting, [this] { FormatCommand(TCommand::ClearFormatting); });
        menu.addSeparator();
        item(u"Select All"_qs, "Ctrl+A", true, [this] { EditCommand(TCommand::SelectAll); });
        menu.exec(editorRTF->viewport()->mapToGlobal(pos));
    });
    Dialogs = StandardDialogs(this);
    // Both timers are single-shot, and starting one again while it runs begins its wait anew, so a
    // burst of calls ends in one timeout.
    busca.setSingleShot(true);
    busca.setInterval(200);
    connect(&busca, &QTimer::timeout, this, &TNoteWindow::RunDeferredFind);
    combotimer.setSingleShot(true);
    combotimer.setInterval(100);
    connect(&combotimer, &QTimer::timeout, this, &TNoteWindow::SizeBoxSelectionDone);
    // Set directly and not through SetChanged, so no signal goes out; that is why the panel's menu
    // is refreshed by hand on the next line.
    changed = false;
    gridpanel->UpdateMenu();
}

TNoteWindow::~TNoteWindow() {
    // The panel follows the grid's events to its end: it goes first.
    delete gridpanel;
}

// Emits on a flip of the flag, not on each call: ten edits in an unchanged note give one signal.
// The flag is stored before the signal goes out, because the panel's menu reads it back through
// the Changed hook.
void TNoteWindow::SetChanged(bool value) {
    const bool was = changed;
    changed = value;
    if (was != value) emit ChangedStateChanged();
}

void TNoteWindow::SetTag(int tag) { FTag = tag; }

// The page on top of the stack is the record of whether this is a text note. Saving, printing,
// searching and exporting all branch on it, so ShowEditor must have run before they do.
bool TNoteWindow::IsText() const { return FStack->currentWidget() == editorRTF; }

// Switches the page and shows the side panel for spreadsheets.
void TNoteWindow::ShowEditor(bool text) {
    FStack->setCurrentWidget(text ? static_cast<QWidget*>(editorRTF) : static_cast<QWidget*>(Grid));
    gridpanel->setVisible(!text);
    if (text && !FStatusText.isEmpty()) {
        // A text note in a window that showed a spreadsheet: its cell name goes.
        FStatusText.clear();
        if (auto* main = qobject_cast<QMainWindow*>(window())) main->statusBar()->clearMessage();
    }
}

// Makes the window an editable note. loaddocu also calls it when a help window is given a note, so
// it has to undo the help tag, the read-only state and the single-click links set in init.
void TNoteWindow::SetNoteMode() {
    SetTag(kTagNote);
    editorRTF->SetReadOnly(false);
    editorRTF->SetLinkGesture(gui::TWPRichText::TLinkGesture::lgDoubleClick);
}

// Prepares a fresh window for its role. For a note, the password and the page are set before the
// file is touched: loaddocu and saveDocu read the password member, and a new note is written in
// the format of the visible page. For an existing file IsText is provisional, since loaddocu
// switches to the kind of the content it finds. Other kinds become a read-only text page, which
// LoadHelp can fill.
void TNoteWindow::init(const QString& FileName, const QString& Title, const QString& Password, int Kind, bool IsText) {
    SetTag(Kind);
    if (Kind == kTagNote) {
        SetNoteMode();
        docfname = FileName;
        password = Password;
        ShowEditor(IsText);
        if (QFileInfo::exists(FileName)) {
            loaddocu(FileName, Title);
        } else {
            setWindowTitle(NoteCaption(Title));
            // A new note exists on disk as soon as its window opens.
            saveDocu(FileName);
        }
    } else {
        editorRTF->SetReadOnly(true);
        // The editor follows links itself. Left to the text control, a click on a link
        // also selects it, and a click that leaves a selection counts as a drag: the
        // link would never be followed.
        editorRTF->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        editorRTF->SetLinkGesture(gui::TWPRichText::TLinkGesture::lgSingleClick);
        ShowEditor(true);
        setWindowTitle(Title);
    }
}

// Replaces the window's content with the stored note and returns whether it could be shown.
// Reading and showing can fail separately, and both failures end in the same state: an empty,
// read-only text page.
bool TNoteWindow::loaddocu(const QString& FileName, const QString& Title) {
    docfname = FileName;
    if (FTag == kTagHelp) SetNoteMode();
    setWindowTitle(NoteCaption(Title));
    TNoteContent content;
    const TNoteReadResult read = FDocument.Load(FileName, password, content);
    bool ok = read == TNoteReadResult::Ok;
    // Raised before either widget is touched and lowered after the failure branch, because clear()
    // fires textChanged too.
    FLoading = true;
    if (ok) {
        const bool text = content.Kind == TNoteKind::RichText;
        try {
            if (text) {
                editorRTF->LoadFromBytes(content.Bytes, gui::TWPFormat::HTML);
                editorRTF->moveCursor(QTextCursor::Start);
            } else {
                rtl::TMemoryStream stream;
                stream.Assign(content.Bytes.constData(), static_cast<std::size_t>(content.Bytes.size()));
                Grid->LoadFromStream(stream);  // computes the formulas
                stream.Clear();
                // The remembered range belongs to the previous sheet and need not fit the new one.
                gridpanel->Commands().ClearLastRange();
            }
            ShowEditor(text);
            // An earlier failed load leaves the editor read-only; a successful one has to lift
            // that, even if the note is a spreadsheet.
            editorRTF->SetReadOnly(false);
        } catch (const rtl::Exception&) {
            // The file was read, but a widget refused its content. The document is told, because
            // its own Load had reported success.
            FDocument.ContentRejected();
            ok = false;
        }
        // Overwrites these bytes once the widget has taken its content from them. It stands after
        // the catch so that rejected content is overwritten as well.
        content.Bytes.fill('\0');
    }
    if (!ok) {
        // Nothing of the stored note is shown, so nothing can be saved over it.
        editorRTF->clear();
        ShowEditor(true);
        editorRTF->SetReadOnly(true);
    }
    FLoading = false;
    SetChanged(false);
    // SetChanged(false) sends nothing when the flag was already down, so the menu is refreshed
    // explicitly for the new content.
    gridpanel->UpdateMenu();
    // Comes last, when the window's state is settled. When the content was read but rejected, read
    // is still Ok, so LoadFailureText has to accept that value as well.
    if (!ok) Prompter().Warn(LoadFailureText(read));
    return ok;
}

// The common write path of saveDocu, SaveQuietly and closeEvent. It serialises the visible page,
// HTML for text and the grid stream for a spreadsheet, and reports failure through error without
// prompting. The changed flag drops on success alone, so after a failed save closing still tries
// again.
bool TNoteWindow::WriteContent(const QString& FileName, QString& error) {
    QByteArray plain;
    if (IsText()) {
        plain = editorRTF->SaveToBytes(gui::TWPFormat::HTML);
    } else {
        const std::vector<rtl::Byte> bytes = grid::TGridStreamWriter::Write(Grid->Data());
        // Copies the vector's bytes; the array has its own storage and can be overwritten below.
        plain = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    const bool ok = FDocument.Save(FileName, password, plain, error);
    plain.fill('\0');
    if (ok) SetChanged(false);
    return ok;
}

// Saves and shows a warning on a write error. A help window or a note that failed to load returns
// false without a message. FileName is used for this write and docfname is not updated.
bool TNoteWindow::saveDocu(const QString& FileName) {
    if (FTag == kTagHelp || FDocument.LoadFailed()) return false;
    QString error;
    if (WriteContent(FileName, error)) return true;
    Prompter().Warn(error);
    return false;
}

// Writes to docfname and hands the error text to the caller instead of showing it. The changed
// flag is not consulted, so an unedited note is written again.
bool TNoteWindow::SaveQuietly(QString& error) {
    // The help window and a note that failed to load never write: nothing is at risk.
    if (FTag == kTagHelp || FDocument.LoadFailed()) return true;
    return WriteContent(docfname, error);
}

void TNoteWindow::ReloadNote() {
    // The title passed on is the finished caption, and loaddocu gives it to NoteCaption again, so
    // NoteCaption has to cope with a caption it already made.
    if (ReloadWanted(changed, Prompter())) loaddocu(docfname, windowTitle());
}

// Writes a copy in another format without touching docfname or the changed flag. A spreadsheet
// ignores Format and becomes CSV; for text, 1 is HTML and 2 is plain text, and other values return
// false without a message.
bool TNoteWindow::exportNOTE(const QString& FileName, int Format) {
    try {
        if (!IsText()) {
            QString csv = FileName;
            const qsizetype dot = csv.lastIndexOf(u'.');
            // Strips an extension only when the last dot comes after the last slash. "/a/list.txt"
            // has them at 7 and 2 and becomes "/a/list.csv"; "/a.b/list" has them at 2 and 4, so
            // the folder name stays whole and the result is "/a.b/list.csv".
            if (dot > csv.lastIndexOf(u'/')) csv.truncate(dot);
            Grid->Model().SaveToCSVFile(FsPath(csv + QStringLiteral(".csv")), false);
            return true;
        }
        if (Format != 1 && Format != 2) return false;
        const QByteArray bytes = editorRTF->SaveToBytes(Format == 1 ? gui::TWPFormat::HTML : gui::TWPFormat::TXT);
        rtl::WriteFileAtomically(FsPath(FileName), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return true;
    } catch (const rtl::Exception& e) {
        Prompter().Warn(QString::fromStdU16String(e.MessageW()));
        return false;
    }
}

// Puts help text into the editor from memory, with no file behind it. The loading flag keeps this
// from counting as an edit, and the direct assignment at the end sends no signal.
void TNoteWindow::LoadHelp(const QByteArray& html) {
    FLoading = true;
    editorRTF->LoadFromBytes(html, gui::TWPFormat::HTML);
    editorRTF->moveCursor(QTextCursor::Start);
    FLoading = false;
    changed = false;
}

void TNoteWindow::FollowLink(const QString& href) {
    // The decision is made from the link text alone. Actions other than opening a URL or going to
    // a topic leave the click without effect.
    const TLinkDecision d = DecideLinkClick(href);
    if (d.Action == TLinkAction::Open) QDesktopServices::openUrl(d.Url);
    else if (d.Action == TLinkAction::GoToTopic) editorRTF->GoToText(d.Topic);
}

void TNoteWindow::closeEvent(QCloseEvent* event) {
    // A changed note is saved first; when it cannot be, the user decides whether
    // the edits may be lost.
    if (FTag == kTagNote && changed && !FDocument.LoadFailed() &&
        !NoteWindowMayClose([this](QString& error) { return WriteContent(docfname, error); }, Prompter())) {
        // Ignoring the event keeps the window open with its edits. The conditions above are tested
        // in order, so an unchanged note, a help window or a failed load closes without a save
        // attempt.
        event->ignore();
        return;
    }
    editorRTF->textCursor().clearSelection();
    // The tag changes before the signal, so receivers of Closing already see a window that no
    // longer counts as a note.
    SetTag(kTagClosing);
    // Sent before the base class handles the close, while the window and its widgets still exist.
    emit Closing(this);
    QMdiSubWindow::closeEvent(event);
}

bool TNoteWindow::eventFilter(QObject* watched, QEvent* event) {
    // Marks the note when a key is released in the grid, whichever key it is, unless a load is
    // running. The event is watched and not consumed; the base class must still see it, since
    // QMdiSubWindow filters events for its own purposes.
    if (watched == Grid && event->type() == QEvent::KeyRelease && !FLoading) SetChanged(true);
    return QMdiSubWindow::eventFilter(watched, event);
}

// --- rich-text commands ------------------------------------------------------------------

void TNoteWindow::formattext(int Command, const QString& Text, int Value) {
    // Leaves before the changed mark at the end, so a refused command does not touch the flag.
    if (fupdating || !EditorWritable()) return;
    gui::TWPRichText& e = *editorRTF;
    switch (Command) {
        case fcFontName: e.SetFontName(Text); break;
        case fcFontSize:
            e.SetFontSize(Value);
            // SizeBoxSelectionDone follows 100 ms after the last size command; stepping quickly
            // through sizes keeps pushing it back.
            combotimer.start();
            break;
        case fcBold: e.ToggleBold(); break;
        case fcItalic: e.ToggleItalic(); break;
        case fcUnderline: e.ToggleUnderline(); break;
        case fcColor: {
            QColor color = e.TextColor();
            if (!Dialogs.AskColor(color)) return;  // cancelled: the note stays as it was
            e.SetTextColor(color);
            break;
        }
        case fcLeft: e.SetParagraphAlignment(Qt::AlignLeft); break;
        case fcCenter: e.SetParagraphAlignment(Qt::AlignHCenter); break;
        case fcRight: e.SetParagraphAlignment(Qt::AlignRight); break;
        case fcBullet: e.ApplyBullets(); break;
        case fcNumbers: e.ApplyNumbering(); break;
        case fcIndent: e.ChangeIndent(1); break;
        case fcOutdent: e.ChangeIndent(-1); break;
        case fcInsertTable: TableCommand(fcInsertTable); break;
        case fcInsertImage: {
            QString file;
            if (!Dialogs.AskPictureFile(file)) break;
            // Stored before the insertion is tried, so the next picture dialog starts in this
            // folder even if this picture could not be inserted.
            LastPictureFolder = QFileInfo(file).absolutePath();
            if (!e.InsertPictureFile(file)) Prompter().Warn(QString::fromUtf8(kPictureNotInserted));
            break;
        }
        case fcInsertLine: e.InsertHorizontalLine(); break;
        case fcInsertLink: InsertALink(); break;
        case fcSub: e.ToggleSubscript(); break;
        case fcSup: e.ToggleSuperscript(); break;
        // Unknown commands return here and so do not reach the changed mark below.
        default: return;
    }
    if (FormatCommandSetsChanged(Command)) SetChanged(true);
}

// Returning false leaves the paste to the editor. Once the picture route is chosen the result is
// true even if nothing was inserted, so the same data is not pasted a second time in another form.
bool TNoteWindow::PastePicture(const QMimeData* data) {
    if (!EditorWritable() || DecidePaste(OfferOf(data)) != TPasteAction::Picture) return false;
    // Kept as a JPEG picture inside the note; a picture that cannot be
    // converted is not inserted.
    editorRTF->InsertPicture(qvariant_cast<QImage>(data->imageData()), "JPEG");
    return true;
}

// The window as the command dispatcher sees it.
class TChildCommandView : public INoteCommandView {
public:
    // Created for a single command and holds just a reference, so each answer reflects the
    // window's state at that moment.
    explicit TChildCommandView(TNoteWindow& child) : C(child) {}
    bool IsNoteWindow() const override { return C.FTag == kTagNote; }
    bool ShowsText() const override { return C.IsText(); }
    bool EditorReadOnly() const override { return C.editorRTF->isReadOnly(); }
    bool FormatUpdating() const override { return C.fupdating; }
    void ToggleAttribute(TCommand command) override {
        gui::TWPRichText& e = *C.editorRTF;
        switch (command) {
            case TCommand::Bold: e.ToggleBold(); break;
            case TCommand::Italic: e.ToggleItalic(); break;
            case TCommand::Underline: e.ToggleUnderline(); break;
            case TCommand::Subscript: e.ToggleSubscript(); break;
            case TCommand::Superscript: e.ToggleSuperscript(); break;
            default: break;
        }
    }
    TCapitals Capitals() const override { return FromQt(C.editorRTF->Capitals()); }
    void SetCapitals(TCapitals value) override { C.editorRTF->SetCapitals(ToQt(value)); }
    void ClearAttributes() override { C.editorRTF->ClearAttributes(); }
    void FormatParagraph(const THeadingFormat& h) override {
        C.editorRTF->FormatParagraph(h.Name, h.Size, h.SetStyle, h.Bold, h.Italic);
    }
    void EditorCommand(TCommand command) override {
        gui::TWPRichText& e = *C.editorRTF;
        switch (command) {
            case TCommand::Undo: e.undo(); break;
            case TCommand::Redo: e.redo(); break;
            case TCommand::Cut: e.cut(); break;
            case TCommand::Copy: e.copy(); break;
            case TCommand::Paste: e.paste(); break;  // through PastePicture first
            // textCursor() returns a copy, but removing text through it edits the shared document,
            // so the editor shows the result. Without a selection nothing happens.
            case TCommand::Delete: e.textCursor().removeSelectedText(); break;
            case TCommand::SelectAll: e.selectAll(); break;
            default: break;
        }
    }
    // The grid's counterpart of EditorCommand. Undo and redo go to the model, the same place
    // EditState asks whether they are possible. Select All has no case here and is ignored.
    void GridCommand(TCommand command) override {
        gui::TAdvSpreadGrid& g = *C.Grid;
        switch (command) {
            case TCommand::Undo: g.Model().Undo(); break;
            case TCommand::Redo: g.Model().Redo(); break;
            case TCommand::Cut: g.CutSelection(); break;
            case TCommand::Copy: g.CopySelection(); break;
            case TCommand::Paste: g.PasteSelection(); break;
            case TCommand::Delete: g.ClearSelection(); break;
            default: break;
        }
    }
    bool AskTable(int& columns, int& rows, bool& border) override { return C.Dialogs.AskTable(columns, rows, border); }
    void InsertTable(int columns, int rows, bool border) override {
        C.editorRTF->InsertTable(columns, rows, border, kCellPaddingTwips);
    }
    bool AskText(const QString& caption, const QString& prompt, QString& text) override {
        return Prompter().AskText(caption, prompt, text);
    }
    bool InsertTableRows(int count) override { return C.editorRTF->InsertTableRows(count); }
    bool CursorInTable() const override { return C.editorRTF->textCursor().currentTable() != nullptr; }
    bool AskInsertColumns(int& count, bool& before) override { return C.Dialogs.AskInsertColumns(count, before); }
    void InsertTableColumns(int count, bool before) override { C.editorRTF->InsertTableColumns(count, before); }
    bool MergeCellsHorizontally() override { return C.editorRTF->MergeCellsHorizontally(); }
    bool DeleteCurrentRow() override { return C.editorRTF->DeleteCurrentRow(); }
    void Warn(const QString& text) override { Prompter().Warn(text); }
    void MarkChanged() override { C.SetChanged(true); }
    void SelectionFormatChanged() override { emit C.SelectionFormatChanged(); }
    void EditStateChanged() override { emit C.EditStateChanged(); }

private:
    TNoteWindow& C;
};

// The rule lives in the dispatcher, so the window and the commands cannot disagree about it. The
// cast is needed because the adapter can also carry out commands; this call just asks a question.
bool TNoteWindow::EditorWritable() const {
    TChildCommandView view(const_cast<TNoteWindow&>(*this));
    return TNoteCommandDispatcher(view).EditorWritable();
}

// Like the two methods below, builds the adapter and dispatcher afresh for each command, so no
// state is carried over from an earlier one.
void TNoteWindow::FormatCommand(TCommand command) {
    TChildCommandView view(*this);
    TNoteCommandDispatcher(view).FormatCommand(command);
}

void TNoteWindow::EditCommand(TCommand command) {
    TChildCommandView view(*this);
    TNoteCommandDispatcher(view).EditCommand(command);
}

void TNoteWindow::TableCommand(int number) {
    TChildCommandView view(*this);
    TNoteCommandDispatcher(view).TableCommand(number);
}

void TNoteWindow::InsertALink() {
    if (!EditorWritable()) return;
    // LastLink serves both as the dialog's starting values and as the source of the text and
    // address inserted below.
    if (!AskLink(LastLink, Dialogs.ShowLinkDialog, Prompter())) return;
    editorRTF->InsertHyperlink(LastLink.Text, LastLink.Url);
    SetChanged(true);
}

void TNoteWindow::ShowWordCount() {
    if (!IsText()) return;
    // Counts the selection, not the whole note; without one the count is made on empty text. Qt
    // separates paragraphs in selectedText() with U+2029 rather than a newline, so CountWords has
    // to treat that as a word break.
    Prompter().Inform(WordCountMessage(CountWords(editorRTF->textCursor().selectedText())));
}

void TNoteWindow::SetZoom(int percent) {
    editorRTF->SetZoom(percent);
    // Read back from the editor, so the preference holds the zoom in effect and not merely the one
    // asked for. Windows opened later start with it.
    AppPrefs.zooming = editorRTF->Zoom();
}

// Takes a snapshot for enabling menu entries. For a spreadsheet HasSelection keeps its default,
// since only the text branch fills it in.
TEditState TNoteWindow::EditState() const {
    TEditState s;
    s.Usable = !isMinimized();
    s.IsText = IsText();
    if (s.IsText) {
        s.CanUndo = editorRTF->document()->isUndoAvailable();
        s.CanRedo = editorRTF->document()->isRedoAvailable();
        s.HasSelection = editorRTF->textCursor().hasSelection();
    } else {
        s.CanUndo = Grid->Model().CanUndo();
        s.CanRedo = Grid->Model().CanRedo();
    }
    s.Clipboard = OfferOf(QGuiApplication::clipboard()->mimeData());
    return s;
}

// --- printing ----------------------------------------------------------------------------

void TNoteWindow::PrintNote() {
    if (!IsText()) {
        // The spreadsheet's "Print Selection": the panel checks the range, asks
        // for the printer and prints from cell A1.
        gridpanel->PrintSelection();
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setCopyCount(1);
    printer.setCollateCopies(false);
    // Cancelling the dialog ends here, before anything is sent to the printer.
    if (!Dialogs.AskPrinter(printer, true)) return;
    PrintTo(printer);
}

// Prints without asking, on a printer that is already set up.
void TNoteWindow::PrintTo(QPrinter& printer) {
    if (IsText()) {
        editorRTF->document()->print(&printer);
        return;
    }
    // As the panel prints: the selection from cell A1 on, under the caption.
    grid::TGridRect r;
    // A grid without a selection prints nothing.
    if (!Grid->SelectionRect(r)) return;
    // Only the far corner of the selection counts: with Right = 4 and Bottom = 6 the range is {0,
    // 0, 4, 6}, wherever the selection began.
    Grid->PrintRange(printer, {0, 0, r.Right, r.Bottom}, windowTitle());
}

// --- search ------------------------------------------------------------------------------

void TNoteWindow::ShowSearchDialog(bool withReplace) {
    // Find and Replace are kept as separate dialogs. The reference lets the code below fill
    // whichever pointer was chosen, and QPointer turns null if the dialog is destroyed, so the
    // next call creates a new one.
    QPointer<TFindDialog>& dialog = withReplace ? FReplace : FFind;
    if (!dialog) {
        dialog = new TFindDialog(withReplace, this);
        TFindDialog* d = dialog;
        // Connected once, when the dialog is created; doing it on each showing would run one click
        // several times. The last search option means backwards, so the dialog's Down is inverted.
        connect(d, &TFindDialog::Find, this, [this, d] {
            // A beep alone is easily missed: the search seems to do nothing.
            if (!FindText(d->FindText(), {d->MatchCase(), d->WholeWord(), !d->Down()}))
                Prompter().Inform(NotFoundText(d->FindText()));
        });
        connect(d, &TFindDialog::Replace, this, [this, d](bool all) {
            ReplaceText(d->FindText(), d->ReplaceText(), d->MatchCase(), d->WholeWord(), all);
        });
    }
    // Spreadsheet cells have no whole words.
    dialog->SetWholeWordVisible(IsText());
    // A reused dialog may be hidden or lie behind other windows, so it is shown, raised and
    // activated in turn.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TNoteWindow::Find1Click() { ShowSearchDialog(false); }

void TNoteWindow::Replace1Click() {
    // A help window can be searched, but replacing is offered for notes alone.
    if (FTag == kTagNote) ShowSearchDialog(true);
}

// Looks for the next match, selects it and returns true; otherwise beeps and returns false. The
// whole-word option has no part in a grid search.
bool TNoteWindow::FindText(const QString& text, const TFindOptions& options) {
    if (!IsText()) {
        TGridViewSearch grid(*Grid);
        if (FindInGrid(text, options.MatchCase, options.Backwards, false, grid)) return true;
        QApplication::beep();
        return false;
    }
    const QTextCursor c = editorRTF->textCursor();
    // Starts beyond the current selection in the chosen direction, so the match just found is not
    // found again. With characters 10 to 14 selected, a forward search starts at 14 and a backward
    // one at 10.
    const int from = options.Backwards ? c.selectionStart() : c.selectionEnd();
    // The result is used directly as a document position, so SearchText must match the document
    // character for character.
    const int at = FindInPlainText(editorRTF->SearchText(), text, from, options);
    if (at < 0) {
        QApplication::beep();
        return false;
    }
    editorRTF->SelectRange(at, static_cast<int>(text.size()));
    return true;
}

void TNoteWindow::ReplaceText(const QString& find, const QString& replace, bool matchCase, bool wholeWord, bool all) {
    if (!IsText()) {
        TGridViewSearch grid(*Grid);
        ReplaceInGrid(find, replace, matchCase, all, grid);
    } else if (EditorWritable()) {
        const TFindOptions options{matchCase, wholeWord, false};
        if (all) {
            // Every match of the text as it was; replacing from the end keeps
            // the earlier positions, and nothing inserted is searched.
            const std::vector<int> matches = FindAllInPlainText(editorRTF->SearchText(), find, options);
            editorRTF->BeginEdit();
            // With matches at 2 and 9 and a replacement two characters longer, position 9 is
            // handled first and 2 stays valid. Going forwards, the second match would have moved
            // to 11.
            for (auto it = matches.rbegin(); it != matches.rend(); ++it)
                editorRTF->ReplaceRange(*it, static_cast<int>(find.size()), replace);
            editorRTF->EndEdit();
        } else {
            // The match at or after the selection is replaced, the next one selected.
            const int at = FindInPlainText(editorRTF->SearchText(), find, editorRTF->textCursor().selectionStart(), options);
            if (at >= 0) {
                editorRTF->ReplaceRange(at, static_cast<int>(find.size()), replace);
                // Continues after the inserted text, so a replacement that contains the search
                // text is not matched again: "cat" at 5 replaced by "cats" resumes at 9.
                const int next = FindInPlainText(editorRTF->SearchText(), find, at + static_cast<int>(replace.size()), options);
                if (next >= 0) editorRTF->SelectRange(next, static_cast<int>(find.size()));
                else editorRTF->SelectRange(at + static_cast<int>(replace.size()), 0);
            } else {
                QApplication::beep();
            }
        }
    }
    SetChanged(true);
}

// Stores the request and restarts the 200 ms timer, so calls in quick succession give one search
// with the latest values: calls at 0 and 150 ms search at 350 ms. Empty text is ignored and leaves
// a pending search as it was.
void TNoteWindow::Find1(const QString& Text, bool MatchCase, bool WholeWord) {
    if (Text.isEmpty()) return;
    btexto = Text;
    bmc = MatchCase;
    bww = WholeWord;
    busca.start();
}

// Runs the search stored by Find1, forwards from the current selection in a text note. The grid
// branch calls FindInGrid itself because it passes true for the fourth argument, where FindText
// passes false; it also gives no beep when nothing is found.
void TNoteWindow::RunDeferredFind() {
    busca.stop();
    if (IsText()) {
        editorRTF->setFocus();
        FindText(btexto, {bmc, bww, false});
    } else {
        TGridViewSearch grid(*Grid);
        FindInGrid(btexto, bmc, false, true, grid);
    }
}

}  // namespace notebook
