/*
 * Builds the table of client requests from the protocol's list and answers what a dispatcher asks
 * of it: which row a type byte has, and whether a connection is far enough into its join for that
 * row.
 */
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

// The types, names and join stages are the protocol's (core/ProtocolIds.h).
constexpr std::array<RequestRow, requestIdCount> rows = {{
#define QVL_REQUEST_ROW(id, name, needs) {id, #name, needs},
    QVL_REQUESTS(QVL_REQUEST_ROW)
#undef QVL_REQUEST_ROW
}};

} // namespace

bool hasReached(JoinedClient const& client, RequestNeeds needs) {
    switch (needs) {
    case connection:
        return true;
    case accepted:
    case clientData:
        return client.clientData != nullptr;
    case joinDataSent:
        return client.clientData != nullptr && client.joinDataSent;
    }
    // Only a value outside the enumeration gets here, and it counts as not reached.
    return false;
}

std::span<RequestRow const> requestTable() { return rows; }

RequestRow const* findRequest(unsigned type) {
    if (type < 1 || type > rows.size())
        return nullptr;
    // Types start at 1 and indices at 0, so type 34 is at index 33.
    return &rows[type - 1];
}

void ignoreRequestForNow(JoinedClient* client, Server const*, ENetPacket const* packet) {
    // The length is checked before the type byte is read; a null or empty packet ends without a
    // log line, like an unknown type.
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
