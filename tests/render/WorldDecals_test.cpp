// World decals without drawing: the geometry of one decal (frame, roll, sliding onto and
// clipping to its brick) against values worked out by hand, and the store's list operations.
#include "render/WorldDecals.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "support/LogCapture.h"

namespace qvl::render {
namespace {

using environment::WorldDecal;
constexpr float pi = 3.14159265358979f;

// The members stand in the order of the floats in the buffer: 3 position, 3 normal, 3 tangent, 3
// bitangent, 2 uv and 4 colour, 18 in all. The unpacking below depends on that order.
struct Vertex {
    glm::vec3 position, normal, tangent, bitangent;
    glm::vec2 uv;
    glm::vec4 colour;
};

// Turns the flat float list into named vertices so the tests can look at single fields. With no
// brick the decal is laid out as a free one; with a brick it is fitted to that brick.
std::vector<Vertex> vertices(WorldDecal const& decal, bricks::Brick const* brick = nullptr) {
    std::vector<float> floats;
    WorldDecals::appendVertices(floats, decal, brick);
    EXPECT_EQ(floats.size() % WorldDecals::floatsPerVertex, 0u);
    std::vector<Vertex> out;
    // The bound tests the end of the vertex, not its start, so a trailing partial vertex is not
    // read past the buffer even when the expectation above has failed and the test runs on.
    for (size_t i = 0; i + WorldDecals::floatsPerVertex <= floats.size(); i += WorldDecals::floatsPerVertex) {
        float const* f = floats.data() + i;
        out.push_back({{f[0], f[1], f[2]},
                       {f[3], f[4], f[5]},
                       {f[6], f[7], f[8]},
                       {f[9], f[10], f[11]},
                       {f[12], f[13]},
                       {f[14], f[15], f[16], f[17]}});
    }
    return out;
}

// The brick argument is only the id stored in the record, with -1 for a free decal. The geometry
// tests hand the brick itself to vertices() separately.
WorldDecal decalAt(glm::vec3 position, glm::vec3 normal, float size, float roll = 0, int brick = -1,
                   uint16_t type = 0) {
    WorldDecal decal;
    decal.type = type;
    decal.position = position;
    decal.normal = normal;
    decal.size = size;
    decal.roll = roll;
    decal.brick = brick;
    return decal;
}

// The box around the vertices' positions.
std::pair<glm::vec3, glm::vec3> bounds(std::vector<Vertex> const& v) {
    // The box starts inside out so that the first vertex replaces both corners. An empty list
    // would return it that way, so callers assert the vertex count first.
    glm::vec3 low(1e9f), high(-1e9f);
    for (Vertex const& vertex : v) {
        low = glm::min(low, vertex.position);
        high = glm::max(high, vertex.position);
    }
    return {low, high};
}

// Compares the distance between the points, not each component. A NaN in either one fails too,
// since no comparison with NaN is true.
void expectNear(glm::vec3 a, glm::vec3 b, char const* what, float tolerance = 1e-5f) {
    EXPECT_LT(glm::length(a - b), tolerance) << what << ": (" << a.x << ", " << a.y << ", " << a.z << ") wanted ("
                                             << b.x << ", " << b.y << ", " << b.z << ")";
}

// The position is left at the Brick's default. The expected values below put the low corner at the
// origin: a 4, 3, 2 brick at angle 0 spans x 0 to 4, y 0 to 1.2 (0.4 for each unit of height) and
// z 0 to 2.
bricks::Brick brickOf(int width, int height, int length, int angle, glm::u8vec4 colour = {255, 255, 255, 255}) {
    bricks::Brick brick;
    brick.width = static_cast<uint8_t>(width);
    brick.height = static_cast<uint8_t>(height);
    brick.length = static_cast<uint8_t>(length);
    brick.angle = static_cast<uint8_t>(angle);
    brick.color = colour;
    return brick;
}

TEST(WorldDecalGeometry, FreeDecalIsTwoTrianglesOfTheSquareLiftedOffItsSurface) {
    // Size is the full edge length: 2 around (10, 5) gives x 9 to 11 and y 4 to 6. The surface at
    // z 3 is lifted by 0.01.
    std::vector<Vertex> v = vertices(decalAt({10, 5, 3}, {0, 0, 1}, 2));
    ASSERT_EQ(v.size(), 6u);
    // The two triangles are corners 0, 1, 2 and 0, 2, 3 of the square, so the first and third
    // corners appear twice.
    glm::vec2 const xy[6] = {{9, 4}, {11, 4}, {11, 6}, {9, 4}, {11, 6}, {9, 6}};
    glm::vec2 const uv[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; i++) {
        expectNear(v[i].position, {xy[i].x, xy[i].y, 3.01f}, "position");
        EXPECT_LT(glm::length(v[i].uv - uv[i]), 1e-6f) << i;
        expectNear(v[i].normal, {0, 0, 1}, "normal");
        expectNear(v[i].tangent, {1, 0, 0}, "tangent");
        expectNear(v[i].bitangent, {0, 1, 0}, "bitangent");
        EXPECT_EQ(v[i].colour, glm::vec4(1.0f)) << i;
    }
}

TEST(WorldDecalGeometry, TangentFrameFollowsTheNormalAndTheRoll) {
    // In each case the bitangent is the cross product of normal and tangent, for example (0, 1, 0)
    // x (1, 0, 0) = (0, 0, -1). A positive roll turns the tangent towards the unrolled bitangent,
    // which is why a quarter turn on +z takes +x to +y.
    struct Case {
        char const* name;
        glm::vec3 normal;
        float roll;
        glm::vec3 tangent, bitangent;
    } const cases[] = {
        {"facing up", {0, 1, 0}, 0, {1, 0, 0}, {0, 0, -1}},
        {"rolled a quarter", {0, 0, 1}, pi / 2, {0, 1, 0}, {-1, 0, 0}},
        {"unnormalised +x", {7, 0, 0}, 0, {0, 0, -1}, {0, 1, 0}},
    };
    for (Case const& c : cases) {
        std::vector<Vertex> v = vertices(decalAt({0, 0, 0}, c.normal, 1, c.roll));
        ASSERT_EQ(v.size(), 6u) << c.name;
        expectNear(v[0].normal, glm::normalize(c.normal), c.name);
        expectNear(v[0].tangent, c.tangent, c.name);
        expectNear(v[0].bitangent, c.bitangent, c.name);
    }
}

TEST(WorldDecalGeometry, DecalOnABrickSideSlidesInsideTheFaceAndTakesTheBrickColour) {
    bricks::Brick brick = brickOf(4, 3, 2, 0, {51, 102, 204, 128});
    // Half the size is 0.5, so unfitted the decal would span y -0.2 to 0.8 and z 1.4 to 2.4. Both
    // overhang the side face, which is 1.2 high and 2 long, so it slides 0.2 up and 0.4 back to y
    // 0 to 1 and z 1 to 2 without losing any of its area.
    std::vector<Vertex> v = vertices(decalAt({4, 0.3f, 1.9f}, {1, 0, 0}, 1, 0, 7), &brick);
    ASSERT_EQ(v.size(), 6u);
    // 51, 102 and 204 divided by 255 are 0.2, 0.4 and 0.8. The brick's alpha of 128 is not taken
    // over: the decal stays opaque.
    for (Vertex const& vertex : v)
        EXPECT_LT(glm::length(vertex.colour - glm::vec4(0.2f, 0.4f, 0.8f, 1.0f)), 1e-6f);
    auto [low, high] = bounds(v);
    expectNear(low, {4.01f, 0, 1}, "low corner");
    expectNear(high, {4.01f, 1, 2}, "high corner");
}

TEST(WorldDecalGeometry, DecalWiderThanTheFaceIsClippedWithItsUvCut) {
    bricks::Brick flat = brickOf(4, 3, 2, 0);
    // Size 3 does not fit the face's z extent of 2, so sliding cannot help and the decal is cut
    // there. The cut lies 0.02 outside the face on both sides, at z -0.02 and 2.02, which gives v
    // = (2.5 - 2.02) / 3 = 0.16 and (2.5 + 0.02) / 3 = 0.84.
    std::vector<Vertex> v = vertices(decalAt({1, 1.2f, 1}, {0, 1, 0}, 3), &flat);
    ASSERT_EQ(v.size(), 6u);
    for (Vertex const& vertex : v) {
        EXPECT_NEAR(vertex.position.y, 1.21f, 1e-5f);
        // v runs along -z from z 2.5 (v 0) to z -0.5 (v 1): the cut edges carry 0.16 and 0.84.
        if (std::abs(vertex.position.z - 2.02f) < 1e-4f)
            EXPECT_NEAR(vertex.uv.y, 0.16f, 1e-5f);
        else if (std::abs(vertex.position.z + 0.02f) < 1e-4f)
            EXPECT_NEAR(vertex.uv.y, 0.84f, 1e-5f);
        else
            ADD_FAILURE() << "corner at z " << vertex.position.z << " is on neither cut edge";
    }
    // The x extent (4) holds the decal: slid from centre 1 to 1.5, so x 0 to 3 and not clipped.
    auto [low, high] = bounds(v);
    expectNear(low, {0, 1.21f, -0.02f}, "low corner");
    expectNear(high, {3, 1.21f, 2.02f}, "high corner");

    // A quarter turn swaps the footprint: x now spans 2 (clipped), z spans 4 (slid, not cut).
    bricks::Brick turned = brickOf(4, 3, 2, 1);
    // The same decal now reaches x -0.5 to 2.5 on an extent of 2, cut to -0.02 and 2.02, while
    // along z it slides from centre 1 to 1.5 and keeps its full length of 3.
    std::vector<Vertex> t = vertices(decalAt({1, 1.2f, 1}, {0, 1, 0}, 3), &turned);
    ASSERT_EQ(t.size(), 6u);
    auto [turnedLow, turnedHigh] = bounds(t);
    expectNear(turnedLow, {-0.02f, 1.21f, 0}, "turned low corner");
    expectNear(turnedHigh, {2.02f, 1.21f, 3}, "turned high corner");
}

TEST(WorldDecalGeometry, DecalOffItsBrickIsClippedAwayAndExtremeNormalsStayFinite) {
    bricks::Brick brick = brickOf(4, 3, 2, 0);
    // In y and z the decal sits in the middle of the side face and fits it, so only its distance
    // along x, 46 beyond the face at x 4, can remove it. The outcome is no vertices at all, not
    // collapsed triangles.
    EXPECT_TRUE(vertices(decalAt({50, 0.6f, 1}, {1, 0, 0}, 1), &brick).empty());
    // Squaring 3e38 overflows a float, so a plain length would be infinite, and 2e-6 squared is a
    // tiny 4e-12. The last normal mixes both scales.
    for (glm::vec3 normal : {glm::vec3(3e38f, 3e38f, 0), glm::vec3(0, 2e-6f, 0), glm::vec3(-3e38f, 0, 1e-5f)}) {
        WorldDecal decal = decalAt({1, 1, 1}, normal, 1);
        // Ties the test to the acceptance rule: these normals pass isDrawable, so the geometry has
        // to cope with them.
        ASSERT_TRUE(decal.isDrawable());
        std::vector<Vertex> v = vertices(decal);
        ASSERT_EQ(v.size(), 6u);
        for (Vertex const& vertex : v)
            for (float value : {vertex.position.x, vertex.position.y, vertex.position.z, vertex.tangent.x,
                                vertex.bitangent.z, vertex.normal.x})
                EXPECT_TRUE(std::isfinite(value)) << normal.x;
    }
}

TEST(WorldDecalGeometry, ClipToSideKeepsTheChosenSideAndInterpolatesUv) {
    // The uv is position / 2 on both axes, so the right uv of a cut corner can be computed from
    // where it ended up.
    std::vector<DecalCorner> square = {
        {{0, 0, 0}, {0, 0}}, {{2, 0, 0}, {1, 0}}, {{2, 2, 0}, {1, 1}}, {{0, 2, 0}, {0, 1}}};
    std::vector<DecalCorner> below = square;
    // The arguments after the corners are the axis (0 is x), the plane's coordinate on it, and
    // whether the lower side is kept. The two corners at x 0 stay and the two edges crossing x 0.5
    // each give a new one, so there are four again.
    WorldDecals::clipToSide(below, 0, 0.5f, true);
    ASSERT_EQ(below.size(), 4u);
    for (DecalCorner const& corner : below) {
        EXPECT_LE(corner.position.x, 0.5f + 1e-6f);
        EXPECT_NEAR(corner.uv.x, corner.position.x / 2, 1e-6f);
    }
    std::vector<DecalCorner> above = square;
    // The whole square lies below y 3, so keeping the upper side leaves nothing.
    WorldDecals::clipToSide(above, 1, 3.0f, false);
    EXPECT_TRUE(above.empty());
    std::vector<DecalCorner> all = square;
    WorldDecals::clipToSide(all, 1, 2.0f, true); // a corner on the plane counts as inside
    EXPECT_EQ(all.size(), 4u);
    // A corner of a diamond cut off leaves a triangle whose new corners carry interpolated uv.
    std::vector<DecalCorner> diamond = {
        {{1, 0, 0}, {0, 0}}, {{2, 1, 0}, {1, 0}}, {{1, 2, 0}, {1, 1}}, {{0, 1, 0}, {0, 1}}};
    WorldDecals::clipToSide(diamond, 0, 0.5f, true);
    ASSERT_EQ(diamond.size(), 3u);
    // The output begins where the outline comes back inside: the edge from (1, 2) to (0, 1)
    // crosses x 0.5 halfway, at (0.5, 1.5) with uv (0.5, 1). The kept corner and the crossing on
    // the way out follow, so the corner order is preserved. Halves are exact in a float, hence the
    // exact comparison.
    EXPECT_EQ(diamond[0].position, glm::vec3(0.5f, 1.5f, 0));
    EXPECT_LT(glm::length(diamond[0].uv - glm::vec2(0.5f, 1)), 1e-6f);
    EXPECT_EQ(diamond[1].position, glm::vec3(0, 1, 0));
    EXPECT_EQ(diamond[2].position, glm::vec3(0.5f, 0.5f, 0));
    EXPECT_LT(glm::length(diamond[2].uv - glm::vec2(0, 0.5f)), 1e-6f);
}

class WorldDecalList : public ::testing::Test {
protected:
    // Gives decal i the x position i, by which xs() identifies it, and the type i % 2, so odd
    // positions are type 1. A failed assertion in here leaves only this helper, not the test
    // calling it.
    void fill(int count) {
        for (int i = 0; i < count; i++)
            ASSERT_TRUE(decals.append(decalAt({float(i), 0, 0}, {0, 1, 0}, 1, 0, -1, static_cast<uint16_t>(i % 2))));
    }
    std::vector<float> xs() const {
        std::vector<float> out;
        for (WorldDecal const& decal : decals.decals)
            out.push_back(decal.position.x);
        return out;
    }
    WorldDecals decals;
};

TEST_F(WorldDecalList, TrimDropsTheOldestAndClearTypeOnlyItsType) {
    fill(5);
    // A limit equal to or above the count must leave the list alone.
    decals.trim(5);
    decals.trim(9);
    EXPECT_EQ(xs(), (std::vector<float>{0, 1, 2, 3, 4}));
    decals.trim(3);
    EXPECT_EQ(xs(), (std::vector<float>{2, 3, 4}));
    // Of 2, 3 and 4 only x 3 has type 1; the others keep their order.
    decals.clearType(1);
    EXPECT_EQ(xs(), (std::vector<float>{2, 4}));
    decals.trim(0);
    EXPECT_TRUE(decals.decals.empty());
    fill(2);
    decals.clear();
    EXPECT_TRUE(decals.decals.empty());
}

TEST_F(WorldDecalList, AppendRefusesRecordsThatWouldMakeNaNGeometry) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Each refused record has one bad field: a NaN position, a zero normal that has no direction,
    // and a NaN size. The accepted record further down differs only in having all three right.
    EXPECT_FALSE(decals.append(decalAt({nan, 0, 0}, {0, 1, 0}, 1)));
    EXPECT_FALSE(decals.append(decalAt({0, 0, 0}, {0, 0, 0}, 1)));
    EXPECT_FALSE(decals.append(decalAt({0, 0, 0}, {0, 1, 0}, nan)));
    EXPECT_TRUE(decals.decals.empty());
    EXPECT_TRUE(decals.append(decalAt({0, 0, 0}, {0, 1, 0}, 1)));
    EXPECT_EQ(decals.decals.size(), 1u);
}

TEST_F(WorldDecalList, ListThatEndsInsideARecordKeepsTheWholeOnesAndStillTrims) {
    fill(2); // x 0 and 1, the oldest
    // Room for three whole records plus 20 bytes of a fourth.
    std::vector<unsigned char> bytes(3 * WorldDecal::wireBytes + 20);
    for (int i = 0; i < 3; i++)
        decalAt({10.0f + i, 0, 0}, {0, 1, 0}, 1).write(bytes.data() + i * WorldDecal::wireBytes);
    test::LogCapture log;
    // Two old and three new decals make five; the limit of 4 then drops the oldest, x 0. The
    // return value counts the records accepted, not the length of the list.
    EXPECT_EQ(decals.addList(bytes, 4, nullptr), 3u);
    EXPECT_EQ(xs(), (std::vector<float>{1, 10, 11, 12}));
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();

    // A refused record in the middle: the others are kept, one error line for the packet.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Overwrites the same buffer with a good record followed by two bad ones, one for its position
    // and one for its normal. Both bad ones share a single error line.
    decalAt({20, 0, 0}, {0, 1, 0}, 1).write(bytes.data());
    decalAt({nan, 0, 0}, {0, 1, 0}, 1).write(bytes.data() + WorldDecal::wireBytes);
    decalAt({21, 0, 0}, {0, 0, 0}, 1).write(bytes.data() + 2 * WorldDecal::wireBytes);
    test::LogCapture second;
    EXPECT_EQ(decals.addList(std::span(bytes.data(), 3 * WorldDecal::wireBytes), 100, nullptr), 1u);
    EXPECT_EQ(xs(), (std::vector<float>{1, 10, 11, 12, 20}));
    EXPECT_EQ(second.errors().size(), 1u) << second.dump();

    // A clean list logs nothing.
    test::LogCapture clean;
    decals.addList(std::span(bytes.data(), WorldDecal::wireBytes), 100, nullptr);
    EXPECT_TRUE(clean.errors().empty()) << clean.dump();
}

TEST_F(WorldDecalList, PruneDropsDecalsWhoseBrickIsGone) {
    bricks::BrickTypes types;
    bricks::BrickHolder holder(nullptr, &types, nullptr);
    auto brick = std::make_unique<bricks::Brick>();
    brick->id = 5;
    bricks::Brick* placed = holder.insert(std::move(brick));
    ASSERT_NE(placed, nullptr);
    decals.append(decalAt({0, 0, 0}, {0, 1, 0}, 1, 0, 5));
    decals.append(decalAt({1, 0, 0}, {0, 1, 0}, 1, 0, -1));
    decals.append(decalAt({2, 0, 0}, {0, 1, 0}, 1, 0, 6));
    // Without a holder there is nothing to check the ids against, so all three decals stay, even
    // the one on the missing brick 6.
    decals.prune(nullptr);
    EXPECT_EQ(decals.decals.size(), 3u);
    decals.prune(&holder);
    EXPECT_EQ(xs(), (std::vector<float>{0, 1}));
    // Once brick 5 is out of the holder, the next prune drops its decal. The decal with id -1
    // belongs to no brick and survives both prunes.
    holder.remove(placed, false);
    decals.prune(&holder);
    EXPECT_EQ(xs(), (std::vector<float>{1}));
}

} // namespace
} // namespace qvl::render
