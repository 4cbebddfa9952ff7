// A picture drawn a slice at a time, as a server draws its listing picture over several ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "saves/TopDownPainter.h"
#include "saves/TopDownPicture.h"

namespace qvl::saves {
namespace {

// A few hundred bricks of many sizes, heights and colours, some see-through.
void fill(bricks::BrickHolder& holder) {
    std::mt19937 random(7);
    for (int i = 0; i < 300; i++) {
        auto brick =
            test::makeBrick(int(random() % 200) - 100, int(random() % 60), int(random() % 150), 1 + int(random() % 8),
                            1 + int(random() % 9), 1 + int(random() % 4), int(random() % 4));
        brick.color = {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random() % 2 ? 255 : 40)};
        holder.add(brick);
    }
}

TEST(TopDownPainter, SlicesOfAnySizeDrawTheWholePicture) {
    bricks::BrickHolder holder(nullptr, nullptr, nullptr);
    fill(holder);
    std::string const whole = drawBricksFromAbove(holder);
    ASSERT_GT(whole.size(), 100u);
    size_t const count = holder.size(); // overlapping bricks were refused
    ASSERT_GT(count, 100u);
    for (size_t budget : {size_t(1), size_t(7), count - 1, count, count + 1}) {
        TopDownPainter painter;
        size_t calls = 1;
        while (!painter.drawSome(holder, budget))
            calls++;
        EXPECT_EQ(painter.encode(), whole) << "slices of " << budget;
        // Two passes over every brick, the budget's worth of them a call.
        EXPECT_EQ(calls, (2 * count + budget - 1) / budget) << "slices of " << budget;
    }
}

TEST(TopDownPainter, BricksThatGoOrComeBetweenSlicesLeaveAPictureAndNoneLeaveNone) {
    bricks::BrickHolder holder(nullptr, nullptr, nullptr);
    fill(holder);
    TopDownPainter painter;
    EXPECT_FALSE(painter.drawSome(holder, 50));
    // The first pass has measured a few; most of the world goes, and a brick comes far away.
    while (holder.size() > 20)
        holder.remove(holder.getBricks().back().get(), false);
    EXPECT_FALSE(painter.drawSome(holder, 10));
    auto far = test::makeBrick(5000, 900, 5000, 4, 3, 2);
    far.color = {255, 255, 255, 255};
    holder.add(far); // beyond the measured view and height: clipped to the edge, full light
    while (!painter.drawSome(holder, 10)) {
    }
    EXPECT_GT(painter.encode().size(), 100u);

    holder.clear();
    TopDownPainter none;
    EXPECT_TRUE(none.drawSome(holder, 5));
    EXPECT_EQ(none.encode(), "");
}

} // namespace
} // namespace qvl::saves
