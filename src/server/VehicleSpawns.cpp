#include "vehicles/VehicleSpawns.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehicleOperations.h"
#include "vehicles/VehicleSeats.h"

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
    auto bodyOf = [&](int32_t id) {
        return id != -1 && pd->dynamics ? pd->dynamics->find(static_cast<uint32_t>(id)) : nullptr;
    };
    if (auto driver = vehicle->driverClient.lock()) {
        exitVehicle(*driver, false);
    } else if (vehicle->driverId != -1) {
        letOut(*vehicle, bodyOf(vehicle->driverId), -1);
        vehicle->driverId = -1;
    }
    for (size_t index = 0; index < vehicle->seats.size(); index++) {
        PassengerSeat& seat = vehicle->seats[index];
        auto rider = seat.occupantClient.lock();
        if (rider && rider->vehicle.lock() == vehicle && rider->seat == static_cast<int>(index)) {
            exitVehicle(*rider, false);
        } else if (seat.occupantId != -1) {
            letOut(*vehicle, bodyOf(seat.occupantId), static_cast<int>(index));
            seat.occupantId = -1;
        }
    }
    if (vehicle->musicLoopId != -1) {
        server::stopSoundLoopByID(static_cast<uint32_t>(vehicle->musicLoopId));
        vehicle->musicLoopId = -1;
    }
    if (pd->lights)
        for (uint32_t id : vehicle->lightIds)
            if (auto light = pd->lights->find(id); light && light->vehicleId == static_cast<int32_t>(vehicle->getID()))
                pd->lights->destroy(light);
    setVehicleHeadlightOn(*vehicle, false, false);
    if (pd->emitters)
        for (uint32_t id : vehicle->emitterIds)
            if (auto emitter = pd->emitters->find(id);
                emitter && emitter->attachKind == simulation::Emitter::attachVehicle &&
                emitter->attachedId == static_cast<int32_t>(vehicle->getID()))
                pd->emitters->destroy(emitter);
    pd->vehicles->destroy(vehicle);
}

} // namespace qvl::vehicles
