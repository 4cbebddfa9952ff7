// The grass rings of each density level, worked out in 32-bit floats as they are drawn, the
// cover map's view and where it is centred.
#include "render/GrassLayout.h"

#include <gtest/gtest.h>

namespace qvl::render {
namespace {

TEST(GrassLayout, RingsFarPassReachAndCoverSideOfEveryLevel) {
    struct Row {
        int level, rings, across, far, reach, cover;
        char const* stats;
    } const rows[] = {
        {1, 2, 55, 33, 48, 128, "2 rings, 7139 clumps out to 48 studs"},
        // 56 / 0.7 is 80 in floats; in doubles it is a hair above and would give 82.
        {2, 3, 81, 76, 112, 256, nullptr},
        {3, 3, 119, 92, 136, 304, nullptr},
        {4, 4, 161, 215, 320, 672, "4 rings, 149909 clumps out to 320 studs"},
    };
    for (Row const& row : rows) {
        GrassLayout layout(row.level);
        EXPECT_EQ(layout.rings(), row.rings) << row.level;
        for (int ring = 0; ring < layout.rings(); ring++)
            EXPECT_EQ(layout.ringCellsAcross(ring), row.across) << row.level << " ring " << ring;
        EXPECT_EQ(layout.farCellsAcross(), row.far) << row.level;
        EXPECT_EQ(layout.outerReach(), float(row.reach)) << row.level;
        EXPECT_EQ(layout.coverSide(), float(row.cover)) << row.level;
        if (row.stats) {
            EXPECT_EQ(layout.stats(), row.stats);
        }
    }
    EXPECT_EQ(GrassLayout(7).level, 4);
    EXPECT_EQ(GrassLayout(-3).level, 0);
}

TEST(GrassLayout, CoverMatrixLooksStraightDownOverItsSquare) {
    glm::mat4 m = grassCoverMatrix({16.0f, 0.0f, -32.0f}, 128.0f);
    glm::mat4 expected(0.0f);
    expected[0][0] = 0.015625f;
    expected[2][1] = 0.015625f;
    expected[1][2] = 0.0025f;
    expected[3][0] = -0.25f;
    expected[3][1] = 0.5f;
    expected[3][2] = 0.0f;
    expected[3][3] = 1.0f;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_FLOAT_EQ(m[c][r], expected[c][r]) << "[" << c << "][" << r << "]";
    // The square's corners land on the clip square's corners, its box on depths -1 and 1.
    glm::vec4 low = m * glm::vec4(16.0f - 64.0f, -400.0f, -32.0f - 64.0f, 1.0f);
    glm::vec4 high = m * glm::vec4(16.0f + 64.0f, 400.0f, -32.0f + 64.0f, 1.0f);
    EXPECT_FLOAT_EQ(low.x, -1.0f);
    EXPECT_FLOAT_EQ(low.y, -1.0f);
    EXPECT_FLOAT_EQ(low.z, -1.0f);
    EXPECT_FLOAT_EQ(high.x, 1.0f);
    EXPECT_FLOAT_EQ(high.y, 1.0f);
    EXPECT_FLOAT_EQ(high.z, 1.0f);
}

TEST(GrassLayout, CoverCentreSnapsToSixteensAtTheHalfStep) {
    EXPECT_EQ(grassCoverCentre({7.9f, -7.9f, 0.0f}), glm::vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(grassCoverCentre({8.0f, -8.1f, 23.9f}), glm::vec3(16.0f, -16.0f, 16.0f));
    EXPECT_EQ(grassCoverCentre({-8.0f, 100.0f, 24.0f}), glm::vec3(0.0f, 96.0f, 32.0f));
}

} // namespace
} // namespace qvl::render
