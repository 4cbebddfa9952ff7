#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct _ENetPacket;

namespace qvl::network {

class JoinedClient;
class Server;

// A client request's handler: the sending player's record, the server, the whole received
// packet (type byte included) and the server-wide state. It checks the length it needs and the
// join state it needs itself; the dispatcher checks neither.
using RequestHandler = void (*)(JoinedClient* client, Server const* server, _ENetPacket const* packet,
                                void const* programData);

// How far into the join a player must be for its handler to act on a request. Documentation
// of each row for the handlers; the dispatcher does not test it.
enum class RequestNeeds : unsigned char {
    connection,  // any connection (the join request; early appearance and paint choices)
    accepted,    // a ClientData, join data not sent yet (the content offer)
    clientData,  // an accepted player
    joinDataSent // an accepted player that was sent the join data
};

// One client request type (client to server).
struct RequestRow {
    uint8_t type;
    char const* name; // the handler's name
    RequestNeeds needs;
    RequestHandler handler;
};

// The largest request a client sends: a player's own image (request 33), 4 bytes of head and at
// most 66560 packed bytes. Uploads of brick and vehicle saves go in pieces of 1100 bytes with
// heads under 300 bytes; chat, wrench and print submissions carry texts of at most 255 bytes.
constexpr size_t largestRequestBytes = 4 + 66560;

// The 34 request types in order, 1 to 34.
std::span<RequestRow const> requestTable();
// The row of a type; null for 0 and 35 to 255.
RequestRow const* findRequest(unsigned type);
// The server's handler of a type. The server fills the table in (server/RequestHandlers.h), so
// this layer dispatches without knowing what the requests do. A type outside 1 to 34 or a null
// handler is logged and changes nothing.
void setRequestHandler(unsigned type, RequestHandler handler);

// The handler of a row that has none yet: ignores the request with a debug line.
void ignoreRequestForNow(JoinedClient* client, Server const* server, _ENetPacket const* packet,
                         void const* programData);

} // namespace qvl::network
