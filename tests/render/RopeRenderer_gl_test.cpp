// Ropes drawn: the strip vertices a rope makes, and a picture of a taut rope across the view,
// kept in test-output/render/ of the build folder.
#include "render/RopeRenderer.h"

#include <algorithm>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "graphics/ShaderManager.h"
#include "simulation/Rope.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using simulation::Rope;
using Pixels = std::vector<unsigned char>;

// The length is independent of the distance between the ends: equal makes the rope taut, longer
// leaves it slack.
void tie(Rope& rope, glm::vec3 from, glm::vec3 to, float length, int links) {
    rope.tieToPoint(0, from);
    rope.tieToPoint(1, to);
    rope.setLength(length);
    rope.setLinks(links);
}

class RopeRendererGl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.valid()); }
    test::RenderHarness harness;
};

TEST_F(RopeRendererGl, StripVerticesCarryTangentSideDistanceWidthAndColour) {
    RopeRenderer ropes;
    Rope straight(nullptr);
    tie(straight, {0, 2, 0}, {3, 6, 0}, 5, 2); // taut: laid straight, 3 points 2.5 apart
    straight.setWidth(0.4f);
    // Colour bytes become fractions of 255 in the vertices: 51 / 255 is 0.2 and 102 / 255 is 0.4.
    straight.setColor({255, 51, 0, 102});
    Rope gone(nullptr);
    tie(gone, {0, 0, 0}, {1, 0, 0}, 1, 1);
    gone.ends[1].kind = simulation::RopeEnd::kindDynamic; // tied to a dynamic that no longer exists
    Rope single(nullptr);
    tie(single, {10, 0, 0}, {10, 0, 4}, 9, 1);

    ropes.begin();
    ropes.add(straight, 16);
    ropes.add(gone, 16);
    ropes.add(single, 16);
    EXPECT_TRUE(gone.points.empty()) << "a rope that is not drawable is not stepped";
    // Each point makes two vertices: three points give 6 from index 0, the undrawable rope adds no
    // strip, and the single link's two points give 4 from index 6.
    EXPECT_EQ(ropes.firsts, (std::vector<int32_t>{0, 6}));
    EXPECT_EQ(ropes.counts, (std::vector<int32_t>{6, 4}));
    ASSERT_EQ(ropes.vertices.size(), 10u * RopeRenderer::floatsPerVertex);
    glm::vec3 const along(0.6f, 0.8f, 0.0f);
    for (int v = 0; v < 6; v++) {
        float const* f = ropes.vertices.data() + v * RopeRenderer::floatsPerVertex;
        // Vertices come in pairs on one point: 4 and 5 belong to point 2, at (0, 2, 0) + 5 * (0.6,
        // 0.8, 0) = (3, 6, 0).
        int point = v / 2;
        glm::vec3 position = glm::vec3(0, 2, 0) + along * (2.5f * float(point));
        EXPECT_LT(glm::length(glm::vec3(f[0], f[1], f[2]) - position), 1e-5f) << v;
        // The last point keeps the tangent towards it from the point before.
        EXPECT_LT(glm::length(glm::vec3(f[3], f[4], f[5]) - along), 1e-5f) << v;
        // The side is what tells the two vertices of a pair apart, so the strip has no breadth
        // until side and width are applied to it.
        EXPECT_EQ(f[6], v % 2 == 0 ? -1.0f : 1.0f) << v;
        EXPECT_NEAR(f[7], 2.5f * float(point), 1e-5f) << v;
        EXPECT_FLOAT_EQ(f[8], 0.4f);
        EXPECT_FLOAT_EQ(f[9], 1.0f);
        EXPECT_FLOAT_EQ(f[10], 0.2f);
        EXPECT_FLOAT_EQ(f[11], 0.0f);
        EXPECT_FLOAT_EQ(f[12], 0.4f);
    }
    float const* last = ropes.vertices.data() + 9 * RopeRenderer::floatsPerVertex;
    EXPECT_EQ(glm::vec3(last[0], last[1], last[2]), glm::vec3(10, 0, 4));
    EXPECT_LT(glm::length(glm::vec3(last[3], last[4], last[5]) - glm::vec3(0, 0, 1)), 1e-6f);

    // A point on top of the next keeps the tangent it had, never a zero one.
    Rope folded(nullptr);
    // Both ends on one spot give a segment without a direction, and normalising it would divide by
    // zero. The first point has no earlier tangent either, so the starting value (0, 1, 0) is what
    // remains.
    tie(folded, {0, 0, 0}, {0, 0, 0}, 0, 1);
    ropes.begin();
    ropes.add(folded, 16);
    ASSERT_EQ(ropes.counts, (std::vector<int32_t>{4}));
    EXPECT_EQ(glm::vec3(ropes.vertices[3], ropes.vertices[4], ropes.vertices[5]), glm::vec3(0, 1, 0));
}

TEST_F(RopeRendererGl, TautRopeAcrossTheViewIsAStraightBandOfItsColour) {
    ASSERT_TRUE(harness.scene->shaders->rope->compiled);
    tools::RenderScene& scene = *harness.scene;
    harness.placeCamera({0, 0.6f, 3}, {0, 0, -1});
    Pixels bare = harness.drawFrame("_bare");

    RopeRenderer ropes;
    Rope rope(nullptr);
    // The rope runs past both sides of the picture at the camera's own height, so every column
    // should hold a piece of it, centred on one row.
    tie(rope, {-6, 0.6f, 0}, {6, 0.6f, 0}, 12, 20);
    rope.setWidth(0.3f);
    rope.setColor({230, 30, 30, 255});
    scene.drawFrame();
    ropes.begin();
    ropes.add(rope, 16);
    // The order matters: add fills the vertex list, upload passes it on and render draws it over
    // the scene already drawn.
    ropes.upload();
    ropes.render(scene.shaders, scene.lightSpaceMatrices);
    glFinish();
    Pixels pixels = scene.readPixels();
    harness.savePng(pixels, "_rope");

    std::vector<float> centres;
    int bandPixels = 0;
    for (int x = 0; x < harness.width(); x++) {
        int rows = 0, sum = 0;
        for (int y = 0; y < harness.height(); y++) {
            glm::ivec4 p = harness.pixel(pixels, x, y), b = harness.pixel(bare, x, y);
            // A pixel counts as rope when a channel moved by more than 8 of 255 from the frame
            // without it, which leaves small rounding differences out.
            if (glm::any(glm::greaterThan(glm::abs(p - b), glm::ivec4(8)))) {
                rows++;
                sum += y;
                EXPECT_GT(p.r, p.g + 20) << x << "," << y << " is not the rope's colour";
            }
        }
        // Columns without rope add no centre, so the centre count below equals the width only when
        // each column was crossed. The pixel total is judged per column: over 4 and under 11 rows
        // on average.
        bandPixels += rows;
        if (rows > 0)
            centres.push_back(float(sum) / float(rows));
    }
    ASSERT_EQ(centres.size(), size_t(harness.width())) << "the band crosses the whole picture";
    auto [low, high] = std::minmax_element(centres.begin(), centres.end());
    EXPECT_LE(*high - *low, 1.0f) << "the band's centre row wanders";
    // 0.3 units wide at 3 units away with a 90 degree view: about 7 rows.
    EXPECT_GT(bandPixels, harness.width() * 4);
    EXPECT_LT(bandPixels, harness.width() * 11);
}

} // namespace
} // namespace qvl::render
