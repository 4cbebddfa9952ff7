#pragma once

#include <array>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qvl::graphics {
class Material;
struct SkyUniforms;
} // namespace qvl::graphics

namespace qvl::render {

class Environment;

// The CPU side of the simulated sky: sun and moon light through the atmosphere, weather-driven
// clouds, haze and fog, the drift of the clouds in the wind, the ground's albedo and the
// read-back results (irradiance, horizon and sky radiance, sun visibility) that light the frame.
// The weather values come from the server: a value that is not finite counts as 0, so one bad
// frame cannot leave the accumulated cloud drift and sun visibility NaN for good. No OpenGL.
class SimulatedSkyState {
public:
    // The quality setting: cloud layer at window / divisor, ray-march steps (0 4/32, 1 3/48,
    // 2 2/64; other values clamped into 0..2).
    void setQuality(int quality);
    // One frame's sky state from the environment, the weather (rain, snow, wind strength and
    // fogginess 0..1, wind direction in radians) and the camera position; `seconds` is the
    // frame time.
    void simulate(float seconds, Environment const& environment, float rain, float snow, float windStrength,
                  float windDirection, float fogginess, glm::vec3 const& camera);
    // Overwrites the environment's light colour (sun or moon through the atmosphere and the
    // clouds), and, once a read-back has arrived, its ambient, fog and sky colours; sets the fog
    // from the weather, fitted to the draw distance.
    void applyTo(Environment& environment, float drawDistance) const;
    // Caches the ground's linear albedo per material (0.3 without one, or when its albedo image
    // cannot be read or is refused) and computes the light leaving the ground.
    void setGround(graphics::Material const* ground, float heightAboveGround, Environment const& environment);
    // Writes this sky's fields of the sky block (offsets 320 to 383).
    void passUniforms(graphics::SkyUniforms& block) const;

    // Transmittance of the atmosphere from `viewHeight` km above the ground along the unit
    // direction `direction`: 0 for a ray that meets the planet.
    static glm::vec3 atmosphereTransmittance(float viewHeight, glm::vec3 const& direction, float mieScale);
    // x / (1 + x), then gamma 2.2, per channel.
    static glm::vec3 toneMapped(glm::vec3 const& colour);

    static constexpr glm::vec3 moonColor{0.15f, 0.18f, 0.3f};

    int cloudDivisor = 3;
    glm::vec3 lightningLight{0.0f};
    int cloudSteps = 48;
    double cloudOffset[2] = {0.0, 0.0};
    float cloudTime = 0.0f;
    float cloudCoverage = 0.4f;
    float cloudShadeA = 1.0f;
    float precipitation = 0.0f;
    float cloudShadeB = 1.5f;
    float cloudShadeC = 1.6f;
    float mieScale = 1.0f;
    float fogginess = 0.0f;
    float rain = 0.0f;
    glm::vec3 sunDirection{0.0f, 1.0f, 0.0f};
    graphics::Material const* groundMaterial = nullptr; // not owned; only compared
    glm::vec3 groundAlbedo{0.3f};
    glm::vec3 groundRadiance{0.0f};
    float groundDepth = 8.0f;
    glm::vec3 sunRadiance{0.0f};
    float sunAngle = 0.0f;
    float viewHeight = 0.001f;
    std::array<glm::vec3, 9> irradiance{};
    glm::vec3 horizonRadiance{0.0f};
    glm::vec3 skyRadiance{0.0f};
    bool irradianceValid = false;
    float sunVisibilityTarget = 1.0f;
    float sunVisibility = 1.0f;
};

} // namespace qvl::render
