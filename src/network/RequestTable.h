#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

struct _ENetPacket;

namespace qvl::network {

class JoinedClient;
class Server;

// A client request's handler: the sending player's record, the server and the whole received
// packet (type byte included). The server layer gives each of its endpoint's request types one,
// bound to its own state (Server::setRequestHandler), so that this layer dispatches without
// knowing what the requests do. The dispatcher has checked the join stage of the request's row
// (RequestNeeds); the handler checks the length it needs and any further state itself.
using RequestHandler = std::function<void(JoinedClient* client, Server const* server, _ENetPacket const* packet)>;

// How far into the join a connection must be for a request to reach its handler; the dispatcher
// drops one that comes sooner (Server::switchPacketType, hasReached). A connection at a stage has
// reached the ones above it too: a player that was sent the join data has reached every stage.
// A stage is only the earliest: a handler that takes its request for a while only (the content
// offer's) checks the end itself.
enum class RequestNeeds : unsigned char {
    connection,  // any connection: the join request, and the appearance and paint choices a joining
                 // player sends with it (kept while the master
                 // server is asked, replayed at the join)
    accepted,    // a ClientData: the content offer's requests, which their handlers take only until
                 // the join data was sent
    clientData,  // a ClientData: an accepted player
    joinDataSent // a ClientData, and the join data was sent
};

// Whether the connection has reached the stage.
bool hasReached(JoinedClient const& client, RequestNeeds needs);

// One client request type (client to server).
struct RequestRow {
    uint8_t type;
    char const* name; // the handler's name
    RequestNeeds needs;
};

// The largest request a client sends: a player's own image (request 33), 4 bytes of head and at
// most 66560 packed bytes. Uploads of brick and vehicle saves go in pieces of 1100 bytes with
// heads under 300 bytes; chat, wrench and print submissions carry texts of at most 255 bytes.
constexpr size_t largestRequestBytes = 4 + 66560;

// The 34 request types in order, 1 to 34.
std::span<RequestRow const> requestTable();
// The row of a type; null for 0 and 35 to 255.
RequestRow const* findRequest(unsigned type);

// What a request type of an endpoint does that was given no handler (a server without its
// server layer, in tests): ignores the request with a debug line.
void ignoreRequestForNow(JoinedClient* client, Server const* server, _ENetPacket const* packet);

} // namespace qvl::network
