/*
 * Takes a player out of a vehicle by clearing the player's vehicle and setting the seat to -1.
 */
#include "vehicles/VehicleSeats.h"

#include "server/ClientData.h"

namespace qvl::vehicles {

void exitVehicle(server::ClientData& player, bool) {
    player.vehicle.reset();
    player.seat = -1;
}

} // namespace qvl::vehicles
