// The spreadsheet tool column offscreen: its buttons and menu run the commands
// on a real grid, and the grid's events reach the status bar and the range memory.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QSpinBox>
#include <QToolButton>

#include "notebook/SpreadsheetPanel.h"
#include "platform/gui/SpreadGrid.h"
#include "tests/common/QtTestApp.h"

namespace notebook {
namespace {

struct SpreadsheetPanel : ::testing::Test {
    SpreadsheetPanel() {
        grid::TGridData g(8, 10);
        g.SetCells(2, 2, u"1");
        g.SetCells(2, 3, u"2.5");
        g.SetCells(2, 4, u"4");
        g.SetCells(3, 2, u"10");
        Grid.Model().SetData(g);
        TSpreadsheetHooks hooks;
        hooks.StatusText = [this](const QString& t) { Status << t; };
        hooks.MarkChanged = [this] { ++Changed; };
        hooks.Changed = [this] { return Changed > 0; };
        hooks.Warn = [this](const QString& t) { Warnings << t; };
        hooks.Confirm = [](const QString&) { return true; };
        hooks.AskText = [this](const QString&, const QString&, QString& v) {
            v = Answer;
            return true;
        };
        Panel = std::make_unique<TSpreadsheetPanel>(Grid, hooks, 2);
    }
    QApplication& App = vktest::EnsureApp();  // before any widget
    gui::TAdvSpreadGrid Grid;
    std::unique_ptr<TSpreadsheetPanel> Panel;
    QStringList Status, Warnings;
    QString Answer = u"1"_qs;
    int Changed = 0;
};

TEST_F(SpreadsheetPanel, AutoSumAndPrecisionFromTheToolColumn) {
    EXPECT_EQ(Panel->SumButton->text(), u"AutoSum"_qs);
    EXPECT_EQ(Panel->SpeedButton4->toolTip(), u"Insert Function"_qs);
    EXPECT_EQ(Panel->menubtn->toolTip(), u"Menu"_qs);
    Grid.SetSelectionRect({2, 2, 3, 4});
    Panel->SumButton->click();
    EXPECT_EQ(Grid.Data().Cells(2, 5), u"=SUM(B2:B4)");
    EXPECT_EQ(Grid.Data().Cells(3, 5), u"=SUM(C2:C4)");
    EXPECT_EQ(Grid.Model().DisplayText(2, 5), u"7.50");
    ASSERT_TRUE(Grid.Model().Undo());  // the sums were one step
    EXPECT_EQ(Grid.Data().Cells(2, 5), u"");
    EXPECT_EQ(Grid.Data().Cells(3, 5), u"");
    ASSERT_TRUE(Grid.Model().Redo());

    EXPECT_FALSE(Panel->ppanel->isVisibleTo(Panel.get()));
    Panel->pbutton->click();
    EXPECT_TRUE(Panel->ppanel->isVisibleTo(Panel.get()));
    EXPECT_TRUE(Panel->pbutton->isChecked());
    Panel->Fmt->setValue(0);
    EXPECT_EQ(Grid.Data().FloatFormat(), u"%.0f");
    EXPECT_EQ(Grid.Model().DisplayText(2, 5), u"8");  // 7.5 shown with no decimals
    Panel->showForm->click();
    EXPECT_TRUE(Grid.Model().ShowFormulas());
    EXPECT_EQ(Grid.Model().DisplayText(2, 5), u"=SUM(B2:B4)");
    Panel->showForm->click();
    EXPECT_FALSE(Panel->showForm->isChecked());

    EXPECT_TRUE(Panel->sedit->isChecked());
    Panel->sselect->click();
    EXPECT_FALSE(Grid.Model().Editing());
    EXPECT_FALSE(Panel->sedit->isChecked());
    Panel->sedit->click();
    EXPECT_TRUE(Grid.Model().Editing());
}

TEST_F(SpreadsheetPanel, MenuCommandsAndTheReloadItemFollowTheNotesChanges) {
    Panel->UpdateMenu();
    EXPECT_FALSE(Panel->Action(TSpreadsheetCommand::scReload)->isEnabled());
    EXPECT_EQ(Panel->Action(TSpreadsheetCommand::scSetRowColCount)->text(), u"Set Row Count && Col Count"_qs);
    Grid.SetCurrentCell(2, 3);
    Answer = u"2"_qs;
    Panel->Action(TSpreadsheetCommand::scInsertRowsAbove)->trigger();
    EXPECT_EQ(Grid.Data().Cells(2, 5), u"2.5");
    EXPECT_EQ(Changed, 1);
    Panel->UpdateMenu();
    EXPECT_TRUE(Panel->Action(TSpreadsheetCommand::scReload)->isEnabled());
    Grid.SetSelectionRect({2, 2, 3, 3});
    Panel->Action(TSpreadsheetCommand::scMergeCells)->trigger();
    EXPECT_NE(Grid.Data().MergeAt(3, 3), nullptr);
    EXPECT_EQ(Grid.columnSpan(1, 1), 2);  // the view shows the merge
    Grid.SetSelectionRect({2, 2, 2, 2});
    Panel->SumButton->click();
    EXPECT_EQ(Warnings, QStringList{QString::fromLatin1(kAutoSumNeedsRange)});
}

TEST_F(SpreadsheetPanel, GridEventsReachTheStatusBarTheRangeMemoryAndTheEngine) {
    Grid.SetCurrentCell(3, 4);
    ASSERT_FALSE(Status.isEmpty());
    EXPECT_EQ(Status.last(), u"C4"_qs);
    EXPECT_EQ(Panel->Commands().selcol(), 3);
    Grid.Model().SetCells(4, 4, u"=1/0");
    EXPECT_EQ(Status.last(), u"Error"_qs);

    Grid.SetSelectionRect({2, 2, 2, 4});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(Grid.viewport(), &release);
    EXPECT_EQ(Panel->Commands().lastrange(), u"B2:B4"_qs);

    Grid.Model().SetCells(5, 5, u"=BFSEARCH(1)");
    EXPECT_EQ(Grid.Model().Calculator().ErrorText(5, 5), u"BFSEARCH has no calculation");
    Grid.Model().SetCells(5, 6, u"=NOSUCH(1)");
    EXPECT_EQ(Grid.Model().Calculator().ErrorText(5, 6), u"Unknown function NOSUCH");
}

}  // namespace
}  // namespace notebook
