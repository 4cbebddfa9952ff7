#include "client/packets/TerrainPathPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool TerrainPathPacket::applyPacket(ClientProgramData const&, Simulation& simulation, ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    std::string path = reader.readString(reader.readU8());
    if (reader.ok())
        simulation.terrainName = path;
    return true;
}

} // namespace qvl::client
