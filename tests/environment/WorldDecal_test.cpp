// The 38-byte decal record: its wire form written by hand from the field table, and the check
// that keeps records which would turn into NaN geometry out of the client's store.
#include "environment/WorldDecal.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

namespace qvl::environment {
namespace {

// The record is packed without gaps: 2 bytes of type, 12 of position, 12 of normal, then 4 each
// for size, roll and brick, 38 in all. Position therefore starts at offset 2, where a float isn't
// aligned.
TEST(WorldDecal, WireFormMatchesTheHandWrittenBytesAndReadsBack) {
    WorldDecal decal;
    decal.type = 3;
    decal.position = {10, 5, 3};
    decal.normal = {0, 0, 1};
    decal.size = 2;
    decal.roll = 0.5f;
    decal.brick = -1;
    // Low bytes come first. Type 3 is 03 00, and 10.0f, which is 0x41200000, follows as 00 00 20
    // 41. Brick -1 fills the last four bytes with ff.
    unsigned char const wanted[38] = {0x03, 0x00, 0x00, 0x00, 0x20, 0x41, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0x40,
                                      0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f,
                                      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x3f, 0xff, 0xff, 0xff, 0xff};
    // Two bytes longer than the record, so that a write running over its end changes the 0xcd at
    // index 38.
    unsigned char written[40];
    std::fill(std::begin(written), std::end(written), 0xcd);
    decal.write(written);
    EXPECT_TRUE(std::equal(wanted, wanted + 38, written));
    EXPECT_EQ(written[38], 0xcd) << "wrote past the record";

    // Reads the handwritten bytes and not the written ones, since a mistake shared by read and
    // write would cancel out in a round trip.
    WorldDecal back = WorldDecal::read(wanted);
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.position, glm::vec3(10, 5, 3));
    EXPECT_EQ(back.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(back.size, 2.0f);
    EXPECT_EQ(back.roll, 0.5f);
    EXPECT_EQ(back.brick, -1);

    // Every field at its own offset: a record of distinct values survives the round trip.
    WorldDecal other{65535, {-1.5f, 2.25f, 1e9f}, {0.1f, -0.2f, 0.3f}, 0.75f, -3.0f, 123456789};
    // 65535 fills both type bytes and has to come back unsigned; 123456789 is 0x075bcd15, so a
    // swapped or lost byte of brick would show.
    other.write(written);
    WorldDecal again = WorldDecal::read(written);
    EXPECT_EQ(again.type, 65535);
    EXPECT_EQ(again.position, other.position);
    EXPECT_EQ(again.normal, other.normal);
    EXPECT_EQ(again.size, other.size);
    EXPECT_EQ(again.roll, other.roll);
    EXPECT_EQ(again.brick, 123456789);
}

TEST(WorldDecal, RecordsThatWouldMakeNaNGeometryAreNotDrawable) {
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The normals sit on both sides of the length limit: 2e-6 passes and 5e-7 doesn't. The huge
    // normal has finite components whose squares overflow a float, yet it must still count as
    // drawable, so an infinite squared length is no ground for refusal.
    struct Case {
        char const* name;
        glm::vec3 position, normal;
        float size, roll;
        bool drawable;
    } const cases[] = {
        {"plain", {1, 2, 3}, {0, 1, 0}, 1, 0, true},
        {"unnormalised normal", {1, 2, 3}, {0, 0, 5}, 1, 0, true},
        {"short normal above 1e-6", {1, 2, 3}, {2e-6f, 0, 0}, 1, 0, true},
        {"huge finite normal", {1, 2, 3}, {3e38f, 3e38f, 0}, 1, 0, true},
        {"NaN position", {nan, 2, 3}, {0, 1, 0}, 1, 0, false},
        {"infinite position", {1, inf, 3}, {0, 1, 0}, 1, 0, false},
        {"zero normal", {1, 2, 3}, {0, 0, 0}, 1, 0, false},
        {"normal shorter than 1e-6", {1, 2, 3}, {5e-7f, 0, 0}, 1, 0, false},
        {"NaN normal", {1, 2, 3}, {0, nan, 1}, 1, 0, false},
        {"NaN size", {1, 2, 3}, {0, 1, 0}, nan, 0, false},
        {"infinite size", {1, 2, 3}, {0, 1, 0}, inf, 0, false},
        {"NaN roll", {1, 2, 3}, {0, 1, 0}, 1, nan, false},
    };
    for (Case const& c : cases) {
        // Type and brick keep their defaults, so the verdict depends on the four fields set here.
        WorldDecal decal;
        decal.position = c.position;
        decal.normal = c.normal;
        decal.size = c.size;
        decal.roll = c.roll;
        EXPECT_EQ(decal.isDrawable(), c.drawable) << c.name;
    }
}

} // namespace
} // namespace qvl::environment
