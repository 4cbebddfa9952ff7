#pragma once

#include <string>

#include <glm/vec3.hpp>

class btRigidBody;

namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::audio {

// Measures the listener's surroundings in the physics world for the sound engine: the room's
// size and openness for the reverb, the open sky above for the rain, and how much lies between
// a sound and the listener.
//
// Least form: it keeps its quality levels and measures nothing; every measurement reports none.
class AcousticProbe {
public:
    void setQuality(int reverb, int occlusionLevel) {
        reverbQuality = reverb;
        occlusionQuality = occlusionLevel;
    }
    std::string getStats() const { return "not measured"; }
    void updateStats(float) {}
    // False: no measurement, the out values are left alone.
    bool measure(float, simulation::PhysicsWorld const&, glm::vec3 const&, btRigidBody const*, float&, float&) {
        return false;
    }
    bool skyExposure(float, simulation::PhysicsWorld const&, glm::vec3 const&, btRigidBody const*, float&) {
        return false;
    }
    float occlusion(simulation::PhysicsWorld const&, glm::vec3 const&, glm::vec3 const&, btRigidBody const*,
                    btRigidBody const*) const {
        return 0;
    }

    int reverbQuality = 0;
    int occlusionQuality = 0;
};

} // namespace qvl::audio
