#pragma once

#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class btRigidBody;

namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::audio {

// Measures the listener's surroundings with rays in the physics world for the sound engine: how
// large and how closed the space is (reverb), how much open sky is above (rain and thunder), and
// how much solid matter lies between the listener and a sound (muffling). It counts its rays and
// the time they take for the debug statistics. Main thread only, between physics steps.
class AcousticProbe {
public:
    AcousticProbe();

    // Both qualities 0..3 (clamped to 1..3 for the tables); the timers keep running.
    void setQuality(int reverbQuality, int occlusionQuality);
    // True when a room measurement was due in this call; the outputs are written only then.
    bool measure(float dt, simulation::PhysicsWorld const& world, glm::vec3 const& position, btRigidBody const* ignore,
                 float& roomSize, float& enclosure);
    // True when a sky measurement was due; `exposure` 0 (covered) .. 1 (open sky).
    bool skyExposure(float dt, simulation::PhysicsWorld const& world, glm::vec3 const& position,
                     btRigidBody const* ignore, float& exposure);
    // 0 (nothing between) .. 1 (thick walls).
    float occlusion(simulation::PhysicsWorld const& world, glm::vec3 const& listener, glm::vec3 const& source,
                    btRigidBody const* ignore1, btRigidBody const* ignore2);
    void updateStats(float dt);
    // "%u rays/s, %.2f ms/s" of the last full second.
    std::string getStats() const;

    std::vector<glm::vec3> roomDirections;
    float probeInterval = 250;
    float roomTimer = 0;
    int occlusionRayCount = 1;
    std::vector<glm::vec3> skyDirections;
    std::vector<float> skyWeights;
    float skyInterval = 250;
    float skyTimer = 250;
    unsigned raysThisSecond = 0;
    double timeThisSecond = 0;
    float statisticsTimer = 0;
    unsigned raysLastSecond = 0;
    double timeLastSecond = 0;
    // Milliseconds of a steady clock; tests set their own.
    std::function<double()> clock;
};

} // namespace qvl::audio
