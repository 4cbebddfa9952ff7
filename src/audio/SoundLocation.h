#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

class btRigidBody;

namespace qvl::simulation {
class Dynamic;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::audio {

// Where a sound plays: kind 0 at the listener (unattenuated, unpanned), 1 a fixed world position,
// 2 following a Dynamic or a Vehicle. Only weak references: a sound never keeps an object alive.
struct SoundLocation {
    static SoundLocation at(glm::vec3 const& point);
    // A null Dynamic or Vehicle gives kind 2 at the origin following nothing (gone at once).
    static SoundLocation on(std::shared_ptr<simulation::Dynamic> const& dynamic);
    static SoundLocation onVehicle(std::shared_ptr<vehicles::Vehicle> const& vehicle);

    // Kind 2: copies the followed object's position; false (keeping the last position) once it is
    // gone. Kinds 0 and 1: true, nothing changes.
    bool follow();
    // The Bullet body of the followed object, for Doppler and to keep it out of occlusion rays.
    btRigidBody* body() const;

    int32_t kind = 0;
    glm::vec3 position{0.0f};
    std::weak_ptr<simulation::Dynamic> dynamic;
    std::weak_ptr<vehicles::Vehicle> vehicle;
};

} // namespace qvl::audio
