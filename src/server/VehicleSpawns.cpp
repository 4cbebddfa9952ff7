#include "vehicles/VehicleSpawns.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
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
    LogScope scope("setVehiclePaint");
    glm::vec4 colour;
    for (int channel = 0; channel < 4; channel++) {
        float value = paint[channel];
        colour[channel] = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    }
    vehicle.setPaintColor(colour);
    vehicle.paintFollowsSpawnBrick = followsSpawnBrick;
    if (network::Server const* endpoint = server::LUA_server) {
        std::string packet = vehicle.makePaintPacket();
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    }
}

void destroyVehicle(std::shared_ptr<Vehicle> vehicle) {
    auto* pd = server::LUA_pd;
    if (!vehicle || !pd || !pd->vehicles)
        return;
    pd->vehicles->destroy(vehicle);
}

} // namespace qvl::vehicles
