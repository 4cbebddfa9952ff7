/*
 * Checks how the optional parts of a brick are turned into bytes and back, and how out-of-range
 * settings are corrected. Expected records are spelled as hex text, turned into bytes and compared
 * with what write produces; read then takes such bytes from a position that it moves forward. A
 * record opens with two flag bytes that say which parts follow, so the tests build on knowing
 * which bit belongs to which part. The last tests leave the byte format and look at clampValues
 * and resetHeadlight, which change the object in place.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "bricks/BrickAttachments.h"

namespace qvl::bricks {
namespace {

using Bytes = std::vector<unsigned char>;

// Spaces may stand only between pairs of digits, since a pair is taken whole from wherever the
// loop stands. A single digit left at the end is dropped: "04 0" gives just the byte 4.
Bytes hex(std::string const& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST(BrickAttachments, DefaultsWriteTwoZeroBytes) {
    Bytes out;
    BrickAttachments().write(out);
    EXPECT_EQ(out, Bytes({0, 0}));
}

// The first 04 is the light's flag; the 04 in the second byte records that shadows are off, so a
// light with shadows has 0 there. Floats are stored low byte first: 50 is 0x42480000 and appears
// as 00004842.
TEST(BrickAttachments, DefaultLightWithoutShadowsWritesFlagsAndSixteenFloats) {
    BrickAttachments light;
    light.hasLight = true;
    light.shadows = false;
    Bytes out;
    light.write(out);
    // red green blue brightness flicker corona cone dir x y z spin offset x y z blink speed
    // and strength: 1 1 1 50 0 0 0 0 -1 0 0 0 0 0 0 1
    Bytes expected = hex("04 04"
                         "0000803f 0000803f 0000803f 00004842 00000000 00000000 00000000 00000000"
                         "000080bf 00000000 00000000 00000000 00000000 00000000 00000000 0000803f");
    EXPECT_EQ(out, expected);
}

TEST(BrickAttachments, EveryPartInFormatOrder) {
    BrickAttachments all;
    all.musicSound = "m";
    all.musicVolume = 2;
    all.musicPitch = 0.5f;
    all.emitterType = "e";
    all.hasWheel = true;
    all.hasSteering = true;
    all.steering.realisticCenterOfMass = true;
    all.hasHorn = true;
    all.hornSound = "h";
    all.vehicleSpawn = "v";
    all.itemSpawn = "i";
    Bytes out;
    all.write(out);
    // Seven parts set seven bits: f2 is 128 + 64 + 32 + 16 + 2 and 03 is 2 + 1, while the light's
    // 4 stays clear. A string is a length byte and its characters, so "m" is 01 6d. The wheel's
    // nine floats start at 00004843 (200); steering follows with 1.5, 0.03 and one byte for the
    // centre of mass.
    Bytes expected = hex("f2 03"
                         "01 6d 00000040 0000003f" // music
                         "01 65"                   // emitter
                         "00004843 0000c843 0000003f 3333333f 0000c842 0000c040 00002041 9a99993f 9a99193f"
                         "0000c03f 8fc2f53c 01" // steering
                         "01 68 02"             // horn: no headlight, horn
                         "01 76 01 69");
    EXPECT_EQ(out, expected);

    BrickAttachments read;
    size_t position = 0;
    ASSERT_TRUE(read.read(out.data(), out.size(), position));
    // Ending exactly at the size shows that read consumed what write produced, with no part
    // skipped or read twice.
    EXPECT_EQ(position, out.size());
    EXPECT_EQ(read.musicSound, "m");
    EXPECT_EQ(read.musicPitch, 0.5f);
    EXPECT_EQ(read.emitterType, "e");
    EXPECT_TRUE(read.hasWheel);
    EXPECT_EQ(read.wheel.frictionSlip, 1.2f);
    EXPECT_TRUE(read.hasSteering);
    EXPECT_TRUE(read.steering.realisticCenterOfMass);
    EXPECT_TRUE(read.hasHorn);
    EXPECT_FALSE(read.vehicleHeadlight);
    EXPECT_EQ(read.hornSound, "h");
    EXPECT_EQ(read.vehicleSpawn, "v");
    EXPECT_EQ(read.itemSpawn, "i");
    EXPECT_FALSE(read.hasLight);
}

// The length has to fit in one byte, so 300 characters become 255. The size is then 2 flag bytes,
// 1 length byte, 255 characters and 8 bytes for volume and pitch, 266 in all.
TEST(BrickAttachments, LongStringsAreCutTo255Bytes) {
    BrickAttachments music;
    music.musicSound = std::string(300, 'a');
    Bytes out;
    music.write(out);
    ASSERT_EQ(out.size(), 2u + 1 + 255 + 8);
    EXPECT_EQ(out[2], 255);
}

TEST(BrickAttachments, HornByteNeedsALightForTheHeadlight) {
    // Horn part only: flags 128, name "", byte 3 (headlight and horn).
    Bytes noLight = hex("80 00 00 03");
    BrickAttachments read;
    size_t position = 0;
    ASSERT_TRUE(read.read(noLight.data(), noLight.size(), position));
    EXPECT_TRUE(read.hasHorn);
    EXPECT_FALSE(read.vehicleHeadlight);

    // The horn part also carries the headlight, so it has to be written even when there is no
    // horn. Reading it back must not turn the part's presence into a horn.
    BrickAttachments headlight;
    headlight.hasLight = true;
    headlight.vehicleHeadlight = true;
    Bytes out;
    headlight.write(out);
    BrickAttachments again;
    position = 0;
    ASSERT_TRUE(again.read(out.data(), out.size(), position));
    EXPECT_TRUE(again.vehicleHeadlight);
    EXPECT_FALSE(again.hasHorn);
}

// The last argument of readParts is the number of floats in a light record. With 15 the blink
// strength is absent and must be set to 1; starting from 0.5 proves that it is assigned and not
// merely left alone.
TEST(BrickAttachments, OldLightRecordsLeaveBlinkStrengthAtOne) {
    Bytes floats;
    for (int i = 0; i < 15; i++) {
        float value = 0.25f;
        auto const* raw = reinterpret_cast<unsigned char const*>(&value);
        floats.insert(floats.end(), raw, raw + 4);
    }
    size_t position = 0;
    // Hands out the 60 bytes piece by piece. A request that goes past the end copies nothing and
    // leaves the position where it was.
    auto source = [&](void* out, size_t size) {
        if (position + size > floats.size())
            return false;
        std::memcpy(out, floats.data() + position, size);
        position += size;
        return true;
    };
    BrickAttachments read;
    read.blinkStrength = 0.5f;
    ASSERT_TRUE(read.readParts(BrickAttachments::flagLight, 0, source, 15));
    EXPECT_EQ(read.blinkSpeed, 0.25f);
    EXPECT_EQ(read.blinkStrength, 1.0f);
    EXPECT_TRUE(read.shadows);
    EXPECT_FALSE(read.readParts(BrickAttachments::flagLight, 0, source, 17));
}

TEST(BrickAttachments, TruncatedInputFails) {
    struct Case {
        char const* name;
        Bytes data;
    };
    // Each record stops inside something its flags or lengths promise: "05 61 62" announces five
    // characters and has two, and a light with one float lacks the other fifteen.
    Case const cases[] = {
        {"one flag byte", hex("00")},
        {"music part missing", hex("02 00")},
        {"music name cut", hex("02 00 05 61 62")},
        {"light floats cut", hex("04 00 0000803f")},
        {"horn byte missing", hex("80 00 00")},
        {"item spawn cut", hex("00 02 03 61")},
    };
    for (Case const& c : cases) {
        BrickAttachments read;
        size_t position = 0;
        EXPECT_FALSE(read.read(c.data.data(), c.data.size(), position)) << c.name;
        EXPECT_LE(position, c.data.size()) << c.name;
    }
    BrickAttachments read;
    // A start past the end must be refused before the remaining bytes are computed, because 2 - 5
    // in size_t wraps to a huge number.
    size_t beyond = 5;
    Bytes two = {0, 0};
    EXPECT_FALSE(read.read(two.data(), two.size(), beyond));
}

TEST(BrickAttachments, ReadStartsAtThePositionAndAdvances) {
    Bytes data = hex("ff ff 00 00 00 01 61");
    BrickAttachments read;
    size_t position = 2;
    ASSERT_TRUE(read.read(data.data(), data.size(), position));
    EXPECT_EQ(position, 4u);
    // The second read starts at byte 4: flags 00 01 announce a string, whose length byte 61 asks
    // for 97 characters when none are left.
    EXPECT_FALSE(read.read(data.data(), data.size(), position));
}

TEST(BrickAttachments, ClampValuesBringsFieldsIntoRange) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        float BrickAttachments::*field;
        float given;
        float expected;
    };
    // A cone is either 0 or from 1 to 179, so 0.5 rises to 1 but -5 becomes 0. Values that aren't
    // finite get the field's fallback and not the nearest limit: an infinite pitch becomes 1.
    Case const cases[] = {
        {"cone 0.5", &BrickAttachments::coneAngle, 0.5f, 1},
        {"cone -5", &BrickAttachments::coneAngle, -5, 0},
        {"cone 200", &BrickAttachments::coneAngle, 200, 179},
        {"cone nan", &BrickAttachments::coneAngle, nan, 0},
        {"pitch 0", &BrickAttachments::musicPitch, 0, 0.05f},
        {"pitch inf", &BrickAttachments::musicPitch, inf, 1},
        {"volume 3", &BrickAttachments::musicVolume, 3, 2},
        {"brightness nan", &BrickAttachments::brightness, nan, 0},
        {"brightness -600", &BrickAttachments::brightness, -600, -500},
        {"flicker -1", &BrickAttachments::flicker, -1, 0},
        {"blink speed 100", &BrickAttachments::blinkSpeed, 100, 60},
        {"blink strength nan", &BrickAttachments::blinkStrength, nan, 1},
        {"corona -inf", &BrickAttachments::coronaWidth, -inf, 0},
        {"spin 5000", &BrickAttachments::spin, 5000, 3600},
    };
    for (Case const& c : cases) {
        BrickAttachments value;
        value.*c.field = c.given;
        value.clampValues();
        EXPECT_EQ(value.*c.field, c.expected) << c.name;
    }

    // Vectors are corrected component by component, so one NaN doesn't spoil its neighbours. A
    // zero direction has no length to divide by and becomes straight down, and a mass of 0 returns
    // to 1.5 instead of a small minimum.
    BrickAttachments value;
    value.direction = {0, 0, 0};
    value.offset = {100, nan, -40};
    value.color = {2, nan, -1};
    value.steering.brickMass = 0;
    value.steering.angularDamping = nan;
    value.wheel.engineForce = nan;
    value.wheel.steerAngle = 4;
    value.emitterType = std::string(256, 'x');
    value.clampValues();
    EXPECT_EQ(value.direction, glm::vec3(0, -1, 0));
    EXPECT_EQ(value.offset, glm::vec3(32, 0, -32));
    EXPECT_EQ(value.color, glm::vec3(1, 1, 0));
    EXPECT_EQ(value.steering.brickMass, 1.5f);
    EXPECT_EQ(value.steering.angularDamping, 0.03f);
    EXPECT_EQ(value.wheel.engineForce, 200);
    EXPECT_EQ(value.wheel.steerAngle, 3.1415f);
    EXPECT_EQ(value.emitterType.size(), 255u);

    // The NaN counts as 0, which leaves (0, 3, 4) with length 5, hence 0.6 and 0.8.
    value.direction = {nan, 3, 4};
    value.clampValues();
    EXPECT_FLOAT_EQ(value.direction.y, 0.6f);
    EXPECT_FLOAT_EQ(value.direction.z, 0.8f);
}

// Resetting overwrites earlier light settings and scales the given direction to length 1, so (2,
// 0, 0) becomes (1, 0, 0). A zero direction falls back to +z here, unlike in clampValues, where it
// points down.
TEST(BrickAttachments, HeadlightDefaults) {
    BrickAttachments value;
    value.brightness = 3;
    value.shadows = false;
    value.resetHeadlight({0, 0, 0});
    EXPECT_EQ(value.brightness, 150);
    EXPECT_EQ(value.coronaWidth, 0.5f);
    EXPECT_EQ(value.coneAngle, 70);
    EXPECT_TRUE(value.shadows);
    EXPECT_EQ(value.direction, glm::vec3(0, 0, 1));
    value.resetHeadlight({2, 0, 0});
    EXPECT_EQ(value.direction, glm::vec3(1, 0, 0));
}

} // namespace
} // namespace qvl::bricks
