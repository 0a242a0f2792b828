// The password dialogs under an offscreen display, and the rules behind them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <functional>

#include "notebook/ChangePasswordDialog.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/PasswordDialog.h"
#include "notebook/PasswordGeneratorDialog.h"
#include "notebook/logic/PasswordCommands.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/FirstPasswordDialog.h"
#include "notebook/VirtualKeyboardDialog.h"
#include "tests/notebook/TestSupport.h"
#include "notebook/logic/NameChecks.h"

using namespace notebook;

namespace {

// Stands in for the user: warnings are kept in order for the tests to compare, confirmations get
// the preset ConfirmAnswer, and requests for text or a password behave as if cancelled.
class TWarnings : public IPrompter {
public:
    QStringList Warnings;
    bool ConfirmAnswer = true;
    int Confirms = 0;
    void Warn(const QString& t) override { Warnings << t; }
    void Inform(const QString&) override {}
    bool Confirm(const QString&) override { ++Confirms; return ConfirmAnswer; }
    bool AskText(const QString&, const QString&, QString&) override { return false; }
    bool AskPassword(const QString&, const QString&, QString&) override { return false; }
};

class PasswordDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        // Clears the shared program state, so that session passwords entered in one test do not
        // reach the next.
        ResetGlobals();
        SetPrompter(&FWarnings);
    }
    // FWarnings is a member of the fixture, so its pointer must be withdrawn before the fixture is
    // destroyed.
    void TearDown() override { SetPrompter(nullptr); }
    // Runs step once the modal dialog is up, then returns what AskPassword gave.
    QString AskWith(int kind, std::function<void(TPasswordDialog&)> step) {
        // The timer is queued before AskPassword blocks and fires from the event loop that the
        // modal dialog runs. The step has to close the dialog in the end, or AskPassword does not
        // return.
        QTimer::singleShot(0, [step] {
            if (TPasswordDialog* d = ActivePasswordDialog()) step(*d);
        });
        return AskPassword(kind);
    }
    TWarnings FWarnings;
};

}  // namespace

TEST_F(PasswordDialogs, AskPasswordTrimsAndReturnsEmptyOnCancelOrBlanks) {
    EXPECT_EQ(AskWith(0, [](TPasswordDialog& d) { d.EP->setText("  secret  "); d.OKBtn->click(); }), "secret");
    // Blanks trim to nothing and give the same empty string as a cancelled dialog, so a caller can
    // treat empty as \"no password given\".
    EXPECT_EQ(AskWith(0, [](TPasswordDialog& d) { d.EP->setText("   "); d.OKBtn->click(); }), "");
    EXPECT_EQ(AskWith(0, [](TPasswordDialog& d) { d.EP->setText("secret"); d.reject(); }), "");
}

// A new password is typed twice: a mismatch keeps the dialog open with a
// warning; the virtual keyboard's second text is the repetition.
TEST_F(PasswordDialogs, ANewPasswordIsAskedTwiceAndAMismatchIsRefused) {
    const auto askNew = [](std::function<void(TPasswordDialog&)> step) {
        QTimer::singleShot(0, [step] {
            if (TPasswordDialog* d = ActivePasswordDialog()) step(*d);
        });
        // Kind 2 is the one captioned \"Enter the new password\" in the table of CaptionsByKind.
        return AskNewPassword(2);
    };
    bool stayedOpen = false, shown = false;
    EXPECT_EQ(askNew([&](TPasswordDialog& d) {
                  shown = d.Again()->isVisible();
                  d.EP->setText("secret");
                  d.Again()->setText("secert");
                  d.OKBtn->click();
                  stayedOpen = d.isVisible();
                  // Spaces around the repetition do not count as a difference: \" secret \"
                  // matches \"secret\", while the swapped letters of \"secert\" were refused
                  // above.
                  d.Again()->setText(" secret ");
                  d.OKBtn->click();
              }),
              "secret");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(FWarnings.Warnings, QStringList{QString::fromLatin1(kNewPasswordMismatch)});
    EXPECT_EQ(askNew([](TPasswordDialog& d) {
                  // The first text fills the password and leaves the dialog open; the second
                  // serves as the repetition and, being equal, closes it without a click on OK.
                  d.TakeKeyboardText("typed");
                  d.TakeKeyboardText("typed");
              }),
              "typed");
    // An existing password is asked once.
    EXPECT_EQ(AskWith(0, [](TPasswordDialog& d) {
                  EXPECT_FALSE(d.Again()->isVisible());
                  d.EP->setText("once");
                  d.OKBtn->click();
              }),
              "once");
}

TEST_F(PasswordDialogs, CaptionsByKind) {
    const char* captions[] = {"Enter Password", "Enter the current password", "Enter the new password",
                              "Master Password for the Password Manager", "Enter the password",
                              "Enter the Tasks password", "Enter the Calendar password", "Enter the Contacts password"};
    // The kind is the index into the table, so the order of the captions is part of what is
    // tested.
    for (int kind = 0; kind < 8; ++kind) {
        QString seen;
        AskWith(kind, [&seen](TPasswordDialog& d) { seen = d.windowTitle(); d.reject(); });
        EXPECT_EQ(seen, captions[kind]);
    }
}

TEST_F(PasswordDialogs, PasswordOutsideTheCodePageIsRefusedAtEntry) {
    bool stayedOpen = false;
    const QString got = AskWith(0, [&](TPasswordDialog& d) {
        d.EP->setText(QString::fromUtf8("пароль"));
        d.OKBtn->click();
        stayedOpen = d.isVisible();
        // The refused password left the dialog open, so it has to be dismissed here; the result is
        // then empty like that of any cancelled dialog.
        d.reject();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(got, "");
    ASSERT_EQ(FWarnings.Warnings.size(), 1);
}

TEST_F(PasswordDialogs, VirtualKeyboardTextClosesOnlyWhenNotBlank) {
    bool openAfterBlank = false;
    const QString got = AskWith(0, [&](TPasswordDialog& d) {
        // Blank text must not be taken as an answer; the later \" typed \" is accepted and
        // trimmed.
        d.TakeKeyboardText("   ");
        openAfterBlank = d.isVisible();
        d.TakeKeyboardText(" typed ");
    });
    EXPECT_TRUE(openAfterBlank);
    EXPECT_EQ(got, "typed");
}

TEST_F(PasswordDialogs, VirtualKeyboardTypesIntoTheFocusedEdit) {
    TVirtualKeyboardDialog kb;
    kb.show();
    kb.activateWindow();
    kb.pw->setFocus();
    // The keys type into whichever edit has the focus, so showing, activating and focusing must
    // have taken effect before the first click.
    QApplication::processEvents();
    QPushButton* shift = nullptr;
    for (QPushButton* b : kb.findChildren<QPushButton*>())
        if (b->text() == "Shift") shift = b;
    ASSERT_NE(shift, nullptr);
    // The sample mixes a small letter, a capital, a digit, a space and a symbol, so both layers of
    // the keyboard are needed.
    for (QChar c : QString("aB1 &")) {
        QPushButton* key = kb.KeyFor(c);
        // KeyFor finds only keys of the current layer. A null result means the character is on the
        // other one, so Shift is pressed and the search repeated; a second null is a real failure.
        if (!key) {  // on the other layer
            shift->click();
            key = kb.KeyFor(c);
        }
        ASSERT_NE(key, nullptr) << QString(c).toStdString();
        key->click();
        // Returns to the unshifted layer if Shift is still down, so each character starts from the
        // same state.
        if (shift->isChecked()) shift->click();
    }
    EXPECT_EQ(kb.pw->text(), "aB1 &");
    EXPECT_EQ(kb.pw->echoMode(), QLineEdit::Password);
    kb.hidepw->click();
    EXPECT_EQ(kb.pw->echoMode(), QLineEdit::Normal);
}

TEST_F(PasswordDialogs, GeneratorRules) {
    TPassGenRules digits;
    // Only the digit group stays on, which makes the check on each generated character meaningful.
    digits.LowerCase = digits.UpperCase = digits.Specials = false;
    const QString pw = digits.Generate(6);
    ASSERT_EQ(pw.size(), 6);
    for (QChar c : pw) EXPECT_TRUE(c.isDigit());
    TPassGenRules all;
    EXPECT_EQ(all.CharacterSet(), "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_-+=|\\?:;><~");
    // The groups add up to 84 characters. The doubled backslash in the literal above is a single
    // character and counts once among the 22 specials.
    EXPECT_EQ(all.CharacterSet().size(), 26 + 26 + 10 + 22);
    // Two draws of 40 characters from a set of 84 are practically never equal, so equality would
    // point to a generator that repeats itself.
    EXPECT_NE(all.Generate(40), all.Generate(40));
    EXPECT_EQ(TPassGenRules::LengthCaption(20), "Lenght: 20 characters");

    TPasswordGeneratorDialog dlg;
    EXPECT_EQ(dlg.le->minimum(), 6);
    EXPECT_EQ(dlg.le->maximum(), 60);
    EXPECT_EQ(dlg.le->value(), 20);
    // With no group selected there is nothing to draw from, so generating warns and leaves the
    // field empty, and accepting that empty field gives the second warning.
    for (QCheckBox* c : {dlg.uc, dlg.lc, dlg.nu, dlg.sc}) c->setChecked(false);
    dlg.GenerateClick();
    // QList::value returns an empty string for a missing index, so an absent warning fails the
    // comparison instead of ending the test run.
    EXPECT_EQ(FWarnings.Warnings.value(0), "Please select at least one Character Group");
    EXPECT_TRUE(dlg.pa->text().isEmpty());
    dlg.OkClick();
    EXPECT_EQ(FWarnings.Warnings.value(1), "The password is empty!");
    dlg.nu->setChecked(true);
    dlg.le->setValue(6);
    dlg.GenerateClick();
    EXPECT_EQ(dlg.pa->text().size(), 6);
}

TEST_F(PasswordDialogs, ChangeFolderPasswordChoices) {
    // The three choices depend on the arguments together. With the first one false, choice One is
    // offered for the pair 1, 1 but not for 1, 2, where Three is preselected instead. With the
    // first one true, One is off and Two, which removes the protection, becomes available.
    auto s = TChangeDirPasState::Init(false, 1, 2);
    EXPECT_FALSE(s.OneEnabled);
    EXPECT_FALSE(s.TwoEnabled);
    EXPECT_TRUE(s.ThreeChecked);
    s = TChangeDirPasState::Init(false, 1, 1);
    EXPECT_TRUE(s.OneEnabled && s.OneChecked);
    EXPECT_FALSE(s.ThreeChecked);
    s = TChangeDirPasState::Init(true, 1, 1);
    EXPECT_FALSE(s.OneEnabled);
    EXPECT_TRUE(s.TwoEnabled);
    s = TChangeDirPasState::Init(true, 3, -1);
    EXPECT_EQ(s.Caption, "Change Contacts Password");
    EXPECT_EQ(s.One, "Encrypt the Contacts with the current password");
    EXPECT_EQ(s.Two, "Remove the Password Protection");
    EXPECT_EQ(s.Three, "Encrypt the Contacts with the following Password");
    EXPECT_FALSE(s.ExplanationVisible);

    TChangePasswordDialog dlg;
    dlg.init(false, 1);
    dlg.show();
    // The dialog is shown without its own event loop and OkClick is called directly, so a refused
    // attempt can be followed by another on the same object.
    dlg.OkClick();
    EXPECT_EQ(FWarnings.Warnings.value(0), "The password cannot be left empty!");
    EXPECT_TRUE(dlg.isVisible());
    dlg.EP->setText(" new ");
    dlg.EPAgain->setText("nwe");  // a typo in the repetition encrypts nothing
    dlg.OkClick();
    EXPECT_EQ(FWarnings.Warnings.value(1), QString::fromLatin1(kNewPasswordMismatch));
    EXPECT_TRUE(dlg.isVisible());
    // \"new \" and \" new \" differ only in outer spaces and are accepted as the same password.
    dlg.EPAgain->setText("new ");
    dlg.OkClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    TFirstPasswordDialog sel;
    EXPECT_TRUE(sel.usepa->isChecked());
    EXPECT_EQ(sel.windowTitle(), "Choose Password");
}

// ---------------------------------------------------------------------------

namespace {

// Records what TPasswordCommands asks of the view. Closing a window only marks it and does not
// shrink the list, so indices stay valid, and Order is what reveals the sequence of the closes.
class TFakeCommandsView : public IPasswordCommandsView {
public:
    // The first three fields are set by the tests; saved and closed start false and are written by
    // the fake alone.
    struct Window { bool help; QString password; bool changed; bool saved = false; bool closed = false; };
    std::vector<Window> Windows;
    QString Answer;
    int Rebuilds = 0, FormatUpdates = 0;
    std::vector<int> Order;
    QString AskPassword(int) override { return Answer; }
    void PopulateTreeView() override { ++Rebuilds; }
    void EnableDisableFormatTools() override { ++FormatUpdates; }
    int NoteWindowCount() const override { return static_cast<int>(Windows.size()); }
    bool NoteWindowIsHelp(int i) const override { return Windows[i].help; }
    QString NoteWindowPassword(int i) const override { return Windows[i].password; }
    bool NoteWindowChanged(int i) const override { return Windows[i].changed; }
    void SaveNoteWindow(int i) override { Windows[i].saved = true; }
    void CloseNoteWindow(int i) override { Windows[i].closed = true; Order.push_back(i); }
};

}  // namespace

TEST_F(PasswordDialogs, EnteringTheSamePasswordTwiceAddsItOnce) {
    TFakeCommandsView view;
    testsupport::Log log;
    testsupport::TRecordingOrganizer organizer(log);
    TPasswordCommands cmd(view, organizer, FWarnings);
    view.Answer = "";
    // An empty answer is a cancelled question: the call fails and does not even create the list of
    // session passwords.
    EXPECT_FALSE(cmd.GetPassword());
    EXPECT_FALSE(SessionPasswords);
    view.Answer = "pw";
    EXPECT_TRUE(cmd.GetPassword());
    // Repeating a known password still reports success, but the list stays at one entry and the
    // tree is not rebuilt a second time.
    EXPECT_TRUE(cmd.GetPassword());
    EXPECT_EQ(SessionPasswords->size(), 1);
    EXPECT_EQ(view.Rebuilds, 1);
}

TEST_F(PasswordDialogs, ClearPasswordsClosesOnlyWhatUsesAnEnteredPassword) {
    TFakeCommandsView view;
    // One window for each case: 0 uses the built-in phrase and must stay open despite its changes,
    // 1 uses an entered password and has changes, 2 is help, and 3 uses the entered password
    // without changes.
    view.Windows = {{false, kBuiltInPassPhrase, true}, {false, "mine", true}, {true, "", false}, {false, "mine", false}};
    testsupport::Log log;
    testsupport::TRecordingOrganizer organizer(log);
    TPasswordCommands cmd(view, organizer, FWarnings);
    AddSessionPassword("mine");
    organizer.PasswordManagerOpen = organizer.CalendarOpen = organizer.TasksOpen = true;

    // Answering No must leave the passwords, the windows and the modules alone; the whole log
    // compared at the end would also show a module closed too early.
    FWarnings.ConfirmAnswer = false;
    cmd.ClearPasswords();
    EXPECT_TRUE(SessionPasswords);
    EXPECT_EQ(view.Rebuilds, 0);

    FWarnings.ConfirmAnswer = true;
    cmd.ClearPasswords();
    EXPECT_FALSE(SessionPasswords);
    EXPECT_FALSE(view.Windows[0].closed);
    // Window 1 is saved before its password is forgotten, while window 3 has nothing to save and
    // is just closed.
    EXPECT_TRUE(view.Windows[1].saved && view.Windows[1].closed);
    EXPECT_FALSE(view.Windows[2].closed);
    EXPECT_TRUE(view.Windows[3].closed && !view.Windows[3].saved);
    EXPECT_EQ(view.Order, (std::vector<int>{3, 1}));  // last to first
    EXPECT_EQ(view.Rebuilds, 1);
    EXPECT_EQ(view.FormatUpdates, 1);
    // Modules unlocked with an entered password close for good.
    EXPECT_EQ(log, (testsupport::Log{"ClosePasswordManager", "CalendarTerminate", "CloseCalendar", "TasksTerminate",
                                     "CloseTasks"}));
}
