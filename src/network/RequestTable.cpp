#include "network/RequestTable.h"

#include <array>
#include <string>

#include <enet/enet.h>

#include "core/Logger.h"
#include "network/JoinedClient.h"

namespace qvl::network {

namespace {

using enum RequestNeeds;

// The types' names and join needs are the protocol's; the handlers are the server's, which
// fills them in (setRequestHandler) when it is linked in; until then a row ignores its requests.
std::array<RequestRow, 34>& rows() {
    static std::array<RequestRow, 34> table = [] {
        std::array<RequestRow, 34> made{{
            {1, "applyConnectionRequest", connection, ignoreRequestForNow},
            {2, "clientFinishedLoading", joinDataSent, ignoreRequestForNow},
            {3, "chatMessageSent", clientData, ignoreRequestForNow},
            {4, "attemptEvalLogin", clientData, ignoreRequestForNow},
            {5, "parseEvalCommand", clientData, ignoreRequestForNow},
            {6, "applyPhysicsAdjustment", clientData, ignoreRequestForNow},
            {7, "movementInputs", clientData, ignoreRequestForNow},
            {8, "clickDetails", clientData, ignoreRequestForNow},
            {9, "plantBrick", clientData, ignoreRequestForNow},
            {10, "undoBrick", clientData, ignoreRequestForNow},
            {11, "voiceFrame", clientData, ignoreRequestForNow},
            {12, "flashlightRequest", clientData, ignoreRequestForNow},
            {13, "appearanceChoice", connection, ignoreRequestForNow},
            {14, "wrenchRequest", clientData, ignoreRequestForNow},
            {15, "wrenchSubmit", clientData, ignoreRequestForNow},
            {16, "playerGrab", clientData, ignoreRequestForNow},
            {17, "inventorySelect", clientData, ignoreRequestForNow},
            {18, "dropItemRequest", clientData, ignoreRequestForNow},
            {19, "paintChoice", connection, ignoreRequestForNow},
            {20, "sliceRequest", clientData, ignoreRequestForNow},
            {21, "vehicleWrenchSubmit", clientData, ignoreRequestForNow},
            {22, "vehicleSaveRequest", clientData, ignoreRequestForNow},
            {23, "vehicleUpload", clientData, ignoreRequestForNow},
            {24, "vehicleRemoveRequest", clientData, ignoreRequestForNow},
            {25, "paintCanRequest", clientData, ignoreRequestForNow},
            {26, "printSubmit", clientData, ignoreRequestForNow},
            {27, "freeCameraRequest", clientData, ignoreRequestForNow},
            {28, "seatCycleRequest", clientData, ignoreRequestForNow},
            {29, "brickSaveRequest", clientData, ignoreRequestForNow},
            {30, "brickUpload", clientData, ignoreRequestForNow},
            {31, "serverFileRequest", accepted, ignoreRequestForNow},
            {32, "serverFileResume", accepted, ignoreRequestForNow},
            {33, "customDecalUpload", clientData, ignoreRequestForNow},
            {34, "keyCommand", clientData, ignoreRequestForNow},
        }};
        return made;
    }();
    return table;
}

} // namespace

std::span<RequestRow const> requestTable() { return rows(); }

RequestRow const* findRequest(unsigned type) {
    if (type < 1 || type > rows().size())
        return nullptr;
    return &rows()[type - 1];
}

void setRequestHandler(unsigned type, RequestHandler handler) {
    if (type < 1 || type > rows().size() || !handler) {
        error("setRequestHandler: no request type " + std::to_string(type) + " or no handler");
        return;
    }
    rows()[type - 1].handler = handler;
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
