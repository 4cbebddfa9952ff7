#include "client/packets/SpecialBrickTypesPacket.h"

#include "client/CatalogueMaps.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"

namespace qvl::client {

bool SpecialBrickTypesPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                                    ExecutableArguments const&) {
    CatalogueMaps::fitReverseMap(simulation, programData.brickTypes);
    CatalogueMaps::Missing missing;
    CatalogueMaps::readEntries(bytes(), [&](uint16_t serverNumber, std::string const& name) {
        CatalogueMaps::addSpecialType(simulation, programData.brickTypes, name, serverNumber, missing);
    });
    CatalogueMaps::reportSpecialTypes(missing);
    return true;
}

} // namespace qvl::client
