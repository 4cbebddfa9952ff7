#include "client/packets/DynamicBuoyancyPacket.h"

#include "core/ByteReader.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool DynamicBuoyancyPacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation&,
                                  ExecutableArguments const&) {
    // The family's check already refused a value that is not finite: the water forces would
    // carry it into every body they touch.
    ByteReader reader(bytes());
    reader.seek(5);
    check.dynamic->buoyancy = reader.readF32();
    return true;
}

} // namespace qvl::client
