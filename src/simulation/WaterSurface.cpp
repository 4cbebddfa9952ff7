/*
 * Turns a water level, wind and clock time into four sine trains and evaluates height and slope
 * from them. The constructor computes wave numbers, amplitude and angular frequency once per
 * train, and the queries then sum over the stored vectors. Height and slope use the same phase, kx
 * * x + kz * z + omega * time, so the slope is the exact derivative of the height. Calm water
 * leaves the vectors at zero and so stays flat at its level.
 */
#include "simulation/WaterSurface.h"

#include <cmath>

namespace qvl::simulation {

namespace {

struct WaveShape {
    float wavelength;     // world units
    float headingDegrees; // added to the wind direction
    // A fraction of the wavelength: 52 * 0.0144 gives 0.75 units at full wind.
    float amplitudeFactor;
    // Larger exponents fade faster as the wind drops: at strength 0.5 the longest train keeps 31%
    // of its amplitude, the shortest 66%.
    float strengthExponent;
};

constexpr WaveShape waveShapes[4] = {
    {52, 0, 0.0144f, 1.7f},
    {33, 22, 0.0126f, 1.3f},
    {21, -31, 0.0108f, 0.9f},
    {13, 47, 0.0084f, 0.6f},
};

constexpr float twoPi = 6.2831855f;
constexpr float degreesToRadians = 0.017453292f;
constexpr float gravity = 70.0f;

} // namespace

WaterSurface::WaterSurface(float level, float strength, float direction, float time) : enabled(true), level(level) {
    if (!std::isfinite(direction))
        direction = 0;
    if (!std::isfinite(time))
        time = 0;
    windDirection = direction;
    waveTime = time;
    if (!(strength > 0)) {
        windStrength = 0; // calm, also for not-a-number
        return;
    }
    windStrength = strength > 1 ? 1.0f : strength;

    for (int i = 0; i < 4; i++) {
        WaveShape const& shape = waveShapes[i];
        float k = twoPi / shape.wavelength;
        float heading = windDirection + shape.headingDegrees * degreesToRadians;
        float amplitude = std::pow(windStrength, shape.strengthExponent) * (shape.wavelength * shape.amplitudeFactor);
        // Deep-water dispersion, rounded to whole cycles per 100 seconds.
        float cycles = std::round(std::sqrt(gravity * k) * 100.0f / twoPi);
        if (cycles < 1)
            cycles = 1;
        // For wavelength 52, k is 0.121 and 46.29 cycles round to 46, so omega is 2.89.
        float omega = cycles * twoPi / 100.0f;
        waves[i] = glm::vec4(k * std::cos(heading), k * std::sin(heading), amplitude, omega);
    }
}

float WaterSurface::waveHeightAt(float x, float z) const {
    float height = level;
    for (glm::vec4 const& wave : waves)
        height += wave.z * std::sin(wave.x * x + wave.y * z + wave.w * waveTime);
    return height;
}

glm::vec2 WaterSurface::slopeAt(float x, float z) const {
    glm::vec2 slope(0, 0);
    if (!enabled || windStrength <= 0)
        return slope;
    for (glm::vec4 const& wave : waves) {
        float rise = wave.z * std::cos(wave.x * x + wave.y * z + wave.w * waveTime);
        slope += rise * glm::vec2(wave.x, wave.y);
    }
    return slope;
}

void WaterSurface::getComponents(glm::vec4* out) const {
    for (int i = 0; i < 4; i++) {
        out[i] = waves[i];
        if (!enabled)
            out[i].z = 0;
    }
}

float WaterSurface::maxWaveHeight() const {
    if (!enabled)
        return 0;
    return waves[0].z + waves[1].z + waves[2].z + waves[3].z;
}

} // namespace qvl::simulation
