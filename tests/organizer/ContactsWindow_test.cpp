// The contacts window under the offscreen platform: opening through the
// organizer, the chosen grid columns and the column menu, the group list
// filtering the grid, the contact dialog (cancel leaves nothing behind), the
// bottom pages posting when the record changes, copy and export.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTableView>

#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/ContactsWindow.h"
#include "organizer/ContactsPages.h"
#include "organizer/Organizer.h"
#include "organizer/ContactDialog.h"
#include "organizer/logic/ContactsModel.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using organizer::TContact;
using organizer::TContactsWindow;
using organizer::TMemoryContactsStore;

namespace {

// A store the test keeps hold of while the window owns a forwarder to it.
class TSharedStore : public organizer::IContactsStore {
public:
    // Holds only a reference, so the referenced store must outlive the forwarder. The window can
    // own and destroy its forwarder while the test goes on reading records, filter results and the
    // password from the same store.
    explicit TSharedStore(TMemoryContactsStore& s) : S(s) {}
    void Open(const QString& f, const QString& p) override { S.Open(f, p); }
    void Close() override { S.Close(); }
    bool Active() const override { return S.Active(); }
    void SetFilter(organizer::TContactFilter a) override { S.SetFilter(std::move(a)); }
    int RecordCount() const override { return S.RecordCount(); }
    TContact Record(int r) const override { return S.Record(r); }
    int RecNoOf(organizer::TContactId id) const override { return S.RecNoOf(id); }
    organizer::TContactId Insert(const TContact& c) override { return S.Insert(c); }
    void Update(const TContact& c) override { S.Update(c); }
    void Delete(organizer::TContactId id) override { S.Delete(id); }
    void ChangePassword(const QString& p, const organizer::TContactsProgress& g) override { S.ChangePassword(p, g); }
    TMemoryContactsStore& S;
};

// Sets just the names and the group; the other fields keep their defaults. Group 2 is the one the
// group box shows at position 0, "UNDEFINED", as GroupListFiltersTheGrid checks.
TContact Person(const QString& last, const QString& first, int group = 2) {
    TContact c;
    c.Text[organizer::cfLastName] = last;
    c.Text[organizer::cfFirstName] = first;
    c.Group = group;
    return c;
}

// The windows under test are locals of the test bodies, so they are destroyed before the members
// here, which they refer to: the store through its forwarder, and the host.
class ContactsWindowTest : public ::testing::Test {
protected:
    // The application object has to exist before a widget is created, and the preferences are set
    // before Window() so that the window starts from them.
    void SetUp() override {
        vktest::EnsureApp();
        orgtest::StartProgram();
        notebook::AppPrefs.ContactsFolder = Dir.path;
        // One digit for each of the 18 grid columns, 1 for shown: here columns 0 to 3 and column 5
        // are visible, and column 4, the birthday, is not.
        notebook::AppPrefs.ContactColu = u"111101000000000000"_qs;
        notebook::SetPrompter(&Prompter);
    }
    // The prompter is a global pointer to a member of this fixture, so it is cleared before that
    // member goes away.
    void TearDown() override { notebook::SetPrompter(nullptr); }

    // Builds the window without an organizer, then opens the database and reads the groups. A test
    // that wants records or groups at opening puts them in place first, under the same folder and
    // the password "pw", and closes the store again.
    std::unique_ptr<TContactsWindow> Window() {
        auto w = std::make_unique<TContactsWindow>(std::make_unique<TSharedStore>(Store), Dir.path, u"pw"_qs, Host);
        // The unique_ptr owns the window. With delete-on-close set, closing it would delete it
        // once and the pointer would delete it a second time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->OpenDatabase();
        EXPECT_TRUE(w->loadgroups());
        return w;
    }
    // Counts the rows of the grid's model, so the result is what the group filter lets through,
    // not the number of stored records.
    static int Rows(TContactsWindow& w) { return w.DBGrid1->model()->rowCount(); }
    static QString Cell(TContactsWindow& w, int row, int column) {
        return w.DBGrid1->model()->index(row, column).data().toString();
    }

    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    organizer::TManualClock Clock{rtl::EncodeDateTime(2024, 4, 10, 8, 0, 0, 0)};
    // Keeps its records over Close and Open, which is what lets a test fill it first and then have
    // the window open it.
    TMemoryContactsStore Store;
};

}  // namespace

TEST_F(ContactsWindowTest, OpensThroughTheOrganizerOnceAStoreIsInstalled) {
    organizer::TOrganizer org(Host, Clock, nullptr);
    org.OpenContacts();
    ASSERT_EQ(Prompter.Warnings.size(), 1u);  // no store: nothing opens, nothing is written
    EXPECT_FALSE(org.ContactsWindowOpen());
    EXPECT_FALSE(QFileInfo::exists(notebook::CheckFileOf(Dir.path)));

    // A new forwarder is made for each window, always onto the same Store, so the checks below can
    // look at Store directly, even after the window has closed.
    org.SetContactsStoreFactory([this] { return std::make_unique<TSharedStore>(Store); });
    Host.FirstChoice = organizer::TFirstPasswordChoice::NoPassword;
    org.OpenContacts();
    ASSERT_TRUE(org.ContactsWindowOpen());
    TContactsWindow* w = org.ContactsWindow();
    EXPECT_EQ(w->windowTitle(), u"Contacts"_qs);
    // Without a password of the user's, the organizer holds the built-in pass phrase, while the
    // store is opened with an empty password.
    EXPECT_EQ(org.ContactsPassword(), notebook::kBuiltInPassPhrase);
    EXPECT_TRUE(Store.Active());
    EXPECT_TRUE(Store.Password().isEmpty());
    // With no groups of the user's own the list still has two rows: row 0 shows the contacts of
    // every group and row 1 those of "UNDEFINED".
    EXPECT_EQ(w->groups->count(), 2);
    EXPECT_EQ(w->groups->currentRow(), 0);
    EXPECT_EQ(w->Pages->tabText(0), u"Main"_qs);
    EXPECT_EQ(w->Pages->tabText(1), u"Address && Note"_qs);  // one ampersand on screen
    EXPECT_EQ(w->Pages->tabText(2), u"Internet"_qs);
    EXPECT_EQ(w->ChangePasswordbtn->toolTip(), u"Change Password..."_qs);
    EXPECT_EQ(w->exportbtn->toolTip(), u"Export Contacts as text file"_qs);
    org.OpenContacts();  // a second opening shows the same window
    EXPECT_EQ(org.ContactsWindow(), w);

    // The test calls no save of its own after adding the group; the file looked for below has to
    // come from the window's handling.
    w->Logic().AddGroup(u"Work"_qs, 5);
    org.CloseContactsWindow();
    EXPECT_FALSE(org.ContactsWindowOpen());
    EXPECT_FALSE(Store.Active());
    EXPECT_TRUE(QFileInfo::exists(Dir.path + QLatin1String(organizer::kGroupListFileName)));  // saved on close
}

TEST_F(ContactsWindowTest, ColumnsFollowTheSettingAndTheColumnMenu) {
    // Only the last column, 17, is shown. This replaces the value from SetUp and must come before
    // Window(), which builds the grid and the menu from it.
    notebook::AppPrefs.ContactColu = QString(17, u'0') + u'1';
    auto w = Window();
    for (int c = 0; c < 18; ++c) {
        // Column c and menu action c go together: the action is checked exactly when the column is
        // visible.
        EXPECT_EQ(w->DBGrid1->isColumnHidden(c), c != 17) << c;
        EXPECT_EQ(w->PopColu->actions()[c]->isChecked(), c == 17) << c;
    }
    EXPECT_EQ(w->DBGrid1->columnWidth(17), 120);
    EXPECT_EQ(w->PopColu->actions()[4]->text(), u"Birthday"_qs);
    // Triggering an action flips its column and rewrites the setting at once: digit 4 turns from 0
    // to 1 while digit 17 stays 1, giving 000010000000000001.
    w->PopColu->actions()[4]->trigger();
    EXPECT_FALSE(w->DBGrid1->isColumnHidden(4));
    EXPECT_TRUE(w->PopColu->actions()[4]->isChecked());
    EXPECT_EQ(notebook::AppPrefs.ContactColu, u"000010000000000001"_qs);
    w->PopColu->actions()[17]->trigger();
    EXPECT_TRUE(w->DBGrid1->isColumnHidden(17));
    EXPECT_EQ(notebook::AppPrefs.ContactColu, u"000010000000000000"_qs);
}

TEST_F(ContactsWindowTest, GroupListFiltersTheGrid) {
    // The same path and password that the window will use, so that it finds these records when it
    // opens the store.
    Store.Open(Dir.path + QLatin1String(organizer::kContactsDatabaseFileName), u"pw"_qs);
    Store.Insert(Person(u"Work1"_qs, u""_qs, 5));
    Store.Insert(Person(u"Free"_qs, u""_qs, 2));
    Store.Insert(Person(u"Work2"_qs, u""_qs, 5));
    Store.Close();
    {
        // The logic object needs a store, but only its group list matters here. An empty one of
        // its own keeps Store untouched while the group file is written for Window() to read.
        TMemoryContactsStore other;
        organizer::TContactsLogic groups(Dir.path, u"pw"_qs, other, Prompter);
        groups.AddGroup(u"Work"_qs, 5);
        ASSERT_TRUE(groups.savegroups());
    }
    auto w = Window();
    ASSERT_EQ(w->groups->count(), 3);
    EXPECT_EQ(Rows(*w), 3);
    // The grid is sorted by last name: "Free" comes first although it was inserted second.
    EXPECT_EQ(Cell(*w, 0, 0), u"Free"_qs);
    // The list starts with the row for every group, so its positions run one ahead of the combo
    // box: "Work" is row 2 here and position 1 there, "UNDEFINED" is row 1 here and position 0
    // there.
    w->groups->setCurrentRow(2);
    EXPECT_EQ(Rows(*w), 2);
    EXPECT_EQ(Cell(*w, 0, 0), u"Work1"_qs);
    EXPECT_EQ(Cell(*w, 1, 0), u"Work2"_qs);
    // The group box of the pages shows the current record's group ("Work" is combo position 1).
    EXPECT_EQ(w->Pages->grupos->currentIndex(), 1);
    w->groups->setCurrentRow(1);
    EXPECT_EQ(Rows(*w), 1);
    EXPECT_EQ(w->Pages->grupos->currentIndex(), 0);
}

TEST_F(ContactsWindowTest, CancelledNewContactLeavesNoRecordAndOkPostsIt) {
    auto w = Window();
    // RunDialog stands in for running the dialog modally: it gets the prepared dialog, fills it in
    // as a user would, and its return value is taken as the dialog's result. Without it the test
    // would wait for input.
    w->RunDialog = [](organizer::TContactDialog& d) {
        EXPECT_EQ(d.windowTitle(), u"New Contact"_qs);
        EXPECT_EQ(d.GroupPosition(), 0);  // "UNDEFINED"
        d.Pages->Edit(organizer::cfLastName)->setText(u"Typed"_qs);
        return int(QDialog::Rejected);
    };
    w->newContactbtnClick();
    EXPECT_EQ(Store.RecordCount(), 0);

    // Added while the window is open; the next dialog must already offer it, at position 1 after
    // "UNDEFINED".
    w->Logic().AddGroup(u"Work"_qs, 5);
    w->RunDialog = [](organizer::TContactDialog& d) {
        d.Pages->Edit(organizer::cfLastName)->setText(u"Kept"_qs);
        d.Pages->Edit(organizer::cfCustom1)->setText(u"c1"_qs);
        d.Pages->grupos->setCurrentIndex(1);
        return int(QDialog::Accepted);
    };
    w->newContactbtnClick();
    ASSERT_EQ(Store.RecordCount(), 1);
    const TContact c = Store.Record(0);
    EXPECT_EQ(c.Text[organizer::cfLastName], u"Kept"_qs);
    EXPECT_EQ(c.Text[organizer::cfCustom1], u"c1"_qs);
    // The record holds the group's number, 5, and not its position in the combo box, 1.
    EXPECT_EQ(c.Group, 5);
    EXPECT_EQ(Cell(*w, 0, 0), u"Kept"_qs);
}

TEST_F(ContactsWindowTest, CancelledEditDropsEveryChangeMadeInTheDialog) {
    Store.Open(Dir.path + QLatin1String(organizer::kContactsDatabaseFileName), u"pw"_qs);
    TContact p = Person(u"Stay"_qs, u"Same"_qs);
    p.HasBirthday = true;
    p.Birthday = rtl::EncodeDate(1970, 1, 2);
    Store.Insert(p);
    Store.Close();
    auto w = Window();
    // The picker set on the window also serves the dialog, whose DBEdit4Click ends up here.
    // Returning true means a date was chosen.
    w->PickDate = [](rtl::TDateTime& d) {
        d = rtl::EncodeDate(2000, 7, 7);
        return true;
    };
    w->RunDialog = [](organizer::TContactDialog& d) {
        EXPECT_EQ(d.windowTitle(), u"Edit Contact"_qs);
        d.Pages->Edit(organizer::cfFirstName)->setText(u"Changed"_qs);
        d.DBEdit4Click();  // a birthday picked in the dialog
        return int(QDialog::Rejected);
    };
    // The only record is current as soon as the window opens, so no row has to be selected first.
    w->EditClick();
    TContact back = Store.Record(0);
    EXPECT_EQ(back.Text[organizer::cfFirstName], u"Same"_qs);
    EXPECT_EQ(back.Birthday, rtl::EncodeDate(1970, 1, 2));

    // The same date is picked again, but now the dialog is accepted, which shows that the result
    // decides whether the birthday reaches the store.
    w->RunDialog = [](organizer::TContactDialog& d) {
        d.DBEdit4Click();
        return int(QDialog::Accepted);
    };
    w->EditClick();
    EXPECT_EQ(Store.Record(0).Birthday, rtl::EncodeDate(2000, 7, 7));
}

TEST_F(ContactsWindowTest, PagesPostWhenAnotherRecordBecomesCurrent) {
    Store.Open(Dir.path + QLatin1String(organizer::kContactsDatabaseFileName), u"pw"_qs);
    Store.Insert(Person(u"Adams"_qs, u""_qs));
    Store.Insert(Person(u"Brown"_qs, u""_qs));
    Store.Close();
    auto w = Window();
    ASSERT_EQ(w->DBGrid1->currentIndex().row(), 0);
    QLineEdit* last = w->Pages->Edit(organizer::cfLastName);
    EXPECT_EQ(last->text(), u"Adams"_qs);
    last->setText(u"Young"_qs);
    // QLineEdit::setText does not emit textEdited, so the signal is sent by hand to make the
    // change count as typing.
    emit last->textEdited(last->text());
    // Row 1 is still Brown at this moment. Posting turns Adams into Young, which sorts last, so
    // Brown moves to row 0; the selection has to follow the record and not the row number.
    w->DBGrid1->setCurrentIndex(w->DBGrid1->model()->index(1, 0));
    // Posted, and re-sorted: Brown first, Young after it; Brown is current.
    EXPECT_EQ(Cell(*w, 0, 0), u"Brown"_qs);
    EXPECT_EQ(Cell(*w, 1, 0), u"Young"_qs);
    EXPECT_EQ(w->CurrentContact().Text[organizer::cfLastName], u"Brown"_qs);
    EXPECT_EQ(last->text(), u"Brown"_qs);
}

TEST_F(ContactsWindowTest, CopyAndExportUseTheContactText) {
    Store.Open(Dir.path + QLatin1String(organizer::kContactsDatabaseFileName), u"pw"_qs);
    TContact a = Person(u"Ames"_qs, u"Al"_qs);
    a.Text[organizer::cfNote] = u"n"_qs;
    Store.Insert(a);
    Store.Insert(Person(u"Bell"_qs, u""_qs));
    Store.Close();
    auto w = Window();
    w->copyContactClick();
    // Only filled fields are written, one to a line with CR LF after each, including the last.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Last Name: Ames\r\nFirst Name: Al\r\nNote: n\r\n"_qs);
    EXPECT_TRUE(Host.Clipboard.empty());  // not the timed clipboard

    const QString target = Dir.path + u"out"_qs;
    // The name is given without an extension and the export adds ".txt", as the next read shows.
    ASSERT_TRUE(w->ExportTo(target));
    QByteArray written;
    ASSERT_TRUE(notebook::ReadWholeFile(target + u".txt"_qs, written));
    // Between two contacts stand an empty line, 63 asterisks and another empty line. Nothing
    // follows the last contact.
    EXPECT_EQ(written, QByteArray("Last Name: Ames\r\nFirst Name: Al\r\nNote: n\r\n\r\n") + QByteArray(63, '*') +
                           QByteArray("\r\n\r\nLast Name: Bell\r\n"));
    Prompter.Answers = {false};  // an existing file is kept unless the user agrees
    EXPECT_FALSE(w->ExportTo(target + u".txt"_qs));
    // One question in all: the first export met no existing file and asked nothing, the second
    // asked before overwriting.
    EXPECT_EQ(Prompter.Questions.size(), 1u);
}

TEST_F(ContactsWindowTest, EditDeleteAndCopyDoNothingWithoutACurrentRecord) {
    auto w = Window();
    bool asked = false;
    w->RunDialog = [&](organizer::TContactDialog&) {
        asked = true;
        return int(QDialog::Accepted);
    };
    // The clipboard is shared by the whole process and may still hold another test's text, so a
    // known value is put there to show that the copy leaves it alone.
    QGuiApplication::clipboard()->setText(u"before"_qs);
    w->EditClick();
    w->delContactClick();
    w->copyContactClick();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(Prompter.Questions.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"before"_qs);
}

TEST_F(ContactsWindowTest, BirthdayBoxAndGroupBoxPostAtOnce) {
    {
        TMemoryContactsStore other;
        organizer::TContactsLogic groups(Dir.path, u"pw"_qs, other, Prompter);
        groups.AddGroup(u"Work"_qs, 5);
        ASSERT_TRUE(groups.savegroups());
    }
    Store.Open(Dir.path + QLatin1String(organizer::kContactsDatabaseFileName), u"pw"_qs);
    Store.Insert(Person(u"Solo"_qs, u""_qs));
    Store.Close();
    auto w = Window();
    // No picker would offer this value, so the comparison below fails if the picker is not called.
    rtl::TDateTime offered = -1;
    w->PickDate = [&](rtl::TDateTime& d) {
        offered = d;
        // The time of day is there on purpose: only the date, 1999-12-31, may reach the record.
        d = rtl::EncodeDateTime(1999, 12, 31, 23, 59, 0, 0);
        return true;
    };
    // Typed text goes with the birthday, as one record.
    w->Pages->Edit(organizer::cfCompany)->setText(u"Acme"_qs);
    emit w->Pages->Edit(organizer::cfCompany)->textEdited(u"Acme"_qs);
    w->DBEdit4Click();
    EXPECT_GT(offered, rtl::EncodeDate(2020, 1, 1));  // an empty birthday starts at today
    TContact back = Store.Record(0);
    EXPECT_TRUE(back.HasBirthday);
    EXPECT_EQ(back.Birthday, rtl::EncodeDate(1999, 12, 31));
    EXPECT_EQ(back.Text[organizer::cfCompany], u"Acme"_qs);
    EXPECT_EQ(w->Pages->Birthday->text(), notebook::FormatShortDate(rtl::EncodeDate(1999, 12, 31)));

    // A picker that returns false stands for a cancelled choice: the record keeps its birthday,
    // and only the date offered is of interest.
    w->PickDate = [&](rtl::TDateTime& d) {
        offered = d;
        return false;
    };
    w->DBEdit4Click();
    EXPECT_EQ(offered, rtl::EncodeDate(1999, 12, 31));  // starts at the stored birthday
    EXPECT_EQ(Store.Record(0).Birthday, rtl::EncodeDate(1999, 12, 31));

    ASSERT_EQ(w->Pages->grupos->count(), 2);  // "UNDEFINED", "Work"
    w->Pages->grupos->setCurrentIndex(1);
    // Setting the index from code does not emit activated, so the signal is sent by hand as a
    // user's choice would. The group is then in the store without a move to another record.
    emit w->Pages->grupos->activated(1);
    EXPECT_EQ(Store.Record(0).Group, 5);
    EXPECT_EQ(w->Pages->grupos->currentIndex(), 1);
}

TEST_F(ContactsWindowTest, PasswordChangeFromTheToolbarKeepsTheWindowWorking) {
    // The check file has to exist for the old password first, because the change is expected to
    // leave it matching the new one.
    notebook::WriteCheckFile(Dir.path, u"pw"_qs);
    Store.Open(Dir.path + QLatin1String(organizer::kContactsDatabaseFileName), u"pw"_qs);
    Store.Insert(Person(u"Kept"_qs, u""_qs));
    Store.Close();
    auto w = Window();
    Host.Change = {organizer::TPasswordChange::Following, u"other"_qs};
    w->ChangePasswordClick();
    // The store, the logic and the check file must end up with the same new password; if one kept
    // the old, the contacts could not be opened consistently next time.
    EXPECT_EQ(Store.Password(), u"other"_qs);
    EXPECT_EQ(w->Logic().Password(), u"other"_qs);
    EXPECT_FALSE(w->CP->isVisible());
    EXPECT_EQ(Rows(*w), 1);
    EXPECT_EQ(Cell(*w, 0, 0), u"Kept"_qs);
    EXPECT_TRUE(notebook::CheckFilePasswordOK(u"other"_qs, notebook::CheckFileOf(Dir.path)));
}
