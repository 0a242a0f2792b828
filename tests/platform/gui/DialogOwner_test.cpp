// Dialogs belong to the window that asked, a modal question stays above the
// program's windows that stay on top, and a dialog is wide enough for its title.
#include "platform/gui/DialogOwner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWindow>

#include "tests/common/QtTestApp.h"

namespace {

// Runs a modal dialog, looks at it while it shows, closes it.
Qt::WindowFlags FlagsWhileModal(QWidget* parent) {
    QDialog question(parent);
    question.setWindowTitle(QStringLiteral("Enter Password"));
    Qt::WindowFlags seen;
    QTimer::singleShot(0, &question, [&] {
        seen = question.windowHandle() ? question.windowHandle()->flags() : Qt::WindowFlags();
        question.reject();
    });
    question.exec();
    return seen;
}

}  // namespace

TEST(DialogOwner, AQuestionShowsAboveAWindowThatStaysOnTop) {
    vktest::EnsureApp();
    gui::TDialogKeeper keeper;
    qApp->installEventFilter(&keeper);
    QWidget main;
    main.show();
    EXPECT_FALSE(FlagsWhileModal(&main) & Qt::WindowStaysOnTopHint);  // nothing on top: an ordinary dialog

    QDialog search(&main, Qt::Dialog | Qt::WindowStaysOnTopHint);  // the folder search
    search.show();
    EXPECT_TRUE(FlagsWhileModal(&main) & Qt::WindowStaysOnTopHint);
    search.hide();
    EXPECT_FALSE(FlagsWhileModal(&main) & Qt::WindowStaysOnTopHint);
    qApp->removeEventFilter(&keeper);
}

TEST(DialogOwner, DialogsBelongToTheWindowInFrontAndFitTheirTitle) {
    vktest::EnsureApp();
    QWidget main, organizer;
    main.show();
    organizer.show();
    QApplication::setActiveWindow(&organizer);
    EXPECT_EQ(gui::DialogOwner(&main), &organizer);
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(gui::DialogOwner(&main), &main);

    gui::TDialogKeeper keeper;
    qApp->installEventFilter(&keeper);
    QDialog d(&organizer);
    d.setWindowTitle(QStringLiteral("Change Password Manager Master Password"));
    d.resize(120, 80);
    d.show();
    EXPECT_GE(d.width(), gui::TitleWidth(&d));
    EXPECT_GT(gui::TitleWidth(&d), d.fontMetrics().horizontalAdvance(d.windowTitle()));
    qApp->removeEventFilter(&keeper);
}
