#include "render/EyeAdaptation.h"

#include <algorithm>
#include <cmath>

#include <glm/vec3.hpp>

#include "graphics/ShaderSpecification.h"
#include "render/Environment.h"

namespace qvl::render {

namespace {

float luminance(glm::vec3 const& colour) { return 0.2126f * colour.r + 0.7152f * colour.g + 0.0722f * colour.b; }

// The irradiance of nine spherical-harmonic coefficients on a surface facing straight up.
glm::vec3 upwardIrradiance(glm::vec4 const (&coefficients)[9]) {
    glm::vec3 sum = glm::vec3(coefficients[0]) + glm::vec3(coefficients[1]) - glm::vec3(coefficients[6]) -
                    glm::vec3(coefficients[8]);
    return glm::max(sum, glm::vec3(0.0f));
}

} // namespace

float EyeAdaptation::groundLight(Environment const& environment, graphics::SkyUniforms const& sky) {
    float share = std::clamp(sky.dayWeight + sky.nightWeight, 0.0f, 1.0f);
    glm::vec3 skies =
        upwardIrradiance(sky.dayIrradiance) * sky.dayWeight + upwardIrradiance(sky.nightIrradiance) * sky.nightWeight;
    glm::vec3 ambient = environment.ambientColor * (1.0f - share) + skies / 3.14159265f;
    // The lit shaders take 0.06 of the main light's colour as its direct light.
    glm::vec3 direct = environment.lightColor * (0.06f * std::max(environment.lightDirection.y, 0.0f));
    return luminance(ambient + direct);
}

float EyeAdaptation::settledExposure(float lightLevel) {
    if (!std::isfinite(lightLevel) || lightLevel >= daylightLevel)
        return 1.0f;
    if (!(lightLevel > 0.0f))
        return maxExposure;
    return std::min(maxExposure, std::pow(daylightLevel / lightLevel, adaptedShare));
}

float EyeAdaptation::adapt(float lightLevel, float milliseconds) {
    float target = settledExposure(lightLevel);
    if (!adapted || !std::isfinite(exposure)) {
        adapted = true;
        exposure = target;
        return exposure;
    }
    float seconds = std::isfinite(milliseconds) ? std::max(milliseconds, 0.0f) / 1000.0f : 0.0f;
    // Eyes adapt in proportion: the same step from 2 to 4 as from 4 to 8.
    float step = 1.0f - std::exp(-seconds / adaptationSeconds);
    exposure = std::exp(std::log(exposure) + (std::log(target) - std::log(exposure)) * step);
    // Settled within a hair of the target, it is the target, so daylight is exactly 1.
    if (std::abs(exposure - target) < 1e-3f * target)
        exposure = target;
    return exposure;
}

} // namespace qvl::render
