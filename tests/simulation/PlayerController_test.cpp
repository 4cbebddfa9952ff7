#include "simulation/PlayerController.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qvl::simulation {
namespace {

// The cursor ray runs from the camera along the look direction as stored (not normalised) and
// looks at nothing when the camera, the direction or their product is not finite.
TEST(PlayerController, CursorRayIsTheScaledLookOrNothing) {
    PlayerController controller;
    controller.cameraPosition = {1, 2, 3};
    controller.lookDirection = {0, 2, -1};
    glm::vec3 from, to;
    ASSERT_TRUE(controller.cursorRay(10, from, to));
    EXPECT_EQ(from, glm::vec3(1, 2, 3));
    EXPECT_EQ(to, glm::vec3(1, 22, -7));

    float const nan = std::nanf(""), infinity = std::numeric_limits<float>::infinity();
    struct Case {
        char const* what;
        glm::vec3 camera, look;
        float distance;
    };
    Case const cases[] = {
        {"camera NaN", {0, nan, 0}, {0, 1, 0}, 10},
        {"camera infinite", {-infinity, 0, 0}, {0, 1, 0}, 10},
        {"look infinite", {0, 0, 0}, {infinity, 1, 0}, 10},
        {"look NaN", {0, 0, 0}, {0, 1, nan}, 10},
        {"distance infinite", {0, 0, 0}, {0.01f, 1, 0.01f}, infinity},
        {"product past a float", {0, 0, 0}, {0, 1e30f, 0}, 1e10f},
    };
    for (Case const& c : cases) {
        controller.cameraPosition = c.camera;
        controller.lookDirection = c.look;
        EXPECT_FALSE(controller.cursorRay(c.distance, from, to)) << c.what;
    }
}

} // namespace
} // namespace qvl::simulation
