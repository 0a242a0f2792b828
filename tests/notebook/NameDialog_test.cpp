// The name dialog under an offscreen display.

#include "notebook/NameDialog.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

#include "notebook/logic/Prompter.h"
#include "tests/notebook/ModalDialogs.h"

using namespace notebook;

namespace {

// Runs the modal name dialog and checks what InputName gives back. Ask queues its step on a zero
// timer before InputName blocks in the dialog's event loop, so the step runs inside that call; it
// has to close the dialog itself, or the call would not return. Warnings land in FPrompter, which
// SetUp installs as the global prompter and TearDown takes out again before the fixture dies.
class NameDialog : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        SetPrompter(&FPrompter);
    }
    void TearDown() override { SetPrompter(nullptr); }
    // Runs step on the dialog once it is up, then returns what InputName gave.
    bool Ask(const QString& caption, QString& text, bool& kind, std::function<void(TNameDialog&)> step) {
        testsupport::OnNextModal<TNameDialog>(step);
        return InputName(caption, u"Note Name:"_qs, text, kind);
    }
    testsupport::TScriptedPrompter FPrompter;
};

}  // namespace

TEST_F(NameDialog, ShowsCaptionPromptAndTextAndTrimsTheAnswer) {
    QString text = u"Old"_qs;
    bool kind = true;
    QString caption, prompt, shown;
    bool kindShown = false;
    int maxLength = 0;
    EXPECT_TRUE(Ask(u"New Note"_qs, text, kind, [&](TNameDialog& d) {
        caption = d.windowTitle();
        prompt = d.Label1->text();
        shown = d.Edit1->text();
        kindShown = d.kind->isVisible();
        maxLength = d.Edit1->maxLength();
        EXPECT_EQ(d.kind->title(), u"Kind"_qs);
        EXPECT_TRUE(d.kindText->isChecked());
        EXPECT_EQ(d.kindSpreadsheet->text(), u"Spreadsheet"_qs);
        EXPECT_EQ(d.OKBtn->text(), u"&OK"_qs);
        EXPECT_EQ(d.CancelBtn->text(), u"Cancel"_qs);
        d.Edit1->setText(u"  Sums  "_qs);
        d.kindSpreadsheet->setChecked(true);
        d.OKBtn->click();
    }));
    EXPECT_EQ(caption, u"New Note"_qs);
    EXPECT_EQ(prompt, u"Note Name:"_qs);
    EXPECT_EQ(shown, u"Old"_qs);
    EXPECT_TRUE(kindShown);
    EXPECT_EQ(maxLength, 80);
    // The typed name loses its outer blanks, and choosing the spreadsheet button turns kind from
    // true to false.
    EXPECT_EQ(text, u"Sums"_qs);
    EXPECT_FALSE(kind);
}

TEST_F(NameDialog, ABlankNameIsRefusedAndCancelChangesNothing) {
    QString text = u"Keep"_qs;
    bool kind = false;
    int height = 0, warningsWhileOpen = -1;
    // Starts as true, so the false expected below has to come from the step.
    bool kindShown = true;
    EXPECT_FALSE(Ask(u"Rename File"_qs, text, kind, [&](TNameDialog& d) {
        height = d.height();
        kindShown = d.kind->isVisible();
        d.Edit1->setText(u"   "_qs);
        d.OKBtn->click();  // refused: the dialog stays
        // Counted while the dialog is still open, which ties the warning to the OK click and not
        // to closing.
        warningsWhileOpen = static_cast<int>(FPrompter.Warnings.size());
        EXPECT_TRUE(d.isVisible());
        d.CancelBtn->click();
    }));
    EXPECT_EQ(warningsWhileOpen, 1);
    EXPECT_EQ(FPrompter.Warnings.value(0), u"Please write something. The text box cannot be left blank!"_qs);
    EXPECT_FALSE(kindShown);
    EXPECT_EQ(height, 140);
    EXPECT_EQ(text, u"Keep"_qs);
    EXPECT_FALSE(kind);
}

TEST_F(NameDialog, ResizingKeepsTheHeightAndNeverNarrows) {
    TNameDialog d;
    const QSize first = d.size();
    // 100 narrower and 50 taller: both are refused, so the size stays at first.
    d.resize(first.width() - 100, first.height() + 50);
    EXPECT_EQ(d.size(), first);
    // The extra width of 100 is taken, the 20 less in height is not.
    d.resize(first.width() + 100, first.height() - 20);
    EXPECT_EQ(d.size(), QSize(first.width() + 100, first.height()));
}
