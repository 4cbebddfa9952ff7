// The camera's matrices, mouse look, free flying, zoom, settings, mouse ray and sun cascades.
#include "render/Camera.h"

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/GlTestContext.h"
#include "ui/InputMap.h"

namespace qvl::render {
namespace {

// Sets up a Camera, steps it and compares its public fields and computed matrices with values
// worked out by hand. No shaders or physics world are passed to render, which here serves to
// advance the zoom and bring the view up to date. Tests that move the camera therefore render
// again before they ask for a mouse ray or light matrices. Angles are in radians except the fields
// of view, which are in degrees.
constexpr float pi = 3.14159265358979f;

TEST(Camera, ProjectionMatrix) {
    Camera camera(2.0f, 90.0f, 0.5f, 1000.0f);
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++) {
            // glm indexes the column first. With a 90 degree vertical field of view y scales by 1
            // / tan(45) = 1 and x by 1 / 2, the aspect. The depth terms are -(f + n) / (f - n) =
            // -1000.5 / 999.5 and -2fn / (f - n) = -1000 / 999.5.
            float wanted = 0.0f;
            if (column == 0 && row == 0)
                wanted = 0.5f;
            else if (column == 1 && row == 1)
                wanted = 1.0f;
            else if (column == 2 && row == 2)
                wanted = -1.0010005f;
            else if (column == 2 && row == 3)
                wanted = -1.0f;
            else if (column == 3 && row == 2)
                wanted = -1.0005003f;
            EXPECT_NEAR(camera.projection[column][row], wanted, 1e-6) << column << "," << row;
        }
}

TEST(Camera, SettingsAreClamped) {
    struct Case {
        char const* path;
        char const* value;
        // A value of -1 means that the case does not check this field.
        float farPlane, baseFov;
    } const cases[] = {
        {"graphics/drawdistance", "50", 100.0f, -1},
        {"graphics/drawdistance", "5000", 1000.0f, -1},
        {"graphics/fieldofview", "30", -1, 60.0f},
        {"graphics/fieldofview", "200", -1, 120.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.value);
        Camera camera(1.0f, 90.0f, 0.5f, 1000.0f);
        camera.updateSettings(test::GlTestContext::settingsWith(c.path, c.value));
        if (c.farPlane > 0) {
            EXPECT_EQ(camera.farPlane, c.farPlane);
            float n = 0.5f, f = c.farPlane;
            // There is no render in between, so updateSettings itself has to rebuild the
            // projection. For a far plane of 100 the wanted entry is -100 / 99.5 = -1.00503.
            EXPECT_NEAR(camera.projection[3][2], -2 * f * n / (f - n), 1e-5);
        }
        if (c.baseFov > 0) {
            EXPECT_EQ(camera.baseFov, c.baseFov);
            EXPECT_EQ(camera.fov, c.baseFov) << "not zooming: the field of view follows at once";
        }
    }
}

// Holds for a direction of unit length; the result is in radians.
float pitchOf(Camera const& camera) { return std::asin(camera.direction.y); }

TEST(Camera, MouseLook) {
    Camera camera(1.0f, 90.0f, 0.5f, 1000.0f);
    camera.turn(0, 10); // the mouse moved up: the client passes -yrel
    // At the base field of view one mouse count turns 0.01 radians, so 10 counts give 0.1.
    EXPECT_NEAR(pitchOf(camera), 0.1f, 1e-5);
    camera.invertMouseY = true;
    camera.turn(0, 10);
    EXPECT_NEAR(pitchOf(camera), 0.0f, 1e-5);

    // Past the limit the pitch stops at exactly 1.57 radians, either way.
    camera.invertMouseY = false;
    // 1000 counts ask for 10 radians. The limit lies just short of pi / 2, so the direction keeps
    // a small horizontal part and its yaw stays defined.
    camera.turn(0, 1000);
    EXPECT_EQ(camera.direction.y, 0.9999997f);
    camera.turn(0, -5000);
    EXPECT_EQ(camera.direction.y, -0.9999997f);

    // A NaN component is reset before turning.
    camera.direction = {NAN, NAN, 1.0f};
    camera.turn(10, 0);
    EXPECT_FALSE(std::isnan(camera.direction.x) || std::isnan(camera.direction.y));
    // With x reset and z still 1 the yaw starts at 0, so the result is the plain 10 counts * 0.01.
    EXPECT_NEAR(std::atan2(camera.direction.x, camera.direction.z), 0.1f, 1e-5);

    camera.mouseLook = false;
    glm::vec3 before = camera.direction;
    camera.turn(30, 30);
    EXPECT_EQ(camera.direction, before);
}

TEST(Camera, ZoomSlowsTurningAndEasesBack) {
    Camera camera(1.0f, 90.0f, 0.5f, 1000.0f);
    camera.zooming = true;
    for (int i = 0; i < 100; i++)
        camera.render(nullptr, 60.0f, nullptr);
    EXPECT_EQ(camera.fov, 15.0f);
    camera.turn(10, 0);
    // Turning is scaled by tan(fov / 2) / tan(baseFov / 2), which keeps the picture's speed under
    // the mouse alike at any zoom. At 15 of 90 degrees the factor is about 0.132, so 10 counts
    // turn 0.0132 radians instead of 0.1.
    float wanted = 0.1f * std::tan(7.5f * pi / 180) / std::tan(45.0f * pi / 180);
    EXPECT_NEAR(wanted, 0.1f * 0.1316525f, 1e-6);
    EXPECT_NEAR(std::atan2(camera.direction.x, camera.direction.z), wanted, 1e-6);

    camera.zooming = false;
    camera.render(nullptr, 60.0f, nullptr);
    // The remaining difference shrinks by a factor of e in 60 ms: 90 - 75 / e = 62.409.
    EXPECT_NEAR(camera.fov, 62.409f, 0.001f);
    // From 75 degrees away the difference falls below 0.01 after about nine such frames, where the
    // value snaps to 90. Without the snap the exact comparison after the loop could fail.
    for (int i = 0; i < 100 && camera.fov != 90.0f; i++) {
        float before = camera.fov;
        camera.render(nullptr, 60.0f, nullptr);
        if (camera.fov != 90.0f) {
            EXPECT_GT(std::fabs(camera.fov - 90.0f), 0.01f) << "within 0.01 it snaps";
        }
        EXPECT_GT(camera.fov, before);
    }
    EXPECT_EQ(camera.fov, 90.0f);
}

TEST(Camera, DirectionAndFreeFlying) {
    Camera camera(1.0f, 90.0f, 0.5f, 1000.0f);
    camera.setDirection({0, 0, 0});
    EXPECT_EQ(camera.direction, glm::vec3(0.001f, 0.001f, 0.001f));
    camera.setDirection({0, -1, 0});
    // A zero x or z becomes 0.001, so that looking straight down keeps a horizontal part. The
    // vector is not normalized again.
    EXPECT_EQ(camera.direction, glm::vec3(0.001f, -1, 0.001f));

    auto input = std::make_shared<ui::InputMap>();
    std::vector<uint8_t> keyboard(SDL_NUM_SCANCODES, 0);
    // The input map reads through this pointer: hold() changes the vector later without another
    // setKeyStates call. The vector must therefore keep its storage, with no resizing, while input
    // is used.
    input->setKeyStates(keyboard.data(), static_cast<int>(keyboard.size()));
    auto hold = [&](ui::InputCommand command, bool down) {
        keyboard[static_cast<size_t>(input->getKeyBind(command))] = down ? 1 : 0;
    };
    glm::vec3 direction = glm::normalize(glm::vec3(1, 0.5f, 2));
    camera.setDirection(direction);
    hold(ui::InputCommand::walkForward, true);
    camera.control(1000.0f, input);
    // Free flight covers 0.06 units a millisecond along the whole direction, height included: 1000
    // ms give 60 units.
    EXPECT_NEAR(glm::length(camera.position - direction * 60.0f), 0.0f, 1e-4);

    hold(ui::InputCommand::walkForward, false);
    for (ui::InputCommand side : {ui::InputCommand::walkLeft, ui::InputCommand::walkRight}) {
        hold(side, true);
        glm::vec3 before = camera.position;
        camera.control(500.0f, input);
        EXPECT_EQ(camera.position.y, before.y);
        // 500 ms * 0.06 = 30. The pitched direction has a horizontal length of about 0.976, so a
        // sideways vector that was not normalized would fall short at 29.3.
        EXPECT_NEAR(glm::length(camera.position - before), 30.0f, 1e-3);
        EXPECT_NEAR(glm::dot(camera.position - before, direction), 0.0f, 1e-3) << "sideways";
        hold(side, false);
    }

    camera.freeFlying = false;
    hold(ui::InputCommand::walkForward, true);
    glm::vec3 before = camera.position;
    camera.control(1000.0f, input);
    EXPECT_EQ(camera.position, before);
}

// The point on the mouse ray: divided by w it lies on the ray at the depth d = 2fn/(f+n).
TEST(Camera, MouseRayPointLiesOnTheRay) {
    for (float far : {100.0f, 1000.0f}) {
        SCOPED_TRACE(far);
        Camera camera(1.5f, 90.0f, 0.5f, far);
        // This far from the origin, a point left relative to the eye would miss by more than 2000
        // units.
        glm::vec3 eye(1000, 40, -2000);
        camera.setPosition(eye);
        camera.setDirection(glm::normalize(glm::vec3(0.3f, -0.2f, 1.0f)));
        camera.render(nullptr, 0, nullptr);
        // This is the view depth that projects to 0 in normalized device coordinates: 100 / 100.5
        // = 0.995 for a far plane of 100.
        float d = 2 * far * 0.5f / (far + 0.5f);
        glm::vec3 centre = camera.mouseCoordsToWorldSpace({0, 0});
        EXPECT_NEAR(glm::length(centre - (eye + camera.direction * d)), 0.0f, 0.001f);

        // Off centre: on the ray from the eye through that screen position.
        glm::vec3 point = camera.mouseCoordsToWorldSpace({0.5f, -0.5f});
        // Unprojects the same screen position on the far plane (z = 1). The divide by w has to
        // come before the eye is subtracted.
        glm::vec4 far4 = glm::inverse(camera.projection * camera.view) * glm::vec4(0.5f, -0.5f, 1.0f, 1.0f);
        glm::vec3 rayDirection = glm::normalize(glm::vec3(far4) / far4.w - eye);
        glm::vec3 offset = point - eye;
        // Taking away the part of the offset along the unit ray leaves the perpendicular distance,
        // so the check does not depend on how deep the point lies.
        float distanceFromRay = glm::length(offset - rayDirection * glm::dot(offset, rayDirection));
        EXPECT_LT(distanceFromRay, 0.001f);
    }
}

TEST(Camera, CascadeSplits) {
    Camera camera(1.0f, 90.0f, 0.5f, 1000.0f);
    struct Case {
        float distance;
        // Four bounds for three cascades; negative entries are not checked. The 400 case fits
        // three quarters logarithmic and one quarter even spacing: 0.75 * 4.642 + 0.25 * 133.667 =
        // 36.898. The other two show the distance held between 1 and the far plane.
        float splits[4];
    } const cases[] = {
        {400, {0.5f, 36.898f, 99.025f, 400}},
        {2000, {0.5f, -1, -1, 1000}},
        {0.5f, {0.5f, -1, -1, 1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.distance);
        float splits[4];
        camera.cascadeSplits(c.distance, splits);
        for (int i = 0; i < 4; i++)
            if (c.splits[i] >= 0) {
                EXPECT_NEAR(splits[i], c.splits[i], 0.001f) << i;
            }
    }
}

TEST(Camera, CascadeLightViewAndTexelSnapping) {
    Camera camera(1.0f, 90.0f, 0.5f, 1000.0f);
    camera.render(nullptr, 0, nullptr);
    // Straight overhead the light view looks down with +z as its up.
    glm::mat4 matrices[3];
    float radii[3];
    camera.calculateLightSpaceMatricies({0, 1, 0}, 400, 2048, matrices, radii);
    glm::mat4 lightView = glm::lookAt(glm::vec3(0), glm::vec3(0, -1, 0), glm::vec3(0, 0, 1));
    glm::vec4 origin = matrices[0] * glm::vec4(0, 0, 0, 1);
    glm::vec4 ahead = matrices[0] * glm::vec4(0, 0, 1, 1);
    // A y up vector would be parallel to this light and give no usable view, hence +z. Subtracting
    // the transformed origin removes the translation and leaves the direction alone.
    EXPECT_GT((ahead - origin).y, 0.0f) << "+z is up in the light view";
    EXPECT_NEAR(glm::length(glm::vec3((matrices[0] * glm::vec4(1, 0, 0, 1)) - origin)),
                glm::length(glm::vec3(matrices[0] * glm::vec4(1, 0, 0, 0))), 1e-5);
    (void)lightView;

    // Snapping: the light view's x axis in world space and one texel of cascade 0.
    glm::vec3 sun = glm::normalize(glm::vec3(0.5878f, 0.7602f, 0.2767f));
    glm::mat4 view = glm::lookAt(glm::vec3(0), -sun, glm::vec3(0, 1, 0));
    // The first row of the view's rotation, gathered across glm's columns, is the light's x axis
    // in world space.
    glm::vec3 axis(view[0][0], view[1][0], view[2][0]);
    camera.calculateLightSpaceMatricies(sun, 400, 2048, matrices, radii);
    float texel = 2 * radii[0] / 2048;
    // Works out the light-space x of cascade 0's centre: the point equally far from the slice's
    // near and far corners, held to the far split. Here k = 2, so (0.5 + 36.898) / 2 * 3 = 56.1 is
    // cut to 36.898.
    auto centreX = [&] {
        glm::mat4 inverse = glm::inverse(camera.view);
        glm::vec3 eye(inverse[3]);
        glm::vec3 forward = -glm::normalize(glm::vec3(inverse[2]));
        float splits[4];
        camera.cascadeSplits(400, splits);
        float k = 2 * std::pow(std::tan(45 * pi / 180), 2.0f);
        float middle = std::min((splits[0] + splits[1]) / 2 * (1 + k), splits[1]);
        return (view * glm::vec4(eye + forward * middle, 1)).x;
    };
    // Put the centre just past the start of a texel.
    float x = centreX();
    // Moves up to the next texel boundary plus 5% of a texel: from 3.3 texels to 4.05. The two
    // moves below then reach 4.45, still in the same texel, and 5.05, in the next.
    camera.setPosition(camera.position + axis * (std::ceil(x / texel) * texel - x + 0.05f * texel));
    camera.render(nullptr, 0, nullptr);
    camera.calculateLightSpaceMatricies(sun, 400, 2048, matrices, radii);
    glm::mat4 start = matrices[0];

    camera.setPosition(camera.position + axis * (0.4f * texel));
    camera.render(nullptr, 0, nullptr);
    camera.calculateLightSpaceMatricies(sun, 400, 2048, matrices, radii);
    // A camera move within one texel must leave the matrix unchanged, or shadow edges would
    // shimmer as the camera moves.
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_NEAR(matrices[0][c][r], start[c][r], 1e-6) << c << "," << r;

    camera.setPosition(camera.position + axis * (0.6f * texel));
    camera.render(nullptr, 0, nullptr);
    camera.calculateLightSpaceMatricies(sun, 400, 2048, matrices, radii);
    // A fixed world point moves one texel (2 / 2048 of the window) the other way.
    glm::vec3 point(3, 1, 7);
    float before = (start * glm::vec4(point, 1)).x, after = (matrices[0] * glm::vec4(point, 1)).x;
    EXPECT_NEAR(before - after, 2.0f / 2048.0f, 2e-5f);
}

} // namespace
} // namespace qvl::render
