/*
 * Checks the tiling of plain rectangles, the same tiling applied to windows in a real QMdiArea,
 * and the clicks of a label. Layouts of 1 to 11 pieces go through ExpectPartition, which accepts
 * them only when the pieces lie inside the area, are not empty, do not overlap and leave no gap.
 * The tests that build widgets call EnsureApp first, since Qt widgets need an application object.
 */
#include "platform/gui/Controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QRegion>

#include "tests/common/QtTestApp.h"

namespace {

// The rectangles cover the area exactly once.
void ExpectPartition(const QRect& area, const std::vector<QRect>& rects) {
    long long sum = 0;
    QRegion covered;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_TRUE(area.contains(rects[i])) << i;
        EXPECT_FALSE(rects[i].isEmpty()) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(rects[i].intersects(rects[j])) << i << "," << j;
        sum += static_cast<long long>(rects[i].width()) * rects[i].height();
        covered += rects[i];
    }
    // Disjoint pieces inside the area whose sizes add up to its size can leave no gap; the region
    // compare below confirms it without the arithmetic.
    EXPECT_EQ(sum, static_cast<long long>(area.width()) * area.height());
    EXPECT_EQ(covered, QRegion(area));
}
}  // namespace

TEST(TileRects, HorizontalStacksVerticalSideBySideAndEveryCountPartitions) {
    const QRect area(10, 20, 901, 601);
    const auto h = gui::TileRects(area, 2, true);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].width(), 901);
    EXPECT_EQ(h[0].top(), 20);
    EXPECT_EQ(h[1].bottom(), area.bottom());
    const auto v = gui::TileRects(area, 3, false);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].height(), 601);
    EXPECT_EQ(v[2].right(), area.right());
    // Neither 901 nor 601 divides evenly by a count from 2 to 11, so leftover pixels must go to
    // some piece: two stacked pieces have to share 601 rows, which cannot be two equal halves.
    for (int n = 1; n <= 11; ++n) {
        ExpectPartition(area, gui::TileRects(area, n, true));
        ExpectPartition(area, gui::TileRects(area, n, false));
    }
    EXPECT_TRUE(gui::TileRects(area, 0, true).empty());
    EXPECT_TRUE(gui::TileRects(QRect(), 3, true).empty());
}

TEST(TileSubWindows, SkipsMinimisedWindows) {
    vktest::EnsureApp();
    QMdiArea mdi;
    mdi.resize(800, 600);
    mdi.show();
    std::vector<QMdiSubWindow*> windows;
    for (int i = 0; i < 3; ++i) {
        windows.push_back(mdi.addSubWindow(new QWidget));
        windows.back()->show();
    }
    windows[1]->showMinimized();
    gui::TileSubWindows(&mdi, false);
    EXPECT_EQ(windows[0]->geometry().left(), 0);
    // The two open windows fill the whole viewport width, so the minimised one was given no share.
    EXPECT_EQ(windows[0]->geometry().width() + windows[2]->geometry().width(), mdi.viewport()->width());
    EXPECT_TRUE(windows[1]->isMinimized());
}

TEST(ClickLabel, ClickInsideTogglesOutsideDoesNot) {
    vktest::EnsureApp();
    gui::TClickLabel label(QStringLiteral("Open Notes in a New Window"));
    label.resize(200, 20);
    int clicks = 0;
    QObject::connect(&label, &gui::TClickLabel::clicked, [&] { ++clicks; });
    // sendEvent hands both events to the label whatever their position, so (500, 10) reaches it
    // although the label is only 200 wide.
    auto release = [&](QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, label.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(&label, &press);
        QMouseEvent up(QEvent::MouseButtonRelease, at, label.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(&label, &up);
    };
    release(QPointF(10, 10));
    EXPECT_EQ(clicks, 1);
    release(QPointF(500, 10));  // dragged off the label before letting go
    EXPECT_EQ(clicks, 1);
}
