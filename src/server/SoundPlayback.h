#pragma once

#include <cstdint>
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

// Whether a sound type of that name is registered on the running server.
bool soundTypeExists(std::string const& name);

// Sound loops: a sound type playing over and over at a world position until it is stopped.
// startSoundLoopAt starts one (pitch clamped to 0.05 to 10, volume to 0 to 2, a value that is
// not finite taking 1) and gives its id; false, with no loop, without a running server or for a
// sound type that is not registered. stopSoundLoopByID stops a loop (an unknown id changes
// nothing); isSoundLoopPlaying says whether the loop with that id still runs.
//
// Least form: the server keeps its loops, but players are not told yet.
bool startSoundLoopAt(std::string const& soundType, glm::vec3 const& position, float pitch, float volume,
                      int32_t& id);
void stopSoundLoopByID(int32_t id);
bool isSoundLoopPlaying(int32_t id);

} // namespace qvl::server
