// The decisions behind the off-screen images: target sizes from the settings, which sun cascades
// a frame redraws, and when the god rays show.
#include "client/SceneTargetRules.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace qvl::client {
namespace {

// The rules are called as static functions of plain numbers, so each table row is an input next to
// its expected output, and no graphics context is needed.
TEST(SceneTargetRules, SizesFollowTheSettings) {
    // Off still yields a size of 1, not 0. maxTexture caps the size, so setting 2 asks for 4096
    // but gets 2048 when the limit is 2048, while a limit of 0 counts as no limit and leaves 4096.
    // Setting 3 gives the same as 2.
    struct Sun {
        int setting, maxTexture;
        bool on;
        int size;
    } const suns[] = {{-1, 16384, false, 1},  {0, 16384, false, 1},  {1, 16384, true, 2048}, {2, 16384, true, 4096},
                      {3, 16384, true, 4096}, {2, 2048, true, 2048}, {2, 0, true, 4096}};
    for (Sun const& c : suns) {
        SCOPED_TRACE(c.setting);
        SceneTargetRules::SunShadows sun = SceneTargetRules::sunShadows(c.setting, c.maxTexture);
        EXPECT_EQ(sun.on, c.on);
        EXPECT_EQ(sun.size, c.size);
    }
    // The tint map has half the sun map's side, 2048 / 2 = 1024, and never drops below 1: integer
    // halving turns 1 into 0, which has to come back as 1, and 3 into 1.
    EXPECT_EQ(SceneTargetRules::tintSize(true, 2048), 1024);
    EXPECT_EQ(SceneTargetRules::tintSize(false, 2048), 1);
    EXPECT_EQ(SceneTargetRules::tintSize(true, 1), 1);
    EXPECT_EQ(SceneTargetRules::tintSize(true, 3), 1);

    // Values outside the range behave like the nearest end: -1 gives the 256 of quality 0, and 5
    // the 1024 of quality 2.
    int const pointQualities[][2] = {{-1, 256}, {0, 256}, {1, 512}, {2, 1024}, {5, 1024}};
    for (auto const& c : pointQualities)
        EXPECT_EQ(SceneTargetRules::pointShadowSize(c[0]), c[1]) << c[0];
    EXPECT_EQ(SceneTargetRules::pointLightLimit(true), 32);
    EXPECT_EQ(SceneTargetRules::pointLightLimit(false), 8);

    // Each step adds 32 samples up to 4 x 32 = 128. Negative settings count as 0, which means no
    // samples.
    int const godRays[][2] = {{-3, 0}, {0, 0}, {1, 32}, {2, 64}, {3, 96}, {4, 128}, {5, 128}};
    for (auto const& c : godRays)
        EXPECT_EQ(SceneTargetRules::godRaySamples(c[0]), c[1]) << c[0];

    // Quality 0 or less gives an empty size, 1 halves each side and 2 or more keeps the full size.
    // A 1 x 1 screen at quality 1 stays 1 x 1 because halving must not reach 0.
    struct Water {
        int quality, width, height;
        glm::ivec2 size;
    } const waters[] = {{-1, 640, 360, {0, 0}},    {0, 640, 360, {0, 0}},     {1, 640, 360, {320, 180}},
                        {2, 640, 360, {640, 360}}, {7, 640, 360, {640, 360}}, {1, 1, 1, {1, 1}}};
    for (Water const& c : waters)
        EXPECT_EQ(SceneTargetRules::waterTargetSize(c.quality, c.width, c.height), c.size) << c.quality;
}

// Holds the cascade state that lasts from one frame to the next. Each test gets a fresh fixture,
// so it starts with counter 0 and no valid cascade unless it sets them itself.
class CascadeChoice : public ::testing::Test {
protected:
    // The candidates of a frame: translations that name the frame, so a kept matrix shows.
    void pick(int frame, glm::vec3 camera, bool shadowsOn = true) {
        glm::mat4 candidates[3];
        for (int i = 0; i < 3; i++)
            candidates[i] = glm::translate(glm::mat4(1.0f), glm::vec3(float(frame), float(i), 0.0f));
        // A tenth of these is 1, 4 and 16, the camera distances that matter in the movement test.
        float extents[3] = {10, 40, 160};
        SceneTargetRules::pickCascades({matrices, extents_, origins, valid, counter}, shadowsOn, candidates, extents,
                                       camera, flags);
    }
    // glm stores columns first, so [3] is the translation and its x is the frame number that
    // pick() put there.
    float frameOf(int cascade) const { return matrices[static_cast<size_t>(cascade)][3][0]; }

    std::array<glm::mat4, 3> matrices{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    std::array<float, 3> extents_{};
    std::array<glm::vec3, 3> origins{};
    std::array<bool, 3> valid{};
    // A pick with shadows on advances this before choosing turns, so the first pick runs as
    // counter 1.
    uint32_t counter = 0;
    bool flags[3] = {true, true, true};
};

TEST_F(CascadeChoice, NearEveryFrameMiddleEverySecondFarEveryFourth) {
    // Valid maps, matching extents and a camera that stays at the stored origins leave the counter
    // as the only cause of a redraw.
    valid = {true, true, true};
    extents_ = {10, 40, 160};
    pick(0, glm::vec3(0.0f)); // frame counter 1
    struct Frame {
        bool flags[3];
    } const expected[] = {{{true, false, false}},
                          {{true, true, false}},
                          {{true, false, false}},
                          {{true, true, false}},
                          {{true, false, true}}};
    // The first pick above was counter 1; check it, then counters 2..5 below it.
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    // The far cascade's turns here are counters 1 and 5, and the middle one's are 2 and 4, so the
    // two never fall in the same frame.
    EXPECT_TRUE(flags[2]);
    for (int frame = 2; frame <= 5; frame++) {
        SCOPED_TRACE(frame);
        pick(frame, glm::vec3(0.0f));
        EXPECT_EQ(counter, uint32_t(frame));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(flags[i], expected[frame - 1].flags[i]) << i;
        // An unflagged cascade keeps the matrix it was drawn with.
        for (int i = 0; i < 3; i++) {
            if (!flags[i]) {
                EXPECT_NE(frameOf(i), float(frame)) << i;
            } else {
                EXPECT_EQ(frameOf(i), float(frame)) << i;
            }
        }
    }
    EXPECT_EQ(frameOf(2), 5.0f);
    EXPECT_EQ(frameOf(1), 4.0f);
}

TEST_F(CascadeChoice, MovingPastATenthOfAnExtentOrAnInvalidMapRedrawsIt) {
    pick(1, glm::vec3(0.0f)); // nothing valid yet: all three drawn
    EXPECT_TRUE(flags[0] && flags[1] && flags[2]);
    // A redraw also stores the camera position, from which later movement is measured.
    EXPECT_EQ(origins[1], glm::vec3(0.0f));
    // Counter 3 flags only the near one by turn; 3.9 < 0.1 x 40 keeps the middle, 4.1 redraws it.
    counter = 2;
    pick(3, glm::vec3(3.9f, 0.0f, 0.0f));
    EXPECT_FALSE(flags[1]);
    EXPECT_EQ(frameOf(1), 1.0f);
    // Winding the counter back makes the next pick run as 3 again. Left alone it would run as 4,
    // the middle cascade's own turn, and the redraw would prove nothing about movement.
    counter = 2;
    pick(3, glm::vec3(4.1f, 0.0f, 0.0f));
    // This also shows that the pick at 3.9 left the origin at 0. Had it moved the origin along,
    // the camera would be only 0.2 away and slow movement would never trigger a redraw.
    EXPECT_TRUE(flags[1]);
    EXPECT_FALSE(flags[2]); // 4.1 < 16
    EXPECT_EQ(frameOf(1), 3.0f);
    EXPECT_EQ(origins[1], glm::vec3(4.1f, 0.0f, 0.0f));
    counter = 2;
    valid[2] = false;
    // The camera is still 4.1 from the far origin and counter 3 is not its turn, so only the
    // cleared valid flag can cause this redraw.
    pick(3, glm::vec3(4.1f, 0.0f, 0.0f));
    EXPECT_TRUE(flags[2]);
}

TEST_F(CascadeChoice, ShadowsOffSendEveryPointFarAwayAndDrawNothing) {
    // Makes all three cascades valid first, so the cleared flags below are the work of the second
    // pick.
    pick(1, glm::vec3(0.0f));
    pick(2, glm::vec3(0.0f), false);
    EXPECT_FALSE(flags[0] || flags[1] || flags[2]);
    // The pick without shadows does not use up a turn.
    EXPECT_EQ(counter, 1u);
    for (int i = 0; i < 3; i++) {
        EXPECT_FALSE(valid[static_cast<size_t>(i)]);
        EXPECT_EQ(matrices[static_cast<size_t>(i)][3], glm::vec4(10000000.0f, 10000000.0f, 0.0f, 1.0f));
        // The translation pushes x and y far outside the map and leaves z alone. Exact comparison
        // works because floats hold whole numbers up to 16777216 without rounding.
        EXPECT_EQ(matrices[static_cast<size_t>(i)] * glm::vec4(1, 2, 3, 1), glm::vec4(10000001.0f, 10000002.0f, 3, 1));
    }
}

// A camera at the origin looking along `view`, with a 90 degree projection.
SceneTargetRules::GodRays raysFor(glm::vec3 sun, glm::vec3 view, float night = 0.0f, int dayKind = 1,
                                  bool ready = true) {
    glm::mat4 projection = glm::perspective(glm::radians(90.0f), 16.0f / 9.0f, 0.5f, 1000.0f);
    // The eye is at the origin, so this is a pure rotation, as suits a sun given as a direction.
    // The view must not be parallel to the up vector, or lookAt has no sideways axis.
    glm::mat4 rotationView = glm::lookAt(glm::vec3(0.0f), view, glm::vec3(0, 1, 0));
    return SceneTargetRules::godRays(ready, dayKind, night, sun, view, projection, rotationView);
}

TEST(GodRays, ShowOnlyTowardADaylightSunInFront) {
    glm::vec3 const sun = glm::normalize(glm::vec3(0.0f, 0.3f, -1.0f));
    struct Case {
        char const* what;
        glm::vec3 view;
        // Strength scales with 1 - night, so 0.4 leaves 0.6 of 0.35. At 0.995 the remainder would
        // be about 0.00175, yet the rays are dropped and the strength is 0.
        float night;
        int dayKind;
        bool ready;
        bool draw;
        float strength;
    } const cases[] = {
        {"straight at the sun", sun, 0.0f, 1, true, true, 0.35f},
        {"at the sun at dusk", sun, 0.4f, 1, true, true, 0.35f * 0.6f},
        {"at the sun at night", sun, 0.995f, 1, true, false, 0},
        {"away from the sun", -sun, 0.0f, 1, true, false, 0},
        {"an HDR day sky", sun, 0.0f, 2, true, false, 0},
        {"a simulated day sky", sun, 0.0f, 3, true, true, 0.35f},
        {"no samples or mask", sun, 0.0f, 1, false, false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        SceneTargetRules::GodRays rays = raysFor(sun, c.view, c.night, c.dayKind, c.ready);
        EXPECT_EQ(rays.draw, c.draw);
        EXPECT_NEAR(rays.strength, c.strength, 1e-5f);
    }
    // Straight at the sun it sits in the middle of the screen.
    SceneTargetRules::GodRays centre = raysFor(sun, sun);
    EXPECT_NEAR(centre.sunScreenPosition.x, 0.5f, 1e-4f);
    EXPECT_NEAR(centre.sunScreenPosition.y, 0.5f, 1e-4f);
}

TEST(GodRays, FadeInOverTheLastQuarterTurnAndNeedTheSunBeforeTheCameraPlane) {
    glm::vec3 const sun(0.0f, 0.0f, -1.0f);
    // v . s = 0.25 cos: 4 (v . s) = 1 is full strength; half of that gives (3 - 1) x 0.25 = 0.5.
    auto viewAt = [&](float dot) { return glm::vec3(std::sqrt(1.0f - dot * dot), 0.0f, -dot); };
    // 4 x 0.3 = 1.2 has to be held at 1. Unclamped, the curve would give 1.44 x (3 - 2.4) = 0.864
    // and dim the rays again.
    EXPECT_NEAR(raysFor(sun, viewAt(0.3f)).strength, 0.35f, 1e-5f);
    EXPECT_NEAR(raysFor(sun, viewAt(0.125f)).strength, 0.35f * 0.5f, 1e-4f);
    // Side-on (v . s = 0) the facing term is 0: nothing.
    EXPECT_FALSE(raysFor(sun, viewAt(0.0f)).draw);
    // In front by the dot product but behind the projection's plane: k.w at most 0.0001.
    glm::mat4 flipped = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, -1.0f));
    // Looking down -z makes the view matrix the identity. The mirror turns the sun's z from -1 to
    // 1, and the perspective's w = -z becomes -1, although view and sun still have a dot product
    // of 1.
    glm::mat4 projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.5f, 1000.0f) * flipped;
    EXPECT_FALSE(SceneTargetRules::godRays(true, 1, 0.0f, sun, sun, projection,
                                           glm::lookAt(glm::vec3(0.0f), sun, glm::vec3(0, 1, 0)))
                     .draw);
}

} // namespace
} // namespace qvl::client
