#include "notebook/logic/NoteOpening.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "crypto/NoteCipher.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"

using namespace notebook;
using namespace testsupport;

TEST(OpenDecision, TableOfCases) {
    const QString a = u"/nb/w/A"_qs, b = u"/nb/w/B"_qs;
    struct Case {
        const char* name;
        bool exists;
        std::vector<QString> open;
        bool activeIsNote;
        bool newWindow;
        QString file;
        TOpenAction action;
        int found;
    };
    const Case cases[] = {
        {"missing file opens nothing", false, {a}, true, false, a, TOpenAction::Nothing, -1},
        {"no note window yet", true, {}, false, false, a, TOpenAction::NewWindow, -1},
        {"no note window, new window asked", true, {}, false, true, a, TOpenAction::NewWindow, -1},
        {"shown already", true, {a, b}, true, false, a, TOpenAction::BringToFront, 0},
        {"shown already, new window asked", true, {b, a}, true, true, a, TOpenAction::BringToFront, 1},
        {"the last of two windows of one file", true, {a, b, a}, true, false, a, TOpenAction::BringToFront, 2},
        {"name differs only in case", true, {u"/nb/w/a"_qs}, true, false, a, TOpenAction::ReuseActive, -1},
        {"reuse the active note window", true, {b}, true, false, a, TOpenAction::ReuseActive, -1},
        {"new window asked", true, {b}, true, true, a, TOpenAction::NewWindow, -1},
        {"help window active", true, {b}, false, false, a, TOpenAction::NewWindow, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOpenWindows w;
        w.NoteFiles = c.open;
        w.ActiveIsNote = c.activeIsNote;
        int found = 99;
        EXPECT_EQ(DecideOpen(c.exists, w, c.newWindow, c.file, found), c.action);
        EXPECT_EQ(found, c.found);
    }
}

TEST(OpenDecision, TrashNotesNeedAPasswordThatOpensThem) {
    CoreApp();
    ResetGlobals();
    crypto::CompressNotes = true;
    TempDir dir;
    const QString userNote = dir / u"user"_qs;
    const QString plainNote = dir / u"plain"_qs;
    const QString sheet = dir / u"sheet"_qs;
    QString error;
    ASSERT_TRUE(WriteNoteFile(userNote, "<html>\n<body>x</body>\n</html>\n", u"pw-trash"_qs, error));
    ASSERT_TRUE(WriteNoteFile(plainNote, "<html>\n", kBuiltInPassPhrase, error));
    ASSERT_TRUE(WriteNoteFile(sheet, "TPF0\x01\x00", u"pw-trash"_qs, error));
    QString pw;
    // Outside the Trash the folder's password is used as it is.
    EXPECT_TRUE(NotePasswordFor(kindNoteFolder, userNote, u"folder-pw"_qs, pw));
    EXPECT_EQ(pw, u"folder-pw"_qs);
    EXPECT_FALSE(NotePasswordFor(kindTrash, userNote, QString(), pw));
    EXPECT_TRUE(pw.isEmpty());
    EXPECT_TRUE(NotePasswordFor(kindTrash, plainNote, QString(), pw));
    EXPECT_EQ(pw, kBuiltInPassPhrase);
    AddSessionPassword(u"other"_qs);
    AddSessionPassword(u"pw-trash"_qs);
    EXPECT_TRUE(NotePasswordFor(kindTrash, userNote, QString(), pw));
    EXPECT_EQ(pw, u"pw-trash"_qs);
    EXPECT_TRUE(NotePasswordFor(kindTrash, sheet, QString(), pw));
    EXPECT_EQ(pw, u"pw-trash"_qs);
    ResetGlobals();
}

TEST(OpenDecision, RequestsNameAFileOrATitleInTheCurrentFolder) {
    ResetGlobals();
    AppPrefs.NoteFolder = u"/home/u/Book/"_qs;
    ActualFolder.Location = u"/home/u/Book/W/"_qs;
    const QString file = NoteFileName(u"/home/u/Book/X/"_qs, u"Plan"_qs);
    TNoteRequest r = ResolveNoteRequest(file);
    EXPECT_EQ(r.FileName, file);
    EXPECT_EQ(r.Title, u"Plan"_qs);
    r = ResolveNoteRequest(u"Plan"_qs);
    EXPECT_EQ(r.FileName, NoteFileName(ActualFolder.Location, u"Plan"_qs));
    EXPECT_EQ(r.Title, u"Plan"_qs);
    ResetGlobals();
}

TEST(TabStrip, CaptionsAndVisibility) {
    EXPECT_EQ(NoteCaption(u"Work\\Plan"_qs), u"Work\\Plan"_qs);
    EXPECT_EQ(NoteCaption(u"Plan"_qs), u"Trash\\Plan"_qs);
    EXPECT_EQ(TabTexts({{u"A"_qs, 1}, {u"Help"_qs, 2}, {u"B"_qs, 99}, {u"C"_qs, 1}}),
              (QStringList{u"A"_qs, u"Help"_qs, u"C"_qs}));
    struct Case { int count; bool minus; bool visible; };
    for (const Case c : {Case{0, false, false}, Case{1, false, false}, Case{2, false, true}, Case{2, true, false},
                         Case{3, true, true}}) {
        EXPECT_EQ(TabsVisible(c.count, c.minus), c.visible) << c.count << " " << c.minus;
    }
}
