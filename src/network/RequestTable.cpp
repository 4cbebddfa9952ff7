#include "network/RequestTable.h"

#include <array>
#include <string>

#include <enet/enet.h>

#include "core/Logger.h"
#include "network/ConnectionRequest.h"
#include "network/JoinedClient.h"
#include "server/BuildingRequests.h"
#include "server/ChatRelay.h"
#include "server/ClickRequests.h"
#include "server/EvalConsole.h"
#include "server/FinishedLoading.h"
#include "server/MovementRequests.h"
#include "server/PlayerToggles.h"
#include "server/ServerFileOffers.h"
#include "server/VoiceRelay.h"
#include "tools/AppearanceChoice.h"

namespace qvl::network {

namespace {

using enum RequestNeeds;

constexpr std::array<RequestRow, 34> rows{{
    {1, "applyConnectionRequest", connection, applyConnectionRequest},
    {2, "clientFinishedLoading", joinDataSent, server::clientFinishedLoading},
    {3, "chatMessageSent", clientData, server::chatMessageSent},
    {4, "attemptEvalLogin", clientData, server::attemptEvalLogin},
    {5, "parseEvalCommand", clientData, server::parseEvalCommand},
    {6, "applyPhysicsAdjustment", clientData, server::applyPhysicsAdjustment},
    {7, "movementInputs", clientData, server::movementInputs},
    {8, "clickDetails", clientData, server::clickDetails},
    {9, "plantBrick", clientData, server::plantBrick},
    {10, "undoBrick", clientData, server::undoBrick},
    {11, "voiceFrame", clientData, server::voiceFrame},
    {12, "flashlightRequest", clientData, server::flashlightRequest},
    {13, "appearanceChoice", connection, tools::appearanceChoice},
    {14, "wrenchRequest", clientData, ignoreRequestForNow},
    {15, "wrenchSubmit", clientData, ignoreRequestForNow},
    {16, "playerGrab", clientData, server::playerGrab},
    {17, "inventorySelect", clientData, server::inventorySelect},
    {18, "dropItemRequest", clientData, server::dropItemRequest},
    {19, "paintChoice", connection, server::paintChoice},
    {20, "sliceRequest", clientData, ignoreRequestForNow},
    {21, "vehicleWrenchSubmit", clientData, ignoreRequestForNow},
    {22, "vehicleSaveRequest", clientData, ignoreRequestForNow},
    {23, "vehicleUpload", clientData, ignoreRequestForNow},
    {24, "vehicleRemoveRequest", clientData, ignoreRequestForNow},
    {25, "paintCanRequest", clientData, server::paintCanRequest},
    {26, "printSubmit", clientData, ignoreRequestForNow},
    {27, "freeCameraRequest", clientData, server::freeCameraRequest},
    {28, "seatCycleRequest", clientData, server::seatCycleRequest},
    {29, "brickSaveRequest", clientData, ignoreRequestForNow},
    {30, "brickUpload", clientData, ignoreRequestForNow},
    {31, "serverFileRequest", accepted, content::serverFileRequest},
    {32, "serverFileResume", accepted, content::serverFileResume},
    {33, "customDecalUpload", clientData, ignoreRequestForNow},
    {34, "keyCommand", clientData, server::keyCommand},
}};

} // namespace

std::span<RequestRow const> requestTable() { return rows; }

RequestRow const* findRequest(unsigned type) {
    if (type < 1 || type > rows.size())
        return nullptr;
    return &rows[type - 1];
}

void ignoreRequestForNow(JoinedClient* client, Server const*, ENetPacket const* packet, void const*) {
    RequestRow const* row = packet && packet->dataLength > 0 ? findRequest(packet->data[0]) : nullptr;
    if (!row)
        return;
    std::string line = "Ignoring request " + std::to_string(row->type) + " (" + row->name + "): not handled yet";
    if (client)
        client->logRequestProblem(line, false);
    else
        debug(line);
}

} // namespace qvl::network
