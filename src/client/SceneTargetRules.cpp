/*
 * Turns settings, window size, camera and sun into plain values and keeps nothing itself. What
 * lasts between frames is the cascade data, which pickCascades changes through the references its
 * caller passes in.
 */
#include "client/SceneTargetRules.h"

#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace qvl::client {

SceneTargetRules::SunShadows SceneTargetRules::sunShadows(int resolutionSetting, int maxTextureSize) {
    SunShadows result;
    if (resolutionSetting == 1)
        result = {true, 2048};
    else if (resolutionSetting >= 2)
        result = {true, 4096};
    // Setting 2 with a driver limit of 2048 gives 2048; when shadows are off the size is already 1
    // and stays so.
    if (maxTextureSize > 0)
        result.size = std::min(result.size, maxTextureSize);
    return result;
}

int32_t SceneTargetRules::tintSize(bool coloredShadows, int32_t sunSize) {
    return coloredShadows && sunSize > 3 ? sunSize / 2 : 1;
}

int32_t SceneTargetRules::pointShadowSize(int quality) { return 256 << std::clamp(quality, 0, 2); }

int32_t SceneTargetRules::godRaySamples(int quality) { return std::clamp(quality, 0, 4) * 32; }

glm::ivec2 SceneTargetRules::waterTargetSize(int quality, int windowWidth, int windowHeight) {
    if (quality <= 0)
        return {0, 0};
    int divisor = quality == 1 ? 2 : 1;
    // Integer halving turns a 1 pixel side into 0, so each side is held at 1 or more.
    return {std::max(1, windowWidth / divisor), std::max(1, windowHeight / divisor)};
}

glm::mat4 SceneTargetRules::farAwayMatrix() {
    glm::mat4 matrix(1.0f);
    matrix[3] = glm::vec4(10000000.0f, 10000000.0f, 0.0f, 1.0f);
    return matrix;
}

void SceneTargetRules::pickCascades(Cascades cascades, bool shadowsOn, glm::mat4 const* candidateMatrices,
                                    float const* candidateExtents, glm::vec3 const& camera, bool* flags) {
    flags[0] = flags[1] = flags[2] = false;
    if (!shadowsOn) {
        cascades.matrices.fill(farAwayMatrix());
        cascades.valid.fill(false);
        return;
    }
    // Counted before use, so from zero the first frame has t = 1 and takes near and far, t = 2
    // near and middle, t = 3 near alone. Far falls on odd counts and middle on even ones, so their
    // regular turns never share a frame.
    uint32_t t = ++cascades.frameCounter;
    flags[0] = true;
    flags[1] = t % 2 == 0;
    flags[2] = t % 4 == 1;
    for (size_t i = 0; i < 3; i++) {
        // An invalid cascade is redrawn out of turn, so the first frame after shadows come back on
        // fills all three. The distance runs from where the cascade was last drawn: with an extent
        // of 100 it is redrawn beyond 10 units.
        if (i > 0 && (!cascades.valid[i] || glm::distance(camera, cascades.origins[i]) > 0.1f * cascades.extents[i]))
            flags[i] = true;
        if (!flags[i])
            continue;
        cascades.matrices[i] = candidateMatrices[i];
        cascades.extents[i] = candidateExtents[i];
        cascades.origins[i] = camera;
        cascades.valid[i] = true;
    }
}

SceneTargetRules::GodRays SceneTargetRules::godRays(bool ready, int dayKind, float nightAmount, glm::vec3 sun,
                                                    glm::vec3 viewDirection, glm::mat4 const& projection,
                                                    glm::mat4 const& rotationView) {
    GodRays result;
    float amount = 1.0f - nightAmount;
    if (!ready || dayKind == 2 || amount <= 0.01f)
        return result;
    if (glm::length(sun) <= 0.0f || glm::length(viewDirection) <= 0.0f)
        return result;
    glm::vec3 s = glm::normalize(sun);
    glm::vec3 v = glm::normalize(viewDirection);
    // With w = 0 the sun is a direction, not a point, so a translation could not move it. The
    // check on k.w below also protects the later division.
    glm::vec4 k = projection * rotationView * glm::vec4(s, 0.0f);
    // Scaled so that full strength is reached at a dot product of 0.25. At 0.125 this is 0.5,
    // which the smoothing below leaves at (3 - 1) * 0.25 = 0.5.
    float facing = 4.0f * glm::dot(v, s);
    if (facing < 0.0f || k.w <= 0.0001f)
        return result;
    if (facing <= 1.0f) {
        // Smoothly in over the last quarter turn towards the sun.
        facing = (3.0f - 2.0f * facing) * facing * facing;
        if (facing <= 0.0f)
            return result;
        amount *= facing;
    }
    result.draw = true;
    result.strength = 0.35f * amount;
    result.sunScreenPosition = {k.x / k.w * 0.5f + 0.5f, k.y / k.w * 0.5f + 0.5f};
    return result;
}

} // namespace qvl::client
