#pragma once

#include <memory>

#include "vehicles/VehicleOperations.h"

namespace qvl::server {
class ClientData;
}

namespace qvl::vehicles {

class Vehicle;

// The seat operations act on the player's record (server::ClientData), so they are defined with
// it, in server/VehicleSeats.cpp; the vehicles below the server never call up to it.

// Takes the player out of its vehicle seat ("ClientExitVehicle" is raised when `withEvent`).
//
// Least form: forgets the player's vehicle and seat; drivers, passengers and the event come
// with vehicles.
void exitVehicle(server::ClientData& player, bool withEvent);

// The seat operations that players' requests use. Least forms until vehicles are built: no
// body belongs to a vehicle, nobody is seated, a seat change goes nowhere.

// Seats the player (seat -1: the driver's); with `withEvent` the scripts may veto. True when
// the player was seated (never, in this form).
bool enterVehicle(server::ClientData& player, std::shared_ptr<Vehicle> const& vehicle, int seat, bool withEvent);
// Moves a seated player to another seat of its vehicle (nothing, in this form).
void switchSeat(server::ClientData& player, int seat, bool withEvent);
// The first free seat after the player's own, cycling through the driver's (-1) and the
// passenger seats; the player's own seat when none is free.
int nextFreeSeat(server::ClientData const& player, Vehicle const& vehicle);

} // namespace qvl::vehicles
