/*
 * Drives real TNoteWindow objects, hosted in an offscreen QMdiArea, against encrypted note files
 * in a temporary directory. A typical test opens a window on a file, edits through editorRTF or
 * Grid, saves or closes, and then checks the raw bytes, the decrypted bytes or a second window
 * opened on the same path. The changed flag links these steps: edits set it, a successful save or
 * load clears it, and closing and reloading act on it. Questions and warnings go to a scripted
 * prompter, so answers must be queued before the call that asks.
 */
#include "notebook/NoteWindow.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMdiArea>
#include <QMouseEvent>
#include <QScrollBar>

#include "TestSupport.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"

using namespace notebook;
using namespace testsupport;

namespace {

// The window area sits on the heap so that TearDown can destroy it at a chosen moment, while the
// prompter and the directory still exist.
struct NoteWindowFixture : ::testing::Test {
    TempDir dir;
    testsupport::TScriptedPrompter prompter;
    std::unique_ptr<QMdiArea> areaHolder;
    void SetUp() override {
        App();
        ResetGlobals();
        SetPrompter(&prompter);
        areaHolder = std::make_unique<QMdiArea>();
    }
    void TearDown() override {
        // The windows go first, while the prompter is still registered and the settings are still
        // those they ran with. Unregistering comes next because the prompter is a member of the
        // fixture and dies with it.
        areaHolder.reset();
        SetPrompter(nullptr);
        ResetGlobals();
    }
    // The returned pointer is borrowed: the window belongs to its place in the area. The isText
    // argument decides the kind only for a note that has no file yet; for a stored note the
    // content decides, as the spreadsheet round trip shows.
    TNoteWindow* Open(const QString& file, const QString& title, const QString& password, bool isText = true) {
        auto* c = new TNoteWindow;
        areaHolder->addSubWindow(c);
        c->init(file, title, password, kTagNote, isText);
        return c;
    }
    // Decrypts the file without a window, to look at the stored format itself. A failed read is
    // recorded but does not stop the test, so the result may then be empty.
    QByteArray Plain(const QString& file, const QString& password) {
        QByteArray plain;
        EXPECT_EQ(ReadNoteFile(file, password, plain), TNoteReadResult::Ok);
        return plain;
    }
};

}  // namespace

TEST_F(NoteWindowFixture, NewRichTextNoteIsWrittenAtOnceAndReopensWithItsText) {
    const QString file = NoteFileName(dir.path, u"Plan"_qs);
    TNoteWindow* w = Open(file, u"Work/Plan"_qs, u"pw"_qs);
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(w->windowTitle(), u"Work/Plan"_qs);
    EXPECT_FALSE(w->changed);
    const QByteArray empty = ReadBytes(file);

    // The accented letter, the ampersand and the angle brackets would come back changed if the
    // HTML were written without escaping or in a mismatched encoding.
    w->editorRTF->insertPlainText(u"Buy milk \u00e9 & <bread>"_qs);
    EXPECT_TRUE(w->changed);
    ASSERT_TRUE(w->saveDocu());
    EXPECT_FALSE(w->changed);
    EXPECT_NE(ReadBytes(file), empty);
    const QByteArray plain = Plain(file, u"pw"_qs);
    // Both line endings are accepted after the opening tag; on a failure the first 40 bytes are
    // printed.
    EXPECT_TRUE(plain.startsWith("<html>\n") || plain.startsWith("<html>\r\n")) << plain.left(40).toStdString();

    TNoteWindow* again = Open(file, u"Work/Plan"_qs, u"pw"_qs);
    EXPECT_TRUE(again->IsText());
    EXPECT_FALSE(again->LoadFailed());
    EXPECT_EQ(again->editorRTF->toPlainText(), u"Buy milk \u00e9 & <bread>"_qs);
    EXPECT_FALSE(again->changed);
    EXPECT_TRUE(prompter.Warnings.isEmpty());
}

TEST_F(NoteWindowFixture, SpreadsheetNoteRoundTripsThroughItsFile) {
    AppPrefs.gridr = 30;
    AppPrefs.gridc = 12;
    const QString file = NoteFileName(dir.path, u"Sums"_qs);
    TNoteWindow* w = Open(file, u"Work/Sums"_qs, u"pw"_qs, false);
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(w->IsText());
    EXPECT_EQ(w->Grid->Data().RowCount(), 30);
    // SetCells takes the column before the row, both counted from 1: (2, 3) is B3, which the
    // formula placed in A1 refers to.
    w->Grid->Model().SetCells(2, 3, u"42"_qs.toStdU16String());
    w->Grid->Model().SetCells(1, 1, u"=B3*2"_qs.toStdU16String());
    EXPECT_TRUE(w->changed);
    ASSERT_TRUE(w->saveDocu());
    // TPF0 is the signature that opens a Delphi binary component stream, so the stored kind can be
    // told from the first bytes.
    EXPECT_TRUE(Plain(file, u"pw"_qs).startsWith("TPF0"));

    // The setting and the isText argument are now both at odds with the file. The window must
    // still come up as a grid of 30 rows, not 255, which proves that kind and size are read from
    // the note.
    AppPrefs.gridr = 255;
    TNoteWindow* again = Open(file, u"Work/Sums"_qs, u"pw"_qs, true);
    EXPECT_FALSE(again->IsText());
    EXPECT_EQ(again->Grid->Data().RowCount(), 30);
    EXPECT_EQ(again->Grid->Data().Cells(2, 3), u"42");
    EXPECT_EQ(again->Grid->Data().Cells(1, 1), u"=B3*2");
    EXPECT_FALSE(again->changed);
}

TEST_F(NoteWindowFixture, NoteThatDoesNotDecryptIsNeverWrittenOver) {
    const QString file = NoteFileName(dir.path, u"Private"_qs);
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, "<html>\n<body>secret</body>\n</html>\n", u"right"_qs, error));
    const QByteArray stored = ReadBytes(file);
    // Wrong password, a damaged file, and a spreadsheet stream that does not parse.
    const QString damaged = NoteFileName(dir.path, u"Damaged"_qs);
    WriteText(damaged, u"not an encrypted note at all"_qs);
    const QString badGrid = NoteFileName(dir.path, u"BadGrid"_qs);
    // The length is passed because the data contains zero bytes: 4 for the signature, 4 for the
    // binary part and 7 for the word make 15. Without it QByteArray would stop at the first zero,
    // after 5 bytes. The password is right here, so decryption succeeds and only the grid parser
    // can reject the note.
    ASSERT_TRUE(WriteNoteFile(badGrid, QByteArray("TPF0\x01\x00\x00\x00garbage", 15), u"right"_qs, error));
    struct Case { QString file; QString password; };
    for (const Case& c : {Case{file, u"wrong"_qs}, Case{damaged, u"right"_qs}, Case{badGrid, u"right"_qs}}) {
        SCOPED_TRACE(c.file.toStdString());
        const QByteArray before = ReadBytes(c.file);
        // Cleared for each case so that the count below means exactly one warning per failed load.
        prompter.Warnings.clear();
        TNoteWindow* w = Open(c.file, u"Work/X"_qs, c.password);
        EXPECT_TRUE(w->LoadFailed());
        EXPECT_EQ(prompter.Warnings.size(), 1);
        EXPECT_TRUE(w->editorRTF->toPlainText().isEmpty());
        EXPECT_TRUE(w->editorRTF->isReadOnly());
        // The refusal comes from the failed load, not from a missing change: the window has an
        // empty editor, and writing that out would replace a note the user may still open with the
        // right password.
        EXPECT_FALSE(w->saveDocu());
        // Even a window that believes it was changed writes nothing when it closes.
        w->changed = true;
        w->close();
        EXPECT_EQ(ReadBytes(c.file), before);
    }
    EXPECT_EQ(ReadBytes(file), stored);

    // The same window later loads a note that does decrypt and saves it normally.
    TNoteWindow* w = Open(file, u"Work/Private"_qs, u"wrong"_qs);
    ASSERT_TRUE(w->LoadFailed());
    // loaddocu decrypts with the window's password field, so the field has to be corrected before
    // the call. Success must also lift the read-only state and the block on saving left by the
    // failed load.
    w->password = u"right"_qs;
    ASSERT_TRUE(w->loaddocu(file, u"Work/Private"_qs));
    EXPECT_FALSE(w->LoadFailed());
    EXPECT_FALSE(w->editorRTF->isReadOnly());
    EXPECT_EQ(w->editorRTF->toPlainText().trimmed(), u"secret"_qs);
    EXPECT_TRUE(w->saveDocu());
}

TEST_F(NoteWindowFixture, FailedEncryptionLeavesTheStoredNoteAndKeepsTheChanges) {
    const QString file = NoteFileName(dir.path, u"Kept"_qs);
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, "<html>\n<body>old</body>\n</html>\n", u"pw"_qs, error));
    const QByteArray stored = ReadBytes(file);
    // No password: nothing can be encrypted, so nothing may be written.
    EXPECT_FALSE(WriteNoteFile(file, "<html>\n<body>new</body>\n</html>\n", QString(), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadBytes(file), stored);

    TNoteWindow* w = Open(file, u"Work/Kept"_qs, u"pw"_qs);
    w->editorRTF->insertPlainText(u"new "_qs);
    // Emptying the password after a good load makes the encryption inside saveDocu fail while the
    // editor holds real edits. The flag must stay set, or the close below would drop those edits
    // without asking.
    w->password.clear();
    EXPECT_FALSE(w->saveDocu());
    EXPECT_TRUE(w->changed);
    EXPECT_EQ(prompter.Warnings.size(), 1);
    EXPECT_EQ(ReadBytes(file), stored);
    // Closing asks before the edits are dropped; No keeps the window open.
    prompter.Answers = {false};
    // QWidget::close returns false when the close event is refused, so this shows that the window
    // stayed open after the single No.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(prompter.Questions.size(), 1);
    EXPECT_EQ(ReadBytes(file), stored);
}

TEST_F(NoteWindowFixture, ClosingSavesOnlyAChangedNote) {
    const QString file = NoteFileName(dir.path, u"Diary"_qs);
    TNoteWindow* w = Open(file, u"Work/Diary"_qs, u"pw"_qs);
    const QByteArray created = ReadBytes(file);
    w->close();
    // Unchanged: the file is exactly the one written when the window opened.
    EXPECT_EQ(ReadBytes(file), created);

    w = Open(file, u"Work/Diary"_qs, u"pw"_qs);
    w->editorRTF->insertPlainText(u"Dear diary"_qs);
    bool closing = false;
    // The tag is read inside the handler, because the point is that it already says kTagClosing at
    // the moment the signal arrives.
    QObject::connect(w, &TNoteWindow::Closing, [&](TNoteWindow* c) { closing = c->Tag() == kTagClosing; });
    w->close();
    EXPECT_TRUE(closing);
    TNoteWindow* again = Open(file, u"Work/Diary"_qs, u"pw"_qs);
    EXPECT_EQ(again->editorRTF->toPlainText(), u"Dear diary"_qs);
}

TEST_F(NoteWindowFixture, ReloadAsksOnlyForChangesAndKeepsThemOnNo) {
    const QString file = NoteFileName(dir.path, u"Draft"_qs);
    TNoteWindow* w = Open(file, u"Work/Draft"_qs, u"pw"_qs);
    w->editorRTF->insertPlainText(u"kept"_qs);
    ASSERT_TRUE(w->saveDocu());
    // The save has just cleared the changed flag, so this reload must run without a question.
    w->ReloadNote();
    EXPECT_TRUE(prompter.Questions.isEmpty());

    w->editorRTF->insertPlainText(u" and more"_qs);
    prompter.Answers = {false};
    w->ReloadNote();
    EXPECT_EQ(prompter.Questions, QStringList{QString::fromLatin1(kReloadQuestion)});
    EXPECT_EQ(w->editorRTF->toPlainText(), u"kept and more"_qs);
    EXPECT_TRUE(w->changed);

    prompter.Answers = {true};
    w->ReloadNote();
    // The answer Yes brings back the text of the last save, \"kept\", and the words typed after it
    // are gone.
    EXPECT_EQ(w->editorRTF->toPlainText(), u"kept"_qs);
    EXPECT_FALSE(w->changed);
    EXPECT_EQ(w->windowTitle(), u"Work/Draft"_qs);
}

TEST_F(NoteWindowFixture, TitleWithoutFolderIsATrashNote) {
    const QString file = NoteFileName(dir.path, u"Old"_qs);
    // A title without a slash gets the prefix, so \"Old\" becomes \"Trash/Old\", whereas
    // \"Work/Plan\" in the first test stays as given.
    TNoteWindow* w = Open(file, u"Old"_qs, kBuiltInPassPhrase);
    EXPECT_EQ(w->windowTitle(), u"Trash/Old"_qs);
}

TEST_F(NoteWindowFixture, HelpWindowIsReadOnlyFollowsLinksOnOneClickAndNeverSaves) {
    auto* help = new TNoteWindow;
    areaHolder->addSubWindow(help);
    help->init(QString(), u"Vellumkeep Help"_qs, QString(), kTagHelp, true);
    help->LoadHelp("<html><body><a href=\"#FAQ\">FAQ</a><h2><a name=\"FAQ\"></a>- FAQ</h2></body></html>");
    EXPECT_EQ(help->Tag(), kTagHelp);
    EXPECT_EQ(help->windowTitle(), u"Vellumkeep Help"_qs);
    EXPECT_TRUE(help->editorRTF->isReadOnly());
    EXPECT_EQ(help->editorRTF->LinkGesture(), gui::TWPRichText::TLinkGesture::lgSingleClick);
    EXPECT_FALSE(help->changed);
    const QString target = dir / u"help-copy"_qs;
    // Even an explicit target does not get a help window saved: the call reports failure and
    // creates no file.
    EXPECT_FALSE(help->saveDocu(target));
    EXPECT_FALSE(QFileInfo::exists(target));

    // A note loaded into the help window turns it into a note window.
    const QString file = NoteFileName(dir.path, u"N"_qs);
    QString error;
    ASSERT_TRUE(WriteNoteFile(file, "<html>\n<body>n</body>\n</html>\n", u"pw"_qs, error));
    // The help window was set up with an empty password, so it needs the note's own before
    // loading. The load then has to undo the help state as a whole: tag, read-only editor and link
    // gesture.
    help->password = u"pw"_qs;
    ASSERT_TRUE(help->loaddocu(file, u"Work/N"_qs));
    EXPECT_EQ(help->Tag(), kTagNote);
    EXPECT_FALSE(help->editorRTF->isReadOnly());
    EXPECT_EQ(help->editorRTF->LinkGesture(), gui::TWPRichText::TLinkGesture::lgDoubleClick);
}

TEST_F(NoteWindowFixture, HelpLinksMoveToTheirHeadingOnOneClick) {
    auto* help = new TNoteWindow;
    areaHolder->addSubWindow(help);
    help->init(QString(), u"Vellumkeep Help"_qs, QString(), kTagHelp, true);
    QByteArray html = "<html><body><a href=\"#FAQ\">FAQ</a>";
    // Two hundred paragraphs push the heading far below a viewport at most 300 pixels high, so
    // following the link has to move the scroll bar.
    for (int i = 0; i < 200; ++i) html += "<p>filler line</p>";
    html += "<h2><a name=\"FAQ\"></a>- FAQ</h2><p>answers</p></body></html>";
    help->LoadHelp(html);
    areaHolder->resize(400, 300);
    areaHolder->show();
    help->showMaximized();
    // Lets the pending show and resize events run, so that the layout, the scroll range and the
    // cursor rectangle used below are real.
    QApplication::processEvents();
    QScrollBar* bar = help->editorRTF->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // A real click (press and release) on the link.
    QTextCursor at(help->editorRTF->document());
    // Position 1 lies between the F and the A of the link, which puts the point inside the link
    // text; the anchorAt assertion confirms it before any click is sent.
    at.setPosition(1);
    const QPoint pos = help->editorRTF->cursorRect(at).center();
    ASSERT_EQ(help->editorRTF->anchorAt(pos), u"#FAQ"_qs);
    QWidget* viewport = help->editorRTF->viewport();
    // A scroll area receives its mouse input through the viewport, so the event goes there and pos
    // is in viewport coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, pos, viewport->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    // The last button argument is the state after the event, hence NoButton on a release.
    QMouseEvent release(QEvent::MouseButtonRelease, pos, viewport->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(NoteWindowFixture, NumbersUseCommaBetweenThousandsOnceANoteWindowExists) {
    // The window is deleted at once: what is checked is the default locale of the process, which a
    // plain QLocale() picks up and which outlives the window. With it \"1,234.5\" reads as 1234.5,
    // and 2.5 is written with a point.
    delete new TNoteWindow;
    bool ok = false;
    EXPECT_DOUBLE_EQ(QLocale().toDouble(u"1,234.5"_qs, &ok), 1234.5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(QLocale().toString(2.5), u"2.5"_qs);
}

TEST_F(NoteWindowFixture, ExportWritesSpreadsheetsAsCsvAndRichTextByFormat) {
    TNoteWindow* sheet = Open(NoteFileName(dir.path, u"S"_qs), u"W/S"_qs, u"pw"_qs, false);
    sheet->Grid->Model().SetCells(1, 1, u"a,b"_qs.toStdU16String());
    // Format 1 means HTML for rich text, but a spreadsheet ignores it and replaces the extension,
    // so out.html becomes out.csv.
    ASSERT_TRUE(sheet->exportNOTE(dir / u"out.html"_qs, 1));
    EXPECT_FALSE(QFileInfo::exists(dir / u"out.html"_qs));
    // The cell contains the separator, so it has to be quoted to remain one field.
    EXPECT_TRUE(ReadText(dir / u"out.csv"_qs).startsWith(u"\"a,b\""_qs));

    TNoteWindow* text = Open(NoteFileName(dir.path, u"T"_qs), u"W/T"_qs, u"pw"_qs);
    text->editorRTF->insertPlainText(u"line"_qs);
    ASSERT_TRUE(text->exportNOTE(dir / u"t.txt"_qs, 2));
    EXPECT_TRUE(ReadText(dir / u"t.txt"_qs).startsWith(u"line"_qs));
    ASSERT_TRUE(text->exportNOTE(dir / u"t.html"_qs, 1));
    EXPECT_TRUE(ReadText(dir / u"t.html"_qs).startsWith(u"<html>"_qs));
    // Format 3 is refused, and the refusal must not leave an empty file behind.
    EXPECT_FALSE(text->exportNOTE(dir / u"t.doc"_qs, 3));
    EXPECT_FALSE(QFileInfo::exists(dir / u"t.doc"_qs));
}
