/*
 * Moves the path of a well-formed message into the simulation; a failed read leaves the earlier
 * path in place, and the packet is finished either way.
 */
#include "client/packets/TerrainPathPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "network/WorldPathMessages.h"

namespace qvl::client {

bool TerrainPathPacket::applyPacket(ClientProgramData const&, Simulation& simulation, ExecutableArguments const&) {
    ByteReader reader(bytes());
    network::TerrainPathMessage message;
    if (message.read(reader))
        simulation.terrainPath = std::move(message.path);
    return true;
}

} // namespace qvl::client
