#pragma once

#include <enet/enet.h>

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class ServerProgramData;

class ClientData;

// The wrench and print requests. Each dialog the server opens is answered once, by the id it
// recorded in the player's ClientData: a request naming another id is ignored without a reply.
// Malformed requests are dropped silently; the scripts' events are the only access control.

// Request 14 (wrenchRequest; bytes in core/ProtocolIds.h). Opens the wrench dialog on the brick or
// vehicle the ray meets within 100 studs, after "ClientWrenchBrick" or "ClientWrenchVehicle".
void wrenchRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                   ServerProgramData const* pd);
// Request 15 (wrenchSubmit; bytes in core/ProtocolIds.h). Applies a brick's name, collision and
// attachments.
void wrenchSubmit(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                  ServerProgramData const* pd);
// Request 21 (vehicleWrenchSubmit; bytes in core/ProtocolIds.h). A vehicle's music, horn and
// headlight.
void vehicleWrenchSubmit(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                         ServerProgramData const* pd);
// Request 24 (vehicleRemoveRequest; bytes in core/ProtocolIds.h). Removes the vehicle after
// "ClientRemoveVehicle".
void vehicleRemoveRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                          ServerProgramData const* pd);
// Request 26 (printSubmit; bytes in core/ProtocolIds.h). Sets or removes a print brick's print.
void printSubmit(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                 ServerProgramData const* pd);

// Sends the player packet 36 (openVehicleWrench; bytes in core/ProtocolIds.h), the vehicle's
// headlight record with its music and, in the seat part, its horn; then records the vehicle as the
// one the player's wrench dialog is open on. Nothing for a player without a connection.
void openVehicleWrenchDialog(ClientData& player, vehicles::Vehicle const& vehicle);

} // namespace qvl::server
