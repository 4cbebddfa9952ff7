#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::simulation {
class WaterSurface;
}

// How players move their bodies: their movement inputs (request 7), the body states their own
// physics computed (request 6), and the tick's replay of every stored input.

namespace qvl::server {

class ServerProgramData;

// The server's water as a surface; the all-zero surface when the world has none.
simulation::WaterSurface serverWater(ServerProgramData const& pd);

// Request 7 (movementInputs; bytes in network/MovementInputsMessage). Stores the inputs in the
// first of the player's controllers that moves that body and runs its step once at zero length,
// which applies a pressed jump at once; the stored jump press is then cleared, so the tick's
// replays never jump again on it. Ignored when shorter than 30 bytes, from a connection without a
// ClientData, for a body the player does not walk with, or when any of the six floats is not finite
// (such a look or camera must never reach the cursor, lights or relevance).
void movementInputs(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                    ServerProgramData const* pd);

// Request 6 (applyPhysicsAdjustment; bytes in core/ProtocolIds.h). Puts the position and rotation,
// velocity and angular velocity that the record carries on the server's body, when the body is one
// the scripts handed to this player's own physics. A delta position against another anchor leaves
// position and rotation alone; a decoded value that is not finite is dropped. A packet too short
// for what its flags announce prints "Packet too small to be a physics adjustment packet" on
// standard output, at most once a second for each player; connections without a ClientData are
// ignored silently.
void applyPhysicsAdjustment(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                            ServerProgramData const* pd);

// The tick's step for player bodies: replays every player's controllers, in the order of the
// players and of their lists, then every bot controller, for `elapsedMs`; a controller whose
// body is gone is erased and the one after it still steps.
void moveControlledBodies(ServerProgramData& pd, float elapsedMs);

} // namespace qvl::server
