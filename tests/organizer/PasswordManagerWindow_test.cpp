// The password manager's window under the offscreen platform: opening through
// the organizer, the grid and viewer (no password, escaped text), copies going
// to the timed clipboard, deleting in the trash, groups, import and export
// files, saving on close, sorting by header presses, the viewer's own Copy, the
// drawing of group items, and the real entry editor, group dialog and group
// chooser driven with scripted answers.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/Organizer.h"
#include "organizer/MasterPasswordDialog.h"
#include "organizer/GroupProperties.h"
#include "organizer/PasswordManagerWindow.h"
#include "organizer/PasswordManagerDrawing.h"
#include "organizer/SelectGroupDialog.h"
#include "organizer/PasswordEntryDialog.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::TPasswordManagerWindow;
using organizer::TPasswordManagerLogic;

namespace {

// Shared setup for the window tests. Each test gets its own temporary folder, a prompter that
// records warnings and questions, and a host that records status texts and timed clipboard copies.
// Tests build the window with Window(), fill its Logic() directly, then call its handlers and
// check the widgets. Adding entries through Logic() does not refresh the grid, so displayrecords()
// or a group change has to come before rows are read.
class PasswordManagerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        orgtest::StartProgram();
        // AppPrefs is global and outlives the test, so every test points the password folder at
        // its own directory before anything is loaded or saved.
        notebook::AppPrefs.PassFolder = Dir.path;
        notebook::SetPrompter(&Prompter);
    }
    // The registered prompter is a member of the fixture. TearDown runs before the members are
    // destroyed, so clearing the pointer here keeps it from dangling between tests.
    void TearDown() override { notebook::SetPrompter(nullptr); }
    // Loads the logic from the test's folder with master password "pw" and hands its ownership to
    // the window. In an empty folder loadall() must still succeed. Prompter and Host are fixture
    // members and so outlive the window, which is local to the test body.
    std::unique_ptr<TPasswordManagerWindow> Window() {
        auto logic = std::make_unique<TPasswordManagerLogic>(Dir.path, QStringLiteral("pw"), Prompter);
        EXPECT_TRUE(logic->loadall());
        auto w = std::make_unique<TPasswordManagerWindow>(std::move(logic), Host);
        // The unique_ptr owns the window. With delete-on-close left on, closing it would free it
        // once and the pointer would free it again.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }
    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    // The titles of the grid's rows, top to bottom.
    static QStringList GridTitles(const TPasswordManagerWindow& w) {
        QStringList t;
        // A row without an item gives an empty string, so the result has as many titles as the
        // grid has rows.
        for (int r = 0; r < w.recordslist->rowCount(); ++r)
            t << (w.recordslist->item(r, 0) ? w.recordslist->item(r, 0)->text() : QString());
        return t;
    }
    // A clock fixed at 8:00 on 10 April 2024, handed to the organizer so that its time does not
    // depend on the machine.
    organizer::TManualClock Clock{rtl::EncodeDateTime(2024, 4, 10, 8, 0, 0, 0)};
};

// The default group 2 is UNDEFINED and 1 is the trash. The three built-in groups take positions 0
// to 2, so the first group a test adds is number 3.
notebook::TVelKeep Entry(const QString& title, const QString& password, int group = 2) {
    notebook::TVelKeep e;
    e.title = title;
    e.password = password;
    e.username = QStringLiteral("bob");
    e.group = group;
    return e;
}

// Runs step on the next modal dialog of type TDialog once it is up (it is
// looked for maxTries times, 5 ms apart), inside that dialog's own event loop.
template <class TDialog>
void OnNextModal(std::function<void(TDialog&)> step, int maxTries = 200) {
    // Both the counter and the polling function live on the heap because this function returns
    // before the first timer fires. The function holds a pointer to itself so that it can schedule
    // its own next try.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [step, tries, poll, maxTries] {
        // A modal dialog of another type casts to null and counts as a failed try. That lets a
        // step wait for a second dialog opened on top of its own.
        auto* d = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        if (d && d->isVisible()) {
            step(*d);
            *poll = nullptr;  // breaks the cycle
            return;
        }
        // With the defaults the search lasts about a second, 200 tries at 5 ms, and then stops
        // without reporting anything. With maxTries 1 there is a single look and no retry.
        if (++*tries < maxTries) QTimer::singleShot(5, [poll] { if (*poll) (*poll)(); });
    };
    // The first look happens on the next turn of an event loop, so this must be called before the
    // call that opens the dialog: that call blocks until the dialog closes, and its loop is what
    // runs the timer.
    QTimer::singleShot(0, [poll] { if (*poll) (*poll)(); });
}

// A failed assertion here returns from this helper only, so the calling step goes on.
void ClickOk(QDialog& d) {
    auto* box = d.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    box->button(QDialogButtonBox::Ok)->click();
}

// Sends the press, or the double click given as type, and then its release, both handled before
// the function returns. The point is in target's own coordinates. For a grid or a header the
// target has to be the viewport, because that is the widget that receives mouse events in a scroll
// area.
void Press(QWidget* target, QPoint at, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent press(type, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // In a release event the button list holds what is still held down, so it is empty here while
    // the changed button is still the left one.
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

}  // namespace

TEST_F(PasswordManagerWindowTest, OpensThroughTheOrganizerAndSavesOnClose) {
    organizer::TOrganizer org(Host, Clock, nullptr);
    // The scripted answer to the master password question has to be in place before the organizer
    // opens the window.
    Host.Passwords = {QStringLiteral("pw")};
    org.OpenPasswordManager();
    ASSERT_TRUE(org.PasswordManagerWindowOpen());
    TPasswordManagerWindow* w = org.PasswordManagerWindow();
    // A fresh folder has only the built-in groups.
    EXPECT_EQ(w->groups->count(), 3);
    w->Logic().Append(Entry(QStringLiteral("x"), QStringLiteral("s")));
    org.PasswordManagerSave();
    EXPECT_TRUE(QFileInfo::exists(w->Logic().RecordsFileName()));
    EXPECT_FALSE(w->Logic().RecordsChanged);
}

TEST_F(PasswordManagerWindowTest, GridViewerAndCopiesNeverShowThePasswordButCopyIt) {
    auto w = Window();
    w->Logic().Append(Entry(QStringLiteral("<i>b</i>"), QStringLiteral("secret!")));
    // Group 1 puts this entry in the trash. The window title counts both entries, while the grid
    // and the status text count only the one outside the trash.
    w->Logic().Append(Entry(QStringLiteral("a"), QString(), 1));
    w->displayrecords();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Password Manager (2)"));
    // The count goes to the main window's status bar, not one of the window's own.
    EXPECT_EQ(Host.Status.value(Host.Status.size() - 1), QStringLiteral("1 entry"));
    ASSERT_EQ(w->recordslist->rowCount(), 1);
    // Column 1 is the user name, and it is masked as well: the three letters of bob appear as
    // three stars.
    EXPECT_EQ(w->recordslist->item(0, 1)->text(), QStringLiteral("***"));
    w->recordslist->setCurrentCell(0, 0);
    // setCurrentCell only moves the current cell, so the click handler is called by hand to fill
    // the viewer.
    w->recordslistClick();
    EXPECT_FALSE(w->viewer->toHtml().contains(QStringLiteral("secret")));
    EXPECT_TRUE(w->viewer->toPlainText().contains(QStringLiteral("<i>b</i>")));  // shown as text, not markup
    // Field 1 is the password. It goes in the clear to the host's clipboard, followed by the whole
    // entry as text, which ends in an empty Info line.
    w->CopyField(1);
    w->ACopyEntryExecute();
    ASSERT_EQ(Host.Clipboard.size(), 2u);
    EXPECT_EQ(Host.Clipboard[0], QStringLiteral("secret!"));
    EXPECT_TRUE(Host.Clipboard[1].endsWith(QStringLiteral("Info:      \r\n")));
    // Field 2 is the email, which Entry() leaves blank, so the user gets a warning in place of a
    // copy.
    w->CopyField(2);
    EXPECT_EQ(Prompter.Warnings, std::vector<QString>{"The Email is Blank!"});

    // Deleting in the trash view brings the entry back to UNDEFINED without a question.
    w->SelectGroupPosition(organizer::kGroupTrash);
    ASSERT_EQ(w->recordslist->rowCount(), 1);
    w->recordslist->setCurrentCell(0, 0);
    w->ADeleteEntryExecute();
    EXPECT_TRUE(Prompter.Questions.empty());
    // Entries is indexed in the order of appending, not by grid row: the trashed entry is the
    // second one appended, although it was row 0 of the trash view.
    EXPECT_EQ(w->Logic().Entries[1].group, 2);
}

TEST_F(PasswordManagerWindowTest, ImportAndExportFiles) {
    auto w = Window();
    const QString in = Dir.path + QStringLiteral("keepass.txt");
    // One record is a title in brackets, a group line and then four labelled lines. This file ends
    // its lines with CR LF and the later one with LF alone; both have to be read.
    orgtest::WriteBytes(in, "[Mail]\r\nG\r\nUserName: joe\r\nURL: u\r\nPassword: pw\r\nNotes: n\r\n");
    w->ImportFile(TPasswordManagerLogic::KeePass, in);
    EXPECT_EQ(w->recordslist->rowCount(), 1);
    EXPECT_TRUE(w->Logic().RecordsChanged);
    const QString out = Dir.path + QStringLiteral("export.txt");
    ASSERT_TRUE(w->ExportToFile(out));
    // The file must hold exactly the bytes of ExportText(), with no line end translated on the way
    // to disk.
    EXPECT_EQ(orgtest::ReadBytes(out), w->Logic().ExportText());
    // A file cut short keeps what came before and says so.
    orgtest::WriteBytes(in, "[A]\nG\nU: u\nR: r\nP: p\nN: n\nC\n[B]\n");
    w->ImportFile(TPasswordManagerLogic::KeePass, in);
    // One entry from the first import plus A. Record B stops right after its title line, so it
    // adds no entry and causes the single warning.
    EXPECT_EQ(w->Logic().Entries.size(), 2u);
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
}

// Open URL never ends in silence: the offscreen platform, like a desktop
// without a browser, takes no address, and the user is told which one failed.
TEST_F(PasswordManagerWindowTest, OpenUrlSaysWhyNothingOpened) {
    const struct {
        QString Url;
        QString Told;
    } cases[] = {
        {QStringLiteral("example.com/login"), QStringLiteral("No web browser was found to show http://example.com/login.")},
        {QStringLiteral("https://www.example.com"), QStringLiteral("No web browser was found to show https://www.example.com.")},
        {QStringLiteral("javascript:alert(1)"), QStringLiteral("Only http and https addresses can be opened.")},
    };
    auto w = Window();
    for (const auto& c : cases) {
        notebook::TVelKeep e = Entry(QStringLiteral("site"), QStringLiteral("s"));
        e.url = c.Url;
        // Leaves one entry per case, so row 0 is the address under test. The warnings are cleared
        // for the same reason: the comparison is with the whole list.
        w->Logic().Entries.clear();
        w->Logic().Append(e);
        w->displayrecords();
        ASSERT_EQ(w->recordslist->rowCount(), 1);
        w->recordslist->setCurrentCell(0, 0);
        Prompter.Warnings.clear();
        w->AOpenURLExecute();
        EXPECT_EQ(Prompter.Warnings, std::vector<QString>{c.Told}) << c.Url.toStdString();
    }
}

TEST_F(PasswordManagerWindowTest, GroupDialogRefusesBlankAndTakenNamesAndGivesTheChosenIcon) {
    auto w = Window();
    w->show();
    // A name taken by a built-in group in other letter case, then a blank one: both warned, the dialog stays.
    std::vector<QString> seen;
    // A refused OK leaves the dialog open, so one step can try several names in a row.
    // ANewGroupExecute returns only after the last, accepted one.
    OnNextModal<organizer::TFGroupProperties>([&](organizer::TFGroupProperties& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Group Properties"));
        EXPECT_EQ(d.width(), 480);
        // The first three icons are not offered, so a row in this list is the icon number less 3.
        EXPECT_EQ(d.ListView1->count(), organizer::GroupIconCount() - 3);
        EXPECT_EQ(d.ListView1->currentRow(), 0);
        // Trimming gives "undefined", which clashes with the built-in UNDEFINED because names are
        // compared without regard to letter case.
        d.titu->setText(QStringLiteral("  undefined "));
        ClickOk(d);
        seen.push_back(d.titu->text());
        d.titu->setText(QStringLiteral("   "));
        ClickOk(d);
        EXPECT_TRUE(d.isVisible());
        // Besides the outer spaces, the character U+00AC is replaced by a hyphen, so the stored
        // name is Home-Work.
        d.titu->setText(QStringLiteral(" Home\u00ACWork "));
        // clearSelection() keeps the current row, which is still 0 and would mean icon 3. Getting
        // icon 2 shows that the dialog goes by the selection, not by the current row.
        d.ListView1->clearSelection();  // no picture: icon 2
        ClickOk(d);
    });
    w->ANewGroupExecute();
    EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("undefined")});  // trimmed and written back
    EXPECT_EQ(Prompter.Warnings, (std::vector<QString>{QStringLiteral("A group with the same name already exists!"),
                                                       QStringLiteral("Please write the group Title!")}));
    // Stops the test here if the group was not added, since index 3 is read next.
    ASSERT_EQ(w->Logic().groups.size(), 4);
    EXPECT_EQ(w->Logic().groups[3], QStringLiteral("Home-Work"));
    EXPECT_EQ(w->Logic().groupicons[3], 2);
    EXPECT_TRUE(w->Logic().GroupsChanged);
    EXPECT_EQ(w->groups->count(), 4);

    OnNextModal<organizer::TFGroupProperties>([&](organizer::TFGroupProperties& d) {
        d.titu->setText(QStringLiteral("Bank"));
        d.ListView1->setCurrentRow(2);  // the third picture: icon 5
        ClickOk(d);
    });
    w->ANewGroupExecute();
    EXPECT_EQ(w->Logic().groupicons.back(), 5);

    // Editing: the dialog starts with the group's name and its picture focused;
    // its own name in other letter case is accepted, another group's name is not.
    w->SelectGroupPosition(4);
    Prompter.Warnings.clear();
    OnNextModal<organizer::TFGroupProperties>([&](organizer::TFGroupProperties& d) {
        // Lets events posted while the dialog was opening run first, so that focus and text
        // selection are checked in their settled state.
        QCoreApplication::processEvents();
        EXPECT_EQ(d.titu->text(), QStringLiteral("Bank"));
        EXPECT_FALSE(d.titu->hasSelectedText());
        EXPECT_EQ(d.ListView1->currentRow(), 2);
        EXPECT_EQ(d.focusWidget(), d.ListView1);
        // Clashes with Home-Work, the group at position 3, while BANK differs from the edited
        // group's own name only in case and goes through.
        d.titu->setText(QStringLiteral("HOME-work"));
        ClickOk(d);
        d.titu->setText(QStringLiteral("BANK"));
        ClickOk(d);
    });
    w->AEditGroupExecute();
    EXPECT_EQ(Prompter.Warnings, std::vector<QString>{QStringLiteral("A group with the same name already exists!")});
    EXPECT_EQ(w->Logic().groups[4], QStringLiteral("BANK"));
    EXPECT_EQ(w->Logic().groupicons[4], 5);
}

TEST_F(PasswordManagerWindowTest, EntryEditorAddsEditsAndViewsEntries) {
    auto w = Window();
    w->Logic().AddGroup(QStringLiteral("work"), 7);
    w->displaygroups();
    w->show();
    w->SelectGroupPosition(3);

    // New entry in the selected user group; fields cleaned as stored.
    OnNextModal<organizer::TPasswordEntryDialog>([&](organizer::TPasswordEntryDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit Password Manager Entry"));
        // The box leaves out the built-in All and trash groups, so box row 0 is group 2 and row 1
        // is group 3. To get the group number from a box row, add 2.
        ASSERT_EQ(d.grupos->count(), 2);  // UNDEFINED and work
        EXPECT_EQ(d.grupos->currentIndex(), 1);
        d.Etitle->setText(QStringLiteral("  Mail\u00ACbox "));
        d.EUserName->setText(QStringLiteral(" joe "));
        d.EP1->setText(QStringLiteral("  Abc1!xyz99Q  "));  // 11 units after trimming: 4 classes and 2
        EXPECT_EQ(d.ProgressBar1->value(), 74);
        EXPECT_EQ(d.ProgressBar1->toolTip(), QStringLiteral("Quality: 74"));
        d.info->setPlainText(QStringLiteral("line 1\nline 2"));
        // The bar is full from 100 on; its hint keeps the exact score.
        const QString typed = d.EP1->text();
        d.EP1->setText(QStringLiteral("Aa1 !aaaaaaaaaaaaaaaaaaaaaaaaaa"));
        EXPECT_EQ(d.ProgressBar1->value(), 100);
        EXPECT_EQ(d.ProgressBar1->toolTip(), QStringLiteral("Quality: 132"));
        // OK stores whatever the field holds at that moment, so the first password is put back
        // before the click.
        d.EP1->setText(typed);
        d.OKBtn->click();
    });
    w->ANewEntryExecute();
    ASSERT_EQ(w->Logic().Entries.size(), 1u);
    // This reference points into the entry list. It is used only for the checks below, before
    // later commands change the list.
    const notebook::TVelKeep& e = w->Logic().Entries[0];
    EXPECT_EQ(e.title, QStringLiteral("Mail-box"));
    EXPECT_EQ(e.username, QStringLiteral("joe"));
    EXPECT_EQ(e.password, QStringLiteral("Abc1!xyz99Q"));
    // The editor gives line breaks as LF and the stored text has CR LF.
    EXPECT_EQ(e.info, QStringLiteral("line 1\r\nline 2"));
    EXPECT_EQ(e.group, 3);
    EXPECT_FALSE(e.deleted);
    EXPECT_TRUE(w->Logic().RecordsChanged);
    EXPECT_EQ(GridTitles(*w), QStringList{QStringLiteral("Mail-box")});

    // Editing shows the entry with the title focused and unselected; its new
    // group from the editor's own "New Group" joins the box and is chosen.
    w->recordslist->setCurrentCell(0, 0);
    OnNextModal<organizer::TPasswordEntryDialog>([&](organizer::TPasswordEntryDialog& d) {
        QCoreApplication::processEvents();
        EXPECT_EQ(d.focusWidget(), d.Etitle);
        EXPECT_FALSE(d.Etitle->hasSelectedText());
        EXPECT_EQ(d.EP1->echoMode(), QLineEdit::Password);
        d.showpClick();
        EXPECT_EQ(d.EP1->echoMode(), QLineEdit::Normal);
        // Queued from inside the first step, because the click below opens a second modal dialog
        // and blocks until it closes. Once click() returns, the new group is already in the box.
        OnNextModal<organizer::TFGroupProperties>([](organizer::TFGroupProperties& g) {
            g.titu->setText(QStringLiteral("private"));
            ClickOk(g);
        });
        d.newgroupbtn->click();
        EXPECT_EQ(d.grupos->count(), 3);
        EXPECT_EQ(d.grupos->currentText(), QStringLiteral("private"));
        d.OKBtn->click();
    });
    w->AEditEntryExecute(false);
    EXPECT_EQ(w->Logic().groups.last(), QStringLiteral("private"));
    // The work group has number 3, so the group just made is 4, which is box row 2.
    EXPECT_EQ(w->Logic().Entries[0].group, 4);

    // Viewing is read-only: whatever is typed is dropped.
    w->SelectGroupPosition(4);
    w->recordslist->setCurrentCell(0, 0);
    OnNextModal<organizer::TPasswordEntryDialog>([&](organizer::TPasswordEntryDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("View Password Manager Entry (Read Only)"));
        EXPECT_FALSE(d.OKBtn->isVisible());
        EXPECT_FALSE(d.newgroupbtn->isVisible());
        EXPECT_EQ(d.CancelBtn->text(), QStringLiteral("Close"));
        d.Etitle->setText(QStringLiteral("typed"));
        // The read-only editor has only this way out. The stored title must still be the old one
        // although the field was changed.
        d.CancelBtn->click();
    });
    w->AEditEntryExecute(true);
    EXPECT_EQ(w->Logic().Entries[0].title, QStringLiteral("Mail-box"));

    // An entry edited from the trash stays there (the box selects nothing).
    w->Logic().Entries[0].group = 1;
    w->SelectGroupPosition(organizer::kGroupTrash);
    w->recordslist->setCurrentCell(0, 0);
    OnNextModal<organizer::TPasswordEntryDialog>([&](organizer::TPasswordEntryDialog& d) {
        // The trash has no row in the box. With nothing selected, OK has to keep the entry's old
        // group; taking the box index plus 2 would give 1 only by chance.
        EXPECT_EQ(d.grupos->currentIndex(), -1);
        d.OKBtn->click();
    });
    w->AEditEntryExecute(false);
    EXPECT_EQ(w->Logic().Entries[0].group, 1);
}

TEST_F(PasswordManagerWindowTest, ChangeEntriesGroupTakesTheChosenGroupOrNothingOnCancel) {
    auto w = Window();
    w->Logic().AddGroup(QStringLiteral("a"), 3);
    w->Logic().AddGroup(QStringLiteral("b"), 4);
    w->Logic().Append(Entry(QStringLiteral("x"), QStringLiteral("p")));
    w->displaygroups();
    w->displayrecords();
    w->show();
    // Saving keeps the selected group selected.
    w->SelectGroupPosition(4);
    ASSERT_TRUE(w->Save1Click());
    EXPECT_EQ(w->groups->currentRow(), 4);
    // The entry is still in UNDEFINED, so the view must go back to all groups before the entry can
    // be picked in the grid.
    w->SelectGroupPosition(organizer::kGroupAll);
    w->recordslist->setCurrentCell(0, 0);
    OnNextModal<organizer::TSelectGroupDialog>([](organizer::TSelectGroupDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Select Group"));
        ASSERT_EQ(d.grupos->count(), 3);
        EXPECT_EQ(d.grupos->item(0)->text(), QStringLiteral("UNDEFINED"));
        EXPECT_EQ(d.grupos->currentRow(), 0);
        // The list holds UNDEFINED, a and b, so row 2 is b, group 4.
        d.grupos->setCurrentRow(2);
        ClickOk(d);
    });
    w->AChangeGroupExecute();
    EXPECT_EQ(w->Logic().Entries[0].group, 4);
    // The accepted change set this flag. It is cleared so that a change made by the cancelled
    // dialog would show.
    w->Logic().RecordsChanged = false;
    // Selects the row again, so that it is the cancelling and not a missing selection that leaves
    // the entry alone.
    w->recordslist->setCurrentCell(0, 0);
    OnNextModal<organizer::TSelectGroupDialog>([](organizer::TSelectGroupDialog& d) { d.reject(); });
    w->AChangeGroupExecute();
    EXPECT_EQ(w->Logic().Entries[0].group, 4);
    EXPECT_FALSE(w->Logic().RecordsChanged);
}

TEST_F(PasswordManagerWindowTest, HeaderPressesSortAndAHeaderDoubleClickOpensNothing) {
    auto w = Window();
    for (const char* t : {"b", "c", "a"}) w->Logic().Append(Entry(QString::fromLatin1(t), QString()));
    // Only entry b gets another user name. The others keep bob, so sorting by user name has
    // something to order by.
    w->Logic().Entries[0].username = QStringLiteral("zz");
    w->displayrecords();
    w->resize(800, 600);
    w->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(GridTitles(*w), (QStringList{"a", "b", "c"}));
    // The down arrow marks ascending order and the up arrow descending order, and only the heading
    // of the sort column carries one.
    EXPECT_EQ(w->recordslist->horizontalHeaderItem(0)->text(), QStringLiteral("Title \u25BC"));

    QHeaderView* header = w->recordslist->horizontalHeader();
    // The middle of the heading in viewport coordinates, well away from the section edges, where a
    // press would start resizing the column.
    const QPoint title(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    Press(header->viewport(), title);  // the sort column again: descending
    EXPECT_TRUE(w->HeaderClicked);
    EXPECT_EQ(GridTitles(*w), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(w->recordslist->horizontalHeaderItem(0)->text(), QStringLiteral("Title \u25B2"));
    const QPoint user(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    Press(header->viewport(), user);  // another column: ascending by it
    EXPECT_EQ(w->SortColumn, 1);
    EXPECT_FALSE(w->SortDescending);
    EXPECT_EQ(w->recordslist->horizontalHeaderItem(0)->text(), QStringLiteral("Title"));
    EXPECT_EQ(w->recordslist->horizontalHeaderItem(1)->text(), QStringLiteral("User Name \u25BC"));

    // A double click on the header is two presses: it sorts twice and opens no editor.
    bool dialogShown = false;
    // The user name column is ascending at this point, so the first press turns it to descending
    // and the second back to ascending.
    Press(header->viewport(), user);
    Press(header->viewport(), user, QEvent::MouseButtonDblClick);
    // A single look, made by processEvents() below if no dialog opens. If one did open, its own
    // loop would run the step, which closes it, so the test fails instead of hanging.
    OnNextModal<QDialog>(
        [&](QDialog& d) {
            dialogShown = true;
            d.reject();
        },
        1);
    w->recordslistDblClick();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialogShown);
    EXPECT_FALSE(w->SortDescending);

    // A press on a data row clears the header mark; its double click edits.
    const QRect cell = w->recordslist->visualRect(w->recordslist->model()->index(0, 0));
    Press(w->recordslist->viewport(), cell.center());
    EXPECT_FALSE(w->HeaderClicked);
    // With this preference on, a double click opens the entry read-only, which the caption proves.
    // The preference is global, so it is set back at the end for the tests that follow.
    notebook::AppPrefs.DoubleClickView = true;
    QString caption;
    OnNextModal<organizer::TPasswordEntryDialog>([&](organizer::TPasswordEntryDialog& d) {
        caption = d.windowTitle();
        d.reject();
    });
    w->recordslistDblClick();
    EXPECT_EQ(caption, QStringLiteral("View Password Manager Entry (Read Only)"));
    notebook::AppPrefs.DoubleClickView = false;
}

TEST_F(PasswordManagerWindowTest, ViewerCopiesItsSelectionStraightToTheClipboard) {
    auto w = Window();
    w->Logic().Append(Entry(QStringLiteral("Bank"), QStringLiteral("hidden")));
    w->displayrecords();
    w->show();
    w->recordslist->setCurrentCell(0, 0);
    w->recordslistClick();
    EXPECT_FALSE(w->AViewerCopy->isEnabled());  // nothing selected yet
    EXPECT_EQ(w->viewer->actions(), QList<QAction*>{w->AViewerCopy});
    EXPECT_EQ(w->viewer->contextMenuPolicy(), Qt::ActionsContextMenu);
    w->viewer->selectAll();
    EXPECT_TRUE(w->AViewerCopy->isEnabled());
    // Empties the real system clipboard first, so the text read below can only come from this
    // copy.
    QGuiApplication::clipboard()->clear();
    w->AViewerCopy->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("Bank")));
    EXPECT_TRUE(copied.contains(QStringLiteral("******")));  // the viewer never had the password
    EXPECT_FALSE(copied.contains(QStringLiteral("hidden")));
    EXPECT_TRUE(Host.Clipboard.empty());  // not the timed clipboard
    // Moving the cursor without keeping its anchor drops the selection, and the Copy action must
    // follow.
    w->viewer->moveCursor(QTextCursor::Start);
    EXPECT_FALSE(w->AViewerCopy->isEnabled());
}

TEST_F(PasswordManagerWindowTest, ColumnsShareTheWidthAndTheCurrentRowStaysPut) {
    auto w = Window();
    for (const char* t : {"a", "b", "c"}) w->Logic().Append(Entry(QString::fromLatin1(t), QString()));
    w->displayrecords();
    w->show();
    for (const int width : {700, 1000}) {
        w->resize(width, 600);
        QCoreApplication::processEvents();
        // Five equal columns share the grid's width less 28 pixels, rounded down: a grid 600 wide
        // gives 572 / 5 = 114 each.
        const int each = (w->recordslist->width() - 28) / 5;
        EXPECT_GT(each, 50);
        for (int c = 0; c < 5; ++c) EXPECT_EQ(w->recordslist->columnWidth(c), each) << width << " " << c;
    }
    // Too narrow a share would cut the headings: each keeps its heading's width and the grid scrolls.
    w->resize(320, 600);
    QCoreApplication::processEvents();
    for (int c = 0; c < 5; ++c)
        EXPECT_GE(w->recordslist->columnWidth(c), w->recordslist->horizontalHeader()->sectionSizeHint(c)) << c;

    // Showing the list again keeps the row number; a shorter list keeps its last row.
    w->recordslist->setCurrentCell(2, 0);
    w->displayrecords();
    EXPECT_EQ(w->recordslist->currentRow(), 2);
    EXPECT_TRUE(w->viewer->toPlainText().isEmpty());  // the viewer is cleared by every redisplay
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    // Sent straight to the grid, since displayrecords() restores the current row but leaves the
    // viewer empty until the user acts.
    QApplication::sendEvent(w->recordslist, &release);  // a key released in the grid shows the entry again
    EXPECT_TRUE(w->viewer->toPlainText().trimmed().startsWith(QStringLiteral("c\nU.Name:")));
    // Group 1 is the trash, so c leaves the view. Two rows remain and the current row falls from 2
    // to 1.
    w->Logic().Entries[2].group = 1;
    w->displayrecords();
    EXPECT_EQ(w->recordslist->currentRow(), 1);
    EXPECT_EQ(w->SelectedEntry(), 1);

    // An empty view: one empty row, the entry actions off even with entries in the trash.
    w->Logic().ChangeGroup({0, 1}, 1);
    w->SelectGroupPosition(organizer::kGroupUndefined);
    // An empty view still has one row, so the row count alone cannot tell it from a view with one
    // entry. The disabled actions show the difference.
    EXPECT_EQ(w->recordslist->rowCount(), 1);
    EXPECT_FALSE(w->AEditEntry->isEnabled());
    EXPECT_FALSE(w->ACopyEntry->isEnabled());
}

TEST(PasswordManagerDrawing, GroupItemsShowThePictureThenTheNameAtTheirPlaces) {
    vktest::EnsureApp();
    const organizer::TGroupItemLayout item = organizer::GroupItemLayout(QRect(10, 20, 200, 18), QSize(16, 16));
    // The picture starts 2 pixels in from the left and the name 4 pixels after it: 10 + 2 = 12,
    // then 12 + 16 + 4 = 32. In a grid cell the same offsets across apply, with the picture 4 and
    // the text 5 pixels below the top.
    EXPECT_EQ(item.Picture, QRect(12, 20, 16, 16));
    EXPECT_EQ(item.Text, QPoint(32, 20));
    const organizer::TGroupItemLayout cell = organizer::GroupCellLayout(QRect(100, 40, 120, 26));
    EXPECT_EQ(cell.Picture.topLeft(), QPoint(102, 44));
    EXPECT_EQ(cell.Text, QPoint(122, 45));

    // Drawn: the icon's own pixels at (2, 0), nothing between the picture and the name, the name after.
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("HHHH")));
    organizer::TGroupItemDelegate delegate([](int) { return 1; }, 18, nullptr);
    QImage image(160, 18, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels of the image are read.
        QPainter p(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled;
        option.palette.setColor(QPalette::Base, Qt::white);
        option.palette.setColor(QPalette::Text, Qt::black);
        delegate.paint(&p, option, model.index(0, 0));
    }
    // The reference picture is drawn on the same white ground, so half-transparent edge pixels
    // blend to the same colours in both images.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::white);
    {
        QPainter p(&icon);
        p.drawPixmap(0, 0, organizer::GroupIcon(1).pixmap(16, 16));
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(image.pixel(x + 2, y), icon.pixel(x, y)) << x << "," << y;
    // Tells whether any pixel in columns x0 up to but not including x1 differs from pure white.
    // The picture covers columns 2 to 17, so 0 to 1 and 18 to 21 must stay blank and the name
    // begins at 22.
    auto inkIn = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < 18; ++y)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) return true;
        return false;
    };
    EXPECT_FALSE(inkIn(0, 2));
    EXPECT_FALSE(inkIn(18, 22));
    EXPECT_TRUE(inkIn(22, 160));
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), model.index(0, 0)).height(), 18);
}

TEST(PasswordManagerDrawing, GroupCellsAndTheFocusedPicture) {
    vktest::EnsureApp();
    QStandardItemModel model;
    model.appendRow({new QStandardItem(QStringLiteral("work")), new QStandardItem(QStringLiteral("other"))});
    // The callback maps a cell's text to an icon number, and -1 means the text names no group and
    // gets no picture.
    organizer::TGroupCellDelegate cells([](const QString& n) { return n == QStringLiteral("work") ? 5 : -1; }, nullptr);
    auto render = [&](const QStyledItemDelegate& d, const QModelIndex& index, QStyle::State state) {
        QImage image(120, 26, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled | state;
        option.palette.setColor(QPalette::Base, Qt::white);
        option.decorationSize = QSize(16, 16);
        d.paint(&p, option, index);
        return image;
    };
    // A group's name gets its picture at (2, 4); any other text none.
    const QImage work = render(cells, model.index(0, 0), {});
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::white);
    {
        QPainter p(&icon);
        p.drawPixmap(0, 0, organizer::GroupIcon(5).pixmap(16, 16));
    }
    EXPECT_EQ(work.copy(2, 4, 16, 16), icon);
    const QImage other = render(cells, model.index(0, 1), {});
    EXPECT_NE(other.copy(2, 4, 16, 16), icon);

    // The group dialog frames the picture of the focused item in red, and only that one.
    organizer::TIconFocusDelegate focus(nullptr);
    // Looks for pure red only, so a blended reddish pixel in the picture does not count.
    auto red = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == qRgb(255, 0, 0)) return true;
        return false;
    };
    QStandardItemModel pictures;
    auto* picture = new QStandardItem;
    picture->setIcon(organizer::GroupIcon(3));
    pictures.appendRow(picture);
    EXPECT_TRUE(red(render(focus, pictures.index(0, 0), QStyle::State_HasFocus)));
    // The same picture without focus has no pure red pixel, so the red found by the check before
    // it comes from the frame and not from the icon.
    EXPECT_FALSE(red(render(focus, pictures.index(0, 0), {})));
}

TEST_F(PasswordManagerWindowTest, MasterPasswordDialogTextsAreTrimmedAndChecked) {
    auto w = Window();
    w->Logic().Append(Entry(QStringLiteral("x"), QStringLiteral("s")));
    w->show();
    QString actualAfter;
    OnNextModal<organizer::TMasterPasswordDialog>([&](organizer::TMasterPasswordDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Change Password Manager Master Password"));
        EXPECT_EQ(d.EP1->echoMode(), QLineEdit::Password);
        d.sp1->setChecked(true);
        // One check box governs the other fields too: ticking sp1 reveals EP2 as well.
        EXPECT_EQ(d.EP2->echoMode(), QLineEdit::Normal);
        d.EP1->setText(QStringLiteral("wrong"));
        // The two new passwords agree, so the wrong current password is the only thing left to
        // complain about. The step clicks nothing more, so OK closes the dialog even in this case.
        d.EP2->setText(QStringLiteral("next"));
        d.EP3->setText(QStringLiteral("next"));
        ClickOk(d);
    });
    w->ChangeMasterPassword1Click();
    EXPECT_EQ(Prompter.Warnings, std::vector<QString>{QStringLiteral("The Actual Password is wrong!")});
    OnNextModal<organizer::TMasterPasswordDialog>([&](organizer::TMasterPasswordDialog& d) {
        d.EP1->setText(QStringLiteral("  pw "));
        // The two new passwords match only after trimming, which takes off the tab as well; the
        // space inside is kept.
        d.EP2->setText(QStringLiteral(" next pw\t"));
        d.EP3->setText(QStringLiteral("next pw"));
        ClickOk(d);
    });
    w->ChangeMasterPassword1Click();
    EXPECT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_EQ(w->Logic().MasterPassword(), QStringLiteral("next pw"));
    EXPECT_FALSE(w->Logic().RecordsChanged);  // both files rewritten under it
    // A second logic object reads the same folder with the new password. That proves the change
    // reached the files on disk and not just the one in memory.
    TPasswordManagerLogic reread(Dir.path, QStringLiteral("next pw"), Prompter);
    ASSERT_TRUE(reread.loadall());
    EXPECT_EQ(reread.Entries.size(), 1u);
}
