#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace qvl::simulation {
class Dynamic;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::network {
class JoinedClient;
}

namespace qvl::server {

// One sound that the server played, as its caller asked after the clamps: what the sound
// packets will carry once they exist. The last few are kept for whoever checks them.
struct PlayedSound {
    std::string name;
    char const* on = "position"; // "position", "dynamic", "vehicle" or "player"
    uint32_t targetId = 0;       // the dynamic's, vehicle's or player's id
    float pitch = 1.0f;
    float volume = 1.0f;
};
std::vector<PlayedSound> const& playedSounds();
void clearPlayedSounds();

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

// Plays the sound type for that one player, not positioned; nothing for an unknown name.
void playSoundFor(network::JoinedClient const& client, std::string const& soundType, float pitch, float volume);

// Whether a sound type of that name is registered on the running server.
bool soundTypeExists(std::string const& name);

// The first sound type marked as music whose name matches, lower-cased with "_" read as a space;
// empty for none, an empty name or no running server.
std::string findMusicByName(std::string const& name);

// Sound loops: a sound type playing over and over at a world position until it is stopped.
// startSoundLoopAt starts one (pitch clamped to 0.05 to 10, volume to 0 to 2, a value that is
// not finite taking 1) and gives its id; false, with no loop, without a running server or for a
// sound type that is not registered. stopSoundLoopByID stops a loop (an unknown id changes
// nothing); isSoundLoopPlaying says whether the loop with that id still runs.
//
// Least form: the server keeps its loops, but players are not told yet.
bool startSoundLoopAt(std::string const& soundType, glm::vec3 const& position, float pitch, float volume,
                      int32_t& id);
// The same located on a vehicle; false also without the vehicle.
bool startSoundLoopOnVehicle(std::string const& soundType, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                             float pitch, float volume, int32_t& id);
// Changes the pitch (clamped to 0.05 to 10, not finite taking 1) of the running loop with that id.
void setSoundLoopPitchByID(int32_t id, float pitch);
void stopSoundLoopByID(int32_t id);
bool isSoundLoopPlaying(int32_t id);

} // namespace qvl::server
