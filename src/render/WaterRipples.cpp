/*
 * Simulates fading rings that spread over water and passes the most noticeable ones to a shader as
 * uniforms. A ring's radius, wavelength and fade are computed from its age and starting values
 * whenever they are needed, so a frame only has to advance the ages. The list has no order: add
 * puts rings in, update ages and removes them, and upload ranks what is left for the camera
 * without changing the list.
 */
#include "render/WaterRipples.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <GL/glew.h>

#include "graphics/Program.h"

namespace qvl::render {

namespace {
constexpr float twoPi = 6.2831855f;
}

float WaterRipples::Ripple::fade() const {
    return strength * std::exp(-decay * age) / std::sqrt(3.0f * age / (size + 1.0f) + 1.0f);
}

float WaterRipples::Ripple::frontRadius() const { return 3.0f * age + size; }

float WaterRipples::Ripple::wavelength() const { return (0.25f * size + 0.6f) * (0.15f * age + 1.0f); }

float WaterRipples::Ripple::waveNumber() const { return twoPi / wavelength(); }

void WaterRipples::add(glm::vec2 const& position, float strength, float size, float decay) {
    Ripple ripple;
    ripple.x = position.x;
    ripple.z = position.y;
    ripple.strength = std::clamp(strength, 0.0f, 1.0f);
    ripple.size = std::clamp(size, 0.3f, 8.0f);
    ripple.decay = decay;
    if (ripples.size() < maxRipples) {
        ripples.push_back(ripple);
        return;
    }
    auto faintest = std::min_element(ripples.begin(), ripples.end(),
                                     [](Ripple const& a, Ripple const& b) { return a.fade() < b.fade(); });
    // A new ripple has age 0, where fade equals its strength, so this compares like with like.
    if (faintest->fade() < ripple.strength)
        *faintest = ripple;
}

void WaterRipples::update(float seconds) {
    for (Ripple& ripple : ripples)
        ripple.age += seconds;
    // Written as "not young enough" so that a ripple whose age or fade is not a number goes too.
    std::erase_if(ripples, [](Ripple const& ripple) { return !(ripple.age <= maxAge) || !(ripple.fade() >= minFade); });
}

void WaterRipples::upload(graphics::Program const* program, glm::vec3 const& camera) const {
    struct Candidate {
        float importance;
        Ripple const* ripple;
    };
    std::array<Candidate, maxRipples> candidates;
    size_t count = 0;
    for (Ripple const& ripple : ripples) {
        if (count == candidates.size())
            break;
        // Negative when the camera is inside the ring. At size 1 and age 2 the front is at 7, so a
        // camera 10 away has a gap of 3.
        float gap = std::hypot(camera.x - ripple.x, camera.z - ripple.z) - ripple.frontRadius();
        if (!(gap <= uploadDistance))
            continue;
        float fade = ripple.fade();
        // A gap of 30 halves the weight; inside the ring the fade counts in full.
        candidates[count++] = {gap > 0.0f ? fade / (gap / 30.0f + 1.0f) : fade, &ripple};
    }
    size_t kept = std::min(count, static_cast<size_t>(maxUploaded));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept),
                      candidates.begin() + static_cast<std::ptrdiff_t>(count),
                      [](Candidate const& a, Candidate const& b) { return a.importance > b.importance; });

    // Set before the early return, since the program would otherwise keep the count of an earlier
    // frame.
    glUniform1i(program->getUniformLocation("RippleCount"), static_cast<GLint>(kept));
    if (kept == 0)
        return;
    std::array<float, 4 * maxUploaded> rings{};
    std::array<float, 2 * maxUploaded> waves{};
    std::array<float, maxUploaded> lift{};
    for (size_t j = 0; j < kept; j++) {
        Ripple const& r = *candidates[j].ripple;
        float front = r.frontRadius(), fade = r.fade(), k = r.waveNumber();
        rings[4 * j] = r.x;
        rings[4 * j + 1] = r.z;
        rings[4 * j + 2] = front;
        // This length is capped at the radius: with size 1, age 0 gives min(1, 1.7) = 1 and age 2
        // gives min(7, 3.98) = 3.98.
        rings[4 * j + 3] = std::min(front, r.wavelength() * (0.8f * r.age + 2.0f));
        waves[2 * j] = std::min(0.07f * std::sqrt(r.size) * fade * k, 0.6f);
        waves[2 * j + 1] = k;
        lift[j] = r.size >= 2.0f ? 0.125f * r.size * fade : 0.0f;
    }
    GLsizei n = static_cast<GLsizei>(kept);
    glUniform4fv(program->getUniformLocation("RippleRings"), n, rings.data());
    glUniform2fv(program->getUniformLocation("RippleWaves"), n, waves.data());
    glUniform1fv(program->getUniformLocation("RippleLift"), n, lift.data());
}

} // namespace qvl::render
