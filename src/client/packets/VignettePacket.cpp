#include "client/packets/VignettePacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool VignettePacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                           ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    for (float& component : simulation.vignetteColor)
        component = reader.readF32();
    simulation.vignetteStrength = reader.readF32();
    simulation.vignetteDurationMs = float(reader.readU32());
    // A new vignette starts from its beginning, also over the same one still running.
    simulation.vignetteElapsed = 0;
    return true;
}

} // namespace qvl::client
