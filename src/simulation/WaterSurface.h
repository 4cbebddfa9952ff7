#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace qvl::simulation {

// The world's water as a small value: a still level plus four sine wave trains whose size and
// heading follow the wind. Made on the spot wherever it is needed (buoyancy, swimming, vehicles,
// water sounds, ripples, the water shader, which gets the same trains). Every angular frequency
// is a whole number of cycles per 100 s, so the surface repeats when the wave clock wraps at 100.
class WaterSurface {
public:
    bool enabled = false; // false only for the all-zero surface that stands for no water
    float level = 0;
    float windStrength = 0;  // 0 (calm) to 1 (gale)
    float windDirection = 0; // radians
    float waveTime = 0;      // the wave clock, seconds
    glm::vec4 waves[4] = {}; // per train: (kx, kz, amplitude, omega)

    // No water: height 0 and no waves.
    WaterSurface() = default;
    // A strength outside 0..1 is clamped; one that is not a number means calm. A direction or
    // clock that is not finite counts as 0, so the waves stay numbers.
    WaterSurface(float level, float windStrength, float windDirection, float waveTime);

    // level + the sum of the trains at (x, z).
    float waveHeightAt(float x, float z) const;
    // The height's derivatives along x and z; (0, 0) without water or wind.
    glm::vec2 slopeAt(float x, float z) const;
    // The four trains as (kx, kz, amplitude, omega); amplitudes 0 without water.
    void getComponents(glm::vec4* out) const;
    // The most the surface can rise above `level`.
    float maxWaveHeight() const;
};

} // namespace qvl::simulation
