#include "client/packets/SkyboxPathsPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool SkyboxPathsPacket::applyPacket(ClientProgramData const&, Simulation& simulation, ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    std::string day = reader.readString(reader.readU8());
    std::string night = reader.readString(reader.readU8());
    if (reader.ok()) {
        simulation.skyboxDay = std::move(day);
        simulation.skyboxNight = std::move(night);
    }
    return true;
}

} // namespace qvl::client
