#pragma once

#include <memory>
#include <string>

#include "server/VehicleOperations.h"

namespace qvl::simulation {
class Dynamic;
}

namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class ClientData;
class ServerProgramData;

// The seat operations act on the player's record (ClientData). Seat -1 is the driver's, 0 to n-1
// the passenger seats. Every change is told to every client (packet 35)
// and sounds "PlayerMount".

// Fires "ClientEnterVehicle" or "ClientExitVehicle" with (client, vehicle, seat or nil); true
// when the listeners refused (nil as the vehicle, nothing returned, or a listener's error).
bool vehicleEventVetoed(ServerProgramData const* pd, std::string const& event, ClientData& player,
                        std::shared_ptr<vehicles::Vehicle> const& vehicle, int seat);
// Seats the player's body; with `withEvent` the scripts may veto. True when seated.
bool enterVehicle(ServerProgramData const* pd, ClientData& player, std::shared_ptr<vehicles::Vehicle> const& vehicle,
                  int seat, bool withEvent);
// Moves a seated player to another free seat of its vehicle; true when moved.
bool switchSeat(ServerProgramData const* pd, ClientData& player, int seat, bool withEvent);
// Takes the player out of its seat ("ClientExitVehicle" after it, when `withEvent`). The
// player's seat is forgotten even when its vehicle is gone.
void exitVehicle(ServerProgramData const* pd, ClientData& player, bool withEvent);
// The next free seat after the player's own, cycling through the driver's and the passenger
// seats; the player's own seat when none is free.
int nextFreeSeat(ClientData const& player, vehicles::Vehicle const& vehicle);
// Puts a body that left `seat` back into the world: the driver above the seat by the vehicle's
// exit height, a passenger 0.2 above where it sat; level, moving with the vehicle.
void letOut(vehicles::Vehicle const& vehicle, std::shared_ptr<simulation::Dynamic> const& rider, int seat);
// Sets the seated body's transform to its seat's (a passenger faces its look direction).
void placeOnSeat(vehicles::Vehicle const& vehicle, simulation::Dynamic& rider, int seat);
// Packet 35 of the vehicle to every client.
void broadcastDriverPacket(ServerProgramData const* pd, vehicles::Vehicle const& vehicle);

} // namespace qvl::server
