#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "server/ServerProgramData.h"

namespace qvl::network {
class JoinedClient;
}
namespace qvl::simulation {
class Dynamic;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

// The sound registry of the server `pd` and the sound packets 19 to 22 that tell its players
// (through its endpoint). Sound types are addressed on the wire by their index and only
// ever appended; loops by an id that is never given twice. Nothing here reports an error except
// a value that is not finite from server code: an unknown name or id, an empty object or no
// null server does nothing. Main thread only.

// Lookups; names compare byte for byte.
// The index of the first sound type of that name, -1 when there is none or the server is null.
int findSoundType(ServerProgramData const* pd, std::string const& name);
bool soundTypeExists(ServerProgramData const* pd, std::string const& name);
bool isMusicSoundType(ServerProgramData const* pd, std::string const& name);
// The registered name of the first music type whose name matches after both are lower-cased and
// their "_" made blanks; empty when none does or the given name is empty.
std::string findMusicByName(ServerProgramData const* pd, std::string const& name);

// Appends a sound type (the caller checked it) and broadcasts its packet 19; its index.
uint16_t addSoundType(ServerProgramData* pd, ServerProgramData::RegisteredSound const& sound);

// One-shot sounds for every player: at a point, on a dynamic, on a vehicle. The pitch is clamped
// to 0.05..10 and the volume to 0..1; either, when not finite, becomes 1, and a position that is
// not finite plays nothing; both with one error line.
void playSoundAt(ServerProgramData const* pd, std::string const& soundType, glm::vec3 const& position, float pitch,
                 float volume);
void playSoundOn(ServerProgramData const* pd, std::string const& soundType,
                 std::shared_ptr<simulation::Dynamic> const& dynamic, float pitch, float volume);
void playSoundOnVehicle(ServerProgramData const* pd, std::string const& soundType,
                        std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume);
// A one-shot sound at no place for one player, pitch and volume sent as given.
void playSoundFor(ServerProgramData const* pd, network::JoinedClient const* client, std::string const& soundType,
                  float pitch, float volume);
// Packet 20 as every player receives it, to the players present (for the script functions).
void broadcastOneShot(ServerProgramData const* pd, uint16_t soundType, float pitch, float volume, uint8_t locationKind,
                      glm::vec3 const& position, uint32_t objectId);

// Loops. The start functions clamp the pitch to 0.05..10 and the volume to 0..2 (not finite: 1,
// with an error line; a position that is not finite starts nothing); false without a server, for
// an unknown name or an empty vehicle. The id out is the new loop's.
bool startSoundLoopAt(ServerProgramData const* pd, std::string const& soundType, glm::vec3 const& position, float pitch,
                      float volume, int32_t& id);
bool startSoundLoopOnVehicle(ServerProgramData const* pd, std::string const& soundType,
                             std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume, int32_t& id);
// Loops playing at once. Far more than any player's game can play; a script that keeps
// starting loops it never stops meets this bound instead of slowing every later start.
constexpr size_t maxSoundLoops = 4096;
// Starts a loop with values already checked (the script form): now and then forgets ended loops,
// takes the next id, keeps the record and broadcasts its start. The new loop's id; none, with
// an error line, when maxSoundLoops are playing.
std::optional<uint32_t> startSoundLoop(ServerProgramData const* pd, uint16_t soundType, uint8_t locationKind,
                                       glm::vec3 const& position, std::shared_ptr<simulation::Dynamic> const& dynamic,
                                       std::shared_ptr<vehicles::Vehicle> const& vehicle, float pitch, float volume);
void stopSoundLoopByID(ServerProgramData const* pd, uint32_t loopID);
// The pitch made valid (not finite: 1; clamped 0.05..10); sent only when it changes.
void setSoundLoopPitchByID(ServerProgramData const* pd, uint32_t loopID, float pitch);
// Whether that loop runs (a loop whose object has gone does not).
bool isSoundLoopPlaying(ServerProgramData const* pd, uint32_t loopID);
// Drops the loops whose dynamic or vehicle has gone, keeping the order of the rest; nothing is
// sent, as every client ends such a loop by itself.
void forgetEndedSoundLoops(ServerProgramData const& data);

// A joining player's sound types (packet 19 each, in index order, channel 0).
void sendSoundTypes(ServerProgramData const* data, network::JoinedClient const* client);
// A player that finished loading: every loop still playing, then the audio effect unless "auto".
void sendSoundState(ServerProgramData const* data, network::JoinedClient const* client);

// Packet 22 with the preset.
std::string makeAudioEffectPacket(std::string const& preset);

} // namespace qvl::server
