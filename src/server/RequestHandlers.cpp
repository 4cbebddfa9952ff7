/*
 * Builds the request table at compile time and plugs it into the network endpoint. The entries
 * pair an id with its handler, so their order in the list does not matter; a lambda places them by
 * id, and the assertion after it stops the build if a slot stayed null. requestHandler reads the
 * table directly, while installRequestHandlers wraps the same handlers in closures that add the
 * server state.
 */
#include "server/RequestHandlers.h"

#include <array>

#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/AppearanceChoice.h"
#include "server/BrickSaveFiles.h"
#include "server/BuildingRequests.h"
#include "server/ChatRelay.h"
#include "server/ClickRequests.h"
#include "server/ConnectionRequest.h"
#include "server/CustomDecalSharing.h"
#include "server/EvalConsole.h"
#include "server/FinishedLoading.h"
#include "server/MovementRequests.h"
#include "server/PlayerToggles.h"
#include "server/ServerFileOffers.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSlicing.h"
#include "server/VehicleTransfer.h"
#include "server/VoiceRelay.h"
#include "server/WrenchRequests.h"
#include "server/handleDisconnect.h"
#include "simulation/ScriptTableForgetting.h"

namespace qvl::server {

namespace {

// Each request type's handler, at index id - 1.
constexpr std::array<RequestHandler, requestIdCount> handlers = [] {
    struct Entry {
        RequestId id;
        RequestHandler handler;
    };
    using enum RequestId;
    // `using enum` brings in enumerators with the same names as the handlers, which hide the
    // functions here; hence the `server::` on the second of each pair.
    constexpr Entry entries[] = {
        {applyConnectionRequest, server::applyConnectionRequest},
        {clientFinishedLoading, server::clientFinishedLoading},
        {chatMessageSent, server::chatMessageSent},
        {attemptEvalLogin, server::attemptEvalLogin},
        {parseEvalCommand, server::parseEvalCommand},
        {applyPhysicsAdjustment, server::applyPhysicsAdjustment},
        {movementInputs, server::movementInputs},
        {clickDetails, server::clickDetails},
        {plantBrick, server::plantBrick},
        {undoBrick, server::undoBrick},
        {voiceFrame, server::voiceFrame},
        {flashlightRequest, server::flashlightRequest},
        {appearanceChoice, server::appearanceChoice},
        {wrenchRequest, server::wrenchRequest},
        {wrenchSubmit, server::wrenchSubmit},
        {playerGrab, server::playerGrab},
        {inventorySelect, server::inventorySelect},
        {dropItemRequest, server::dropItemRequest},
        {paintChoice, server::paintChoice},
        {sliceRequest, server::sliceRequest},
        {vehicleWrenchSubmit, server::vehicleWrenchSubmit},
        {vehicleSaveRequest, server::vehicleSaveRequest},
        {vehicleUpload, server::vehicleUpload},
        {vehicleRemoveRequest, server::vehicleRemoveRequest},
        {paintCanRequest, server::paintCanRequest},
        {printSubmit, server::printSubmit},
        {freeCameraRequest, server::freeCameraRequest},
        {seatCycleRequest, server::seatCycleRequest},
        {brickSaveRequest, server::brickSaveRequest},
        {brickUpload, server::brickUpload},
        {serverFileRequest, server::serverFileRequest},
        {serverFileResume, server::serverFileResume},
        {customDecalUpload, server::customDecalUpload},
        {keyCommand, server::keyCommand},
    };
    // Starts as all null, so that an id without an entry can be told below. Id 1 goes to index 0,
    // and an id beyond the array would not compile, since this is a constant expression.
    std::array<RequestHandler, requestIdCount> made{};
    for (Entry const& entry : entries)
        made[wireId(entry.id) - 1] = entry.handler;
    return made;
}();

// Every request type has its handler: a type added to the protocol's list needs one here.
static_assert([] {
    for (RequestHandler handler : handlers)
        if (!handler)
            return false;
    return true;
}());

} // namespace

RequestHandler requestHandler(unsigned type) {
    // The lower bound matters as much as the upper: for type 0, `type - 1` would wrap to the
    // largest unsigned value.
    return type >= 1 && type <= handlers.size() ? handlers[type - 1] : nullptr;
}

void installRequestHandlers(network::Server& endpoint, ServerProgramData const& pd) {
    for (unsigned type = 1; type <= handlers.size(); type++) {
        // The handler is copied into the closure, but the state is held by address: handlers see
        // its current contents, and it must stay where it is.
        auto bound = [handler = handlers[type - 1],
                      data = &pd](network::JoinedClient* client, network::Server const* server,
                                  _ENetPacket const* packet) { handler(client, server, packet, data); };
        endpoint.setRequestHandler(static_cast<RequestId>(type), bound);
    }
    endpoint.setDisconnectHandler([data = &pd](network::JoinedClient* client, network::Server* server) {
        handleDisconnect(client, server, data);
        // Comes after handleDisconnect, so the player's script table is still in place while that
        // runs. `client` must still be valid here for its netId, and `lua` is read when the
        // connection ends, not at installation.
        simulation::forgetScriptTable(data->lua, simulation::SimObjectType::client, client->netId);
    });
}

} // namespace qvl::server
