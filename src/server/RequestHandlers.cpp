#include "server/RequestHandlers.h"

#include "network/ConnectionRequest.h"
#include "network/RequestTable.h"
#include "network/Server.h"
#include "network/handleDisconnect.h"
#include "server/BuildingRequests.h"
#include "server/BrickSaveFiles.h"
#include "server/ChatRelay.h"
#include "server/ClickRequests.h"
#include "server/CustomDecalSharing.h"
#include "server/EvalConsole.h"
#include "server/FinishedLoading.h"
#include "server/MovementRequests.h"
#include "server/PlayerToggles.h"
#include "server/ServerFileOffers.h"
#include "server/VehicleSlicing.h"
#include "server/VehicleTransfer.h"
#include "server/VoiceRelay.h"
#include "server/WrenchRequests.h"
#include "tools/AppearanceChoice.h"

namespace qvl::server {

void registerRequestHandlers() {
    struct Handler {
        unsigned type;
        network::RequestHandler handler;
    };
    // The types not listed are not handled yet and keep the table's ignoring handler.
    static constexpr Handler handlers[] = {
        {1, network::applyConnectionRequest},
        {2, clientFinishedLoading},
        {3, chatMessageSent},
        {4, attemptEvalLogin},
        {5, parseEvalCommand},
        {6, applyPhysicsAdjustment},
        {7, movementInputs},
        {8, clickDetails},
        {9, plantBrick},
        {10, undoBrick},
        {11, voiceFrame},
        {12, flashlightRequest},
        {13, tools::appearanceChoice},
        {14, wrenchRequest},
        {15, wrenchSubmit},
        {16, playerGrab},
        {17, inventorySelect},
        {18, dropItemRequest},
        {19, paintChoice},
        {25, paintCanRequest},
        {27, freeCameraRequest},
        {20, sliceRequest},
        {21, vehicleWrenchSubmit},
        {22, vehicleSaveRequest},
        {23, vehicleUpload},
        {24, vehicleRemoveRequest},
        {26, printSubmit},
        {28, seatCycleRequest},
        {29, brickSaveRequest},
        {30, brickUpload},
        {33, customDecalUpload},
        {31, content::serverFileRequest},
        {32, content::serverFileResume},
        {34, keyCommand},
    };
    for (Handler const& entry : handlers)
        network::setRequestHandler(entry.type, entry.handler);
    network::Server::setDisconnectHandler(network::handleDisconnect);
}

} // namespace qvl::server
