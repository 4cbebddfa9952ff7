// Top-down pictures are drawn on the CPU, so these are unit tests.
#include <gtest/gtest.h>

#include "bricks/BrickTestTypes.h"
#include "saves/BrickSaves.h"
#include "saves/TopDownPicture.h"

namespace qvl::saves {
namespace {

using bricks::Brick;

struct Picture {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
    explicit Picture(std::string const& jpeg) {
        std::string problem;
        EXPECT_TRUE(decodeSavePicture(jpeg, rgb, width, height, problem)) << problem;
    }
    glm::ivec3 at(int column, int row) const {
        size_t i = (size_t(row) * size_t(width) + size_t(column)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// JPEG blurs colours a little.
void expectNear(glm::ivec3 actual, glm::ivec3 expected, char const* what) {
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(actual[c], expected[c], 12) << what << " channel " << c;
}

Brick coloured(int x, int y, int z, int w, int h, int l, glm::u8vec4 color) {
    Brick brick = test::makeBrick(x, y, z, w, h, l);
    brick.color = color;
    return brick;
}

TEST(TopDownPicture, SingleBrickFillsTheMiddle) {
    EXPECT_EQ(drawBricksFromAbove(std::vector<Brick>{}), "");
    std::string jpeg = drawBricksFromAbove({coloured(7, 2, -3, 1, 3, 1, {200, 40, 40, 255})});
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
    Picture picture(jpeg);
    ASSERT_EQ(picture.width, 256);
    ASSERT_EQ(picture.height, 256);
    // The lowest tops are drawn at 55 % brightness, and a lone brick is the lowest.
    expectNear(picture.at(128, 128), {110, 22, 22}, "centre");
    expectNear(picture.at(14, 14), {110, 22, 22}, "inside the footprint");
    expectNear(picture.at(5, 128), {96, 140, 64}, "ground left of columns 11 to 244");
    expectNear(picture.at(128, 250), {96, 140, 64}, "ground below");
}

TEST(TopDownPicture, DepthShadingAndOrder) {
    // A wide low floor, a tall tower on its left half, and two equal-top bricks on the right
    // where the later one wins; a nearly transparent brick far away widens the view only.
    std::vector<Brick> bricks = {
        coloured(0, 0, 0, 20, 1, 20, {255, 255, 255, 255}), coloured(0, 0, 0, 8, 30, 20, {0, 0, 255, 255}),
        coloured(12, 1, 0, 8, 3, 20, {255, 0, 0, 255}),     coloured(12, 1, 0, 8, 3, 20, {0, 255, 0, 255}),
        coloured(-20, 0, 0, 1, 1, 1, {0, 0, 0, 63}),
    };
    Picture picture(drawBricksFromAbove(bricks));
    // View: x from -20 to 20 (40 studs, size 44), so a stud is 256 / 44 pixels.
    auto column = [](float x) { return int((x - (0.0f - 22.0f)) * 256.0f / 44.0f); };
    expectNear(picture.at(column(4), 128), {0, 0, 255}, "the tower is the top, full brightness");
    float shade = 3.0f * 0.45f / 29.0f + 0.55f;
    expectNear(picture.at(column(16), 128), {0, int(255 * shade), 0}, "later of two equal tops");
    expectNear(picture.at(column(-19.5f), 128), {96, 140, 64}, "alpha 63 is not drawn");
}

TEST(TopDownPicture, TinyBrickInAWideBuildStillShows) {
    std::vector<Brick> bricks = {coloured(0, 0, 0, 1, 1, 1, {0, 0, 0, 255}),
                                 coloured(999, 0, 0, 1, 20, 1, {255, 255, 255, 255})};
    Picture picture(drawBricksFromAbove(bricks));
    // Both one-stud bricks cover at least a pixel (columns 11 and 244), darker and brighter
    // than the ground beside them.
    auto sum = [&](int column, int row) {
        glm::ivec3 pixel = picture.at(column, row);
        return pixel.x + pixel.y + pixel.z;
    };
    EXPECT_LT(sum(11, 128), sum(5, 128) - 60);
    EXPECT_GT(sum(244, 128), sum(250, 128) + 60);
    EXPECT_GT(sum(244, 128), sum(238, 128) + 60);
}

TEST(TopDownPicture, DecodingChecksTheDeclaredSizeFirst) {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
    std::string problem;
    EXPECT_FALSE(decodeSavePicture("", rgb, width, height, problem));
    EXPECT_FALSE(decodeSavePicture("not a jpeg at all", rgb, width, height, problem));
    // A JPEG header claiming 60000 × 60000 pixels, with no data behind it.
    std::string huge = "\xff\xd8\xff\xc0";
    huge += std::string("\x00\x11\x08\xea\x60\xea\x60\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
    huge += "\xff\xd9";
    EXPECT_FALSE(decodeSavePicture(huge, rgb, width, height, problem));
    EXPECT_NE(problem.find("too large"), std::string::npos) << problem;
    EXPECT_TRUE(rgb.empty());
}

} // namespace
} // namespace qvl::saves
