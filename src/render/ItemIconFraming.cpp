/*
 * Works out once, from a model's bounds, the camera distance and clip planes that fit the tilted
 * model in a square picture; the matrix methods only read those results.
 */
#include "render/ItemIconFraming.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace qvl::render {

namespace {
constexpr float cosTilt = 0.9393727f;      // cos 0.35
constexpr float sinTilt = 0.3428978f;      // sin 0.35
constexpr float tanHalfView = 0.36397022f; // tan 20 degrees
} // namespace

ItemIconFraming::ItemIconFraming(glm::vec3 const& boundsMin, glm::vec3 const& boundsMax) {
    glm::vec3 extent = boundsMax - boundsMin;
    float x = std::max(extent.x, 0.001f), y = std::max(extent.y, 0.001f), z = std::max(extent.z, 0.001f);
    r = 0.5f * std::sqrt(x * x + z * z);
    h = 0.5f * y;
    // Half height and half depth, after the tilt, of the upright cylinder around the bounds: a
    // unit cube gives 0.71 and 0.84, so d is about 1.96 + 0.42 = 2.37.
    a = h * cosTilt + r * sinTilt;
    b = r * cosTilt + h * sinTilt;
    d = std::max(a, r) / tanHalfView + 0.5f * b;
    R = std::max({r, a, b});
    nearPlane = std::max(0.01f * d, d - 1.2f * R);
    farPlane = d + 2.0f * R;
}

glm::mat4 ItemIconFraming::projection() const {
    return glm::perspective(glm::radians(fieldOfViewDegrees), 1.0f, nearPlane, farPlane);
}

glm::mat4 ItemIconFraming::view() const {
    return glm::lookAt(glm::vec3(0.0f, 0.0f, d), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
}

} // namespace qvl::render
