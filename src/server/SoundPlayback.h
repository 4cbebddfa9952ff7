#pragma once

#include <memory>
#include <string>

#include <glm/vec3.hpp>

namespace qvl::simulation {
class Dynamic;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

// Plays a registered sound type once for every player, at a point or on a dynamic; the pitch is
// clamped to 0.05 to 10 and the volume to 0 to 1. A sound type that is not registered, or no
// running server, plays nothing.
//
// Least form: finds the sound type and stops there; the sound packets come with audio.
void playSoundAt(std::string const& soundType, glm::vec3 const& position, float pitch, float volume);
void playSoundOn(std::string const& soundType, std::shared_ptr<simulation::Dynamic> const& dynamic, float pitch,
                 float volume);
void playSoundOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch,
                        float volume);

} // namespace qvl::server
