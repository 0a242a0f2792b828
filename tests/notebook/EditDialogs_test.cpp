// The editing dialogs of the note window: their texts, ranges and defaults,
// and what they hand back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "TestSupport.h"
#include "notebook/FindDialogs.h"
#include "notebook/TableInsertColumns.h"
#include "notebook/InsertLinkDialog.h"
#include "notebook/InsertTableDialog.h"

using namespace notebook;
using namespace testsupport;

namespace {

// Collects the text of every label at any depth, for captions that the dialogs do not offer as
// members.
QStringList LabelTexts(const QWidget& w) {
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
}

}  // namespace

TEST(EditDialogs, InsertTableOffersOneTo99ColumnsAndRowsAndBorders) {
    App();
    TInsertTableDialog d;
    EXPECT_EQ(d.windowTitle(), u"Insert Table"_qs);
    EXPECT_TRUE(LabelTexts(d).contains(u"Number of Columns"_qs));
    EXPECT_TRUE(LabelTexts(d).contains(u"Number of Rows"_qs));
    EXPECT_TRUE(LabelTexts(d).contains(u"Border"_qs));
    // Columns and rows share one rule, so both boxes go through the same checks.
    for (QSpinBox* box : {d.cols, d.rows}) {
        EXPECT_EQ(box->minimum(), 1);
        EXPECT_EQ(box->maximum(), 99);
        EXPECT_EQ(box->value(), 2);
    }
    EXPECT_TRUE(d.Border());
    // Out-of-range values are not refused but pulled to the nearest limit by the spin box: 150
    // becomes 99 and 0 becomes 1, which is what Columns() and Rows() then return.
    d.cols->setValue(150);
    d.rows->setValue(0);
    d.borderNo->setChecked(true);
    EXPECT_EQ(d.Columns(), 99);
    EXPECT_EQ(d.Rows(), 1);
    EXPECT_FALSE(d.Border());
    // Esc closes it as cancelled.
    QTimer::singleShot(0, &d, [&] {
        // The zero timer fires inside the loop of exec() below, so the key reaches the dialog
        // while it is running; sent earlier, it could not end that exec().
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &esc);
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
}

TEST(EditDialogs, InsertColumnsAsksHowManyAndWhere) {
    App();
    TFTableInsertColumns d;
    EXPECT_EQ(d.windowTitle(), u"Insert Columns"_qs);
    EXPECT_TRUE(LabelTexts(d).contains(u"How Many?"_qs));
    EXPECT_EQ(d.before->text(), u"Insert before current Column"_qs);
    EXPECT_EQ(d.howMany->minimum(), 1);
    EXPECT_EQ(d.howMany->maximum(), 99);
    // Left untouched, the dialog asks for one column and not before the current one.
    EXPECT_EQ(d.Count(), 1);
    EXPECT_FALSE(d.Before());
    d.before->setChecked(true);
    d.howMany->setValue(4);
    EXPECT_TRUE(d.Before());
    EXPECT_EQ(d.Count(), 4);
}

TEST(EditDialogs, InsertLinkShowsItsHintsAndHandsBackWhatWasTyped) {
    App();
    TInsertLinkDialog d;
    EXPECT_EQ(d.windowTitle(), u"Insert Link"_qs);
    EXPECT_TRUE(LabelTexts(d).contains(u"URL"_qs));
    EXPECT_TRUE(LabelTexts(d).contains(u"Text"_qs));
    EXPECT_TRUE(LabelTexts(d).contains(u"Double click on any link to open it"_qs));
    EXPECT_EQ(d.url->toolTip(), u"All links should start with http: or https:"_qs);
    // SetEntry fills the edits with an existing link; the text is then typed over to show that
    // Entry() reads the edits and not the values first set.
    d.SetEntry({u"https://a.test"_qs, u"A"_qs});
    EXPECT_EQ(d.url->text(), u"https://a.test"_qs);
    d.text->setText(u" typed "_qs);
    EXPECT_EQ(d.Entry().Text, u" typed "_qs);  // checked and trimmed by the caller
}

TEST(EditDialogs, FindAndReplaceDialogsSignalTheirButtons) {
    App();
    // The flag chooses the form: false builds Find, without the replace controls, and true builds
    // Replace, without the Up choice. The pointers of controls that were not built are null, so
    // code shared by both has to check them.
    TFindDialog find(false);
    EXPECT_EQ(find.replaceWith, nullptr);
    EXPECT_EQ(find.replace, nullptr);
    EXPECT_TRUE(find.Down());
    int finds = 0;
    QObject::connect(&find, &TFindDialog::Find, [&] { ++finds; });
    find.findWhat->setText(u"x"_qs);
    find.matchCase->setChecked(true);
    find.wholeWord->setChecked(true);
    // Choosing Up is what turns Down() to false; untouched, the search goes down.
    find.up->setChecked(true);
    find.findNext->click();
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(find.FindText(), u"x"_qs);
    EXPECT_TRUE(find.MatchCase());
    EXPECT_TRUE(find.WholeWord());
    EXPECT_FALSE(find.Down());
    // The box is still checked from above, so the answer changes through its visibility alone.
    find.SetWholeWordVisible(false);
    EXPECT_FALSE(find.WholeWord());  // a hidden option does not count

    TFindDialog replace(true);
    EXPECT_EQ(replace.up, nullptr);
    // With no Up button to ask, the replace form has to answer down by itself.
    EXPECT_TRUE(replace.Down());
    QList<bool> replaced;
    // One signal serves both buttons, and its argument tells them apart: false for Replace and
    // true for Replace All. The list keeps the order of the clicks as well, hence {false, true}.
    QObject::connect(&replace, &TFindDialog::Replace, [&](bool all) { replaced << all; });
    replace.replaceWith->setText(u"y"_qs);
    replace.replace->click();
    replace.replaceAll->click();
    EXPECT_EQ(replaced, (QList<bool>{false, true}));
    EXPECT_EQ(replace.ReplaceText(), u"y"_qs);
}
