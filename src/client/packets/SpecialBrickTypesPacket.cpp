/*
 * Hands the packet's bytes to CatalogueMaps to map the special brick types. The reverse map is
 * fitted before the types are read, and what the read collects in missing is reported last.
 */
#include "client/packets/SpecialBrickTypesPacket.h"

#include "client/CatalogueMaps.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"

namespace qvl::client {

bool SpecialBrickTypesPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                                    ExecutableArguments const&) {
    CatalogueMaps::fitReverseMap(simulation, programData.brickTypes);
    CatalogueMaps::Missing missing;
    CatalogueMaps::readSpecialTypes(simulation, programData.brickTypes, bytes(), missing);
    CatalogueMaps::reportSpecialTypes(missing);
    return true;
}

} // namespace qvl::client
