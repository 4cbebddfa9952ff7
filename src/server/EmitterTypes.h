#pragma once

#include <memory>
#include <string>

#include <glm/vec3.hpp>

namespace qvl::network {
class JoinedClient;
}
namespace qvl::simulation {
class Emitter;
struct EmitterTypeData;
struct ParticleTypeData;
} // namespace qvl::simulation

namespace qvl::server {

class ServerProgramData;

// The server's side of the particle and emitter types that scripts define
// (ServerProgramData::particleTypes and emitterTypes): a type's place in its list is its id on the
// wire, every add reaches the players as packet 26, and the server's own effects (jets, splashes,
// brick emitters) spawn emitters of a type by name.

// Packet 26 (particleEmitterType; bytes in core/ProtocolIds.h) for a particle or emitter type.
std::string makeParticleTypePacket(unsigned index, simulation::ParticleTypeData const& type);
std::string makeEmitterTypePacket(unsigned index, simulation::EmitterTypeData const& type);
// Part of the join data: every particle type, then every emitter type, each in index order,
// one packet 26 each on channel 0.
void sendParticleEmitterTypes(ServerProgramData const* pd, network::JoinedClient* client);

// The index of the type of that exact name in the list, or -1.
int findParticleType(ServerProgramData const& pd, std::string const& name);
int findEmitterType(ServerProgramData const& pd, std::string const& name);

// Look-ups for the server's own code on the server `pd`; each answers "none" for a null one.
// The index of the emitter type of that exact name, or -1.
int findEmitterTypeIndex(ServerProgramData const* pd, std::string const& name);
bool emitterTypeExists(ServerProgramData const* pd, std::string const& name);
// The name of the most recently added emitter type whose uiName equals `uiName` ignoring letter
// case; empty when there is none.
std::string findEmitterTypeByUiName(ServerProgramData const* pd, std::string const& uiName);
// The emitter's type name; empty when its index names no type.
std::string getEmitterTypeName(ServerProgramData const* pd, simulation::Emitter const& emitter);
bool emitterTypeUsesEmitterColors(ServerProgramData const* pd, simulation::Emitter const& emitter);

// A new free emitter of the emitter type named `typeName` at `position`, for the server's own
// effects (jets, splashes, brick emitters). Empty, and nothing logged, for a null server,
// without an emitter registry or when no emitter type has that name: the effect is then shown
// only once a script has defined it.
std::shared_ptr<simulation::Emitter> spawnEmitterAt(ServerProgramData const* pd, std::string const& typeName,
                                                    glm::vec3 const& position);

} // namespace qvl::server
