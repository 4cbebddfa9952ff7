#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

namespace qvl::simulation {
class Dynamic;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::audio {

// Where a sound plays: nowhere in particular, at a fixed point, or on an object it follows.
struct SoundLocation {
    enum class Kind : uint8_t { none = 0, position = 1, dynamic = 2, vehicle = 3 };

    static SoundLocation at(glm::vec3 point) { return {Kind::position, point, {}, {}}; }
    static SoundLocation on(std::shared_ptr<simulation::Dynamic> const& body) { return {Kind::dynamic, {}, body, {}}; }
    static SoundLocation onVehicle(std::shared_ptr<vehicles::Vehicle> const& vehicle) {
        return {Kind::vehicle, {}, {}, vehicle};
    }

    Kind kind = Kind::none;
    glm::vec3 position{0.0f};
    std::weak_ptr<simulation::Dynamic> dynamic;
    std::weak_ptr<vehicles::Vehicle> vehicle;
};

} // namespace qvl::audio
