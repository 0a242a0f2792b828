// The function wizard dialog offscreen: it shows the wizard's lists, follows
// the category and the selection, and hands back the parameter on OK.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "notebook/FunctionWizardDialog.h"
#include "tests/common/QtTestApp.h"

namespace notebook {
namespace {

TEST(FunctionWizardDialog, StartsOnAllFunctionsAndFollowsCategoryAndSelection) {
    vktest::EnsureApp();
    // The dialog works on the caller's wizard; the range given here is the parameter it starts
    // with.
    TFunctionWizard wizard(u"A1:A3"_qs);
    TFunctionWizardDialog d(wizard);
    EXPECT_EQ(d.windowTitle(), u"Function Wizard"_qs);
    EXPECT_EQ(d.category->currentText(), u"All functions"_qs);
    EXPECT_EQ(d.category->count(), 8);
    EXPECT_EQ(d.list->count(), 83);
    EXPECT_EQ(d.list->currentRow(), 0);
    EXPECT_TRUE(d.ok->isEnabled());
    EXPECT_EQ(d.param->text(), u"A1:A3"_qs);
    bool helpShown = false;
    for (QLabel* l : d.findChildren<QLabel*>())
        helpShown |= l->text().startsWith(u"When working with cell ranges:  1. select the range;"_qs);
    EXPECT_TRUE(helpShown);

    // The enum value serves as the row of the combo box, so the categories have to stand there in
    // the order of the enum.
    d.category->setCurrentIndex(static_cast<int>(TFunctionCategory::fcConstants));
    EXPECT_EQ(d.list->count(), 4);
    // A change of category selects the first entry again, which keeps OK usable.
    EXPECT_EQ(d.list->currentRow(), 0);
    EXPECT_EQ(d.list->item(0)->text(), u"E"_qs);
    // Without a selected function there is nothing to build a formula from, so OK is switched off.
    d.list->setCurrentRow(-1);
    EXPECT_FALSE(d.ok->isEnabled());

    d.category->setCurrentIndex(static_cast<int>(TFunctionCategory::fcCellRange));
    // An entry shows the call together with its explanation, and the exact match makes sure there
    // is one such entry.
    const auto found = d.list->findItems(u"SUM(range): sum of all cell values in range"_qs, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    d.list->setCurrentItem(found[0]);
    // The blanks must be gone from the formula: " B2:B9 " replaces A1:A3 and gives =SUM(B2:B9).
    d.param->setText(u" B2:B9 "_qs);
    d.ok->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(wizard.Formula(), u"=SUM(B2:B9)"_qs);
}

TEST(FunctionWizardDialog, RunAnswersOkAndCancel) {
    vktest::EnsureApp();
    TFunctionWizard wizard;
    // Run makes its dialog itself, so the test has no pointer to it and finds it as the active
    // modal window, from a timer that fires in Run's own event loop.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<TFunctionWizardDialog*>(QApplication::activeModalWidget())) d->ok->click();
    });
    EXPECT_TRUE(TFunctionWizardDialog::Run(wizard, nullptr));
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<TFunctionWizardDialog*>(QApplication::activeModalWidget())) d->cancel->click();
    });
    EXPECT_FALSE(TFunctionWizardDialog::Run(wizard, nullptr));
}

}  // namespace
}  // namespace notebook
