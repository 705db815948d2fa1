/*
 * Runs a table of anchors, window sizes and usable screen areas through WindowPlacement::Beside
 * and compares the top-left corner it returns.
 */
#include "ui/dialogkit/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, AWindowOpensOnTheSideWithRoomElseAsNearAsFits) {
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        const char* name;
        QRect anchor;
        QSize size;
        QRect available;
        QPoint expected;
    } cases[] = {
        {"room on the right", {100, 100, 800, 600}, {600, 400}, screen, {900, 100}},
        {"room on the left alone", {1000, 100, 800, 600}, {600, 400}, screen, {400, 100}},
        {"room on neither side: over the anchor as little as it must",
         {200, 100, 1500, 600},
         {600, 400},
         screen,
         {1320, 100}},
        {"more room on the left", {400, 100, 1500, 600}, {600, 400}, screen, {0, 100}},
        {"level with the anchor, moved up to end on the screen", {100, 900, 800, 100}, {600, 400}, screen, {900, 680}},
        {"wider than the screen: its left edge in sight", {100, 100, 800, 600}, {2000, 400}, screen, {0, 100}},
        {"a second screen with a panel at its top",
         {2000, 10, 600, 400},
         {500, 300},
         {1920, 30, 1280, 994},
         {2600, 30}},
    };
    // With room on neither side the window is pushed back onto the screen: an anchor spanning x
    // 200 to 1700 leaves 1920 - 600 = 1320 for a window 600 wide.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = WindowPlacement::Beside(c.anchor, c.size, c.available);
        EXPECT_EQ(at, c.expected) << at.x() << ", " << at.y();
        // A window wider than the area can never lie inside it, so for that case only the corner
        // is checked.
        EXPECT_TRUE(c.size.width() > c.available.width() || c.available.contains(QRect(at, c.size)));
    }
}

}  // namespace
