// Dialogs belong to the window that asked, a modal question stays above the
// program's windows that stay on top, and a dialog is wide enough for its title.
#include "platform/gui/DialogOwner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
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

// A dialog of fixed size (fixed by hand or by its layout) is widened for its
// title too, and stays fixed; one with room enough is left as it was.
TEST(DialogOwner, DialogsOfFixedSizeAreWidenedForTheirTitleAndStayFixed) {
    vktest::EnsureApp();
    gui::TDialogKeeper keeper;
    qApp->installEventFilter(&keeper);
    enum TKind { Resizable, FixedByHand, FixedByBoxLayout, FixedByGridLayout };
    const struct {
        TKind Kind;
        const char* Title;
    } cases[] = {
        {Resizable, "Change Password Manager Master Password"},
        {FixedByHand, "Change Password Manager Master Password"},
        {FixedByBoxLayout, "Change Password Manager Master Password"},
        {FixedByGridLayout, "Change Password Manager Master Password"},
        {FixedByHand, "OK"},  // room enough already: left as it was
    };
    for (const auto& c : cases) {
        QDialog d;
        d.setWindowTitle(QString::fromLatin1(c.Title));
        auto* label = new QLabel(QStringLiteral("Password:"), &d);
        if (c.Kind == FixedByBoxLayout || c.Kind == FixedByGridLayout) {
            QLayout* layout = c.Kind == FixedByBoxLayout ? static_cast<QLayout*>(new QVBoxLayout(&d)) : new QGridLayout(&d);
            layout->addWidget(label);
            layout->setSizeConstraint(QLayout::SetFixedSize);
        } else if (c.Kind == FixedByHand) {
            d.setFixedSize(120, 80);
        } else {
            d.resize(120, 80);
        }
        d.show();
        QApplication::processEvents();
        const bool shortTitle = QByteArray(c.Title) == "OK";
        const std::string what = std::to_string(c.Kind) + " " + c.Title;
        if (!shortTitle) EXPECT_GE(d.width(), gui::TitleWidth(&d)) << what;
        if (c.Kind != Resizable) EXPECT_EQ(d.minimumWidth(), d.maximumWidth()) << what;
        if (c.Kind == FixedByHand && shortTitle) EXPECT_EQ(d.width(), 120) << what;
        // A change of contents later keeps the room for the title.
        label->setText(QStringLiteral("P:"));
        QApplication::processEvents();
        if (!shortTitle) EXPECT_GE(d.width(), gui::TitleWidth(&d)) << what << " after a change";
    }
    qApp->removeEventFilter(&keeper);
}
