/*
 * Turns weather, time of day and camera height into the numbers that drive the simulated sky, and
 * turns the sky's measured light into environment colours. simulate updates the parameters and the
 * cloud drift, and passUniforms copies them to the shaders' block. applyTo and setGround combine
 * them with the irradiance and radiance that the GPU read-back leaves in the same object;
 * setGround also reads the light colour that applyTo writes.
 */
#include "render/SimulatedSkyState.h"

#include <algorithm>
#include <cmath>

#include <glm/exponential.hpp>
#include <glm/geometric.hpp>

#include "content/ContentFiles.h"
#include "graphics/ImageFile.h"
#include "graphics/Material.h"
#include "graphics/ShaderSpecification.h"
#include "render/Environment.h"

namespace qvl::render {

namespace {

constexpr float skyPi = 3.14159265358979f;
constexpr float planetRadius = 6360.0f;
constexpr float atmosphereRadius = 6460.0f;

// Weather arrives from the server; a value that is not finite counts as none.
float finiteOr0(float value) { return std::isfinite(value) ? value : 0.0f; }

// The mean linear albedo of every seventh pixel of an image, or nothing when it cannot be read.
bool imageAlbedo(std::string const& path, glm::vec3& albedo) {
    graphics::ImageFile file;
    if (!file.open(contentPath(path)) || !file.readHeader() || !file.withinLimits())
        return false;
    graphics::ImageFile::Bytes pixels = file.decode(3);
    if (!pixels)
        return false;
    size_t count = static_cast<size_t>(file.width) * static_cast<size_t>(file.height);
    // A byte has only 256 values, so the power is worked out once for each; 128 becomes about
    // 0.22.
    float table[256];
    for (int i = 0; i < 256; i++)
        table[i] = std::pow(static_cast<float>(i) / 255.0f, 2.2f);
    glm::dvec3 sum(0.0);
    size_t samples = 0;
    for (size_t i = 0; i < count; i += 7, samples++) {
        unsigned char const* p = pixels.get() + i * 3;
        sum += glm::dvec3(table[p[0]], table[p[1]], table[p[2]]);
    }
    if (samples == 0)
        return false;
    albedo = glm::vec3(sum / static_cast<double>(samples));
    return true;
}

} // namespace

void SimulatedSkyState::setQuality(int quality) {
    // Quality 0 takes 32 steps at a quarter of the window's width and height, quality 2 takes 64
    // at half.
    static constexpr int divisors[3] = {4, 3, 2};
    static constexpr int steps[3] = {32, 48, 64};
    int level = std::clamp(quality, 0, 2);
    cloudDivisor = divisors[level];
    cloudSteps = steps[level];
}

void SimulatedSkyState::simulate(float seconds, Environment const& environment, float rainAmount, float snow,
                                 float windStrength, float windDirection, float fog, glm::vec3 const& camera) {
    // cloudOffset, cloudTime and sunVisibility carry over between calls, so one NaN let in here
    // would never leave them.
    seconds = finiteOr0(seconds);
    rainAmount = finiteOr0(rainAmount);
    snow = finiteOr0(snow);
    windStrength = finiteOr0(windStrength);
    windDirection = finiteOr0(windDirection);
    fog = finiteOr0(fog);

    sunDirection = glm::normalize(environment.sunDirection);
    // The factor rises smoothly from 1 to 6 as the sun's y falls from 0.02 to -0.1; at -0.04, t is
    // 0.5 and the factor 3.5.
    float t = (sunDirection.y - 0.02f) / -0.12f;
    float brighter = t < 0.0f ? 1.0f : (t > 1.0f ? 6.0f : 1.0f + 5.0f * t * t * (3.0f - 2.0f * t));
    sunRadiance = glm::vec3(20.0f, 19.2f, 18.4f) * brighter;
    sunAngle = (environment.dayFraction - 0.25f) * 2.0f * skyPi;
    // The floor keeps the viewer just above planetRadius when the camera's y is zero or negative.
    viewHeight = std::max(0.002f, finiteOr0(camera.y) * 0.0005f);

    float f = std::clamp(fog, 0.0f, 1.0f);
    fogginess = f;
    float r = std::clamp(rainAmount, 0.0f, 1.0f);
    rain = r;
    float s = std::clamp(snow, 0.0f, 1.0f);
    // The stronger of rain and nine tenths of snow sets w, which blends the values below from
    // clear to wet. With r = 0.5 and no snow or fog, w is 0.5, the coverage 0.76 and mieScale 2.5.
    float w = std::max(r, 0.9f * s);
    float q = 1.0f - w;
    cloudCoverage = std::max(f, 0.55f * q + 0.97f * w);
    cloudShadeA = 1.8f * w + q;
    precipitation = std::clamp(r + 0.4f * snow, 0.0f, 1.0f);
    cloudShadeB = (0.9f * w + 1.5f * q) * (1.0f - f);
    cloudShadeC = 1.6f * q + 2.2f * w;
    mieScale = 1.0f + 3.0f * w + 6.0f * f;

    // Kept when the strength is negative or almost zero, where the wind has no direction to
    // normalise.
    glm::vec2 drift(1.0f, 0.0f);
    if (windStrength >= 0.0f) {
        glm::vec2 wind = glm::vec2(std::cos(windDirection), std::sin(windDirection)) * std::min(windStrength, 1.0f);
        if (glm::length(wind) >= 0.0001f)
            drift = glm::normalize(wind);
    }
    double speed = 0.004 + 0.05 * std::clamp(windStrength, 0.0f, 1.0f);
    for (int axis = 0; axis < 2; axis++) {
        double value = cloudOffset[axis] - drift[axis] * speed * seconds;
        // Wraps into 0 to 63, also from below: -0.5 becomes 62.5. A small value keeps its fraction
        // when passUniforms narrows it to float.
        cloudOffset[axis] = value - 63.0 * std::floor(value / 63.0);
    }
    cloudTime += 0.01f * seconds;
    // Easing that does not depend on the frame rate: about 63% of the gap to a steady target
    // closes in 0.25 s, however many calls that takes.
    sunVisibility += (1.0f - std::exp(-4.0f * seconds)) * (sunVisibilityTarget - sunVisibility);
}

void SimulatedSkyState::applyTo(Environment& environment, float drawDistance) const {
    float visible = 0.04f + 0.96f * sunVisibility;
    if (environment.sunDirection.y >= 0.0f)
        environment.lightColor = sunRadiance * atmosphereTransmittance(viewHeight, sunDirection, mieScale) * visible *
                                 environment.lightStrength;
    else
        environment.lightColor = moonColor * atmosphereTransmittance(viewHeight, -sunDirection, mieScale) * visible *
                                 environment.lightStrength;
    // Until the first read-back arrives, the environment keeps the three colours it came with.
    if (irradianceValid) {
        environment.ambientColor = glm::max(glm::vec3(0.0f), irradiance[0]) / skyPi;
        environment.fogColor = toneMapped(glm::max(glm::vec3(0.0f), horizonRadiance));
        environment.skyColor = toneMapped(glm::max(glm::vec3(0.0f), skyRadiance));
    }
    float p = std::max(fogginess, 0.35f * rain);
    // Falls from 600 at p = 0 to 60 at p = 1; full rain without fog gives p = 0.35 and about 268.
    float reach = 600.0f * std::pow(0.1f, p);
    environment.fogHeight = 30.0f * (1.0f - p) + 250.0f * p;
    environment.fogStart = 0.45f * (1.0f - p) * reach;
    environment.fogEnd = reach;
    environment.fitFog(drawDistance);
}

void SimulatedSkyState::setGround(graphics::Material const* ground, float heightAboveGround,
                                  Environment const& environment) {
    // The image is read only when the material pointer changes. A null material or an unreadable
    // image leaves the albedo at 0.3.
    if (ground != groundMaterial) {
        groundMaterial = ground;
        groundAlbedo = glm::vec3(0.3f);
        if (ground && !ground->albedoPath.empty()) {
            glm::vec3 albedo;
            if (imageAlbedo(ground->albedoPath, albedo))
                groundAlbedo = albedo;
        } else if (ground) {
            groundAlbedo = glm::pow(glm::max(glm::vec3(ground->albedo), glm::vec3(0.0f)), glm::vec3(2.2f));
        }
    }
    groundDepth = std::max(1.0f, heightAboveGround);
    // The nine spherical harmonic terms evaluated straight up: with y = 1 and x = z = 0, 3z² - 1
    // and x² - y² are both -1 and the other terms left out are zero.
    glm::vec3 upward = glm::max(glm::vec3(0.0f), irradiance[0] + irradiance[1] - irradiance[6] - irradiance[8]);
    groundRadiance =
        groundAlbedo / skyPi * (upward + std::max(0.0f, environment.lightDirection.y) * environment.lightColor);
}

void SimulatedSkyState::passUniforms(graphics::SkyUniforms& block) const {
    block.sunRadianceViewHeight = glm::vec4(sunRadiance, viewHeight);
    block.moonColor = moonColor;
    block.sunAngle = sunAngle;
    block.cloudCoverage = cloudCoverage;
    block.cloudShadeA = cloudShadeA;
    block.precipitation = precipitation;
    block.cloudTime = cloudTime;
    block.cloudOffset = glm::vec2(static_cast<float>(cloudOffset[0]), static_cast<float>(cloudOffset[1]));
    block.cloudShadeB = cloudShadeB;
    block.cloudShadeC = cloudShadeC;
}

// Follows a ray from `height` to the top of the atmosphere and returns the share of light left in
// each colour channel. `direction` must have unit length. Doubles matter because r * r is about
// 4e7, where neighbouring floats are 4 apart.
glm::vec3 SimulatedSkyState::atmosphereTransmittance(float height, glm::vec3 const& direction, float mie) {
    double r = planetRadius + static_cast<double>(height);
    // The y of a ray that just grazes the ground; a lower one hits the planet and gets no light.
    double horizon = -std::sqrt(std::max(0.0, 1.0 - double(planetRadius) * planetRadius / (r * r)));
    if (direction.y < horizon)
        return glm::vec3(0.0f);
    glm::dvec3 d(direction);
    double b = r * d.y;
    double c = r * r - double(atmosphereRadius) * atmosphereRadius;
    // The positive root of the ray's meeting with the outer sphere; straight up from the ground it
    // is 6460 - 6360 = 100.
    double length = -b + std::sqrt(std::max(0.0, b * b - c));
    double step = length / 32.0;
    static constexpr double rayleigh[3] = {0.005802, 0.013558, 0.0331};
    static constexpr double ozone[3] = {0.00065, 0.001881, 0.000085};
    double depth[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 32; i++) {
        glm::dvec3 p = glm::dvec3(0.0, r, 0.0) + d * ((i + 0.5) * step);
        double h = glm::length(p) - planetRadius;
        double haze = 0.00444 * mie * std::exp(-h / 1.2);
        double layer = std::max(0.0, 1.0 - std::abs(h - 25.0) / 15.0);
        for (int k = 0; k < 3; k++)
            depth[k] += (rayleigh[k] * std::exp(-h / 8.0) + haze + ozone[k] * layer) * step;
    }
    return glm::vec3(std::exp(-depth[0]), std::exp(-depth[1]), std::exp(-depth[2]));
}

// Compresses values from 0 upwards into 0 to 1, then gamma-encodes them: 1 becomes 0.5 and then
// about 0.73. A negative base has no real power here, so applyTo clamps its input first.
glm::vec3 SimulatedSkyState::toneMapped(glm::vec3 const& colour) {
    return glm::pow(colour / (glm::vec3(1.0f) + colour), glm::vec3(1.0f / 2.2f));
}

} // namespace qvl::render
