#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

namespace qvl::render {

// One light offered to the point-light renderer for one frame (a world light, a click action's
// light or the light preview).
struct PointLightSource {
    uint32_t id = 0; // a light keeps its shadow slot from frame to frame by this
    glm::vec3 position{0.0f};
    glm::vec3 color{1.0f}; // its largest component also scales the corona
    float brightness = 1.0f;
    float coronaWidth = 0.0f;               // 0 or less: no corona
    float range = 0.0f;                     // 0 or less: a corona only, nothing is lit
    glm::vec3 direction{0.0f, -1.0f, 0.0f}; // spot direction, unit length
    float coneCosine = -2.0f;               // cosine of the half-angle; below -1.5 shines all round
    bool castsShadows = false;
};

} // namespace qvl::render
