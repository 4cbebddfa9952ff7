// The weather's amounts, lightning and map rules without a picture: explicit frame times and a
// seeded lightning generator; no rain map is made (quality 0 or no texture manager).
#include <cmath>

#include <glm/mat4x4.hpp>
#include <gtest/gtest.h>

#include "render/Rain.h"

namespace qvl::render {
namespace {

constexpr float frame = 16.0f;

// Frames of `ms` until `done` holds, at most `limit`; the count taken.
template <typename Done>
int framesUntil(Rain& rain, float rainTarget, float snowTarget, Done done, int limit = 100000, float ms = frame) {
    for (int n = 0; n < limit; n++) {
        if (done())
            return n;
        rain.update(ms, rainTarget, snowTarget, glm::vec3(0.0f));
    }
    return done() ? limit : -1;
}

TEST(Rain, AmountsFollowTheTargetsAndSurfacesWetAndDry) {
    Rain rain(5);
    rain.setQuality(0, nullptr);
    int frames = framesUntil(rain, 1.0f, 0.0f, [&] { return rain.rain >= 1.0f; });
    EXPECT_GE(frames, 250);
    EXPECT_LE(frames, 251) << "a full change takes 4 s";

    Rain wetting(5);
    wetting.setQuality(0, nullptr);
    for (int n = 0; n < 400; n++) {
        float before = wetting.wetness;
        wetting.update(frame, 1.0f, 0.0f, glm::vec3(0.0f));
        ASSERT_LE(wetting.wetness - before, frame / 20000.0f + 1e-7f) << n;
    }

    struct Case {
        char const* name;
        float rain, snow, wetness, cover; // the state to start from (amounts already at their targets)
        float seconds;                    // until the changing amount reaches its end
        float Rain::*changing;
        float end;
    } const cases[] = {
        {"drying from full wetness", 0, 0, 1, 0, 90, &Rain::wetness, 0},
        {"snow covering", 0, 1, 0, 0, 45, &Rain::cover, 1},
        {"rain melting the cover", 1, 0, 0, 1, 30, &Rain::cover, 0},
        {"cover melting without rain", 0, 0, 0, 1, 150, &Rain::cover, 0},
    };
    for (Case const& c : cases) {
        Rain weather(5);
        weather.setQuality(0, nullptr);
        weather.rain = c.rain;
        weather.snow = c.snow;
        weather.wetness = c.wetness;
        weather.cover = c.cover;
        int n = framesUntil(
            weather, c.rain, c.snow, [&] { return weather.*c.changing == c.end; }, 20000, 100.0f);
        EXPECT_NEAR(n, c.seconds * 10.0f, 1.0f) << c.name;
    }
}

TEST(Rain, QualityIsClampedAndQualityZeroIsInactive) {
    Rain rain(5);
    rain.setQuality(7, nullptr);
    EXPECT_EQ(rain.quality, 3);
    rain.setQuality(-1, nullptr);
    EXPECT_EQ(rain.quality, 0);
    rain.rain = 0.5f;
    rain.wetness = 0.25f;
    rain.update(0.0f, 0.5f, 0.0f, glm::vec3(0.0f));
    EXPECT_FALSE(rain.isActive());
    EXPECT_EQ(rain.map, nullptr) << "quality 0 makes no map";
    EXPECT_EQ(rain.getStats(), "rain 0.50, wetness 0.25, snow 0.00, cover 0.00 (inactive)");
}

// The fault: a clamp passes NaN through, and a NaN target (the world state is the server's)
// then left the amounts NaN for as long as the player stayed.
TEST(Rain, NonFiniteWeatherDoesNotStick) {
    float const nan = std::nanf("");
    float const inf = INFINITY;
    struct Case {
        char const* name;
        float ms, rainTarget, snowTarget;
    } const cases[] = {{"NaN rain target", frame, nan, 0.0f},
                       {"NaN snow target", frame, 0.0f, nan},
                       {"infinite rain target", frame, inf, 0.0f},
                       {"NaN frame time", nan, 1.0f, 0.0f},
                       {"infinite frame time", inf, 1.0f, 1.0f}};
    auto orZero = [](float value) { return std::isfinite(value) ? value : 0.0f; };
    for (Case const& c : cases) {
        // The bad frame does exactly what a 0 in its place does, from weather already under way
        // (a NaN amount that heals on the next frame still jumps the weather and its lightning).
        Rain rain(5), zero(5);
        for (Rain* weather : {&rain, &zero}) {
            weather->setQuality(0, nullptr);
            weather->rain = weather->wetness = weather->snow = weather->cover = 0.5f;
        }
        rain.update(c.ms, c.rainTarget, c.snowTarget, glm::vec3(0.0f));
        zero.update(orZero(c.ms), orZero(c.rainTarget), orZero(c.snowTarget), glm::vec3(0.0f));
        EXPECT_EQ(rain.rain, zero.rain) << c.name;
        EXPECT_EQ(rain.wetness, zero.wetness) << c.name;
        EXPECT_EQ(rain.snow, zero.snow) << c.name;
        EXPECT_EQ(rain.cover, zero.cover) << c.name;
        EXPECT_EQ(rain.weatherTime, zero.weatherTime) << c.name;
        for (int n = 0; n < 250; n++)
            rain.update(frame, 1.0f, 0.0f, glm::vec3(0.0f));
        EXPECT_EQ(rain.rain, 1.0f) << c.name;
        for (float amount :
             {rain.rain, rain.wetness, rain.snow, rain.cover, rain.lightning, static_cast<float>(rain.weatherTime)})
            EXPECT_TRUE(std::isfinite(amount)) << c.name;
    }
}

TEST(Rain, LightningStrikesInHeavyRainOnly) {
    Rain rain(77);
    rain.setQuality(0, nullptr);
    rain.rain = 1.0f;
    double now = 0.0;
    double lastStrike = -1.0;
    int strikes = 0;
    while (now < 600000.0) {
        float countdown = rain.lightningCountdownMS;
        rain.update(frame, 1.0f, 0.0f, glm::vec3(0.0f));
        now += frame;
        if (rain.lightningCountdownMS <= countdown)
            continue; // no new strike in this frame
        ASSERT_EQ(rain.strikeTimeMS, 0.0f);
        if (lastStrike >= 0.0) {
            EXPECT_GE(now - lastStrike, 6000.0 - frame);
            EXPECT_LE(now - lastStrike, 24000.0 + frame);
        }
        lastStrike = now;
        strikes++;
        ASSERT_GE(rain.flashes.size(), 1u);
        ASSERT_LE(rain.flashes.size(), 3u);
        EXPECT_EQ(rain.flashes[0].start, 0.0f);
        for (size_t i = 0; i < rain.flashes.size(); i++) {
            EXPECT_GE(rain.flashes[i].brightness, 0.45f);
            EXPECT_LE(rain.flashes[i].brightness, 1.0f);
            if (i > 0) {
                EXPECT_GE(rain.flashes[i].start - rain.flashes[i - 1].start, 50.0f);
                EXPECT_LE(rain.flashes[i].start - rain.flashes[i - 1].start, 200.0f);
            }
        }
    }
    EXPECT_GE(strikes, 600 / 24);
    EXPECT_LE(strikes, 600 / 6 + 1);

    // A lone flash fades with a time constant of 90 ms.
    rain.flashes = {{0.0f, 1.0f}};
    rain.strikeTimeMS = 0.0f;
    rain.lightningCountdownMS = 1e9f;
    rain.update(90.0f, 1.0f, 0.0f, glm::vec3(0.0f));
    EXPECT_NEAR(rain.lightning, 0.36788f, 1e-5f);

    // Rain of exactly 0.8 ends a strike at once.
    rain.rain = 0.8f;
    rain.update(frame, 0.8f, 0.0f, glm::vec3(0.0f));
    EXPECT_EQ(rain.lightning, 0.0f);
    EXPECT_TRUE(rain.flashes.empty());
}

TEST(Rain, TheMapLooksDownOnA256UnitSquare) {
    Rain rain(5);
    rain.mapCentre = glm::vec3(32.0f, 0.0f, -64.0f);
    glm::mat4 matrix = rain.mapMatrix();
    glm::vec4 corner = matrix * glm::vec4(160.0f, 0.0f, -192.0f, 1.0f);
    EXPECT_NEAR(glm::length(glm::vec3(corner) - glm::vec3(1.0f, -1.0f, 0.0f)), 0.0f, 1e-6f);
    EXPECT_EQ(corner.w, 1.0f);
    glm::vec4 above = matrix * glm::vec4(32.0f, 400.0f, -64.0f, 1.0f);
    EXPECT_NEAR(above.z, -1.0f, 1e-6f) << "higher points are nearer";

    // Without a texture manager the map cannot be made: logged once, no retry at this quality.
    rain.setQuality(1, nullptr);
    rain.update(frame, 1.0f, 0.0f, glm::vec3(0.0f));
    EXPECT_TRUE(rain.mapFailed);
    EXPECT_FALSE(rain.isActive());
    EXPECT_FALSE(rain.mapNeedsDrawing(1, true, 200.0f));
    rain.setQuality(2, nullptr);
    EXPECT_FALSE(rain.mapFailed) << "a change of quality tries again";
}

} // namespace
} // namespace qvl::render
