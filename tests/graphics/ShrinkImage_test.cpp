// Shrinking images to the size they are drawn at: means of the covered pixels, per side.
#include "graphics/ShrinkImage.h"

#include <gtest/gtest.h>

namespace qvl::graphics {
namespace {

TEST(ShrinkImage, EachPixelIsTheMeanOfTheAreaItCovers) {
    struct Case {
        char const* what;
        std::vector<unsigned char> source; // one channel
        int width, height, newWidth, newHeight;
        std::vector<float> expected;
    };
    std::vector<Case> const cases = {
        {"2 x 2 to 1", {0, 10, 20, 30}, 2, 2, 1, 1, {15}},
        {"kept size", {1, 2, 3, 4}, 2, 2, 2, 2, {1, 2, 3, 4}},
        {"columns only", {0, 2, 4, 6, 10, 20, 30, 40}, 4, 2, 2, 2, {1, 5, 15, 35}},
        {"rows only", {0, 10, 20, 30}, 1, 4, 1, 2, {5, 25}},
        // Three to two: the middle pixel goes to the second span, none is left out.
        {"uneven", {3, 6, 9}, 3, 1, 2, 1, {3, 7.5f}},
        {"never grows", {7, 9}, 2, 1, 5, 3, {7, 9}},
    };
    for (Case const& c : cases) {
        std::vector<float> out = shrinkImage(c.source.data(), c.width, c.height, 1, c.newWidth, c.newHeight, 1.0f);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(ShrinkImage, ChannelsStayApartAndAreScaled) {
    float const source[] = {1, 100, 3, 300, 5, 500, 7, 700}; // 2 x 2, two channels
    EXPECT_EQ(shrinkImage(source, 2, 2, 2, 1, 1, 0.5f), (std::vector<float>{2, 200}));
    unsigned char const bytes[] = {255, 0, 0, 255, 255, 0}; // 2 x 1, three channels
    EXPECT_EQ(shrinkImage(bytes, 2, 1, 3, 1, 1, 1.0f / 255.0f), (std::vector<float>{1, 0.5f, 0}));
}

} // namespace
} // namespace qvl::graphics
