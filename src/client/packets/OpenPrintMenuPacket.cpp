/*
 * Opens the print menu on a brick with the name sent for it and the server's print names, then
 * releases the mouse.
 */
#include "client/packets/OpenPrintMenuPacket.h"

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "graphics/RenderContext.h"
#include "tools/PrintMenu.h"

namespace qvl::client {

bool OpenPrintMenuPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                      ExecutableArguments const& arguments) {
    // False keeps the packet held for a later try.
    if (arguments.connectionStage != ConnectionStage::inGame)
        return false;
    // Five bytes hold just the type and brick id; with nothing after them the packet is dropped
    // without a log line.
    if (bytes().size() <= 5)
        return true;
    ByteReader in(bytes());
    in.skip(1);
    uint32_t brickId = in.readU32();
    std::string current = in.readShortString();
    if (!in.ok()) {
        error("Print menu packet was too short");
        return true;
    }
    if (!programData.printMenu)
        return true;
    programData.printMenu->openFor(brickId, current, simulation.serverPrintNames);
    if (programData.renderContext)
        programData.renderContext->setMouseLock(false);
    return true;
}

} // namespace qvl::client
