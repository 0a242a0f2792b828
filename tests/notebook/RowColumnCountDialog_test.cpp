// The row and column count dialog offscreen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "notebook/RowColumnCountDialog.h"
#include "tests/common/QtTestApp.h"

namespace notebook {
namespace {

TEST(RowColCountDialog, ShowsTheCountsWithinTwoToAThousandAndAnswersThemOnOk) {
    vktest::EnsureApp();
    TRowColumnCountDialog d(80, 246);
    EXPECT_EQ(d.windowTitle(), u"Spreadsheet Row & Column Count"_qs);
    EXPECT_EQ(d.rows->value(), 246);
    EXPECT_EQ(d.cols->value(), 80);
    EXPECT_EQ(d.rows->minimum(), 2);
    EXPECT_EQ(d.rows->maximum(), 1000);
    EXPECT_EQ(d.cols->maximum(), 1000);
    // A grid grown past 1000 rows (by a CSV import, say) is not cut by OK alone.
    TRowColumnCountDialog big(80, 1500);
    EXPECT_EQ(big.rows->value(), 1500);

    int cols = 80, rows = 246;
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<TRowColumnCountDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        dlg->rows->setValue(5000);  // beyond the range: held at 1000
        dlg->cols->setValue(1);
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->text() == u"&OK"_qs) b->click();
    });
    ASSERT_TRUE(TRowColumnCountDialog::Run(cols, rows, nullptr));
    EXPECT_EQ(rows, 1000);
    EXPECT_EQ(cols, 2);
    QTimer::singleShot(0, [] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dlg->reject();
    });
    EXPECT_FALSE(TRowColumnCountDialog::Run(cols, rows, nullptr));
    EXPECT_EQ(rows, 1000);
}

}  // namespace
}  // namespace notebook
