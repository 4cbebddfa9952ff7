#include "client/packets/CameraSettingsPacket.h"

#include <cmath>

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool CameraSettingsPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                                 ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    uint8_t bits = reader.readU8();
    bool bind = bits & 1;
    if (bind) {
        // A binding held back until it is whole and its dynamic exists.
        if (!reader.has(8))
            return false;
        uint32_t id = reader.readU32();
        if (!simulation.dynamics || !simulation.dynamics->find(id))
            return false;
        if (!std::isfinite(reader.readF32()))
            return true;
    }
    // Position, direction, then up (up only without the binding): each waits until it is there.
    unsigned vectors = ((bits >> 2) & 1) + ((bits >> 1) & 1) + (((bits >> 3) & 1) && !bind ? 1 : 0);
    for (unsigned index = 0; index < vectors * 3; index++) {
        if (!reader.has(4))
            return false;
        if (!std::isfinite(reader.readF32()))
            return true;
    }
    return true;
}

} // namespace qvl::client
