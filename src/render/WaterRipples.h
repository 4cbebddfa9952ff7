#pragma once

#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qvl::graphics {
class Program;
}

namespace qvl::render {

// The expanding rings that objects make on the water: at most 64 ripples, aged each frame and
// dropped once faded, of which the 16 that matter most from the camera are handed to the water
// program as the uniform arrays "RippleRings", "RippleWaves" and "RippleLift" with "RippleCount"
// (water programs declare the arrays with room for 16). Main thread only.
class WaterRipples {
public:
    static constexpr size_t maxRipples = 64;
    static constexpr int maxUploaded = 16;
    static constexpr float maxAge = 8.0f; // seconds
    static constexpr float minFade = 0.03f;
    static constexpr float uploadDistance = 160.0f; // beyond the front, horizontally

    struct Ripple {
        float x = 0.0f;
        float z = 0.0f;
        float age = 0.0f;      // seconds
        float strength = 0.0f; // 0..1
        float size = 0.3f;     // 0.3..8 units
        float decay = 0.0f;    // fading rate per second

        // strength × e^(−decay × age) / √(3 × age / (size + 1) + 1)
        float fade() const;
        // The leading edge moves out at 3 units per second from `size`.
        float frontRadius() const;
        float wavelength() const;
        float waveNumber() const;
    };

    // Adds a ripple (strength clamped to 0..1, size to 0.3..8). With the list full it replaces
    // the faintest ripple when that one's fade is below the new strength, else it is dropped.
    void add(glm::vec2 const& position, float strength, float size, float decay);
    // Ages every ripple by `seconds` and drops those older than 8 s or faded below 0.03.
    void update(float seconds);
    // Sets the ripple uniforms of `program`, which the caller has made current: "RippleCount"
    // always, the arrays only when it is above 0.
    void upload(graphics::Program const* program, glm::vec3 const& camera) const;

    std::vector<Ripple> ripples;
};

} // namespace qvl::render
