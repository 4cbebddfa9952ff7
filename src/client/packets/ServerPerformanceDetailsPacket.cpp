/*
 * Stores two tick times in the simulation, the maximum first and then the mean. The family row for
 * this type asks for 9 bytes with two finite floats from offset 1, which matches these reads.
 */
#include "client/packets/ServerPerformanceDetailsPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerPerformanceDetailsPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                                           ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    simulation.serverTickMaxMs = reader.readF32();
    simulation.serverTickMeanMs = reader.readF32();
    return true;
}

} // namespace qvl::client
