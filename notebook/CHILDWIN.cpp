/*
 * Runs one MDI window that shows either a note, as rich text or as a grid, or the help text.
 * Content passes through FDocument: loading decrypts the file into bytes for the visible editor,
 * and saving takes that editor's bytes back to be encrypted with the window's password. FTag
 * separates note, help and closing windows, and FLoading keeps content set by the program from
 * counting as an edit. After a failed load FDocument.LoadFailed() blocks the save paths, including
 * the one taken on closing.
 */
#include "notebook/CHILDWIN.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QFileInfo>
#include <QStackedWidget>

#include <filesystem>

#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/Prompter.h"
#include "notebook/ShellServices.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/global.h"
#include "platform/grid/GridStream.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"
#include "platform/rtl/Classes.h"

namespace notebook {

namespace {
// Only counts up, so an id is not used again after its window closes.
int NextWindowId = 1;
}  // namespace

TMDIChild::TMDIChild(QWidget* parent) : QMdiSubWindow(parent), FId(NextWindowId++) {
    // Qt deletes the window once a close is accepted, so pointers to it must be dropped when
    // Closing arrives.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::SubWindow | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    FBody = new QWidget;
    auto* row = new QHBoxLayout(FBody);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    FStack = new QStackedWidget;
    editorRTF = new gui::TWPRichText;
    editorRTF->SetLinkGesture(gui::TWPRichText::TLinkGesture::lgDoubleClick);
    // A stored zoom below 10, such as an unset 0, leaves the editor at its own default.
    if (AppPrefs.zooming >= 10) editorRTF->SetZoom(AppPrefs.zooming);
    QFont font = editorRTF->font();
    if (!FontPrefs[0].Name.isEmpty()) font.setFamily(FontPrefs[0].Name);
    if (FontPrefs[0].size > 0) font.setPointSize(FontPrefs[0].size);
    font.setItalic(FontPrefs[0].italic);
    font.setBold(FontPrefs[0].bold);
    editorRTF->document()->setDefaultFont(font);
    editorRTF->setCurrentFont(font);
    Grid = new gui::TAdvSpreadGrid;
    if (AppPrefs.gridr > 0) Grid->Model().SetRowCount(AppPrefs.gridr);
    if (AppPrefs.gridc > 0) Grid->Model().SetColCount(AppPrefs.gridc);
    // Lets eventFilter see the grid's key releases.
    Grid->installEventFilter(this);
    FStack->addWidget(editorRTF);
    FStack->addWidget(Grid);
    gridpanel = new QWidget;
    gridpanel->setVisible(false);
    row->addWidget(FStack, 1);
    row->addWidget(gridpanel);
    setWidget(FBody);
    // From the first note window on, numbers read and write with "." for decimals
    // and "," between thousands, whatever the system's language says.
    QLocale numbers = QLocale::c();
    // The C locale leaves out group separators by default; resetting the options brings them back,
    // so 1234567 is written as 1,234,567.
    numbers.setNumberOptions(QLocale::DefaultNumberOptions);
    QLocale::setDefault(numbers);

    connect(editorRTF, &QTextEdit::textChanged, this, [this] {
        if (!FLoading) SetChanged(true);
    });
    connect(Grid, &gui::TAdvSpreadGrid::CellChanged, this, [this] {
        if (!FLoading) SetChanged(true);
    });
    connect(editorRTF, &gui::TWPRichText::LinkClicked, this, &TMDIChild::FollowLink);
    changed = false;
}

TMDIChild::~TMDIChild() = default;

// Stores the value before emitting, so slots already read the new state, and emits only on a real
// change: setting true twice signals once.
void TMDIChild::SetChanged(bool value) {
    const bool was = changed;
    changed = value;
    if (was != value) emit ChangedStateChanged();
}

void TMDIChild::SetTag(int tag) { FTag = tag; }

bool TMDIChild::IsText() const { return FStack->currentWidget() == editorRTF; }

// Also sets what IsText() answers, and with it the format that WriteContent and exportNOTE use.
// The side panel shows only with the grid.
void TMDIChild::ShowEditor(bool text) {
    FStack->setCurrentWidget(text ? static_cast<QWidget*>(editorRTF) : static_cast<QWidget*>(Grid));
    gridpanel->setVisible(!text);
}

void TMDIChild::SetNoteMode() {
    SetTag(kTagNote);
    editorRTF->SetReadOnly(false);
    editorRTF->SetLinkGesture(gui::TWPRichText::TLinkGesture::lgDoubleClick);
}

// For a note, password and the visible editor must be set before the file is touched: loaddocu
// decrypts with the member password, and saveDocu writes whichever editor is showing. IsText
// matters only for a new file, since a loaded note brings its own kind.
void TMDIChild::init(const QString& FileName, const QString& Title, const QString& Password, int Kind, bool IsText) {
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

bool TMDIChild::loaddocu(const QString& FileName, const QString& Title) {
    docfname = FileName;
    // A help window reused for a note must lose its help tag, or saveDocu would refuse to write
    // it.
    if (FTag == kTagHelp) SetNoteMode();
    setWindowTitle(NoteCaption(Title));
    TNoteContent content;
    const TNoteReadResult read = FDocument.Load(FileName, password, content);
    bool ok = read == TNoteReadResult::Ok;
    // Raised before either editor is filled, so their change signals do not mark the note as
    // edited.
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
                Grid->LoadFromStream(stream);
                stream.Clear();
                Grid->Model().Recalc();
            }
            ShowEditor(text);
            editorRTF->SetReadOnly(false);
        } catch (const rtl::Exception&) {
            // Content that decrypted but cannot be shown is a failed load as well. read still says
            // Ok at this point, so only ok carries the failure from here.
            FDocument.ContentRejected();
            ok = false;
        }
        // Overwrites the decrypted bytes before the buffer is released.
        content.Bytes.fill('\0');
    }
    if (!ok) {
        // Nothing of the stored note is shown, so nothing can be saved over it.
        editorRTF->clear();
        ShowEditor(true);
        editorRTF->SetReadOnly(true);
    }
    FLoading = false;
    // Clears edits left over from a note shown here before.
    SetChanged(false);
    // Comes last, so the window is already in its final state while the message is open.
    if (!ok) Prompter().Warn(LoadFailureText(read));
    return ok;
}

// Serializes the visible editor and saves it encrypted. changed is cleared only on success, so
// after a failed write the edits still count as unsaved. The caller must rule out help windows and
// failed loads first, as this method does not check.
bool TMDIChild::WriteContent(const QString& FileName, QString& error) {
    QByteArray plain;
    if (IsText()) {
        plain = editorRTF->SaveToBytes(gui::TWPFormat::HTML);
    } else {
        const std::vector<rtl::Byte> bytes = grid::TGridStreamWriter::Write(Grid->Data());
        plain = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    const bool ok = FDocument.Save(FileName, password, plain, error);
    plain.fill('\0');
    if (ok) SetChanged(false);
    return ok;
}

bool TMDIChild::saveDocu(const QString& FileName) {
    // Refuses without a message; only a write that was tried and failed is reported.
    if (FTag == kTagHelp || FDocument.LoadFailed()) return false;
    QString error;
    if (WriteContent(FileName, error)) return true;
    Prompter().Warn(error);
    return false;
}

bool TMDIChild::SaveQuietly(QString& error) {
    // The help window and a note that failed to load never write: nothing is at risk.
    if (FTag == kTagHelp || FDocument.LoadFailed()) return true;
    return WriteContent(docfname, error);
}

void TMDIChild::ReloadNote() {
    if (ReloadWanted(changed, Prompter())) loaddocu(docfname, windowTitle());
}

bool TMDIChild::exportNOTE(const QString& FileName, int Format) {
    try {
        if (!IsText()) {
            QString csv = FileName;
            const qsizetype dot = csv.lastIndexOf(u'.');
            // Cuts an extension only when the dot belongs to the file name: "out/list.txt" becomes
            // "out/list.csv", while "out.d/list" keeps its folder and becomes "out.d/list.csv".
            if (dot > csv.lastIndexOf(u'/')) csv.truncate(dot);
            Grid->Model().SaveToCSVFile(FsPath(csv + QStringLiteral(".csv")), false);
            return true;
        }
        // An unknown format fails silently, before any file is written.
        if (Format != 1 && Format != 2) return false;
        const QByteArray bytes = editorRTF->SaveToBytes(Format == 1 ? gui::TWPFormat::HTML : gui::TWPFormat::TXT);
        rtl::WriteFileAtomically(FsPath(FileName), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return true;
    } catch (const rtl::Exception& e) {
        Prompter().Warn(QString::fromStdU16String(e.MessageW()));
        return false;
    }
}

void TMDIChild::LoadHelp(const QByteArray& html) {
    FLoading = true;
    editorRTF->LoadFromBytes(html, gui::TWPFormat::HTML);
    editorRTF->moveCursor(QTextCursor::Start);
    FLoading = false;
    // Set directly, so showing help emits no ChangedStateChanged.
    changed = false;
}

void TMDIChild::FollowLink(const QString& href) {
    // "#part" scrolls to the anchor "part" in this text; other targets go to the shell.
    if (href.startsWith(u'#')) {
        editorRTF->scrollToAnchor(href.mid(1));
        return;
    }
    ShellOpenTarget(href);
}

// The save question is the last operand, so it is reached only for a changed note that loaded
// properly; other windows close at once.
void TMDIChild::closeEvent(QCloseEvent* event) {
    // A changed note is saved first; when it cannot be, the user decides whether
    // the edits may be lost.
    if (FTag == kTagNote && changed && !FDocument.LoadFailed() &&
        !NoteWindowMayClose([this](QString& error) { return WriteContent(docfname, error); }, Prompter())) {
        // Leaves before the tag changes and Closing is sent, so the window stays in normal use.
        event->ignore();
        return;
    }
    editorRTF->textCursor().clearSelection();
    // Set before the signal, so listeners already see the closing tag.
    SetTag(kTagClosing);
    emit Closing(this);
    QMdiSubWindow::closeEvent(event);
}

bool TMDIChild::eventFilter(QObject* watched, QEvent* event) {
    // A released key marks the note as changed even when no CellChanged came with it; releases
    // during a load do not count.
    if (watched == Grid && event->type() == QEvent::KeyRelease && !FLoading) SetChanged(true);
    return QMdiSubWindow::eventFilter(watched, event);
}

}  // namespace notebook
