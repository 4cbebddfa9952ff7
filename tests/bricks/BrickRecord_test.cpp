/*
 * Checks the 23-byte brick record in both directions, then a brick's geometry and its material
 * name table. One test pins the written bytes, the next sends a written brick back through the
 * reader, and two more feed the reader hand-made records with odd or too few bytes. Fields outside
 * the record, such as owner and name, come back at their defaults.
 */
#include <gtest/gtest.h>

#include "bricks/BrickRecord.h"
#include "core/ByteReader.h"

namespace qvl::bricks {
namespace {

// Takes ints so that values such as 0xfe can stand in the braces without a narrowing error; the
// cast keeps the low byte.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

// The record of a brick, byte by byte: see the layout in BrickRecord.h.
TEST(BrickRecord, WritesTheTableLayout) {
    Brick brick;
    brick.id = 0x01020304;
    brick.x = -2;
    brick.y = 65535;
    brick.z = -32768;
    brick.width = 2;
    brick.height = 3;
    brick.length = 4;
    brick.angle = 1;
    brick.color = {10, 20, 30, 40};
    brick.material = materialSlippery;
    brick.colliding = false;
    brick.type = 0x0506;
    brick.print = 0x0708;
    brick.owner = 7;
    brick.name() = "not on the wire";

    ByteWriter out;
    BrickRecord::write(brick, out);
    // Numbers are little-endian: x = -2 gives fe ff, z = -32768 gives 00 80. The byte 0x10 packs
    // material 8 shifted left by one, with the colliding bit 0 clear.
    EXPECT_EQ(out.data(), bytes({0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff, 0x00, 0x80, 2,   3,
                                 4,    1,    10,   20,   30,   40,   0x10, 0x06, 0x05, 0x08, 0x07}));
}

TEST(BrickRecord, RoundTripKeepsEveryRecordField) {
    Brick brick;
    // Above the signed 32-bit maximum, so an id read as signed would show.
    brick.id = 4000000000u;
    brick.x = -32768;
    brick.y = 65535;
    brick.z = -1;
    brick.width = 255;
    brick.height = 7;
    brick.length = 9;
    brick.angle = 3;
    brick.color = {1, 2, 3, 4};
    brick.material = materialRainbow;
    brick.colliding = true;
    brick.type = 65535;
    brick.print = 12;
    brick.owner = 5;
    brick.name() = "named";

    ByteWriter out;
    BrickRecord::write(brick, out);
    ASSERT_EQ(out.size(), BrickRecord::size);
    ByteReader in(out.data());
    Brick read = BrickRecord::read(in);
    ASSERT_TRUE(in.ok());
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(read.id, brick.id);
    EXPECT_EQ(read.x, -32768);
    EXPECT_EQ(read.y, 65535); // zero-extended, never -1
    EXPECT_EQ(read.z, -1);
    EXPECT_EQ(read.width, 255);
    EXPECT_EQ(read.height, 7);
    EXPECT_EQ(read.length, 9);
    EXPECT_EQ(read.angle, 3);
    EXPECT_EQ(read.color, brick.color);
    EXPECT_EQ(read.material, materialRainbow);
    EXPECT_TRUE(read.colliding);
    EXPECT_EQ(read.type, 65535);
    EXPECT_EQ(read.print, 12);
    // The 5 set above is not written, so the reader leaves -1.
    EXPECT_EQ(read.owner, -1);
    EXPECT_TRUE(read.name().empty());
    EXPECT_EQ(read.attachments(), nullptr);
}

// The angle keeps its low two bits: 6 becomes 2 and 255 becomes 3. In the flag byte, bit 0 is
// colliding and bits 1 to 4 are the material: 0x15 is 10101 in binary, so colliding with material
// 10.
TEST(BrickRecord, ReadsAngleAndFlagBytesLeniently) {
    struct Case {
        int angleByte;
        int flagByte;
        int angle;
        int material;
        bool colliding;
    };
    Case const cases[] = {
        {6, 0x17, 2, 0, true},    // material bits 11: above 10, read as none
        {0, 0x15, 0, 10, true},   // material 10
        {255, 0x10, 3, 8, false}, // slippery, not colliding
        {1, 0xe0, 1, 0, false},   // stray high bits are ignored
    };
    for (Case const& c : cases) {
        std::string record(23, '\0');
        record[10] = record[11] = record[12] = 1;
        record[13] = static_cast<char>(c.angleByte);
        record[18] = static_cast<char>(c.flagByte);
        ByteReader in(record);
        Brick brick = BrickRecord::read(in);
        ASSERT_TRUE(in.ok());
        EXPECT_EQ(brick.angle, c.angle) << c.angleByte;
        EXPECT_EQ(brick.material, c.material) << c.flagByte;
        EXPECT_EQ(brick.colliding, c.colliding) << c.flagByte;
    }
}

TEST(BrickRecord, ShortInputFailsWithoutConsuming) {
    // One byte short. The fill is nonzero, so an id of 0 shows that no part was taken.
    std::string record(22, '\x01');
    ByteReader in(record);
    Brick brick = BrickRecord::read(in);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.position(), 0u);
    EXPECT_EQ(brick.id, 0u);
}

TEST(Brick, QuarterTurnSwapsTheFootprint) {
    Brick brick;
    brick.x = 10;
    brick.y = 5;
    brick.z = -3;
    brick.width = 2;
    brick.height = 3;
    brick.length = 4;
    brick.angle = 1;
    EXPECT_EQ(brick.xExtent(), 4);
    EXPECT_EQ(brick.zExtent(), 2);
    EXPECT_EQ(brick.cellMin(), glm::ivec3(10, 5, -3));
    // The maximum is the last cell inside, not one past it: 10 + 4 - 1 = 13.
    EXPECT_EQ(brick.cellMax(), glm::ivec3(13, 7, -2));
    EXPECT_FLOAT_EQ(brick.center().x, 12.0f);
    // Heights are scaled by 0.4 per cell, and the middle is 5 + 3 / 2 = 6.5 cells up.
    EXPECT_FLOAT_EQ(brick.center().y, 0.4f * 6.5f);
    EXPECT_FLOAT_EQ(brick.center().z, -2.0f);
    brick.angle = 2;
    EXPECT_EQ(brick.xExtent(), 2);
    EXPECT_EQ(brick.zExtent(), 4);
}

// The constants index the table, so both must keep the same order.
TEST(Brick, MaterialNames) {
    EXPECT_STREQ(brickMaterialNames[materialNone], "None");
    EXPECT_STREQ(brickMaterialNames[materialBouncy], "Bouncy");
    EXPECT_STREQ(brickMaterialNames[materialSlippery], "Slippery");
    EXPECT_STREQ(brickMaterialNames[materialRainbow], "Rainbow");
}

} // namespace
} // namespace qvl::bricks
