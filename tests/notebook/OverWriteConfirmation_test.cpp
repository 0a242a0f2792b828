// The overwrite dialog under an offscreen display.

#include "notebook/OverWriteConfirmation.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <functional>

#include "tests/notebook/ModalDialogs.h"

using namespace notebook;

namespace {

// The step is registered first because AskOverwriteConfirmation blocks until the dialog closes. It
// must therefore end the dialog itself, by a button or by reject().
TOverwriteChoice AskWith(const QString& name, bool several, std::function<void(TFOverWriteConfirmation&)> step) {
    testsupport::OnNextModal<TFOverWriteConfirmation>(step);
    return AskOverwriteConfirmation(name, several);
}

}  // namespace

TEST(OverwriteDialog, TextsAndTheAnswerOfEachButton) {
    QStringList texts;
    EXPECT_EQ(AskWith(u"Plan <b>"_qs, true, [&](TFOverWriteConfirmation& d) {
                  texts << d.windowTitle();
                  for (QLabel* l : d.findChildren<QLabel*>()) texts << l->text();
                  // The buttons are listed by hand to fix their order after the title and labels,
                  // since the comparison below covers the whole list in sequence. Reading happens
                  // inside the step, while the dialog exists.
                  for (QPushButton* b : {d.CancelBtn, d.SkipBtn, d.OverwriteBtn, d.OverwriteAllBtn}) texts << b->text();
                  d.OverwriteBtn->click();
              }),
              TOverwriteChoice::Overwrite);
    EXPECT_EQ(texts, (QStringList{u"Overwrite Confirmation"_qs, u"The file"_qs, u"Plan <b>"_qs,
                                  u"already exists in the destination folder."_qs, u"What do you want to do?"_qs,
                                  u"Cancel"_qs, u"Skip"_qs, u"Overwrite"_qs, u"Overwrite All"_qs}));
    EXPECT_EQ(AskWith(u"x"_qs, true, [](TFOverWriteConfirmation& d) { d.SkipBtn->click(); }), TOverwriteChoice::Skip);
    EXPECT_EQ(AskWith(u"x"_qs, true, [](TFOverWriteConfirmation& d) { d.OverwriteAllBtn->click(); }),
              TOverwriteChoice::OverwriteAll);
    EXPECT_EQ(AskWith(u"x"_qs, true, [](TFOverWriteConfirmation& d) { d.CancelBtn->click(); }),
              TOverwriteChoice::Cancel);
    // Closing without a button, as the Escape key does in a QDialog, must count as Cancel and not
    // as permission to overwrite.
    EXPECT_EQ(AskWith(u"x"_qs, true, [](TFOverWriteConfirmation& d) { d.reject(); }), TOverwriteChoice::Cancel);
}

TEST(OverwriteDialog, SkipAndOverwriteAllNeedSeveralItems) {
    for (bool several : {false, true}) {
        // Each flag starts as the opposite of what is expected, so the test fails if the step
        // never runs. For several = true, skip starts false and only the dialog can make it true.
        bool skip = !several, all = !several, overwrite = false, cancel = false;
        AskWith(u"x"_qs, several, [&](TFOverWriteConfirmation& d) {
            skip = d.SkipBtn->isEnabled();
            all = d.OverwriteAllBtn->isEnabled();
            overwrite = d.OverwriteBtn->isEnabled();
            cancel = d.CancelBtn->isEnabled();
            d.CancelBtn->click();
        });
        EXPECT_EQ(skip, several);
        EXPECT_EQ(all, several);
        EXPECT_TRUE(overwrite);
        EXPECT_TRUE(cancel);
    }
}
