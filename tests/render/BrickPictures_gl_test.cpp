// Pictures of bricks drawn by the brick renderer at 160 x 120, read back from the off-screen
// target and compared with what is worked out by hand. Every picture is kept as a PNG in
// test-output/render/ of the build folder.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "bricks/SpecialBrickType.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using bricks::Brick;
using test::RenderHarness;
using Pixels = std::vector<unsigned char>;
namespace fs = std::filesystem;

constexpr float pi = 3.14159265358979f;

// Alpha is ignored, so a pixel counts as drawn only if its red, green or blue is above zero. A
// brick pixel shaded to pure black would count as background.
bool differs(RenderHarness const& harness, Pixels const& pixels, int x, int y) {
    glm::ivec4 p = harness.pixel(pixels, x, y);
    return p.r != 0 || p.g != 0 || p.b != 0; // the clear colour is black
}

// The projection and look-at worked out from their definitions, independently of the camera.
glm::vec2 projectByHand(glm::vec3 const& eye, glm::vec3 const& direction, float aspect, glm::vec3 const& point) {
    // Builds the camera axes: f forward, s to the right, u up. The direction must not be parallel
    // to the y axis, or the cross product is zero and cannot be normalised.
    glm::vec3 f = glm::normalize(direction);
    glm::vec3 s = glm::normalize(glm::cross(f, glm::vec3(0, 1, 0)));
    glm::vec3 u = glm::cross(s, f);
    glm::vec3 d = point - eye;
    // z is negative for a point in front of the eye, so -z is its depth and the divisor below. The
    // point must lie in front of the eye for the result to mean anything.
    float x = glm::dot(s, d), y = glm::dot(u, d), z = -glm::dot(f, d);
    // Half of a 90 degree vertical field of view, so t is 1 and a point at depth 2 reaches the
    // upper edge of the picture at height 2.
    float t = std::tan(90.0f * pi / 180 / 2);
    float ndcX = (x / (aspect * t)) / -z, ndcY = (y / t) / -z;
    // Maps -1..1 to pixels, with y flipped because row 0 is the top. From the origin looking along
    // +z, the point (0, 1, 2) has ndcY 0.5 and lands on (80, 30).
    return {(ndcX * 0.5f + 0.5f) * 160.0f, (0.5f - ndcY * 0.5f) * 120.0f};
}

// Signed distance from a point to a convex polygon: negative inside.
float hullDistance(std::vector<glm::vec2> const& hull, glm::vec2 point) {
    // Holds the largest signed distance to the edge lines, which is positive as soon as the point
    // is beyond one of them. It decides the sign only; the size comes from edgeDistance.
    float outside = -1e9f;
    float edgeDistance = 1e9f;
    for (size_t i = 0; i < hull.size(); i++) {
        glm::vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
        glm::vec2 edge = b - a;
        // Points to the right of the edge, which is outward only for the winding that convexHull
        // returns. For the edge (0,0) to (4,0) of a square lying above it, this is (0, -1).
        glm::vec2 normal = glm::normalize(glm::vec2(edge.y, -edge.x));
        outside = std::max(outside, glm::dot(point - a, normal));
        // The clamp keeps the nearest point on the edge itself rather than on its endless line.
        // For the square 0..4 and the point (5, 5), the line distance is 1 but the returned
        // distance to the corner is about 1.41. An edge of zero length would divide by zero, so
        // the hull must have no repeated points.
        float t = std::clamp(glm::dot(point - a, edge) / glm::dot(edge, edge), 0.0f, 1.0f);
        edgeDistance = std::min(edgeDistance, glm::length(point - (a + edge * t)));
    }
    return outside > 0 ? edgeDistance : -edgeDistance;
}

// Monotone chain: the first pass walks the sorted points and keeps one side of the outline, the
// second walks them backwards and keeps the other. There must be at least one point, since each
// pass ends by removing one that it pushed.
std::vector<glm::vec2> convexHull(std::vector<glm::vec2> points) {
    std::sort(points.begin(), points.end(), [](auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](glm::vec2 o, glm::vec2 a, glm::vec2 b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<glm::vec2> hull;
    for (int pass = 0; pass < 2; pass++) {
        // Points from the first pass lie below this index, and the loop below may not pop them
        // while it builds the second side.
        size_t start = hull.size();
        for (glm::vec2 p : points) {
            // Drops the last point while it makes a right turn or lies on a straight line. With
            // (0,0), (2,0), (4,0) the product is 0, so (2,0) goes and no collinear or repeated
            // points remain.
            while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0)
                hull.pop_back();
            hull.push_back(p);
        }
        // The last point of each pass is the first of the other pass, so it is removed here to
        // keep it from appearing twice.
        hull.pop_back();
        std::reverse(points.begin(), points.end());
    }
    // Counter-clockwise (by this cross product), so that the normals of hullDistance point outward.
    float area = 0;
    // Sums twice the signed area. The corners (0,0), (4,0), (4,4), (0,4) give 32, and the same
    // corners in the opposite order give -32.
    for (size_t i = 0; i < hull.size(); i++)
        area += cross(glm::vec2(0), hull[i], hull[(i + 1) % hull.size()]);
    if (area < 0)
        std::reverse(hull.begin(), hull.end());
    return hull;
}

class BrickPictures : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test goes on to draw with an
    // invalid harness.
    void SetUp() override { ASSERT_TRUE(harness.valid()); }
    // Averages a small patch around the projected world point, 2 * half + 1 pixels wide when the
    // end bounds are exclusive. The mean evens out single pixels, while a smaller half keeps the
    // patch inside narrow things such as a thin shadow.
    glm::vec4 around(Pixels const& pixels, glm::vec3 const& world, int half = 2) {
        glm::vec2 at = harness.project(world);
        return harness.mean(pixels, int(at.x) - half, int(at.y) - half, int(at.x) + half + 1, int(at.y) + half + 1);
    }
    RenderHarness harness;
};

TEST_F(BrickPictures, RedBrickSilhouetteAndShading) {
    glm::vec3 eye(2, 4, -6), direction = glm::normalize(glm::vec3(0.3f, -0.5f, 1));
    // Four studs by four, three height units tall. A height unit is 0.4, so the box spans 0..4 in
    // x and z and 0..1.2 in y, which are the corners projected below.
    harness.addBrick(0, 0, 0, 4, 4, 3, {255, 0, 0, 255});
    harness.placeCamera(eye, direction);
    Pixels pixels = harness.drawFrame();

    std::vector<glm::vec2> corners;
    // Each bit of i picks the low or high end of one axis: 1 for x, 2 for y, 4 for z. For example,
    // i = 5 gives (4, 0, 4).
    for (int i = 0; i < 8; i++)
        corners.push_back(projectByHand(eye, direction, 160.0f / 120.0f,
                                        {(i & 1) ? 4.0f : 0.0f, (i & 2) ? 1.2f : 0.0f, (i & 4) ? 4.0f : 0.0f}));
    std::vector<glm::vec2> hull = convexHull(corners);
    int drawn = 0;
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) {
            // Measured from the pixel's centre, hence the half. The checks below leave one pixel
            // of slack on either side of the outline, where rasterisation may go either way.
            float distance = hullDistance(hull, {x + 0.5f, y + 0.5f});
            bool on = differs(harness, pixels, x, y);
            drawn += on;
            if (on)
                EXPECT_LE(distance, 1.0f) << x << "," << y << " drawn outside the silhouette";
            else
                EXPECT_GT(distance, -1.0f) << x << "," << y << " inside the silhouette not drawn";
        }
    // A floor on the covered area, so that the test cannot pass on a silhouette of only a few
    // pixels.
    EXPECT_GT(drawn, 300);
    // Noon: the top faces the sun, the -z side faces away from it.
    glm::vec4 top = around(pixels, {2, 1.2f, 2}), side = around(pixels, {2, 0.6f, 0});
    EXPECT_GT(top.r, side.r + 40) << "top " << top.r << " side " << side.r;
}

TEST_F(BrickPictures, TranslucentBrickBlendsOverOpaque) {
    glm::vec3 eye(2, 0.9f, -9), direction(0, 0, 1);
    harness.placeCamera(eye, direction);
    // The middle of the red brick's front face. The blue brick stands at z -6 to -2, and the line
    // from the eye to this point passes through it at heights of about 0.8 to 0.67, inside its 0
    // to 1.2.
    glm::vec3 overlap(2, 0.6f, 0);
    auto measure = [&](std::string const& name) { return around(harness.drawFrame(name), overlap); };

    Brick* red = harness.addBrick(0, 0, 0, 4, 4, 3, {255, 0, 0, 255});
    glm::vec4 R = measure("_red");
    // Red has to go before blue is measured alone, and comes back only once blue is translucent. R
    // and B are thus the two unmixed colours at the same pixels.
    harness.scene->holder->remove(red, false);
    Brick* blue = harness.addBrick(0, 0, -6, 4, 4, 3, {0, 0, 255, 255});
    glm::vec4 B = measure("_blueOpaque");
    harness.scene->holder->setColor(blue, {0, 0, 255, 128});
    harness.addBrick(0, 0, 0, 4, 4, 3, {255, 0, 0, 255});
    glm::vec4 both = measure("_both");
    // Alpha 128 is 128 / 255 = 0.502, and the rest of the weight goes to what lies behind. With R
    // = (200, 0, 0) and B = (0, 0, 100) the expected mix is (99.6, 0, 50.2).
    glm::vec4 wanted = 0.502f * B + 0.498f * R;
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(both[c], wanted[c], 6.0f) << c << ": R " << R[c] << " B " << B[c];
    // Without these floors, two nearly black measurements would satisfy the blend comparison and
    // prove nothing.
    EXPECT_GT(R.r, 50.0f);
    EXPECT_GT(B.b, 30.0f);
}

TEST_F(BrickPictures, PillarShadowAndColouredShadow) {
    harness.scene->timeOfDay = 400;
    harness.addBrick(0, 0, 0, 32, 32, 1, {255, 255, 255, 255});
    // Stands on the baseplate: y is counted in height units, so it starts at 0.4 and reaches 0.4 +
    // 15 * 0.4 = 6.4. Its middle is therefore at 3.4.
    Brick* pillar = harness.addBrick(16, 1, 16, 1, 1, 15, {255, 255, 255, 255});
    harness.placeCamera({14, 20, 4}, glm::normalize(glm::vec3(0, -1.4f, 1)));
    // Along the sun from the pillar's middle down to the baseplate's top.
    glm::vec3 sun(0.5878f, 0.7602f, 0.2767f);
    glm::vec3 middle(16.5f, 3.4f, 16.5f);
    // Steps from the middle away from the sun until y is 0.4. The factor is 3 / 0.7602 = 3.946,
    // which gives about (14.18, 0.4, 15.41).
    glm::vec3 shadowed = middle - sun * ((middle.y - 0.4f) / sun.y);
    Pixels withPillar = harness.drawFrame("_pillar");
    // Ties the sun written out above to the one the scene uses at this time of day. If they
    // disagreed, the shadow would be looked for in the wrong place.
    EXPECT_LT(glm::length(harness.scene->environment.sunDirection - sun), 1e-4f);
    // The pillar is one stud wide and so is its shadow roughly, hence the smaller patch.
    glm::vec4 dark = around(withPillar, shadowed, 1);
    harness.scene->holder->remove(pillar, false);
    // The same spot without the pillar is the reference, so the comparison does not depend on how
    // bright the plate is.
    glm::vec4 lit = around(harness.drawFrame("_none"), shadowed, 1);
    EXPECT_LT(dark.g, 0.7f * lit.g) << "shadowed " << dark.g << " lit " << lit.g;

    harness.scene->coloredShadows = true;
    // Same place and size as the removed pillar, so the point worked out above is still in its
    // shadow. The red pane should let red light through and hold back green.
    harness.addBrick(16, 1, 16, 1, 1, 15, {255, 0, 0, 128});
    glm::vec4 tinted = around(harness.drawFrame("_pane"), shadowed, 1);
    EXPECT_GT(tinted.r, tinted.g + 40) << "red " << tinted.r << " green " << tinted.g;
}

TEST_F(BrickPictures, DepthPrePassPlacesVerticesIdentically) {
    harness.addBrick(0, 0, 0, 4, 4, 3, {255, 0, 0, 255});
    harness.addBrick(-3, 0, 6, 2, 2, 9, {30, 200, 40, 255}, 0, 0, 5);
    harness.placeCamera({2, 4, -6}, glm::normalize(glm::vec3(0.1f, -0.5f, 1)));
    Pixels plain = harness.drawFrame("_plain");
    harness.scene->depthPrePass = true;
    Pixels prePass = harness.drawFrame("_prePass");
    int worst = 0;
    // Takes the largest difference of any single channel instead of a mean, so one pixel lost to a
    // depth mismatch between the passes is enough to fail. The limit of 1 allows only for
    // rounding.
    for (size_t i = 0; i < plain.size(); i++)
        worst = std::max(worst, std::abs(int(plain[i]) - int(prePass[i])));
    EXPECT_LE(worst, 1);
}

// Returns the shape number that bricks carry, which is the index in specials plus one; 0 means not
// found. Callers subtract one again before they index specials or uploadedMeshes. Only the file
// name is compared, not its folder, and the first match wins.
int typeFromFile(bricks::BrickTypes const& types, std::string const& fileName) {
    for (size_t i = 0; i < types.specials.size(); i++)
        if (fs::path(types.specials[i]->blbPath).filename() == fileName)
            return static_cast<int>(i) + 1;
    return 0;
}

TEST_F(BrickPictures, RealShapesPrintsAndGroups) {
    if (!harness.loadRealShapes({"BLS2OBJ/-45° Ramp 2x Print.blb", "BlocklandImporter/2x2FPrint.blb",
                                 "BlocklandImporter/1x1round.blb", "BlocklandImporter/1x1x5spike.blb"}))
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    bricks::BrickTypes const& types = harness.scene->types;
    int ramp = typeFromFile(types, "-45° Ramp 2x Print.blb"), plate = typeFromFile(types, "2x2FPrint.blb");
    ASSERT_GT(ramp, 0);
    ASSERT_GT(plate, 0);
    bricks::SpecialBrickType const* rampType = types.getSpecial(ramp - 1);

    // The ramp seen from its side: its own profile, whose height changes across it (this one
    // slopes underneath), where a box would be a rectangle.
    harness.addBrick(0, 0, 0, rampType->width, rampType->length, rampType->height, {200, 200, 200, 255}, 0, 0, ramp);
    harness.placeCamera({-2.5f, 0.6f, 1}, {1, 0, 0});
    Pixels side = harness.drawFrame("_rampSide");
    // One entry per picture column that shows the ramp, holding its number of drawn pixels. Empty
    // columns are left out, as they would make the shortest height 0 and let even a box pass.
    std::vector<int> heights;
    for (int x = 0; x < 160; x++) {
        int count = 0;
        for (int y = 0; y < 120; y++)
            count += differs(harness, side, x, y);
        if (count > 0)
            heights.push_back(count);
    }
    // Must come before the minimum and maximum are dereferenced, which an empty list would not
    // allow.
    ASSERT_GT(heights.size(), 10u);
    int shortest = *std::min_element(heights.begin(), heights.end());
    int tallest = *std::max_element(heights.begin(), heights.end());
    EXPECT_GT(tallest - shortest, 10) << "a sloped profile, not a box: " << shortest << " to " << tallest;
    harness.scene->holder->clear();

    // A print plate with a print that is black on its left half and white on its right half.
    harness.scene->textures->allocateForDecals(64, 2);
    std::vector<unsigned char> image(64 * 64 * 4);
    // Four bytes per pixel, row by row. The first white pixel of row 1 is x = 32, at byte (64 +
    // 32) * 4 = 384; the fourth channel is 255 throughout.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            for (int c = 0; c < 4; c++)
                image[static_cast<size_t>((y * 64 + x) * 4 + c)] = c == 3 ? 255 : (x < 32 ? 0 : 255);
    ASSERT_TRUE(harness.scene->textures->setDecalPixels(image, 64, 64, 1, true));
    harness.scene->textures->finalizeDecals();
    ASSERT_FALSE(harness.scene->prints.prints.empty());
    harness.scene->prints.prints[0].layer = 1;
    harness.addBrick(0, 0, 0, 2, 2, 1, {128, 128, 128, 255}, 0, 0, plate, 1);
    harness.placeCamera({1, 2.5f, -1.5f}, glm::normalize(glm::vec3(0, -2.3f, 2.5f)));
    Pixels print = harness.drawFrame("_print");
    // The print's left and right lie along x or z of the plate, as its shape's texture says.
    glm::vec4 halves[4] = {around(print, {0.5f, 0.4f, 1}), around(print, {1.5f, 0.4f, 1}),
                           around(print, {1, 0.4f, 0.5f}), around(print, {1, 0.4f, 1.5f})};
    // Only one of the two pairs lies across the black and white halves; the other runs along the
    // border between them and differs little. Taking the larger makes the check independent of
    // which axis the print follows.
    float split = std::max(std::fabs(halves[0].g - halves[1].g), std::fabs(halves[2].g - halves[3].g));
    EXPECT_GT(split, 100.0f);
    harness.scene->holder->clear();

    // A group turned a quarter about y and moved 20 along x.
    Brick bar;
    bar.width = 4;
    bar.length = 1;
    bar.height = 3;
    bar.color = {0, 255, 0, 255};
    int32_t group = harness.scene->renderer->addBrickGroup({bar});
    // The rotation applies first, then the move. It sends (x, y, z) to (z, y, -x), so the bar's
    // (2, 1.2, 0.5) ends at (20.5, 1.2, -2), right under the camera, and the bar covers x 20..21
    // and z -4..0.
    glm::mat4 transform = glm::rotate(glm::translate(glm::mat4(1.0f), {20, 0, 0}), pi / 2, {0, 1, 0});
    harness.scene->groupDraws = {{group, transform}};
    // Almost straight down, but tilted a little: an exactly vertical view would be parallel to a y
    // up vector and leave no sideways axis.
    harness.placeCamera({20.5f, 8, -2}, {0.001f, -1, 0.001f});
    Pixels moved = harness.drawFrame("_group");
    glm::vec3 inside(transform * glm::vec4(2, 1.2f, 0.5f, 1));
    EXPECT_GT(around(moved, inside).g, 60.0f);
    EXPECT_EQ(around(moved, {23, 1.2f, 0.5f}).g, 0.0f) << "nothing where the unturned bar would reach";
}

// The flat top of a special shape faces straight up and its flat bottom straight down, so an eye
// above a chunk sees every bottom from behind and one below it every top: those are left out of
// both the depth and the colour pass, and the picture is the one all faces draw.
TEST_F(BrickPictures, FlatTopsAndBottomsOfSpecialsAreLeftOutWhereTheyFaceAway) {
    if (!harness.loadRealShapes({"BlocklandImporter/1x1round.blb", "BLS2OBJ/-45° Ramp 2x Print.blb"}))
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    bricks::BrickTypes const& types = harness.scene->types;
    InstancedBrickRenderer& renderer = *harness.scene->renderer;
    int round = typeFromFile(types, "1x1round.blb"), ramp = typeFromFile(types, "-45° Ramp 2x Print.blb");
    ASSERT_GT(round, 0);
    ASSERT_GT(ramp, 0);
    int const both = InstancedBrickRenderer::topFace | InstancedBrickRenderer::bottomFace;
    EXPECT_EQ(renderer.uploadedMeshes[static_cast<size_t>(round - 1)].flatKinds, both);
    bricks::SpecialBrickType const* rampType = types.getSpecial(ramp - 1);
    // One round brick and one ramp for each quarter turn, three studs apart, so that the skipping
    // is tried at every angle.
    for (int angle = 0; angle < 4; angle++) {
        harness.addBrick(angle * 3, 0, 0, 1, 1, 3, {200, 60, 60, 255}, 0, angle, round);
        harness.addBrick(angle * 3, 3, 3, rampType->width, rampType->length, rampType->height, {60, 60, 200, 255}, 0,
                         angle, ramp);
    }
    harness.scene->depthPrePass = true;
    // Keeps the flat kinds found at upload, because draw below overwrites them with 0 to switch
    // the skipping off and needs these values to switch it on again.
    std::vector<int> computed;
    for (auto const& mesh : renderer.uploadedMeshes)
        computed.push_back(mesh.flatKinds);

    struct View {
        char const* name;
        glm::vec3 eye, target;
        // Whether this eye should make the renderer leave faces out. The level eye, at y = 1, is
        // within the height of the bricks, so neither tops nor bottoms can be dropped as a whole.
        bool skips;
    } const views[] = {
        {"_above", {4, 9, -5}, {5, 0, 2}, true},
        {"_below", {4, -4, -5}, {5, 1, 2}, true},
        {"_level", {-2, 1.0f, -3}, {4, 0.8f, 1.5f}, false},
    };
    GLuint query = 0;
    glGenQueries(1, &query);
    // Draws one view with the skipping on or off and reports the primitives of the whole frame.
    auto draw = [&](View const& view, bool flat, int64_t& triangles) {
        for (size_t t = 0; t < renderer.uploadedMeshes.size(); t++)
            renderer.uploadedMeshes[t].flatKinds = flat ? computed[t] : 0;
        harness.placeCamera(view.eye, glm::normalize(view.target - view.eye));
        // Counts primitives before clipping and face culling. It therefore shows that faces were
        // never sent, which the picture alone cannot, since faces turned away leave no pixels in
        // either case.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        Pixels pixels = harness.drawFrame(std::string(view.name) + (flat ? "_flat" : "_all"));
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint64 generated = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &generated);
        triangles = static_cast<int64_t>(generated);
        return pixels;
    };
    for (View const& view : views) {
        SCOPED_TRACE(view.name);
        int64_t fewer = 0, all = 0;
        Pixels skipping = draw(view, true, fewer);
        Pixels whole = draw(view, false, all);
        ASSERT_EQ(skipping.size(), whole.size());
        size_t drawn = 0, differing = 0;
        for (size_t i = 0; i + 3 < whole.size(); i += 4) {
            drawn += whole[i] != 0 || whole[i + 1] != 0 || whole[i + 2] != 0;
            differing += whole[i] != skipping[i] || whole[i + 1] != skipping[i + 1] || whole[i + 2] != skipping[i + 2];
        }
        // At least a fiftieth of the picture must be drawn, 384 of the 19200 pixels at 160 x 120.
        // Two empty pictures would otherwise compare as equal.
        EXPECT_GT(drawn, whole.size() / 4 / 50) << "the bricks are in the picture";
        EXPECT_EQ(differing, 0u);
        if (view.skips)
            EXPECT_LT(fewer, all);
        else
            EXPECT_EQ(fewer, all);
    }
    glDeleteQueries(1, &query);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs and face sets past the start of their buffer are drawn from a base instance where the
// context has it, else by pointing the attributes at them and back: both draw the same picture,
// also when the two ways follow each other.
TEST_F(BrickPictures, BaseInstanceAndRepointedDrawsDrawTheSamePicture) {
    if (!harness.loadRealShapes({"BlocklandImporter/1x1round.blb", "BLS2OBJ/-45° Ramp 2x Print.blb"}))
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    bricks::BrickTypes const& types = harness.scene->types;
    InstancedBrickRenderer& renderer = *harness.scene->renderer;
    // If this were false from the start, all three frames would take the repointing path and the
    // comparison would show nothing.
    ASSERT_TRUE(renderer.baseInstances) << "the software rasteriser has base instances";
    int round = typeFromFile(types, "1x1round.blb"), ramp = typeFromFile(types, "-45° Ramp 2x Print.blb");
    bricks::SpecialBrickType const* rampType = types.getSpecial(ramp - 1);
    for (int i = 0; i < 4; i++) {
        harness.addBrick(i * 3, 0, 0, 1, 1, 3, {200, 60, 60, 255}, 0, i, round);
        harness.addBrick(i * 3, 0, 3, rampType->width, rampType->length, rampType->height, {60, 60, 200, 255}, 0, i,
                         ramp);
        harness.addBrick(i * 3 - 1, 0, -3, 2, 2, 1 + i, {60, 200, 60, 255});
    }
    harness.scene->depthPrePass = true;
    harness.placeCamera({4, 7, -8}, glm::normalize(glm::vec3(5, 0, 1) - glm::vec3(4, 7, -8)));
    Pixels first = harness.drawFrame("_base");
    renderer.baseInstances = false;
    Pixels repointed = harness.drawFrame("_repointed");
    renderer.baseInstances = true;
    // A second frame with base instances shows whether repointing put the attributes back: offsets
    // left behind would shift the bricks drawn here.
    Pixels again = harness.drawFrame("_baseAgain");
    size_t drawn = 0;
    for (size_t i = 0; i + 3 < first.size(); i += 4)
        drawn += first[i] != 0 || first[i + 1] != 0 || first[i + 2] != 0;
    EXPECT_GT(drawn, first.size() / 4 / 20) << "the bricks are in the picture";
    EXPECT_TRUE(repointed == first);
    EXPECT_TRUE(again == first);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Special draws take their ranges from what was uploaded, never from a catalogue loaded since:
// a chunk keeps drawing inside the buffer whether the new catalogue is smaller or larger, before
// and after the new upload, until the chunk is rebuilt.
TEST_F(BrickPictures, SpecialDrawsStayInsideTheUploadedBuffer) {
    // Builds a catalogue of made-up shapes whose vertices all belong to the top face. The vertex
    // count must be a multiple of three to give whole triangles.
    auto makeTypes = [](int count, int vertices) {
        std::vector<std::unique_ptr<bricks::SpecialBrickType>> specials;
        for (int t = 0; t < count; t++) {
            auto type = std::make_unique<bricks::SpecialBrickType>();
            type->width = type->length = 2;
            type->height = 3;
            for (int v = 0; v < vertices; v++) {
                float corner[3][2] = {{-1, -1}, {1, -1}, {1, 1}};
                float const* c = corner[v % 3];
                // Each vertex takes 18 floats, starting with its position. v / 3 is the triangle's
                // index, so each triangle is stretched further in z: v = 4 gives (1, 0.6, -2).
                type->meshVertices.insert(type->meshVertices.end(), {c[0], 0.6f, c[1] * (1 + v / 3), 0, 1, 0, 1, 0, 0,
                                                                     0, 0, 1, 0, 0, 0, 0, 0, 0});
            }
            type->faceVertexCount[bricks::faceTop] = static_cast<uint32_t>(vertices);
            specials.push_back(std::move(type));
        }
        return specials;
    };
    auto& renderer = *harness.scene->renderer;
    auto& types = harness.scene->types;
    // Three shapes of 30 vertices put 90 in the buffer. The frame below builds the chunk against
    // this upload, and the steps then replace the catalogue under it.
    types.specials = makeTypes(3, 30);
    renderer.uploadSpecialMeshes();
    for (int t = 1; t <= 3; t++)
        harness.addBrick(t * 3, 0, 0, 2, 2, 3, {255, 255, 0, 255}, 0, 0, t);
    harness.placeCamera({5, 6, -6}, glm::normalize(glm::vec3(0, -0.6f, 1)));
    harness.drawFrame("_first");

    struct Step {
        char const* name;
        int count, vertices;
    } const steps[] = {{"_fewer", 1, 6}, {"_larger", 3, 300}};
    // The first step offers 6 vertices while the buffer still holds 90. The second offers 900
    // while it holds only the 6 of the step before, so ranges taken from the catalogue would run
    // far past the end.
    for (Step const& step : steps) {
        types.specials = makeTypes(step.count, step.vertices);
        // The order matters: the draw before the upload has to meet the old buffer with the new
        // catalogue.
        for (bool uploaded : {false, true}) {
            SCOPED_TRACE(std::string(step.name) + (uploaded ? " after the upload" : " before the upload"));
            if (uploaded)
                renderer.uploadSpecialMeshes();
            // Reset for each stage, so that the highest vertex and the draw count belong to the
            // passes below alone.
            renderer.furthestSpecialVertex = 0;
            renderer.specialDraws = 0;
            // Draw without rebuilding the chunk: the renderer's passes only.
            harness.scene->camera->render(harness.scene->shaders, 0, nullptr);
            harness.scene->target->use();
            harness.scene->shaders->brick->use();
            renderer.render(harness.scene->shaders, false);
            harness.scene->shaders->brickDepth->use();
            renderer.renderDepth(harness.scene->shaders);
            harness.scene->shaders->brickShadowCascade->use();
            renderer.renderShadowCascade(glm::mat4(0.05f), true, true, false, nullptr, std::nullopt, false);
            // Rules out passing by drawing nothing at all. The bound on the furthest vertex is
            // checked separately because OpenGL need not report an error when a draw reads past
            // its buffer.
            EXPECT_GT(renderer.specialDraws, 0);
            EXPECT_LE(renderer.furthestSpecialVertex, renderer.specialMeshVertices);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
}

} // namespace
} // namespace qvl::render
