#include "client/packets/BrickPrintTypesPacket.h"

#include "client/CatalogueMaps.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "content/ContentFiles.h"

namespace qvl::client {

bool BrickPrintTypesPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                                  ExecutableArguments const&) {
    CatalogueMaps::Missing missing;
    CatalogueMaps::readPrints(simulation, programData.printTypes, bytes(), missing);
    // Prints still on their way come with the downloads, after which the prints are mapped again.
    if (!content::contentFiles().downloadPending())
        CatalogueMaps::reportPrints(missing);
    return true;
}

} // namespace qvl::client
