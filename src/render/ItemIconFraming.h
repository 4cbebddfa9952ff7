#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qvl::render {

// How an item icon frames its model: the model, tilted 0.35 radians towards the camera, seen
// with a 40 degree field of view from far enough away that its bounds fill the picture. An extent
// below 0.001 (a flat model) counts as 0.001. No OpenGL.
struct ItemIconFraming {
    static constexpr float tilt = 0.35f;
    static constexpr float fieldOfViewDegrees = 40.0f;

    ItemIconFraming(glm::vec3 const& boundsMin, glm::vec3 const& boundsMax);

    glm::mat4 projection() const;
    glm::mat4 view() const;

    float r = 0.0f; // half the horizontal diagonal
    float h = 0.0f; // half the height
    float a = 0.0f;
    float b = 0.0f;
    float d = 0.0f; // the camera's distance from the centre
    float R = 0.0f; // the radius the near and far planes leave room for
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
};

} // namespace qvl::render
