// Where a window with a remembered place opens: on the screen's available
// area, whatever the place says (a place saved at another scale, on a larger
// screen, or beyond a screen that is gone).

#include "notebook/logic/WindowPlacement.h"

#include <gtest/gtest.h>

#include <random>

using notebook::FitWindowToScreen;

namespace {

QString Show(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

}  // namespace

TEST(WindowPlacement, APlaceIsFittedToTheAvailableArea) {
    // 1600x1000 with a 32-pixel panel at the top; a frame of 2 at the sides, 28 above.
    const QRect area(0, 32, 1600, 968);
    const QMargins frame(2, 28, 2, 2);
    struct Case { QRect stored; QRect expected; const char* why; };
    for (const Case& c : {
             Case{{100, 80, 800, 600}, {100, 80, 800, 600}, "fits: unchanged"},
             Case{{0, 0, 2560, 1600}, {0, 32, 1596, 938}, "a place saved at twice the scale: the whole area"},
             Case{{-300, 50, 800, 600}, {0, 50, 800, 600}, "left of the screen: moved in"},
             Case{{1200, 700, 800, 600}, {796, 370, 800, 600}, "past the bottom right: moved back"},
             Case{{3000, 2000, 300, 200}, {1296, 770, 300, 200}, "on a screen that is gone"},
             Case{{100, 10, 800, 600}, {100, 32, 800, 600}, "under the panel: moved below it"},
             Case{{100, 80, 1598, 200}, {0, 80, 1596, 200}, "a frame that would not fit: narrower, at the edge"},
         }) {
        EXPECT_EQ(Show(FitWindowToScreen(c.stored, frame, area)), Show(c.expected)) << c.why;
    }
    // No frame known yet and no screen: only what can be decided is.
    EXPECT_EQ(FitWindowToScreen({5, 5, 4000, 3000}, {}, QRect(0, 0, 1024, 700)), QRect(0, 0, 1024, 700));
    EXPECT_EQ(FitWindowToScreen({5, 5, 400, 300}, {}, QRect()), QRect(5, 5, 400, 300));
}

// Random places on a few screens: the fitted window with its frame lies on the
// area, never grows, and a place that already fitted is left as it was.
TEST(WindowPlacement, FittedWindowsAlwaysLieOnTheAreaAndFittingTwiceChangesNothing) {
    std::mt19937 random(45);
    const QRect areas[] = {{0, 0, 1024, 700}, {0, 27, 1600, 973}, {1920, 0, 1280, 1024}, {-1280, 200, 1280, 800}};
    std::uniform_int_distribution<int> coordinate(-4000, 4000), size(1, 4000), margin(0, 40);
    for (int i = 0; i < 400; ++i) {
        const QRect& area = areas[i % 4];
        const QRect stored(coordinate(random), coordinate(random), size(random), size(random));
        const QMargins frame(margin(random), margin(random), margin(random), margin(random));
        const QRect fitted = FitWindowToScreen(stored, frame, area);
        // The place's corner is the frame's; its size the client area's.
        const QSize framed(frame.left() + frame.right(), frame.top() + frame.bottom());
        const QRect outer(fitted.topLeft(), fitted.size() + framed);
        EXPECT_TRUE(area.contains(outer)) << Show(stored).toStdString() << " -> " << Show(outer).toStdString();
        EXPECT_LE(fitted.width(), stored.width());
        EXPECT_LE(fitted.height(), stored.height());
        EXPECT_EQ(FitWindowToScreen(fitted, frame, area), fitted);
        if (area.contains(QRect(stored.topLeft(), stored.size() + framed))) {
            EXPECT_EQ(fitted, stored);
        }
    }
}
