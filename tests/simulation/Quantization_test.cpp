/*
 * Pins the packed byte formats for positions, position deltas, rotations, velocities and spins,
 * where an add function writes a fixed number of bytes and its get function reads them back.
 * Worked examples fix the exact bytes, and edge cases fix what happens to values that are too
 * large, not a number or a negative zero. A last test sends random values through both directions
 * and holds the error to each format's step. Buffers are reused between formats, so only the bytes
 * of the latest write mean anything.
 */
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/Quantization.h"

namespace qvl::simulation {
namespace {

std::string hex(unsigned char const* bytes, size_t count) {
    std::string text;
    // Holds the longest piece written for a byte: a space, two digits and the terminating zero.
    char buffer[4];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(buffer, sizeof(buffer), i ? " %02X" : "%02X", bytes[i]);
        text += buffer;
    }
    return text;
}

TEST(Quantization, WorkedExamplesEncodeExactly) {
    unsigned char out[8];
    // Each axis is a count of 1/64 units plus 2^20 in a 21-bit field, below one unused top bit.
    // 1.5 gives 96, -2.25 gives -144 and 100 gives 6400, so the last field is 0x101900, the tail
    // of the expected bytes.
    addPosition(out, {1.5f, -2.25f, 100.0f});
    EXPECT_EQ(hex(out, 8), "40 01 81 FF EE 10 19 00");
    // -20000 is below the range and clamps to field 0, while 16383.99 * 64 = 1048575.36 rounds to
    // the highest code, a field of 21 ones.
    addPosition(out, {-20000.0f, 16383.99f, 0.0f});
    EXPECT_EQ(hex(out, 8), "00 00 03 FF FF F0 00 00");
    // Deltas use the same 1/64 step but ten-bit two's complement fields, leaving the low two bits
    // zero: 32, -16 (0x3F0) and 511 (0x1FF).
    addPositionDelta(out, {0.5f, -0.25f, 7.984375f});
    EXPECT_EQ(hex(out, 4), "08 3F 07 FC");
    addQuaternion(out, glm::quat(1, 0, 0, 0)); // glm's constructor takes w first
    EXPECT_EQ(hex(out, 4), "C0 00 00 00");
    // The top two bits name the dropped component, counted x, y, z, w. Here y and w tie and the
    // earlier one goes, giving index 1; x and z are zero and w is left in the last field as 0x1FE.
    addQuaternion(out, glm::quat(0.70710677f, 0, 0.70710677f, 0));
    EXPECT_EQ(hex(out, 4), "40 00 01 FE");
    // A velocity axis is a sign bit with seven bits of whole units, then the fraction times 255,
    // truncated: 0.5 gives 127 (0x7F). For 200.5 only the whole part is capped, at 127, and the
    // fraction stays, so it reads back near 127.5.
    addVelocity(out, {1.5f, -2.25f, 200.5f});
    EXPECT_EQ(hex(out, 6), "01 7F 82 3F 7F 7F");
    // Spin fields are a sign bit and nine bits of 1/8 units: 8, then 0x200 | 4 for -0.5, then 100
    // capped at 511, which is 63.875.
    addAngularVelocity(out, {1.0f, -0.5f, 100.0f});
    EXPECT_EQ(hex(out, 4), "02 20 47 FC");
}

TEST(Quantization, WorkedExamplesDecode) {
    unsigned char const position[] = {0x40, 0x01, 0x81, 0xFF, 0xEE, 0x10, 0x19, 0x00};
    glm::vec3 value;
    getPosition(position, value);
    EXPECT_EQ(value, glm::vec3(1.5f, -2.25f, 100.0f));

    unsigned char out[8];
    // 16384 is one step past the highest code, so it comes back 1/64 lower. A NaN must still give
    // a defined code, and it takes the lowest.
    addPosition(out, {-16384.0f, 16384.0f, std::nanf("")});
    getPosition(out, value);
    EXPECT_EQ(value, glm::vec3(-16384.0f, 16383.984375f, -16384.0f));

    unsigned char const delta[] = {0x08, 0x3F, 0x07, 0xFC};
    getPositionDelta(delta, value);
    EXPECT_EQ(value, glm::vec3(0.5f, -0.25f, 7.984375f));
    addPositionDelta(out, {-8.0f, 0.0f, 0.0f});
    EXPECT_EQ(out[0], 0x80); // x code -512 is field 0x200 in the top ten bits
    EXPECT_EQ(out[1] & 0xC0, 0x00);
    getPositionDelta(out, value);
    EXPECT_EQ(value.x, -8.0f);

    unsigned char const velocity[] = {0x01, 0x7F, 0x82, 0x3F, 0x7F, 0x7F};
    getVelocity(velocity, value);
    EXPECT_NEAR(value.x, 1.5f, 1 / 255.0f);
    EXPECT_NEAR(value.y, -2.25f, 1 / 255.0f);
    EXPECT_NEAR(value.z, 127.5f, 1 / 255.0f);

    unsigned char const angular[] = {0x02, 0x20, 0x47, 0xFC};
    getAngularVelocity(angular, value);
    EXPECT_EQ(value, glm::vec3(1.0f, -0.5f, 63.875f));
}

TEST(Quantization, DeltaFitsLimits) {
    EXPECT_TRUE(positionDeltaFits({7.984375f, 0, 0}));
    EXPECT_TRUE(positionDeltaFits({0, -7.984375f, 0}));
    // The limit is on the value before rounding: 7.99 * 64 = 511.36 would round to 511, yet it is
    // refused. -8 is refused too, although addPositionDelta can encode it, which keeps the
    // accepted range symmetric.
    EXPECT_FALSE(positionDeltaFits({7.99f, 0, 0}));
    EXPECT_FALSE(positionDeltaFits({-8.0f, 0, 0}));
    EXPECT_FALSE(positionDeltaFits({0, 0, std::nanf("")}));
}

TEST(Quantization, VelocityEdgeBytes) {
    struct Case {
        float value;
        unsigned char first, second;
    } const cases[] = {
        {-0.0f, 0x00, 0x00},         {127.999f, 0x7F, 0xFE}, {300.25f, 0x7F, 0x3F}, {-1.0f, 0x81, 0x00},
        {std::nanf(""), 0x00, 0x00}, {INFINITY, 0x7F, 0x00}, {-3e30f, 0xFF, 0x00},
    };
    // Negative zero must not set the sign bit, and NaN becomes zero. Infinity and -3e30 have no
    // fraction left, so they give the capped whole part and a zero second byte.
    for (Case const& c : cases) {
        unsigned char out[6];
        addVelocity(out, {c.value, 0, 0});
        EXPECT_EQ(out[0], c.first) << c.value;
        EXPECT_EQ(out[1], c.second) << c.value;
    }
}

TEST(Quantization, AngularVelocityEdges) {
    unsigned char out[4];
    glm::vec3 value;
    addAngularVelocity(out, {70.0f, -0.0625f, std::nanf("")});
    getAngularVelocity(out, value);
    EXPECT_EQ(value.x, 63.875f);
    EXPECT_EQ(value.y, -0.125f); // 0.5 rounds away from zero
    EXPECT_EQ(value.z, 63.875f);
    addAngularVelocity(out, {-0.05f, 0, 0}); // rounds to magnitude 0 with the sign kept
    getAngularVelocity(out, value);
    EXPECT_EQ(value.x, 0.0f);
    EXPECT_TRUE(std::signbit(value.x));
}

TEST(Quantization, NegativeIdentityReadsBackPositive) {
    unsigned char out[4];
    // A quaternion and its negation are the same rotation, and the dropped component's sign is not
    // stored, so the reader takes it as positive.
    addQuaternion(out, glm::quat(-1, 0, 0, 0));
    EXPECT_EQ(hex(out, 4), "C0 00 00 00");
    glm::quat value;
    getQuaternion(out, value);
    EXPECT_EQ(value, glm::quat(1, 0, 0, 0));
}

TEST(Quantization, NonUnitRotationStaysInItsFields) {
    unsigned char out[4];
    addQuaternion(out, glm::quat(1, 1, 1, 1)); // x, y, z all past what nine bits hold
    glm::quat value;
    getQuaternion(out, value);
    EXPECT_TRUE(std::isfinite(value.w));
    EXPECT_EQ(out[0] >> 6, 0); // x is the first of the equal components
}

// Three fields at their largest (in any sign and for any dropped component) claim more than a
// unit quaternion holds; the reader still gives a rotation of length 1.
TEST(Quantization, HostileRotationWordsReadAsUnitQuaternions) {
    for (uint32_t index = 0; index < 4; index++) {
        for (uint32_t signs = 0; signs < 8; signs++) {
            // With components in steps of about 1/723, three fields of 400 have squares summing to
            // about 0.92, but three of 511 reach about 1.5, so both sides of the unit limit are
            // covered.
            for (uint32_t magnitude : {0u, 300u, 400u, 511u}) {
                uint32_t word = index << 30;
                for (int field = 0; field < 3; field++)
                    word |= (((signs >> field) & 1) << 9 | magnitude) << (20 - 10 * field);
                unsigned char in[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                       static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
                glm::quat value;
                getQuaternion(in, value);
                ASSERT_NEAR(glm::length(value), 1.0f, 1e-5f) << std::hex << word;
            }
        }
    }
}

TEST(Quantization, RandomRoundTripsStayWithinPrecision) {
    std::mt19937 random(1234);
    // The ranges stay inside what each format can hold, so that clamping cannot add to the error.
    // The bounds below are half a step where codes are rounded and a whole step for truncated
    // velocities, plus a little for float arithmetic.
    std::uniform_real_distribution<float> world(-16384.0f, 16383.0f);
    std::uniform_real_distribution<float> small(-7.98f, 7.98f);
    std::uniform_real_distribution<float> speed(-127.9f, 127.9f);
    std::uniform_real_distribution<float> spin(-63.8f, 63.8f);
    std::normal_distribution<float> normal;
    unsigned char out[8];
    for (int i = 0; i < 20000; i++) {
        glm::vec3 in(world(random), world(random), world(random)), back;
        addPosition(out, in);
        getPosition(out, back);
        for (int a = 0; a < 3; a++)
            ASSERT_LE(std::fabs(back[a] - in[a]), 1 / 128.0f + 0.002f) << in[a];

        in = glm::vec3(small(random), small(random), small(random));
        addPositionDelta(out, in);
        getPositionDelta(out, back);
        for (int a = 0; a < 3; a++)
            ASSERT_LE(std::fabs(back[a] - in[a]), 1 / 128.0f + 1e-6f);

        in = glm::vec3(speed(random), speed(random), speed(random));
        addVelocity(out, in);
        getVelocity(out, back);
        for (int a = 0; a < 3; a++) {
            ASSERT_LE(std::fabs(back[a] - in[a]), 1 / 255.0f + 1e-4f);
            ASSERT_LE(std::fabs(back[a]), std::fabs(in[a]) + 1e-4f); // truncated toward zero
        }

        in = glm::vec3(spin(random), spin(random), spin(random));
        addAngularVelocity(out, in);
        getAngularVelocity(out, back);
        for (int a = 0; a < 3; a++)
            ASSERT_LE(std::fabs(back[a] - in[a]), 1 / 16.0f + 1e-5f);

        glm::quat q = glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random)));
        glm::quat r;
        addQuaternion(out, q);
        getQuaternion(out, r);
        // The same rotation up to sign: three components of 1/723 precision each.
        ASSERT_GT(std::fabs(glm::dot(q, r)), 0.99998f);
    }
}

} // namespace
} // namespace qvl::simulation
