#pragma once

namespace qvl::server {
class ClientData;
}

namespace qvl::vehicles {

// Takes the player out of its vehicle seat ("ClientExitVehicle" is raised when `withEvent`).
//
// Least form: forgets the player's vehicle and seat; drivers, passengers and the event come
// with vehicles.
void exitVehicle(server::ClientData& player, bool withEvent);

} // namespace qvl::vehicles
