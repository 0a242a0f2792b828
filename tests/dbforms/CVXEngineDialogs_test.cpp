// The engine's Qt dialogs, offscreen: the password dialog answers through the
// components' interface (also inside a real open with a wrong password), the
// message boxes answer the repair question, and the wait form shows only
// after its timer while the operation is at or below half way, disables the
// other windows while shown and reports Abort.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "dbengine/components/CVXDatabase.h"
#include "dbforms/CVXDlgWait.h"
#include "dbforms/CVXPasswordDialog.h"
#include "dbforms/CVXQtEngineDialogs.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TempDir.h"

namespace {

using namespace dbengine;

// Runs Action on the modal dialog once it is up (each time one comes up, in order).
void WhenModal(std::vector<std::function<void(QWidget&)>> Actions) {
    // The list moves to the heap because the timers use it after WhenModal has returned.
    auto shared = std::make_shared<std::vector<std::function<void(QWidget&)>>>(std::move(Actions));
    auto step = std::make_shared<std::function<void()>>();
    *step = [shared, step] {
        // The dialog may come up only after some work, such as an open that first fails on its
        // password, so with no modal window yet the step looks again 5 ms later and uses up no
        // action.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            QTimer::singleShot(5, *step);
            return;
        }
        // The front action leaves the list before it runs, so one dialog uses up one action: with
        // two queued, the first prompt gets the first and the next prompt the second.
        auto action = shared->front();
        shared->erase(shared->begin());
        action(*modal);
        if (!shared->empty()) QTimer::singleShot(5, *step);
    };
    // The timer fires only once an event loop runs, so WhenModal has to be called before the call
    // that blocks in the dialog.
    QTimer::singleShot(0, *step);
}

// Makes an action for WhenModal. The text is captured by value because the action runs later; a
// failed ASSERT leaves only the lambda, not the test.
std::function<void(QWidget&)> TypeAndOk(const QString& text) {
    return [text](QWidget& w) {
        auto* dialog = qobject_cast<TCVXPassDialog*>(&w);
        ASSERT_NE(dialog, nullptr);
        // Checked at every prompt this action answers, so at a second prompt it also shows that
        // the refused text was not carried over.
        EXPECT_TRUE(dialog->Pass->text().isEmpty()) << "the edit starts empty";
        dialog->Pass->setText(text);
        dialog->btnOK->click();
    };
}

// Fits the password dialog alone, since the result of the cast is used unchecked.
std::function<void(QWidget&)> Cancel() {
    return [](QWidget& w) { qobject_cast<TCVXPassDialog*>(&w)->btnCancel->click(); };
}

class EngineDialogs_ : public ::testing::Test {
protected:
    // The fixture's Dialogs is constructed before SetUp runs, so its constructor cannot count on
    // an application being there; the widgets that the tests make can.
    void SetUp() override { vktest::EnsureApp(); }
    TCVXQtEngineDialogs Dialogs;
};

TEST_F(EngineDialogs_, PasswordDialogHasItsTextsAndMasksInput) {
    TCVXPassDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Database authentication");
    EXPECT_EQ(dialog.Pass->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.btnOK->isDefault());
    EXPECT_EQ(dialog.btnOK->text(), "OK");
    EXPECT_EQ(dialog.btnCancel->text(), "Cancel");
    EXPECT_TRUE(dialog.lbName->text().isEmpty());
    // The caption has no member of its own in the dialog, so it is looked for among all child
    // labels.
    bool found = false;
    for (QLabel* l : dialog.findChildren<QLabel*>()) found |= l->text() == "Password:";
    EXPECT_TRUE(found);
}

TEST_F(EngineDialogs_, PasswordDialogAnswersThroughTheInterface) {
    // The starting value tells an answer written by the dialog from one that was left alone.
    rtl::String password = u"untouched";
    WhenModal({TypeAndOk("Sesame-7")});
    EXPECT_TRUE(Dialogs.AskPassword(password));
    EXPECT_EQ(password, u"Sesame-7");
    WhenModal({Cancel()});
    EXPECT_FALSE(Dialogs.AskPassword(password));
    // Cancel has to leave the caller's string as it was, here still the answer of the first
    // prompt.
    EXPECT_EQ(password, u"Sesame-7");
}

TEST_F(EngineDialogs_, RepairQuestionAnswersYesOrNo) {
    for (bool yes : {true, false}) {
        // Each round queues its own action before Confirm blocks; yes is captured by value and
        // picks both the button to press and the answer expected.
        WhenModal({[yes](QWidget& w) {
            auto* box = qobject_cast<QMessageBox*>(&w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Database file was not correctly closed last time. Do you want to repair it?");
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        }});
        EXPECT_EQ(Dialogs.Confirm(u"Database file was not correctly closed last time. Do you want to repair it?"), yes);
    }
    // Warn returns nothing to compare: the check is that its box has an OK button and that the
    // call comes back once it is pressed.
    WhenModal({[](QWidget& w) { qobject_cast<QMessageBox*>(&w)->button(QMessageBox::Ok)->click(); }});
    Dialogs.Warn(u"2 records dropped");
}

TEST_F(EngineDialogs_, WrongPasswordAtOpenAsksThroughTheEnginesDialog) {
    TCVXComponentsScope scope;
    SetEngineDialogs(&Dialogs);
    vktest::TTempDir dir("dbforms");
    const auto file = dir / "agenda.cvx";
    {
        // The creating component lives in its own block, so it is gone before the second one takes
        // the same database name.
        TCVXDatabase db;
        db.SetDatabaseName(u"agenda");
        db.SetDatabaseFileName(file.u16string());
        db.SetPassword(u"Sesame-7");
        db.CryptoAlgorithm = craRijndael_256;
        db.CreateDatabase();
    }
    TCVXDatabase db;
    db.SetDatabaseName(u"agenda");
    db.SetDatabaseFileName(file.u16string());
    db.SetPassword(u"wrong");
    // Three passwords are tried in one Open: "wrong" from the property, "still wrong" from the
    // first prompt and the right one from the second. A refused answer must therefore bring the
    // prompt up again.
    WhenModal({TypeAndOk("still wrong"), TypeAndOk("Sesame-7")});
    db.Open();
    EXPECT_TRUE(db.Connected());
    // This component was never given an algorithm; after the open it must report the one the file
    // was created with.
    EXPECT_EQ(db.CryptoAlgorithm, craRijndael_256);
    db.Close();
    // Set again so that the second Open starts from a password that does not fit, whatever the
    // first one left in the property.
    db.SetPassword(u"wrong");
    WhenModal({Cancel()});
    try {
        db.Open();
        ADD_FAILURE() << "a cancelled prompt must not open";
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 30445);
    }
    EXPECT_FALSE(db.Connected());
    // The engine holds a plain pointer to Dialogs, which dies with the fixture, so it is taken
    // back here.
    SetEngineDialogs(nullptr);
}

// The test calls ShowTimerFired itself and runs no event loop, so nothing depends on real time; of
// the 500 ms only the interval is checked.
TEST_F(EngineDialogs_, WaitFormShowsAfterItsTimerOnlyAtOrBelowHalfWay) {
    std::unique_ptr<ICVXWaitForm> made = Dialogs.CreateWaitForm();
    auto* form = dynamic_cast<TfrmWait*>(made.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Please Wait...");
    EXPECT_EQ(form->lMessage->text(), "Wait...");
    EXPECT_EQ(form->btnCancel->text(), "Abort");
    EXPECT_EQ(form->btnBgMode->text(), "Background Mode");
    EXPECT_EQ(form->ShowTimer.interval(), 500);

    QWidget main;
    main.show();
    // Past half way when the timer fires: never shown.
    form->Show(u"Compacting Database...");
    EXPECT_EQ(form->lMessage->text(), "Compacting Database...");
    EXPECT_TRUE(form->ShowTimer.isActive());
    form->SetPosition(60);
    form->ShowTimerFired();
    EXPECT_FALSE(form->isVisible());
    // One firing ends the timer even when the form stays hidden, so a run that was at 60 at that
    // moment gets no second chance to show it.
    EXPECT_FALSE(form->ShowTimer.isActive());
    form->Close();

    // At half way: shown, the other windows disabled until it closes.
    form->SetPosition(0);
    form->Show(u"Compacting Database...");
    // 50 is the last position that still shows the form; the state test below has 51 as the first
    // that does not.
    form->SetPosition(50);
    form->ShowTimerFired();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->IsShown());
    EXPECT_FALSE(main.isEnabled());
    EXPECT_FALSE(form->Terminated());
    // Abort stops nothing by itself: it sets the flag that the running operation reads, and the
    // form is closed by a separate call.
    form->btnCancel->click();
    EXPECT_TRUE(form->Terminated()) << "the next progress step answers Continue = False";
    form->Close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(main.isEnabled());

    // A timer after Close shows nothing; Show starts afresh.
    form->ShowTimerFired();
    EXPECT_FALSE(form->isVisible());
    form->Show(u"Repairing Database...");
    // The Abort of the previous run must not carry over, or the new operation would be stopped at
    // its first step.
    EXPECT_FALSE(form->Terminated());
    form->MakeVisible();  // the repair family shows it at once
    EXPECT_TRUE(form->isVisible());
    form->Close();
}

// Tests the decision without a window, so it needs no application. 0 and 50 show the form and 51
// does not; 10 would, but Close came first.
TEST(WaitFormState, TimerDecision) {
    struct Case {
        int Position;
        bool ClosedFirst;
        bool Shown;
    };
    for (const Case& c : {Case{0, false, true}, Case{50, false, true}, Case{51, false, false}, Case{10, true, false}}) {
        TCVXWaitFormState s;
        s.Start();
        s.SetPosition(c.Position);
        if (c.ClosedFirst) s.Close();
        EXPECT_EQ(s.TimerFired(), c.Shown) << c.Position << " " << c.ClosedFirst;
        // Holds in all four cases: the timer is off after it fired as well as after an earlier
        // Close.
        EXPECT_FALSE(s.TimerRunning());
    }
}

}  // namespace
