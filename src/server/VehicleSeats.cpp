#include "vehicles/VehicleSeats.h"

#include "server/ClientData.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

void exitVehicle(server::ClientData& player, bool) {
    player.vehicle.reset();
    player.seat = -1;
}

bool enterVehicle(server::ClientData&, std::shared_ptr<Vehicle> const&, int, bool) { return false; }

void switchSeat(server::ClientData&, int, bool) {}

int nextFreeSeat(server::ClientData const& player, Vehicle const& vehicle) {
    int const seats = static_cast<int>(vehicle.seats.size());
    int const own = player.seat >= -1 && player.seat < seats ? player.seat : -1;
    // Seats in cycling order: the driver's (-1), then passengers 0 to n-1, then round again.
    for (int step = 1; step <= seats + 1; step++) {
        int seat = (own + 1 + step) % (seats + 1) - 1;
        if (seat == own)
            break;
        int32_t occupant = seat == -1 ? vehicle.driverId : vehicle.seats[static_cast<size_t>(seat)].occupantId;
        if (occupant == -1)
            return seat;
    }
    return player.seat;
}

} // namespace qvl::vehicles
