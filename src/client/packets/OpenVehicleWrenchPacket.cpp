/*
 * Turns a vehicle's wrench packet into the settings and title of the wrench dialog. The fixed head
 * is read first, then the attachments, and the dialog opens only when both are complete. It shares
 * the sound name lists with the brick wrench packet.
 */
#include "client/packets/OpenVehicleWrenchPacket.h"

#include <string>
#include <vector>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/OpenWrenchDialogPacket.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "graphics/RenderContext.h"
#include "simulation/ObjHolder.h"
#include "tools/WrenchDialog.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

// The type byte and three 4-byte fields: vehicle id, brick count and light id (1 + 3 * 4 = 13).
constexpr size_t vehicleWrenchHeadBytes = 13;

} // namespace

bool OpenVehicleWrenchPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                          ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame)
        return false;
    if (bytes().size() <= vehicleWrenchHeadBytes)
        return true;
    ByteReader in(bytes().subspan(1));
    tools::WrenchSubmission settings;
    // Marks the submission as one for a vehicle, not a brick.
    settings.brickId = tools::WrenchSubmission::noBrick;
    settings.colliding = true;
    auto vehicleId = in.readU32();
    settings.vehicleId = static_cast<int32_t>(vehicleId);
    uint32_t brickCount = in.readU32();
    settings.lightId = in.readI32();
    // Positive z stands in when the vehicle is not known here, so the headlight reset below still
    // has a direction.
    settings.vehicleForward = glm::vec3(0.0f, 0.0f, 1.0f);
    if (simulation.vehicles)
        if (auto vehicle = simulation.vehicles->find(vehicleId))
            settings.vehicleForward = vehicle->forwardAxis;
    // Counted from the packet's start, type byte included, unlike the positions of `in`, which
    // begins one byte later.
    size_t position = vehicleWrenchHeadBytes;
    if (!settings.attachments.read(bytes().data(), bytes().size(), position)) {
        error("Vehicle wrench dialog packet was too short");
        return true;
    }
    settings.attachments.clampValues();
    // Needs `vehicleForward`, so it must stay after the vehicle lookup.
    if (!settings.attachments.hasLight)
        settings.attachments.resetHeadlight(settings.vehicleForward);
    settings.brickVehicle = brickCount != 0;
    // A count of 0 gives "Vehicle, a model", 1 gives "Vehicle, 1 brick" and 12 gives "Vehicle, 12
    // bricks".
    std::string title = brickCount == 0
                            ? std::string("Vehicle, a model")
                            : "Vehicle, " + std::to_string(brickCount) + (brickCount == 1 ? " brick" : " bricks");
    if (!programData.wrenchDialog)
        return true;
    std::vector<std::string> music, sounds;
    soundTypeNames(programData, music, sounds);
    // The empty lists are the emitters, spawn names and items, which only the brick dialog fills.
    programData.wrenchDialog->openFor(settings, title, music, {}, sounds, {}, {});
    if (programData.renderContext)
        programData.renderContext->setMouseLock(false);
    return true;
}

} // namespace qvl::client
