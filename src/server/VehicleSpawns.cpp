#include "vehicles/VehicleSpawns.h"

#include <algorithm>

#include "core/Logger.h"
#include "server/ServerProgramData.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

bool vehicleSpawnExists(std::string const& name) {
    auto* pd = server::LUA_pd;
    if (!pd)
        return false;
    return std::any_of(pd->vehicleSpawns.begin(), pd->vehicleSpawns.end(),
                       [&](server::ServerProgramData::VehicleSpawnType const& spawn) { return spawn.name == name; });
}

std::shared_ptr<Vehicle> spawnRegisteredVehicle(std::string const& name, glm::vec3 const&, bricks::Brick const*) {
    LogScope scope("spawnRegisteredVehicle");
    if (!vehicleSpawnExists(name))
        error("There's no vehicle spawn named " + name);
    else
        error("Vehicle spawn " + name + " made no vehicle: vehicles can't be built from bricks yet");
    return nullptr;
}

void setVehiclePaint(Vehicle& vehicle, glm::vec4 const& paint, bool followsSpawnBrick) {
    vehicle.paint = paint;
    vehicle.paintFollowsSpawnBrick = followsSpawnBrick;
}

void destroyVehicle(std::shared_ptr<Vehicle> vehicle) {
    auto* pd = server::LUA_pd;
    if (!vehicle || !pd || !pd->vehicles)
        return;
    pd->vehicles->destroy(vehicle);
}

} // namespace qvl::vehicles
