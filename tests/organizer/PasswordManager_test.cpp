// The password manager's window under the offscreen platform: opening through
// the organizer, the grid and viewer (no password, escaped text), copies going
// to the timed clipboard, deleting in the trash, groups, import and export
// files, and saving on close.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QListWidget>
#include <QTableWidget>
#include <QTextBrowser>

#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/Organizer.h"
#include "organizer/PasswordManager.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::TFPasswordManager;
using organizer::TPasswordManagerLogic;

namespace {

// Each test gets its own temporary folder, prompter and host, so nothing on disk or in the
// recorded warnings carries over from one test to the next.
class PasswordManagerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        orgtest::StartProgram();
        // Window() passes Dir.path to the logic itself, but the test that goes through TOrganizer
        // names no folder, so the preference has to point there as well.
        notebook::AppPrefs.PassFolder = Dir.path;
        notebook::SetPrompter(&Prompter);
    }
    // The prompter is set as a pointer to a fixture member, so it must be taken back before the
    // fixture is destroyed.
    void TearDown() override { notebook::SetPrompter(nullptr); }
    std::unique_ptr<TFPasswordManager> Window() {
        auto logic = std::make_unique<TPasswordManagerLogic>(Dir.path, QStringLiteral("pw"), Prompter);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns the window.
        EXPECT_TRUE(logic->loadall());
        auto w = std::make_unique<TFPasswordManager>(std::move(logic), Host);
        // The unique_ptr owns the window. With delete-on-close left on, closing it would free it
        // once and the pointer would free it again.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    organizer::TManualClock Clock{rtl::EncodeDateTime(2024, 4, 10, 8, 0, 0, 0)};
};

// Group 2 is the UNDEFINED group the trash test expects entries to return to. Fields not set here,
// the email among them, stay blank, and the copy test relies on that.
notebook::TVelKeep Entry(const QString& title, const QString& password, int group = 2) {
    notebook::TVelKeep e;
    e.title = title;
    e.password = password;
    e.username = QStringLiteral("bob");
    e.group = group;
    return e;
}

}  // namespace

TEST_F(PasswordManagerWindowTest, OpensThroughTheOrganizerAndSavesOnClose) {
    organizer::TOrganizer org(Host, Clock, nullptr);
    // The scripted host answers the password question, so opening needs no dialog.
    Host.Passwords = {QStringLiteral("pw")};
    org.OpenPasswordManager();
    ASSERT_TRUE(org.PasswordManagerWindowOpen());
    TFPasswordManager* w = org.PasswordManagerWindow();
    EXPECT_EQ(w->groups->count(), 3);
    w->Logic().Append(Entry(QStringLiteral("x"), QStringLiteral("s")));
    org.PasswordManagerSave();
    EXPECT_TRUE(QFileInfo::exists(w->Logic().RecordsFileName()));
    // RecordsFileName() existing shows the write happened; the cleared flag shows the logic also
    // knows that nothing is left to save.
    EXPECT_FALSE(w->Logic().RecordsChanged);
}

TEST_F(PasswordManagerWindowTest, GridViewerAndCopiesNeverShowThePasswordButCopyIt) {
    auto w = Window();
    w->Logic().Append(Entry(QStringLiteral("<i>b</i>"), QStringLiteral("secret!")));
    // Group 1 is the trash. The title counts both entries, hence "(2)", while the grid first shows
    // only the row outside the trash.
    w->Logic().Append(Entry(QStringLiteral("a"), QString(), 1));
    w->displayrecords();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Password Manager (2)"));
    ASSERT_EQ(w->recordslist->rowCount(), 1);
    EXPECT_EQ(w->recordslist->item(0, 1)->text(), QStringLiteral("***"));
    // Selecting a cell does not stand in for a click, so the click handler is called by hand to
    // fill the viewer from the current row.
    w->recordslist->setCurrentCell(0, 0);
    w->recordslistClick();
    EXPECT_FALSE(w->viewer->toHtml().contains(QStringLiteral("secret")));
    EXPECT_TRUE(w->viewer->toPlainText().contains(QStringLiteral("<i>b</i>")));  // shown as text, not markup
    // Field 1 is the password. The grid shows it as stars and the viewer leaves it out, yet the
    // copy must carry the real text.
    w->CopyField(1);
    w->ACopyEntryExecute();
    ASSERT_EQ(Host.Clipboard.size(), 2u);
    EXPECT_EQ(Host.Clipboard[0], QStringLiteral("secret!"));
    EXPECT_TRUE(Host.Clipboard[1].endsWith(QStringLiteral("Info:      \r\n")));
    // Field 2 is the email, which Entry() leaves blank: the user gets a warning naming the field.
    w->CopyField(2);
    EXPECT_EQ(Prompter.Warnings, std::vector<QString>{"The Email is Blank!"});

    // Deleting in the trash view brings the entry back to UNDEFINED without a question.
    w->SelectGroupPosition(organizer::kGroupTrash);
    ASSERT_EQ(w->recordslist->rowCount(), 1);
    w->recordslist->setCurrentCell(0, 0);
    w->ADeleteEntryExecute();
    EXPECT_TRUE(Prompter.Questions.empty());
    // Index 1 is the entry appended second, so restoring changes its group and leaves its place in
    // the list.
    EXPECT_EQ(w->Logic().Entries[1].group, 2);
}

TEST_F(PasswordManagerWindowTest, ImportAndExportFiles) {
    auto w = Window();
    const QString in = Dir.path + QStringLiteral("keepass.txt");
    orgtest::WriteBytes(in, "[Mail]\r\nG\r\nUserName: joe\r\nURL: u\r\nPassword: pw\r\nNotes: n\r\n");
    w->ImportFile(TPasswordManagerLogic::KeePass, in);
    EXPECT_EQ(w->recordslist->rowCount(), 1);
    EXPECT_TRUE(w->Logic().RecordsChanged);
    const QString out = Dir.path + QStringLiteral("export.txt");
    ASSERT_TRUE(w->ExportToFile(out));
    EXPECT_EQ(orgtest::ReadBytes(out), w->Logic().ExportText());
    // A file cut short keeps what came before and says so.
    orgtest::WriteBytes(in, "[A]\nG\nU: u\nR: r\nP: p\nN: n\nC\n[B]\n");
    // Imports add to what is there: one entry from the first file plus [A] makes two. [B] has a
    // heading and nothing after it, so it yields the single warning and no entry.
    w->ImportFile(TPasswordManagerLogic::KeePass, in);
    EXPECT_EQ(w->Logic().Entries.size(), 2u);
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
}
