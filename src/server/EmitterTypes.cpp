/*
 * Turns the server's particle and emitter type lists into packets and answers look-ups by name or
 * index. A type's position in its list is its identity: the packets carry it, emitters store it in
 * emitterType, and the name searches return it, so the lists must keep their order once types have
 * been sent. spawnEmitterAt joins the two sides, going from a name to an index to a new emitter.
 */
#include "server/EmitterTypes.h"

#include <vector>

#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "server/ServerProgramData.h"
#include "simulation/Emitter.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/ObjHolder.h"
#include "simulation/ParticleTypeData.h"

namespace qvl::server {

namespace {

std::string typePacket(unsigned char kind, unsigned index, std::vector<unsigned char> const& record) {
    // The index travels as two bytes, low byte first: 300 becomes 44 and 1. Building from a list
    // of characters keeps zero bytes, such as the kind of a particle type, as contents.
    std::string packet{static_cast<char>(wireId(ServerPacketId::particleEmitterType)), static_cast<char>(kind),
                       static_cast<char>(index & 0xff), static_cast<char>((index >> 8) & 0xff)};
    packet.append(record.begin(), record.end());
    return packet;
}

} // namespace

std::string makeParticleTypePacket(unsigned index, simulation::ParticleTypeData const& type) {
    std::vector<unsigned char> record;
    type.write(record);
    return typePacket(0, index, record);
}

std::string makeEmitterTypePacket(unsigned index, simulation::EmitterTypeData const& type) {
    std::vector<unsigned char> record;
    type.write(record);
    return typePacket(1, index, record);
}

// Particle and emitter types are numbered separately, both from 0, and the kind byte tells them
// apart.
void sendParticleEmitterTypes(ServerProgramData const* pd, network::JoinedClient* client) {
    if (!pd || !client)
        return;
    auto send = [&](std::string const& packet) {
        // The size is passed explicitly because a packet may hold zero bytes.
        client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::handshake);
    };
    for (size_t i = 0; i < pd->particleTypes.size(); i++)
        send(makeParticleTypePacket(static_cast<unsigned>(i), pd->particleTypes[i]));
    for (size_t i = 0; i < pd->emitterTypes.size(); i++)
        send(makeEmitterTypePacket(static_cast<unsigned>(i), pd->emitterTypes[i]));
}

// Case matters, and of two types with the same name the earlier one is found.
int findParticleType(ServerProgramData const& pd, std::string const& name) {
    for (size_t i = 0; i < pd.particleTypes.size(); i++)
        if (pd.particleTypes[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int findEmitterType(ServerProgramData const& pd, std::string const& name) {
    for (size_t i = 0; i < pd.emitterTypes.size(); i++)
        if (pd.emitterTypes[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int findEmitterTypeIndex(ServerProgramData const* pd, std::string const& name) {
    return pd ? findEmitterType(*pd, name) : -1;
}

bool emitterTypeExists(ServerProgramData const* pd, std::string const& name) {
    return findEmitterTypeIndex(pd, name) >= 0;
}

std::string findEmitterTypeByUiName(ServerProgramData const* pd, std::string const& uiName) {
    // An empty name is turned away first, as it would otherwise match a type that has no uiName.
    if (!pd || uiName.empty())
        return "";
    std::string wanted = lowercase(uiName);
    auto const& types = pd->emitterTypes;
    // Runs from the end so that the latest type wins. The index is tested before it is lowered:
    // three types give 2, 1, 0, and an empty list gives no pass at all.
    for (size_t i = types.size(); i-- > 0;)
        if (lowercase(types[i].uiName) == wanted)
            return types[i].name;
    return "";
}

std::string getEmitterTypeName(ServerProgramData const* pd, simulation::Emitter const& emitter) {
    // The emitter's index is checked against the list before use, so one beyond the end gives an
    // empty name.
    if (!pd || emitter.emitterType >= pd->emitterTypes.size())
        return "";
    return pd->emitterTypes[emitter.emitterType].name;
}

bool emitterTypeUsesEmitterColors(ServerProgramData const* pd, simulation::Emitter const& emitter) {
    // An index that names no type counts as not using emitter colors.
    if (!pd || emitter.emitterType >= pd->emitterTypes.size())
        return false;
    return pd->emitterTypes[emitter.emitterType].useEmitterColors;
}

std::shared_ptr<simulation::Emitter> spawnEmitterAt(ServerProgramData const* pd, std::string const& typeName,
                                                    glm::vec3 const& position) {
    simulation::ObjHolder<simulation::Emitter>* emitters = pd ? pd->emitters : nullptr;
    if (!emitters)
        return nullptr;
    int type = findEmitterTypeIndex(pd, typeName);
    // Must come before the cast below, which would turn -1 into 65535.
    if (type < 0)
        return nullptr;
    return emitters->create(static_cast<unsigned short>(type), position);
}

} // namespace qvl::server
