/*
 * Computes per-frame visual values from plain numbers, without drawing anything. applyLightning
 * edits the environment and advanceVignette the simulation's vignette clock, so each call adds to
 * what is there; the other two only return results.
 */
#include "client/FrameRules.h"

#include <algorithm>
#include <cmath>

#include "client/Simulation.h"
#include "render/Environment.h"

namespace qvl::client {

void FrameRules::applyLightning(render::Environment& environment, float flash) {
    if (!(flash > 0.0f))
        return;
    environment.ambientColor += glm::vec3(3.2f, 3.4f, 4.0f) * flash;
    float k = 0.6f * flash;
    glm::vec3 const pale(0.8f, 0.85f, 1.0f);
    // A flash of 0.5 makes k 0.3, so the colour becomes 70% its own and 30% pale.
    environment.skyColor = (1.0f - k) * environment.skyColor + k * pale;
    environment.fogColor = (1.0f - k) * environment.fogColor + k * pale;
}

FrameRules::Vignette FrameRules::advanceVignette(Simulation& simulation, float milliseconds) {
    Vignette vignette;
    float duration = simulation.vignetteDurationMs;
    if (!(duration > 0.0f) || !(simulation.vignetteElapsed < duration))
        return vignette;
    simulation.vignetteElapsed += milliseconds;
    // Tested again after the step, so fade never goes negative: with a duration of 1000, 980 plus
    // 16 ms gives 0.004, and the next such frame ends it.
    if (!(simulation.vignetteElapsed < duration))
        return vignette;
    vignette.running = true;
    vignette.fade = 1.0f - simulation.vignetteElapsed / duration;
    return vignette;
}

FrameRules::Water FrameRules::water(bool waterOn, float level, float heightAtCamera, glm::vec3 const& camera) {
    Water result;
    if (!waterOn)
        return result;
    result.underwater = heightAtCamera > camera.y;
    result.drawReflection = !result.underwater;
    // A plane keeps the points where its dot product with the position is not negative. At level
    // 10 this one keeps y from 9.75 up and the downward one keeps y up to 10.25, so both reach
    // 0.25 past the surface.
    result.reflectionClip = glm::vec4(0.0f, 1.0f, 0.0f, 0.25f - level);
    // From above, the refraction image holds what lies below the water; from below, what lies
    // above it.
    result.refractionClip =
        result.underwater ? glm::vec4(0.0f, 1.0f, 0.0f, 0.25f - level) : glm::vec4(0.0f, -1.0f, 0.0f, level + 0.25f);
    result.waterLine = std::max(level, 0.0f);
    return result;
}

glm::vec2 FrameRules::precipitationWind(bool waterOn, float strength, float angle) {
    if (!waterOn)
        return {strength, 0.0f};
    return {strength * std::cos(angle), strength * std::sin(angle)};
}

} // namespace qvl::client
