/*
 * Moves the day and night paths of a well-formed message into the simulation; after a failed read
 * both old paths stay, so they change only together.
 */
#include "client/packets/SkyboxPathsPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "network/WorldPathMessages.h"

namespace qvl::client {

bool SkyboxPathsPacket::applyPacket(ClientProgramData const&, Simulation& simulation, ExecutableArguments const&) {
    ByteReader reader(bytes());
    network::SkyboxPathsMessage message;
    if (message.read(reader)) {
        simulation.skyboxDay = std::move(message.day);
        simulation.skyboxNight = std::move(message.night);
    }
    return true;
}

} // namespace qvl::client
