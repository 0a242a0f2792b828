// The dialogs of the backup, export, search, preferences and Programs
// commands on their own: their texts, and the rules each one carries out.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "ModalDialogs.h"
#include "TestSupport.h"
#include "notebook/ProgressDialog.h"
#include "notebook/ExportFolderDialog.h"
#include "notebook/ProgramEntryDialog.h"
#include "notebook/ProgramsDialog.h"
#include "notebook/PreferencesDialog.h"
#include "notebook/FolderSearchWindow.h"
#include "notebook/logic/ImportExport.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Gathers the texts of labels, buttons and group boxes; check boxes and radio buttons count as
// buttons. The texts come back raw, so expected ones need their "&" and outer blanks, as in "&OK"
// or " Date Format ".
QStringList Texts(const QWidget& w) {
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
    for (const QAbstractButton* b : w.findChildren<QAbstractButton*>()) out << b->text();
    for (const QGroupBox* g : w.findChildren<QGroupBox*>()) out << g->title();
    return out;
}

// Checks that each wanted text is there, in any place; further texts in the dialog do not fail it.
// A missing one is named in the message.
void ExpectTexts(const QWidget& w, std::initializer_list<const char*> wanted) {
    const QStringList texts = Texts(w);
    for (const char* t : wanted) EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
}

TEST(FileToolDialogs, SelectNoteFormatShowsTheLastFormatAndReturnsTheChosenOne) {
    App();
    TExportFolderDialog d(exportText);
    EXPECT_EQ(d.windowTitle(), u"Select Note Format"_qs);
    ExpectTexts(d, {"Any Spreadsheets Notes will be exported as CSV files", " Export Text Notes as ",
                    "HTML Files (*.html)", "Text Only Files (*.txt)", "&OK", "Cancel"});
    // ItemIndex uses the same numbers as the export constants, so the format passed in comes
    // straight back when nothing is changed.
    EXPECT_EQ(d.ItemIndex(), exportText);
    // Queued before AskExportFormat, which blocks until the dialog closes. HTML is preset as the
    // last format and the action switches to text, so a result of exportText must come from the
    // choice.
    OnNextModal<TExportFolderDialog>([](TExportFolderDialog& s) {
        EXPECT_TRUE(s.htmlItem->isChecked());
        s.textItem->setChecked(true);
        s.accept();
    });
    EXPECT_EQ(AskExportFormat(exportHtml), exportText);
    OnNextModal<TExportFolderDialog>([](TExportFolderDialog& s) { s.reject(); });
    // Cancel gives -1 and not the last format, so a caller can tell it from a choice.
    EXPECT_EQ(AskExportFormat(exportHtml), -1);
}

TEST(FileToolDialogs, ProgressDialogStepsUntilCancelled) {
    App();
    TFProgress p;
    p.BeginProgress(u"Backup Notebook"_qs, 10);
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.cancelBtn->text(), u"Cancel"_qs);
    // StepProgress answers whether to go on; the task has to test it at each step, because Cancel
    // merely changes that answer.
    EXPECT_TRUE(p.StepProgress(4));
    EXPECT_EQ(p.pbar->value(), 4);
    p.cancelBtn->click();
    EXPECT_FALSE(p.StepProgress(5));
    p.EndProgress();
    EXPECT_FALSE(p.isVisible());
    p.BeginProgress(u"Restore Notebook"_qs, 10);  // a new task starts uncancelled
    EXPECT_TRUE(p.StepProgress(1));
    p.EndProgress();
}

TEST(FileToolDialogs, SearchWindowTextsAndItsBlankFindKeepsResults) {
    App();
    TFolderSearchWindow s;
    EXPECT_EQ(s.windowTitle(), u"Search Notes in Current Folder"_qs);
    ExpectTexts(s, {"Search what:", "Match Whole Word", "Match Case", "Find", "Cancel"});
    EXPECT_EQ(s.mww->toolTip(), u"This option only applies to text documents!"_qs);
    // The window is never shown here, so isVisible() would be false for every child; isHidden()
    // tells that these two were hidden on purpose.
    EXPECT_TRUE(s.pbar->isHidden());
    EXPECT_TRUE(s.cancelBtn->isHidden());
    s.ListBox1->addItem(u"kept"_qs);
    // Three blanks count as nothing to search for, and the search has to give up before it clears
    // the list of earlier results.
    s.texto->setText(u"   "_qs);
    s.findBtnClick();
    EXPECT_EQ(s.ListBox1->count(), 1);
}

TEST(FileToolDialogs, PreferencesTextsHoursAndFontFallbacks) {
    App();
    // The values are picked to reach the fallbacks: fonts that are not installed, a sound file
    // that does not exist with the default sound switched off, and an evening hour on the 12-hour
    // clock.
    TPreferences prefs;
    prefs.NoteFolder = u"/home/x/Notes/"_qs;
    prefs.AgendaLastHour = 20;
    prefs.Agenda24h = false;
    prefs.AgendaFontName = u"NoSuchFontAtAll"_qs;
    prefs.gridfontname = u"NoSuchGridFont"_qs;
    prefs.PlayFile = u"/nonexistent/sound.mp3"_qs;
    prefs.PlayDefSound = false;
    prefs.MiniEventLimit = 40;
    prefs.gridc = 20;
    prefs.gridr = 30;
    std::array<TFontPref, 6> fonts{};
    // The installed fonts are handed in, so the fallbacks do not depend on the machine that runs
    // the test.
    const QStringList installed{u"Alpha Sans"_qs, u"Arial"_qs, u"Zeta Serif"_qs};
    TPreferencesDialog d(prefs, fonts, installed);
    EXPECT_EQ(d.windowTitle(), u"Preferences"_qs);
    QStringList tabs;
    for (int i = 0; i < d.pages->count(); ++i) tabs << d.pages->tabText(i);
    // In a tab text "&&" stands for one plain ampersand, since a single one would mark a shortcut
    // key.
    EXPECT_EQ(tabs, (QStringList{u"General"_qs, u"Text Notes Styles"_qs, u"Calendar && Tasks"_qs,
                                 u"Password Manager"_qs, u"Spreadsheet"_qs}));
    ExpectTexts(d, {"Default Notebook", "Show additional Character Format Buttons on the Notes Toolbar", " Date Format ",
                    "Show Day Before Month (dd/mm/yyyy)", "Show Month Before Day (mm/dd/yyyy)", "Use 24 hours format",
                    "Change Selected Style", "Default Event Color", "First Hour", "Last Hour", "Font Name",
                    "Max. Line length in Month View", " Notification Sound ", "Use Default Notification Sound",
                    "Use this Sound", "Play", "Auto Repeat", "Browse", "Stop", "Load Tasks Automatically at StartUp",
                    "Double Click opens Read Only Entry", "Clear Clipboard after", "seconds", "Column Count",
                    "Row Count", "Precision: ", "Font Size", "&OK", "Cancel"});
    EXPECT_EQ(d.folderlocation->text(), prefs.NoteFolder);
    EXPECT_TRUE(d.folderlocation->isReadOnly());
    // A sound file that is gone: the default sound is chosen.
    EXPECT_TRUE(d.defsound->isChecked());
    // Fonts not installed: "Arial" for the calendar, the first font for the grid (no "Tahoma" here).
    EXPECT_EQ(d.CTFontName->currentText(), u"Arial"_qs);
    EXPECT_EQ(d.GridFontName->currentText(), u"Alpha Sans"_qs);
    // 20 on the 12-hour clock shows as 8; the 24-hour clock shows 20 again.
    EXPECT_EQ(d.lh->value(), 8);
    EXPECT_EQ(d.lp->text(), u"pm"_qs);
    d.use24->click();
    EXPECT_EQ(d.lh->value(), 20);
    EXPECT_EQ(d.lp->text(), u"hs"_qs);
    // Back on the 12-hour clock, 20 is 8 pm again, so the 9 set next means 9 pm and is stored on
    // OK as 9 + 12 = 21.
    d.use24->click();
    d.lh->setValue(9);
    // A changed style stays even without OK.
    d.ChangeStyle(2, QFont(u"Zeta Serif"_qs, 17));
    // The dialog writes styles straight into the caller's array, while the other settings wait in
    // its controls until OK.
    EXPECT_EQ(fonts[2].Name, u"Zeta Serif"_qs);
    EXPECT_EQ(fonts[2].size, 17);
    EXPECT_EQ(prefs.AgendaLastHour, 20);  // nothing else before OK
    EXPECT_EQ(prefs.AgendaFontName, u"NoSuchFontAtAll"_qs);
    d.OKBtnClick();
    EXPECT_EQ(prefs.AgendaLastHour, 21);
    // OK stores the fallbacks too: the names of the missing fonts are replaced in the preferences
    // by those the dialog showed.
    EXPECT_EQ(prefs.AgendaFontName, u"Arial"_qs);
    EXPECT_EQ(prefs.gridfontname, u"Alpha Sans"_qs);
    // It was false before; the missing sound file had moved the choice to the default sound, and
    // OK stores that.
    EXPECT_TRUE(prefs.PlayDefSound);
}

TEST(FileToolDialogs, ProgramDialogsTextsAndTheirRefusals) {
    App();
    TScriptedPrompter prompter;
    // The entry dialog takes no prompter as an argument, so its warning reaches the script through
    // the global one; the Programs dialog gets it in its constructor.
    SetPrompter(&prompter);
    TProgramEntryDialog a(u"Edit Program"_qs);
    EXPECT_EQ(a.windowTitle(), u"Edit Program"_qs);
    ExpectTexts(a, {"Title", "Program Location", "Browse", "Try Program", "&OK", "Cancel"});
    a.title->setText(u"Calc"_qs);
    a.programa->setText(u"  "_qs);
    a.OKBtn->click();
    // OK was refused, so the dialog was not accepted; a QDialog starts out with Rejected as its
    // result.
    EXPECT_EQ(a.result(), QDialog::Rejected);
    a.runbtn->click();  // a blank location starts nothing and says nothing
    // Checked after both clicks: the single warning comes from OK, and the run button has added
    // none.
    ASSERT_EQ(prompter.Warnings, QStringList{u"The Program textbox is empty!"_qs});

    TProgramsDialog m(TProgramList::Defaults(), prompter);
    EXPECT_EQ(m.windowTitle(), u"Programs"_qs);
    ExpectTexts(m, {"Add", "Delete", "Edit", "Restore", "&OK", "Cancel"});
    EXPECT_EQ(m.restorebtn->toolTip(), u"Restore Default Programs"_qs);
    EXPECT_EQ(m.tools->count(), 3);
    // Deleting the second of three leaves the first and the third.
    m.tools->setCurrentRow(1);
    // The scripted yes to the question asked before a program is deleted.
    prompter.Answers = {true};
    m.deletebtn->click();
    // The expected titles are taken from the defaults, so the test holds whatever those programs
    // are called.
    EXPECT_EQ(m.List().Titles, (QStringList{TProgramList::Defaults().Titles[0], TProgramList::Defaults().Titles[2]}));
    // The prompter is local to this test, so the global pointer must not outlive it.
    SetPrompter(nullptr);

    // An empty result means there is nothing to run. A bare name is looked up on PATH; the paths
    // below fail for a missing execute permission, for being a folder and for not existing.
    EXPECT_FALSE(ProgramExecutable(u"sh"_qs).isEmpty());  // found on PATH
    TempDir dir;
    const QString plain = dir / u"plain.txt"_qs;
    WriteText(plain, u"x"_qs);
    // Read and write for the owner and no execute permission, so the file exists but cannot be
    // run.
    QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(ProgramExecutable(plain).isEmpty());  // a file, not executable
    EXPECT_TRUE(ProgramExecutable(dir.path).isEmpty());  // a folder
    EXPECT_TRUE(ProgramExecutable(dir / u"missing"_qs).isEmpty());
}

}  // namespace
