// The water-crossing check: when a body's box enters and leaves the water, and what that makes.
#include <random>

#include <gtest/gtest.h>

#include "server/WaterEffects.h"
#include "simulation/WaterSurface.h"

namespace qvl::server {
namespace {

// A box of 1 x 2 x 1 whose bottom is at `bottom`, centred on (4, ., -6).
struct Box {
    btVector3 min, max;
};
Box boxAt(float bottom) { return {btVector3(3.5f, bottom, -6.5f), btVector3(4.5f, bottom + 2, -5.5f)}; }

// Each row runs one check from its own starting state, then compares the returned sound and the
// two values the check updates through references: the in-water flag and the time of the last
// sound.
TEST(WaterCrossing, EntersBelowTheSurfaceLeavesHalfAUnitAboveAndSoundsOnlyWhenFast) {
    simulation::WaterSurface const calm(10.0f, 0.0f, 0.0f, 0.0f);
    struct Case {
        char const* what;
        bool inWater;
        float bottom;
        float speedY;
        uint32_t sinceSoundMs;
        bool inWaterAfter;
        char const* sound;
        float volume;
    };
    // Both limits are strict. With the surface at 10, a bottom at 9.9 enters and one at 10.0
    // doesn't; a bottom at 10.5 is still in and one at 10.51 is out. Entering at speed 10 gives
    // volume 0.4, and speed 100 stops at 1.0.
    Case const cases[] = {
        {"falls in at 10", false, 9.9f, -10, 5000, true, "Splash", 0.4f},
        {"falls in at 5", false, 9.9f, -5, 5000, true, nullptr, 0},
        {"falls in at 100: loudest", false, 9.0f, -100, 5000, true, "Splash", 1.0f},
        {"just above", false, 10.0f, -10, 5000, false, nullptr, 0},
        {"600 ms after a sound", false, 9.9f, -10, 600, true, nullptr, 0},
        {"700 ms after a sound", false, 9.9f, -10, 700, true, "Splash", 0.4f},
        {"still under", true, 9.0f, -10, 5000, true, nullptr, 0},
        {"less than half a unit out", true, 10.5f, 20, 5000, true, nullptr, 0},
        {"climbs out at 12", true, 10.51f, 12, 5000, false, "ExitWater", 0.3f},
        {"climbs out slowly", true, 10.51f, 6, 5000, false, nullptr, 0},
        {"leaps out at 100: loud but not the loudest", true, 11.0f, 100, 5000, false, "ExitWater", 0.7f},
    };
    // A fixed seed keeps the pitches the same from run to run.
    std::mt19937 random(7);
    for (Case const& c : cases) {
        Box box = boxAt(c.bottom);
        bool inWater = c.inWater;
        // The start is well above the longest wait, so the subtraction doesn't wrap: 100000 - 5000
        // = 95000.
        uint32_t now = 100000, lastSound = now - c.sinceSoundMs;
        uint32_t const before = lastSound;
        WaterCrossing crossing =
            checkWaterCrossing(box.min, box.max, {0, c.speedY, 0}, calm, inWater, lastSound, now, random);
        // The flag follows the box even when the crossing is silent.
        EXPECT_EQ(inWater, c.inWaterAfter) << c.what;
        EXPECT_STREQ(crossing.sound, c.sound) << c.what;
        // The null test comes first because a std::string can't be built from a null pointer.
        EXPECT_EQ(crossing.bubbles, c.sound && std::string(c.sound) == "Splash") << c.what;
        EXPECT_EQ(lastSound, c.sound ? now : before) << c.what;
        if (!c.sound)
            continue;
        EXPECT_NEAR(crossing.volume, c.volume, 1e-6f) << c.what;
        // The sound sits at the box's centre in x and z but at the height of the surface, not of
        // the box.
        EXPECT_EQ(crossing.position, glm::vec3(4, 10, -6)) << c.what;
        // A box with a diagonal of about 2.45 gives a size factor of about 1.153.
        EXPECT_GE(crossing.pitch, 0.9f * 1.153f) << c.what;
        // The random part spans 0.9 to 1.1. The size factor is rounded down for the lower bound
        // and up for this one, giving roughly 1.038 to 1.269.
        EXPECT_LE(crossing.pitch, 1.1f * 1.154f) << c.what;
    }
}

TEST(WaterCrossing, TwoCrossings600MsApartMakeOneSplash) {
    simulation::WaterSurface const calm(0.0f, 0.0f, 0.0f, 0.0f);
    std::mt19937 random(1);
    bool inWater = false;
    // The start is 296 below 2^32, so now + 300 wraps to 4 and now + 600 to 304. Unsigned
    // subtraction still gives 300 and 600 ms elapsed.
    uint32_t lastSound = 0, now = 4294967000u; // the counter wraps between the crossings
    Box under = boxAt(-1), out = boxAt(1);
    EXPECT_STREQ(checkWaterCrossing(under.min, under.max, {0, -10, 0}, calm, inWater, lastSound, now, random).sound,
                 "Splash");
    EXPECT_EQ(checkWaterCrossing(out.min, out.max, {0, 10, 0}, calm, inWater, lastSound, now + 300, random).sound,
              nullptr);
    EXPECT_FALSE(inWater);
    EXPECT_EQ(checkWaterCrossing(under.min, under.max, {0, -10, 0}, calm, inWater, lastSound, now + 600, random).sound,
              nullptr);
    EXPECT_TRUE(inWater);
    // Silent crossings leave the time alone, so the wait counts from the last sound heard.
    EXPECT_EQ(lastSound, now);
}

TEST(WaterCrossing, WavesRaiseTheSurfaceWhereTheBoxIs) {
    simulation::WaterSurface const waves(0.0f, 1.0f, 0.5f, 3.0f);
    // The bottom is 0.01 below the wave at the box's centre. Where the wave stands over 0.02 above
    // the level, that bottom is still above the level, and a check against flat water would miss
    // the entry.
    Box box = boxAt(waves.waveHeightAt(4, -6) - 0.01f);
    ASSERT_GT(std::abs(waves.waveHeightAt(4, -6)), 0.02f) << "a spot where the waves stand away from the level";
    bool inWater = false;
    uint32_t lastSound = 0;
    std::mt19937 random(1);
    WaterCrossing crossing = checkWaterCrossing(box.min, box.max, {0, -10, 0}, waves, inWater, lastSound, 5000, random);
    EXPECT_TRUE(inWater);
    ASSERT_STREQ(crossing.sound, "Splash");
    EXPECT_FLOAT_EQ(crossing.position.y, waves.waveHeightAt(4, -6));
}

TEST(WaterCrossing, ThePitchComesFromTheGivenGenerator) {
    simulation::WaterSurface const calm(0.0f, 0.0f, 0.0f, 0.0f);
    Box under = boxAt(-1);
    // Each call starts with a fresh generator, flag and time, so the seed is the one thing that
    // differs.
    auto pitchWith = [&](uint32_t seed) {
        std::mt19937 random(seed);
        bool inWater = false;
        uint32_t lastSound = 0;
        return checkWaterCrossing(under.min, under.max, {0, -10, 0}, calm, inWater, lastSound, 5000, random).pitch;
    };
    EXPECT_EQ(pitchWith(3), pitchWith(3));
    EXPECT_NE(pitchWith(3), pitchWith(4));
    // Both calls must reach the same shared generator, or the seed set here wouldn't show in the
    // number drawn below.
    waterSoundGenerator().seed(3);
    std::mt19937 same(3);
    EXPECT_EQ(waterSoundGenerator()(), same());
}

} // namespace
} // namespace qvl::server
