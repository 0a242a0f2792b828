// The preferences dialog's hour and font rules, and the Programs list editor.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "notebook/logic/Preferences.h"
#include "notebook/logic/ProgramsMenu.h"

using namespace notebook;

// The setting is kept on the 24-hour clock, and on the 12-hour clock the dialog takes it as an
// afternoon hour: 20 is shown as 8, and 9 is stored as 21.
TEST(Preferences, LastHourOnBothClocks) {
    EXPECT_EQ(LastHourShown(20, false), 8);
    EXPECT_EQ(LastHourShown(20, true), 20);
    EXPECT_EQ(LastHourSwitched(8, true), 20);
    EXPECT_EQ(LastHourSwitched(20, false), 8);
    // Already past 12, so switching to the 24-hour clock adds nothing.
    EXPECT_EQ(LastHourSwitched(15, true), 15);
    EXPECT_EQ(LastHourStored(9, false), 21);
    EXPECT_EQ(LastHourStored(21, true), 21);
}

TEST(Preferences, FontFallbacksAndSymbolFonts) {
    const QStringList fonts{u"DejaVu Sans"_qs, u"Arial"_qs, u"Tahoma"_qs};
    // The wanted font wins, then the fallback; with neither in the list the last argument chooses
    // between the first font (0) and none (-1).
    EXPECT_EQ(FontIndex(fonts, u"Missing"_qs, u"Tahoma"_qs, false), 2);
    EXPECT_EQ(FontIndex(fonts, u"Arial"_qs, u"Tahoma"_qs, false), 1);
    EXPECT_EQ(FontIndex({u"DejaVu Sans"_qs}, u"Missing"_qs, u"Arial"_qs, true), 0);
    EXPECT_EQ(FontIndex({u"DejaVu Sans"_qs}, u"Missing"_qs, u"Tahoma"_qs, false), -1);
    EXPECT_TRUE(IsSymbolFontName(u"Wingdings 2"_qs));
    EXPECT_TRUE(IsSymbolFontName(u"Symbol"_qs));
    EXPECT_FALSE(IsSymbolFontName(u"DejaVu Sans"_qs));
}

TEST(ProgramsMenu, TenAtMostAndTheDialogQuestions) {
    testsupport::TScriptedPrompter prompter;
    TProgramsEditor editor(TProgramList::Defaults(), prompter);
    EXPECT_EQ(editor.List().Count(), 3);
    while (editor.List().Count() < kMaxPrograms) {
        // Also ends the test if adding is refused too early, where the loop would otherwise never
        // reach its limit.
        ASSERT_TRUE(editor.CanAdd());
        editor.Add(u" Tool "_qs, u" /usr/bin/tool "_qs);
    }
    EXPECT_EQ(editor.List().Titles.last(), u"Tool"_qs);
    EXPECT_EQ(editor.List().Paths.last(), u"/usr/bin/tool"_qs);
    EXPECT_FALSE(editor.CanAdd());
    EXPECT_FALSE(editor.CanEdit(-1));

    prompter.Answers = {true};
    ASSERT_TRUE(editor.Delete(1));
    // The deleted entry stood between these two, which have closed up.
    EXPECT_EQ(editor.List().Titles.mid(0, 2), (QStringList{u"Calculator"_qs, u"Character Map"_qs}));
    prompter.Answers = {false};
    EXPECT_FALSE(editor.RestoreDefaults());
    // Ten less the deleted one: a refused restore leaves the list alone.
    EXPECT_EQ(editor.List().Count(), 9);
    prompter.Answers = {true};
    EXPECT_TRUE(editor.RestoreDefaults());
    EXPECT_EQ(editor.List(), TProgramList::Defaults());
    EXPECT_EQ(prompter.Questions.last(), QString::fromLatin1(kRestorePrograms));

    // The answer is the message to show, and an empty string means the entry is accepted. A field
    // of blanks counts as empty.
    EXPECT_EQ(ProgramEntryRefusal(u"x"_qs, u"  "_qs), QString::fromLatin1(kEmptyProgram));
    EXPECT_EQ(ProgramEntryRefusal(u" "_qs, u"gedit"_qs), QString::fromLatin1(kEmptyTitle));
    EXPECT_TRUE(ProgramEntryRefusal(u"Edit"_qs, u"gedit"_qs).isEmpty());
}
