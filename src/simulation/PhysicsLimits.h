#pragma once

#include <cmath>

namespace qvl::simulation {

// What scripts may put into a body. Bullet works in single precision and does not guard its
// sums: a finite but huge speed, a tiny mass or a far-off anchor overflows in the next step's
// contact or constraint solve, and the not-a-number that comes out spreads to every body that
// touches the first. Each bound is far beyond what play needs and far below what overflows.
struct PhysicsLimits {
    // A coordinate of a position or rope anchor: the range an update record can carry.
    static constexpr float worldExtent = 16384.0f;
    // Per axis, units per second; about the world's width in 16 seconds.
    static constexpr float greatestSpeed = 2000.0f;
    // Per axis, radians per second (about 16 turns a second).
    static constexpr float greatestAngularSpeed = 100.0f;
    // Per axis, units per second squared; the world's own is 70.
    static constexpr float greatestGravity = 1000.0f;
    // How much of a turn reaches each axis: 0 locked to 1 free.
    static constexpr float greatestAngularFactor = 1.0f;
    // A mass is 0 (the body does not move) or in this range; so is each axis of the local
    // inertia (0 keeps the body from turning about that axis).
    static constexpr float leastMass = 0.01f;
    static constexpr float greatestMass = 100000.0f;
    static constexpr float leastInertia = 0.01f;
    static constexpr float greatestInertia = 100000.0f;

    // True when the value is finite and its size at most `bound`.
    static bool within(double value, float bound) { return std::isfinite(value) && std::fabs(value) <= bound; }
    // True for 0 and for a value from `least` to `greatest`.
    static bool zeroOrIn(double value, float least, float greatest) {
        return value == 0 || (value >= least && value <= greatest);
    }
};

} // namespace qvl::simulation
