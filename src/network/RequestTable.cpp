#include "network/RequestTable.h"

#include <array>
#include <string>

#include <enet/enet.h>

#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"

namespace qvl::network {

namespace {

using enum RequestNeeds;

// The types, names and join needs are the protocol's (core/ProtocolIds.h); the handlers are the
// server's, which fills them in (setRequestHandler) when it is linked in; until then a row ignores its requests.
std::array<RequestRow, requestIdCount>& rows() {
    static std::array<RequestRow, requestIdCount> table = [] {
#define QVL_REQUEST_ROW(id, name, needs) {id, #name, needs, ignoreRequestForNow},
        std::array<RequestRow, requestIdCount> made{{QVL_REQUESTS(QVL_REQUEST_ROW)}};
#undef QVL_REQUEST_ROW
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
