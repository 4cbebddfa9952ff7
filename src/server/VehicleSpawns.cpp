/*
 * Makes vehicles from registered spawns, paints them and takes them out of the world again. A
 * spawn's name leads to a script function, and the vehicle it returns is tied to the brick by id,
 * owner, colour and facing. Painting cleans the colour and broadcasts it at once if the server has
 * an endpoint. Destruction runs in a fixed order: riders, music, lights and emitters are dealt
 * with while the vehicle can still be asked for its id and seats, and the registry drops it last.
 */
#include "server/VehicleSpawns.h"

#include <algorithm>
#include <cmath>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "server/VehicleSeats.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

bool vehicleSpawnExists(server::ServerProgramData const* pd, std::string const& name) {
    if (!pd)
        return false;
    return std::any_of(pd->vehicleSpawns.begin(), pd->vehicleSpawns.end(),
                       [&](server::ServerProgramData::VehicleSpawnType const& spawn) { return spawn.name == name; });
}

namespace {

// The result points into pd->vehicleSpawns, so it is good only while that list stays unchanged.
// The first entry with the name wins.
server::ServerProgramData::VehicleSpawnType const* findSpawn(server::ServerProgramData const* pd,
                                                             std::string const& name) {
    if (!pd)
        return nullptr;
    for (auto const& spawn : pd->vehicleSpawns)
        if (spawn.name == name)
            return &spawn;
    return nullptr;
}

// The heading of a direction in the ground plane, about +y.
double heading(double x, double z) { return std::atan2(x, z); }

} // namespace

std::shared_ptr<vehicles::Vehicle> spawnRegisteredVehicle(server::ServerProgramData const* pd, std::string const& name,
                                                          glm::vec3 const& position, bricks::Brick const* brick) {
    LogScope scope("spawnRegisteredVehicle");
    if (!brick || !pd || !pd->lua || !pd->scripts)
        return nullptr;
    auto const* spawn = findSpawn(pd, name);
    if (!spawn) {
        error("No vehicle spawn named " + escapeForLog(name) + " is registered, see registerVehicleSpawn");
        return nullptr;
    }
    // Copies: the function may register or remove spawns while it runs.
    std::string const functionName = spawn->functionName;
    server::FunctionNamer const namer = spawn->namer;
    std::string const shownName = escapeForLog(name), shownFunction = escapeForLog(functionName);
    server::ScriptEvents::SpawnerAnswer answer =
        pd->scripts->askVehicleSpawner(functionName, namer, position, *pd, brick);
    // The three failures are told apart in the log: no such function, an error inside it, and a
    // function that ran but gave no vehicle.
    if (!answer.found) {
        error("Vehicle spawn " + shownName + " names a function " + shownFunction + " that doesn't exist");
        return nullptr;
    }
    if (answer.raised) {
        error("Error in vehicle spawn " + shownName + "'s function " + shownFunction + ": " +
              escapeForLog(answer.errorText));
        return nullptr;
    }
    std::shared_ptr<vehicles::Vehicle> vehicle = std::move(answer.vehicle);
    if (!vehicle) {
        error("Vehicle spawn " + shownName + "'s function " + shownFunction + " didn't return a vehicle");
        return nullptr;
    }
    vehicle->spawnBrickId = static_cast<int64_t>(brick->id);
    // A negative owner leaves the builder that the vehicle already has.
    if (brick->owner >= 0)
        vehicle->builderId = brick->owner;
    // Paint chosen by the script wins. Otherwise the brick's 0 to 255 channels are scaled to 0 to
    // 1, opaque, and the vehicle is marked as following the brick's colour.
    if (!vehicle->hasPaint) {
        vehicle->setPaintColor(glm::vec4(brick->color.r / 255.0f, brick->color.g / 255.0f, brick->color.b / 255.0f, 1));
        vehicle->paintFollowsSpawnBrick = true;
    }
    if (btRigidBody* body = vehicle->getBody()) {
        // The angle counts quarter turns. Angle 1 gives cos 0 and -sin -1, so the brick faces (0,
        // -1) with a heading of pi; a vehicle whose forward axis is +z has heading 0 and is turned
        // by pi. Rounding removes the tiny remainders of cos and sin, which would tilt the heading
        // slightly.
        double quarter = brick->angle * 1.5707963267948966;
        double faceX = std::round(std::cos(quarter)), faceZ = std::round(-std::sin(quarter));
        double turn = heading(faceX, faceZ) - heading(vehicle->forwardAxis.x, vehicle->forwardAxis.z);
        btTransform transform = body->getWorldTransform();
        // Replaces the whole rotation but keeps the origin, so the vehicle stands level where the
        // script put it.
        transform.setRotation(btQuaternion(btVector3(0, 1, 0), static_cast<btScalar>(turn)));
        body->setWorldTransform(transform);
        // Bullet keeps a separate transform for interpolation; left alone, it would still hold the
        // old facing.
        body->setInterpolationWorldTransform(transform);
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
        // Wakes the body, since a sleeping one would not react to its new pose.
        body->activate(true);
    }
    return vehicle;
}

void setVehiclePaint(server::ServerProgramData const* pd, vehicles::Vehicle& vehicle, glm::vec4 const& paint,
                     bool followsSpawnBrick) {
    LogScope scope("setVehiclePaint");
    glm::vec4 colour;
    for (int channel = 0; channel < 4; channel++) {
        float value = paint[channel];
        // Clamping can't repair NaN, so a non-finite channel becomes 0: (1.5, NaN, -0.2, 0.5) ends
        // as (1, 0, 0, 0.5).
        colour[channel] = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    }
    vehicle.setPaintColor(colour);
    vehicle.paintFollowsSpawnBrick = followsSpawnBrick;
    // Without a server or endpoint the paint is still set and only the packet is left out.
    if (network::Server const* endpoint = (pd ? pd->endpoint : nullptr)) {
        std::string packet = vehicle.makePaintPacket();
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    }
}

// Takes the pointer by value, so the vehicle stays alive through all the steps even if the
// caller's own reference goes away meanwhile.
void destroyVehicle(server::ServerProgramData const* pd, std::shared_ptr<vehicles::Vehicle> vehicle) {
    if (!vehicle || !pd || !pd->vehicles)
        return;
    auto bodyOf = [&](int32_t id) {
        return id != -1 && pd->dynamics ? pd->dynamics->find(static_cast<uint32_t>(id)) : nullptr;
    };
    // A driver with a client leaves through exitVehicle, which also clears the player's record. A
    // body without one has no such record and is just put back into the world.
    if (auto driver = ClientData::of(vehicle->driverClient.lock())) {
        exitVehicle(pd, *driver, false);
    } else if (vehicle->driverId != -1) {
        letOut(*vehicle, bodyOf(vehicle->driverId), -1);
        vehicle->driverId = -1;
    }
    for (size_t index = 0; index < vehicle->seats.size(); index++) {
        vehicles::PassengerSeat& seat = vehicle->seats[index];
        auto rider = ClientData::of(seat.occupantClient.lock());
        // The seat's client must itself still name this vehicle and this seat. An outdated entry
        // would otherwise pull the player out of wherever it sits now.
        if (rider && rider->vehicle.lock() == vehicle && rider->seat == static_cast<int>(index)) {
            exitVehicle(pd, *rider, false);
        } else if (seat.occupantId != -1) {
            letOut(*vehicle, bodyOf(seat.occupantId), static_cast<int>(index));
            seat.occupantId = -1;
        }
    }
    if (vehicle->musicLoopId != -1) {
        server::stopSoundLoopByID(pd, static_cast<uint32_t>(vehicle->musicLoopId));
        vehicle->musicLoopId = -1;
    }
    if (pd->lights)
        for (uint32_t id : vehicle->lightIds)
            if (auto light = pd->lights->find(id); light && light->vehicleId == static_cast<int32_t>(vehicle->getID()))
                pd->lights->destroy(light);
    // The headlight has its own id outside lightIds and needs this separate step, done without a
    // sound.
    setVehicleHeadlightOn(pd, *vehicle, false, false);
    if (pd->emitters)
        for (uint32_t id : vehicle->emitterIds)
            if (auto emitter = pd->emitters->find(id); emitter &&
                                                       emitter->attachKind == simulation::Emitter::attachVehicle &&
                                                       emitter->attachedId == static_cast<int32_t>(vehicle->getID()))
                pd->emitters->destroy(emitter);
    pd->vehicles->destroy(vehicle);
}

} // namespace qvl::server
