// The task and timer dialogs under the offscreen platform: OK with a blank
// subject keeps either dialog open with the one shared message.

#include <gtest/gtest.h>

#include <QLineEdit>

#include "organizer/edittask.h"
#include "tests/common/QtTestApp.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

namespace {

class TaskDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        orgtest::StartProgram();
        notebook::SetPrompter(&Prompter);
    }
    void TearDown() override { notebook::SetPrompter(nullptr); }
    orgtest::TLogPrompter Prompter;
};

// Shows the dialog, presses OK with subject and answers whether it closed.
template <class TDialog>
bool OkWithSubject(TDialog& dialog, const QString& subject) {
    dialog.show();
    dialog.subject->setText(subject);
    dialog.OKBtnClick();
    const bool closed = !dialog.isVisible() && dialog.result() == QDialog::Accepted;
    dialog.hide();
    return closed;
}

}  // namespace

TEST_F(TaskDialogsTest, BothDialogsStayOpenOnABlankSubject) {
    organizer::TFEditTask task(QStringLiteral("New Task"));
    organizer::Tftimer timer;
    EXPECT_FALSE(OkWithSubject(task, QStringLiteral("  ")));
    EXPECT_FALSE(OkWithSubject(timer, QString()));
    EXPECT_EQ(Prompter.Informations, (std::vector<QString>{QStringLiteral("The Subject cannot be blank!"),
                                                           QStringLiteral("The Subject cannot be blank!")}));
    EXPECT_TRUE(OkWithSubject(task, QStringLiteral(" Dentist ")));
    EXPECT_TRUE(OkWithSubject(timer, QStringLiteral("Tea")));
    EXPECT_EQ(Prompter.Informations.size(), 2u);
}
