/*
 * Collects the pieces of a downloaded vehicle file and, with the last one, writes it to disk and
 * refreshes the vehicle loader. The partly received files live in the simulation's pending saves,
 * so they outlast the single packet.
 */
#include "client/packets/VehicleSaveDataPacket.h"

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/FilePieces.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"

namespace qvl::client {

namespace {

// No vehicle file larger than a server takes as an upload.
constexpr uint32_t maxDownloadedVehicleBytes = 8u << 20;

} // namespace

bool VehicleSaveDataPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                        ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame)
        return false;
    // There is a result only once a file is complete; after any other piece the packet is simply
    // done.
    auto done = takeFilePiece(bytes(), simulation.pendingVehicleSaves, maxDownloadedVehicleBytes);
    if (!done)
        return true;
    std::string const& path = done->path;
    if (writeDownloadedFile(path, done->bytes, programData.userInterface.get())) {
        info("Saved a vehicle to " + path);
        if (programData.userInterface)
            programData.userInterface->addCenterPrint("Saved to " + path, 3000, 1.0f, 1.0f, 1.0f);
    }
    // The refresh follows a failed write too; only the log line and the on-screen message depend
    // on success.
    if (programData.vehicleLoader)
        programData.vehicleLoader->refresh();
    return true;
}

} // namespace qvl::client
