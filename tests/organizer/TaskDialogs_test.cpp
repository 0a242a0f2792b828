// The task and timer dialogs under the offscreen platform: OK with a blank
// subject keeps either dialog open with the one shared message.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSpinBox>

#include "organizer/TaskDialogs.h"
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
    organizer::TTaskDialog task(QStringLiteral("New Task"));
    organizer::TTimerDialog timer;
    EXPECT_FALSE(OkWithSubject(task, QStringLiteral("  ")));
    EXPECT_FALSE(OkWithSubject(timer, QString()));
    EXPECT_EQ(Prompter.Informations, (std::vector<QString>{QStringLiteral("The Subject cannot be blank!"),
                                                           QStringLiteral("The Subject cannot be blank!")}));
    EXPECT_TRUE(OkWithSubject(task, QStringLiteral(" Dentist ")));
    EXPECT_TRUE(OkWithSubject(timer, QStringLiteral("Tea")));
    EXPECT_EQ(Prompter.Informations.size(), 2u);
}

// What is typed into "minutes before" either becomes the task's or is refused
// with a word: a "1" below the box's minimum is never dropped for the old value.
TEST_F(TaskDialogsTest, MinutesBeforeOutsideTheBoxAreRefusedAloud) {
    organizer::TTaskDialog task(QStringLiteral("New Task"));
    QLineEdit* typed = task.minutesBefore->findChild<QLineEdit*>();
    ASSERT_NE(typed, nullptr);
    struct TCase {
        const char* Text;
        bool Accepted;
        int Minutes;
    };
    for (const TCase& c : {TCase{"1", false, 0}, TCase{"0", false, 0}, TCase{"601", false, 0}, TCase{"2", true, 2},
                           TCase{"45", true, 45}, TCase{"600", true, 600}}) {
        SCOPED_TRACE(c.Text);
        Prompter.Warnings.clear();
        task.show();  // showing a spin box writes its value into the text
        task.minutesBefore->setValue(30);
        typed->setText(QString::fromLatin1(c.Text));
        EXPECT_EQ(OkWithSubject(task, QStringLiteral("Dentist")), c.Accepted);
        EXPECT_EQ(Prompter.Warnings.size(), c.Accepted ? 0u : 1u);
        if (!c.Accepted) continue;
        organizer::TMyTareas t;
        task.loadTarea(t);
        EXPECT_EQ(t.alatime, c.Minutes);
    }
}
