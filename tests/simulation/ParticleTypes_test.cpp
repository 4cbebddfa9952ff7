/*
 * Checks how particle and emitter types are turned into bytes and back, and how their values are
 * kept in range. Writing appends to a byte vector; reading starts at an offset, moves it past the
 * type, and fails if the bytes run out. Clamping works in place and replaces NaN with usable
 * values. The particle system is tested last, because it stores types under numeric ids and must
 * hold them clamped whatever it was given.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/ParticleSystem.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/ParticleTypeData.h"
#include "simulation/ParticleTypes.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

constexpr float particleNan = std::numeric_limits<float>::quiet_NaN();
constexpr float particleInf = std::numeric_limits<float>::infinity();

// Two digits are written for each byte, high half first, so the expected strings can be read in
// the order the bytes are sent.
std::string particleHex(std::vector<unsigned char> const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// These are the little-endian bytes of the floats 1 and 0, which make up much of the expected
// records.
std::string const one = "0000803f";
std::string const zero = "00000000";

TEST(ParticleTypeData, ByteFormMatchesHandWrittenBytes) {
    ParticleTypeData type;
    type.name = "a";
    type.texture = "b.png";
    type.gravity.y = -2;
    type.needsSorting = true;
    type.lit = true;
    std::string white = one + one + one + one + one; // colour key and size
    // Each text is its length byte followed by its characters. Then come four keys of colour, size
    // and time, with times 0, 0.33, 0.66 and 1, followed by drag, gravity, inherited velocity,
    // lifetime 1000, its variance and the spin. The last byte packs the flags, and 06 has two bits
    // set for the two switched on above.
    std::string expected = "0161"
                           "05622e706e67" +
                           white + zero + white + "c3f5a83e" + white + "c3f5283f" + white + one + zero + zero + zero +
                           zero + "000000c0" + zero + zero + "00007a44" + zero + zero + "06";
    std::vector<unsigned char> bytes;
    type.write(bytes);
    // The sum is 2 bytes for the name, 6 for the texture, 4 keys of 24, 10 more floats and 1 flag
    // byte: 2 + 6 + 96 + 40 + 1 = 145.
    EXPECT_EQ(bytes.size(), 145u);
    EXPECT_EQ(particleHex(bytes), expected);

    ParticleTypeData copy;
    size_t offset = 0;
    ASSERT_TRUE(copy.read(bytes.data(), bytes.size(), offset));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(copy.texture, "b.png");
    EXPECT_EQ(copy.gravity.y, -2);
    EXPECT_FLOAT_EQ(copy.time[1], 0.33f);
    EXPECT_TRUE(copy.lit && copy.needsSorting && !copy.useInvAlpha);

    // Every shorter prefix fails.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        ParticleTypeData partial;
        size_t at = 0;
        EXPECT_FALSE(partial.read(bytes.data(), cut, at)) << cut;
    }
}

TEST(ParticleTypeData, TexturePathsOutsideTheGameFolderAreDropped) {
    // The last path contains a zero byte, so its length of 7 is given explicitly; built from the
    // literal alone, the string would end after the "a".
    for (std::string path : {std::string("../../etc/passwd"), std::string("/etc/passwd"), std::string("a\0b.png", 7)}) {
        ParticleTypeData type;
        type.name = "p";
        type.texture = path;
        std::vector<unsigned char> bytes;
        type.write(bytes);
        // The capture starts after the write, so the single error counted below comes from
        // reading.
        qvl::test::LogCapture log;
        ParticleTypeData copy;
        size_t offset = 0;
        EXPECT_TRUE(copy.read(bytes.data(), bytes.size(), offset));
        EXPECT_EQ(copy.texture, "");
        EXPECT_EQ(log.errors().size(), 1u) << path;
    }
}

TEST(ParticleTypeData, ClampTable) {
    ParticleTypeData type;
    type.color[0] = {particleNan, 2, -1, 0.5f};
    type.size[0] = particleInf;
    type.size[1] = 300;
    // Key times may not run backwards: 0.2 is raised to the 0.5 before it, 2 is cut to 1, and the
    // NaN ends as 1.
    float const times[4] = {0.5f, 0.2f, 2, particleNan};
    std::copy(times, times + 4, type.time);
    type.drag = {-1, particleNan, 5000};
    type.gravity = {particleNan, -2000, 3};
    type.inheritedVelFactor = 200;
    // The lifetime is settled first, because the variance has to stay at least 1 below it. Here
    // 0.5 becomes 1, which leaves no room for variance; further down, a NaN lifetime becomes 1000
    // and a variance of 5000 is cut to 999.
    type.lifetimeMS = 0.5f;
    type.lifetimeVarianceMS = 10;
    type.spinSpeed = particleNan;
    type.clampValues();
    EXPECT_EQ(type.color[0], glm::vec4(1, 1, 0, 0.5f));
    EXPECT_EQ(type.size[0], 1);
    EXPECT_EQ(type.size[1], 256);
    EXPECT_EQ(std::vector<float>(type.time, type.time + 4), (std::vector<float>{0.5f, 0.5f, 1, 1}));
    EXPECT_EQ(type.drag, glm::vec3(0, 0, 1000));
    EXPECT_EQ(type.gravity, glm::vec3(0, -1000, 3));
    EXPECT_EQ(type.inheritedVelFactor, 100);
    EXPECT_EQ(type.lifetimeMS, 1);
    EXPECT_EQ(type.lifetimeVarianceMS, 0);
    EXPECT_EQ(type.spinSpeed, 0);

    ParticleTypeData other;
    other.lifetimeMS = particleNan;
    other.lifetimeVarianceMS = 5000;
    other.clampValues();
    EXPECT_EQ(other.lifetimeMS, 1000);
    EXPECT_EQ(other.lifetimeVarianceMS, 999);
}

TEST(ParticleTypeData, KeysInterpolateBetweenTimes) {
    ParticleTypeData type;
    // Two keys share the time 0.5, so the span between them has no length and must not be divided
    // by.
    float const times[4] = {0, 0.5f, 0.5f, 1};
    std::copy(times, times + 4, type.time);
    for (int k = 0; k < 4; k++) {
        type.color[k] = glm::vec4(static_cast<float>(k) / 4);
        type.size[k] = static_cast<float>(k + 1);
    }
    struct Case {
        float f;
        float colour, size;
    };
    // At exactly 0.5 the earlier of the two equal keys wins, giving 0.25 and 2. At 0.75 the value
    // lies halfway between the last two keys: colour (0.5 + 0.75) / 2 = 0.625 and size 3.5.
    // Positions before 0 or after 1 take the end keys.
    for (auto const& c : {Case{0, 0, 1}, Case{-1, 0, 1}, Case{0.5f, 0.25f, 2}, Case{0.75f, 0.625f, 3.5f},
                          Case{1, 0.75f, 4}, Case{2, 0.75f, 4}, Case{0.25f, 0.125f, 1.5f}}) {
        glm::vec4 colour;
        float size;
        type.getKeys(c.f, colour, size);
        EXPECT_FLOAT_EQ(colour.r, c.colour) << c.f;
        EXPECT_FLOAT_EQ(size, c.size) << c.f;
    }
}

TEST(ParticleTypes, LongTextIsCutAndShortTextRefused) {
    std::vector<unsigned char> out;
    // The length has to fit in one byte, so 300 characters are cut to 255, which makes 256 bytes
    // with the length in front.
    putString(out, std::string(300, 'x'));
    EXPECT_EQ(out.size(), 256u);
    EXPECT_EQ(out[0], 255);
    std::string text;
    size_t offset = 0;
    EXPECT_TRUE(getString(out.data(), out.size(), offset, text));
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(offset, 256u);
    offset = 0;
    // The length byte promises 255 characters but only 254 follow it. The read fails and leaves
    // the offset where it was.
    EXPECT_FALSE(getString(out.data(), 255, offset, text));
    EXPECT_EQ(offset, 0u);
    EXPECT_FALSE(getString(out.data(), 0, offset, text));
}

TEST(EmitterTypeData, ByteFormMatchesHandWrittenBytes) {
    EmitterTypeData type;
    type.name = "e";
    type.particles = {1, 2};
    // This flag is not part of the byte form. It is set here so that the copy below, which still
    // has it off, shows that it was left behind.
    type.useEmitterColors = true;
    std::vector<unsigned char> bytes;
    type.write(bytes);
    // After the name come an empty text, the particle count and each particle id as two bytes, low
    // byte first. The ten floats that follow start with the ejection period of 100 and end with
    // the lifetime of 0.
    EXPECT_EQ(particleHex(bytes), "0165"
                                  "00"
                                  "02"
                                  "0100"
                                  "0200"
                                  "0000c842" +
                                      zero + "00000040" + one + zero + zero + "0000b442" + zero + "0000b443" + zero);

    EmitterTypeData copy;
    size_t offset = 0;
    ASSERT_TRUE(copy.read(bytes.data(), bytes.size(), offset));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(copy.particles, (std::vector<uint16_t>{1, 2}));
    EXPECT_FALSE(copy.useEmitterColors);
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        EmitterTypeData partial;
        size_t at = 0;
        EXPECT_FALSE(partial.read(bytes.data(), cut, at)) << cut;
    }
}

TEST(EmitterTypeData, ParticleCountIsCappedOnBothSides) {
    EmitterTypeData many;
    for (uint16_t i = 0; i < 20; i++)
        many.particles.push_back(i);
    std::vector<unsigned char> bytes;
    many.write(bytes);
    // An emitter without names takes 43 bytes: two empty texts, the count and ten floats of 4
    // bytes. The 16 ids that are kept add 2 bytes each, and the other four are dropped while
    // writing.
    EXPECT_EQ(bytes.size(), 43u + 32u);
    EXPECT_EQ(bytes[2], 16);
    EmitterTypeData none;
    bytes.clear();
    none.write(bytes);
    EXPECT_EQ(bytes[2], 0);

    // A reader accepts up to 255 entries when they are there; clampValues keeps 16.
    std::vector<unsigned char> big = {0, 0, 255};
    // The size is worked out to hold everything the count of 255 promises: 3 leading bytes, 255
    // ids of 2 bytes and 40 bytes of floats.
    big.resize(3 + 255 * 2 + 40, 0);
    EmitterTypeData received;
    size_t offset = 0;
    ASSERT_TRUE(received.read(big.data(), big.size(), offset));
    EXPECT_EQ(received.particles.size(), 255u);
    received.clampValues();
    EXPECT_EQ(received.particles.size(), 16u);
    // A count the bytes cannot hold is refused before anything is sized.
    offset = 0;
    EXPECT_FALSE(received.read(big.data(), 3 + 10, offset));
}

TEST(EmitterTypeData, ClampTable) {
    // Plain function pointers are enough because the lambdas capture nothing; the NaN and infinity
    // they use are constants of the namespace.
    struct Case {
        char const* name;
        void (*set)(EmitterTypeData&);
        float (*get)(EmitterTypeData const&);
        float expected;
    };
    std::vector<Case> const cases = {
        {"period small",
         [](EmitterTypeData& t) {
             // The variance must stay below the period, so raising the period to 1 forces the
             // variance to 0. Adding it a hundredfold to the result makes any remainder visible.
             t.ejectionPeriodMS = 0.5f;
             t.periodVarianceMS = 5;
         },
         [](EmitterTypeData const& t) { return t.ejectionPeriodMS + 100 * t.periodVarianceMS; }, 1},
        {"period nan", [](EmitterTypeData& t) { t.ejectionPeriodMS = particleNan; },
         [](EmitterTypeData const& t) { return t.ejectionPeriodMS; }, 100},
        {"period big", [](EmitterTypeData& t) { t.ejectionPeriodMS = 1e9f; },
         [](EmitterTypeData const& t) { return t.ejectionPeriodMS; }, 60000},
        {"variance nan", [](EmitterTypeData& t) { t.periodVarianceMS = particleNan; },
         [](EmitterTypeData const& t) { return t.periodVarianceMS; }, 0},
        {"velocity nan", [](EmitterTypeData& t) { t.ejectionVelocity = particleNan; },
         [](EmitterTypeData const& t) { return t.ejectionVelocity; }, 2},
        {"velocity negative", [](EmitterTypeData& t) { t.ejectionVelocity = -3; },
         [](EmitterTypeData const& t) { return t.ejectionVelocity + t.velocityVariance; }, 0},
        {"velocity big", [](EmitterTypeData& t) { t.ejectionVelocity = 5000; },
         [](EmitterTypeData const& t) { return t.ejectionVelocity; }, 1000},
        {"velocity variance", [](EmitterTypeData& t) { t.velocityVariance = 50; },
         [](EmitterTypeData const& t) { return t.velocityVariance; }, 2},
        {"offset", [](EmitterTypeData& t) { t.ejectionOffset = particleInf; },
         [](EmitterTypeData const& t) { return t.ejectionOffset; }, 0},
        {"theta min", [](EmitterTypeData& t) { t.thetaMin = 200; }, [](EmitterTypeData const& t) { return t.thetaMin; },
         180},
        {"theta max below min",
         [](EmitterTypeData& t) {
             // A maximum below the minimum is raised to it, so 90 becomes 120 and the range is
             // never reversed.
             t.thetaMin = 120;
             t.thetaMax = 90;
         },
         [](EmitterTypeData const& t) { return t.thetaMax; }, 120},
        {"theta max nan", [](EmitterTypeData& t) { t.thetaMax = particleNan; },
         [](EmitterTypeData const& t) { return t.thetaMax; }, 90},
        {"phi speed", [](EmitterTypeData& t) { t.phiReferenceVel = -1e6f; },
         [](EmitterTypeData const& t) { return t.phiReferenceVel; }, -36000},
        {"phi variance nan", [](EmitterTypeData& t) { t.phiVariance = particleNan; },
         [](EmitterTypeData const& t) { return t.phiVariance; }, 360},
        {"phi variance negative", [](EmitterTypeData& t) { t.phiVariance = -5; },
         [](EmitterTypeData const& t) { return t.phiVariance; }, 0},
        {"lifetime", [](EmitterTypeData& t) { t.lifetimeMS = 1e12f; },
         [](EmitterTypeData const& t) { return t.lifetimeMS; }, 86400000},
        {"lifetime nan", [](EmitterTypeData& t) { t.lifetimeMS = particleNan; },
         [](EmitterTypeData const& t) { return t.lifetimeMS; }, 0},
    };
    for (auto const& c : cases) {
        // Each case changes a default type, so limits that depend on another field use its
        // default: a velocity variance of 50 is cut to 2, the default velocity.
        EmitterTypeData type;
        c.set(type);
        type.clampValues();
        EXPECT_FLOAT_EQ(c.get(type), c.expected) << c.name;
    }
}

TEST(ParticleSystem, StoredTypesAreClamped) {
    render::ParticleSystem system;
    ParticleTypeData particle;
    particle.lifetimeMS = particleNan;
    // Storing under id 3 must not make the lower ids look filled, so a lookup of an id that was
    // skipped still finds nothing.
    system.setParticleType(3, particle);
    EmitterTypeData emitter;
    emitter.particles.resize(40);
    system.setEmitterType(1, emitter);
    ASSERT_TRUE(system.getParticleType(3));
    EXPECT_EQ(system.getParticleType(3)->lifetimeMS, 1000);
    EXPECT_FALSE(system.getParticleType(2));
    EXPECT_FALSE(system.getEmitterType(0));
    EXPECT_EQ(system.getEmitterType(1)->particles.size(), 16u);
}

} // namespace
} // namespace qvl::simulation
