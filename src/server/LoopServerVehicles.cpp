/*
 * Moves the server's vehicles through a tick. updateVehicles first frees seats whose riders no
 * longer match, then gives each vehicle one source of motion: its driver's keys, else a script's
 * input, else players pushing it. flyVehicles and floatVehicles hand a time step to the vehicles
 * that fly, float or row. updateVehiclesAfterStep removes vehicles whose motion got out of hand,
 * then brings wheels, riders, damping and splashes in line with where the bodies are now. All
 * passes walk the same vehicle list in the server state.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include <LinearMath/btAabbUtil2.h>
#include <glm/gtc/quaternion.hpp>

#include "core/Logger.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/EmitterTypes.h"
#include "server/LoopServer.h"
#include "server/MovementRequests.h"
#include "server/SoundPlayback.h"
#include "server/VehicleSeats.h"
#include "server/VehicleSpawns.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/WaterSurface.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr uint32_t maxSpeedNoticeGapMs = 5000;
constexpr unsigned maxSpeedNoticeMs = 3000;
// Both the speed limit of a push and its acceleration: the force is this times the mass, so heavy
// and light vehicles gain speed alike, and it stops once the vehicle moves this fast in the push's
// direction.
constexpr float pushSpeed = 6.0f;
constexpr float wheelWaterLift = 1.6f;
constexpr float wheelWaterDepth = 9.0f;
constexpr float wheelWaterReach = 2.0f;
constexpr uint32_t splashGapMs = 1000;

// Without wind the surface is flat, so the stored level is the answer everywhere.
float waterHeightAt(simulation::WaterSurface const& water, float x, float z) {
    return water.windStrength > 0 ? water.waveHeightAt(x, z) : water.level;
}

// The body the client's first controller moves.
std::shared_ptr<simulation::Dynamic> firstTarget(ClientData const& client) {
    return client.controllers.empty() ? nullptr : client.controllers.front().target.lock();
}

// Drivers and passengers that are gone or moved on leave their seats.
void checkRiders(ServerProgramData& state, std::shared_ptr<vehicles::Vehicle> const& vehicle) {
    // Callers rule out -1, the mark of an empty seat, before asking: the cast would turn it into
    // id 4294967295.
    auto findDynamic = [&](int32_t id) {
        return state.dynamics ? state.dynamics->find(static_cast<uint32_t>(id)) : nullptr;
    };
    auto driverClient = ClientData::of(vehicle->driverClient.lock());
    if (vehicle->driverId != -1) {
        auto driver = findDynamic(vehicle->driverId);
        // A script's driver needs only an existing body; a player's must also be the body his
        // first controller moves. Failing both, a player who still has a client leaves through
        // exitVehicle, and without one the seat is emptied and announced here.
        if (driver && vehicle->scriptedDriver) {
            // A script's driver stays.
        } else if (driver && driverClient && firstTarget(*driverClient) == driver) {
            // The player still drives its own body.
        } else if (driverClient) {
            server::exitVehicle(&state, *driverClient, true);
        } else {
            vehicle->driverId = -1;
            vehicle->scriptedDriver = false;
            server::broadcastDriverPacket(&state, *vehicle);
        }
    }
    for (size_t index = 0; index < vehicle->seats.size(); index++) {
        vehicles::PassengerSeat& seat = vehicle->seats[index];
        if (seat.occupantId == -1)
            continue;
        auto client = ClientData::of(seat.occupantClient.lock());
        // The client's own record must name this vehicle and this seat. Someone who moved from
        // seat 0 to seat 2 fails the test at index 0, so only the old seat is cleared and his new
        // place is left alone.
        if (client && client->vehicle.lock() == vehicle && client->seat == static_cast<int>(index)) {
            auto body = findDynamic(seat.occupantId);
            if (!body || firstTarget(*client) != body)
                server::exitVehicle(&state, *client, true);
        } else {
            seat.occupantId = -1;
            seat.occupantClient.reset();
            server::broadcastDriverPacket(&state, *vehicle);
        }
    }
}

// An idle vehicle: parked, or pushed along its length by the players walking into it.
void pushIdle(ServerProgramData& state, vehicles::Vehicle& vehicle, std::vector<btCollisionObject*>& touching) {
    btRigidBody* body = vehicle.body;
    // Bullet gives static bodies an inverse mass of 0, and no push can move them.
    if (body->getInvMass() <= 0) {
        vehicle.park();
        return;
    }
    btVector3 forward = body->getWorldTransform().getBasis() * simulation::toBullet(vehicle.forwardAxis);
    float fx = forward.x(), fz = forward.z();
    // A vehicle standing almost on end has no usable horizontal direction. Leaving here also keeps
    // the division by the horizontal length below away from zero.
    if (fx * fx + fz * fz < 0.0001f) {
        vehicle.park();
        return;
    }
    // Only a walker whose box meets the vehicle's can touch it: the contact scan waits for one,
    // and most ticks none comes.
    btBroadphaseProxy const* own = body->getBroadphaseHandle();
    bool scanned = false;
    btVector3 sum(0, 0, 0);
    bool pushed = false;
    btVector3 origin = body->getWorldTransform().getOrigin();
    for (auto const& client : state.clients) {
        if (!client || !client->vehicle.expired() || client->controlledDynamics.empty())
            continue;
        auto const& walker = client->controlledDynamics.front();
        btBroadphaseProxy const* other =
            walker && walker->isInWorld() && walker->getBody() ? walker->getBody()->getBroadphaseHandle() : nullptr;
        if (!own || !other || !TestAabbAgainstAabb2(own->m_aabbMin, own->m_aabbMax, other->m_aabbMin, other->m_aabbMax))
            continue;
        // One scan serves all walkers of this call, since its result does not depend on which of
        // them asked for it.
        if (!scanned) {
            touching.clear();
            if (state.world)
                state.world->getTouching(body, -1, touching);
            scanned = true;
        }
        if (std::find(touching.begin(), touching.end(), walker->getBody()) == touching.end())
            continue;
        btVector3 position = walker->getPosition();
        // Each walker counts as a unit vector from him to the vehicle, heights left out, so
        // distance gives nobody a stronger say. One standing right at the vehicle's origin has no
        // direction and is skipped.
        btVector3 away(origin.x() - position.x(), 0, origin.z() - position.z());
        if (away.length2() < 0.0001f)
            continue;
        sum += away / away.length();
        pushed = true;
    }
    if (!pushed) {
        vehicle.park();
        return;
    }
    btVector3 along = btVector3(fx, 0, fz) / std::sqrt(fx * fx + fz * fz);
    float p = sum.dot(along);
    // Opposed pushes cancel: walkers straight behind and straight ahead add +1 and -1, and one
    // square to the side adds 0. The vehicle is then neither parked nor pushed and keeps the state
    // it had.
    if (std::fabs(p) < 0.0001f)
        return;
    btVector3 direction = p > 0 ? along : -along;
    vehicle.coast();
    // Applying a force does not wake a sleeping Bullet body, so it has to be activated as well.
    body->activate(true);
    if (body->getLinearVelocity().dot(direction) < pushSpeed)
        body->applyCentralForce(direction * (pushSpeed / body->getInvMass()));
}

// Wheels under water lift a vehicle that does not float by itself.
void liftWheels(vehicles::Vehicle& vehicle, simulation::WaterSurface const& water) {
    btRigidBody* body = vehicle.body;
    if (vehicle.wheels.empty() || vehicle.buoyancy > 0 || body->getInvMass() <= 0)
        return;
    // Bullet's gravity is an acceleration; dividing by the inverse mass turns it into the weight.
    float weight = body->getGravity().length() / body->getInvMass();
    float count = static_cast<float>(vehicle.wheels.size());
    bool lifted = false;
    for (size_t index = 0; index < vehicle.wheels.size(); index++) {
        glm::vec3 rest = vehicle.getWheelRestPoint(static_cast<int>(index));
        // Lift begins while the rest point is still 2 above the surface. With water at 10, a point
        // at 12 gives depth 0 and one at 3 gives 9, where the lift is full.
        float depth = waterHeightAt(water, rest.x, rest.z) + wheelWaterReach - rest.y;
        if (!(depth > 0))
            continue;
        // Four wheels at depth 9 each give 0.4 of the weight, 1.6 together, so the vehicle rises.
        // They just carry it at depth 5.625, since 1.6 * 5.625 / 9 is 1.
        float force = wheelWaterLift * weight * std::min(1.0f, depth / wheelWaterDepth) / count;
        // The point is relative to the body's centre, so wheels at different depths also turn the
        // vehicle.
        body->applyForce(btVector3(0, force, 0), simulation::toBullet(rest) - body->getWorldTransform().getOrigin());
        lifted = true;
    }
    if (lifted)
        body->activate(true);
}

// Returns a clause without a full stop for the caller to build into a sentence, or null while the
// vehicle may stay. The position is tested for NaN first: comparisons with NaN are false, so the
// distance test would let it through.
char const* runawayReason(btRigidBody const& body) {
    btVector3 const& origin = body.getWorldTransform().getOrigin();
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !std::isfinite(origin.z()))
        return "its position stopped being a number";
    if (body.getLinearVelocity().length() > 1000)
        return "it was going faster than 1000 studs a second";
    if (body.getAngularVelocity().length() > 300)
        return "it was spinning too fast";
    if (origin.length() > 10000)
        return "it went more than 10000 studs from the middle of the world";
    return nullptr;
}

// Everyone seated in the vehicle hears why it went: a driver left standing
// where his vehicle vanished would not know what happened.
void tellRiders(ServerProgramData const& state, vehicles::Vehicle const& vehicle, std::string const& text) {
    // Riders are found through the vehicle each client points to, not through the seats, so this
    // has to run before the vehicle is destroyed.
    for (auto const& player : state.clients) {
        if (player && player->client && player->vehicle.lock().get() == &vehicle)
            player->client->sendCenterPrint(text, 4000, 1.0f, 1.0f, 1.0f);
    }
}

} // namespace

void LoopServer::updateVehicles(float) {
    if (!state.vehicles)
        return;
    uint32_t now = serverTicksMS();
    // Read once, so that every vehicle in this pass meets the same surface.
    simulation::WaterSurface water = state.hasWater ? serverWater(state) : simulation::WaterSurface();
    std::vector<btCollisionObject*>& touching = vehicleTouching;
    auto& vehicles = state.vehicles->objects;
    for (size_t index = 0; index < vehicles.size(); index++) {
        // The copied pointer keeps the vehicle alive through the calls below, even if one of them
        // takes it off the list.
        std::shared_ptr<vehicles::Vehicle> vehicle = vehicles[index];
        if (!vehicle || !vehicle->body)
            continue;
        checkRiders(state, vehicle);
        // Input is rebuilt from nothing every tick; otherwise a vehicle whose driver left would
        // keep his last keys and look direction.
        vehicle->driverInput = vehicles::DriveInput();
        vehicle->lookDirection = glm::vec3(0.0f);
        vehicle->hasLookDirection = false;
        vehicle->driven = false;
        auto driver = ClientData::of(vehicle->driverClient.lock());
        if (driver && !driver->controllers.empty()) {
            simulation::PlayerController const& keys = driver->controllers.front();
            vehicles::DriveInput& input = vehicle->driverInput;
            input.forward = keys.forward;
            input.backward = keys.backward;
            input.left = keys.left;
            input.right = keys.right;
            // The jump key works as the brake while driving.
            input.brake = keys.jumpHeld;
            vehicle->lookDirection = keys.lookDirection;
            vehicle->hasLookDirection = true;
            vehicle->driven = true;
            bool capped = vehicle->drive(input.forward, input.backward, input.left, input.right, input.brake);
            // 0 stands for never told (a notice at tick 0 is kept as tick 1): a driver is not
            // kept from the first notice by a clock still in its first seconds or just wrapped.
            uint32_t last = vehicle->lastMaxSpeedNoticeMs;
            // The unsigned difference stays right when the clock wraps. After a notice at 1000 the
            // next can come at 6001, not at 6000.
            if (capped && driver->client && (last == 0 || now - last > maxSpeedNoticeGapMs)) {
                vehicle->lastMaxSpeedNoticeMs = std::max(now, 1u);
                driver->client->sendCenterPrint("You have reached this vehicle's max speed!", maxSpeedNoticeMs, 1.0f,
                                                1.0f, 1.0f);
            }
        } else if (vehicle->scriptDriving) {
            // Reached only without a player who has a controller, so a player's keys win over a
            // script's. No look direction is set here.
            vehicles::DriveInput const& input = vehicle->scriptInput;
            vehicle->driverInput = input;
            vehicle->driven = true;
            vehicle->drive(input.forward, input.backward, input.left, input.right, input.brake);
        } else {
            pushIdle(state, *vehicle, touching);
        }
        // Runs for driven and idle vehicles alike, so a parked one is lifted too.
        if (state.hasWater)
            liftWheels(*vehicle, water);
    }
}

void LoopServer::flyVehicles(float seconds) {
    if (!state.vehicles)
        return;
    auto& vehicles = state.vehicles->objects;
    for (size_t index = 0; index < vehicles.size(); index++)
        if (vehicles::Vehicle* vehicle = vehicles[index].get(); vehicle && vehicle->flight.on)
            vehicle->flyStep(seconds);
}

void LoopServer::floatVehicles(float seconds) {
    if (!state.vehicles || !state.hasWater)
        return;
    simulation::WaterSurface const water = serverWater(state);
    auto& vehicles = state.vehicles->objects;
    // liftWheels leaves out vehicles with buoyancy, so none gets both lifts from it. A rowing
    // vehicle without buoyancy comes here and can still have its wheels lifted.
    for (size_t index = 0; index < vehicles.size(); index++)
        if (vehicles::Vehicle* vehicle = vehicles[index].get();
            vehicle && (vehicle->buoyancy > 0 || vehicle->rowing.on))
            vehicle->floatStep(seconds, water);
}

void LoopServer::updateVehiclesAfterStep() {
    if (!state.vehicles)
        return;
    uint32_t now = serverTicksMS();
    bool hasWater = state.hasWater;
    simulation::WaterSurface water = hasWater ? serverWater(state) : simulation::WaterSurface();
    auto findDynamic = [&](int32_t id) {
        return id != -1 && state.dynamics ? state.dynamics->find(static_cast<uint32_t>(id)) : nullptr;
    };
    // Walking from the end keeps removal from skipping a vehicle: if index 3 of 5 goes, the one
    // that slides into its place was already handled. The size is checked again in case more than
    // one entry went.
    for (size_t index = state.vehicles->objects.size(); index-- > 0;) {
        if (index >= state.vehicles->objects.size())
            continue;
        std::shared_ptr<vehicles::Vehicle> vehicle = state.vehicles->objects[index];
        if (!vehicle || !vehicle->body)
            continue;
        btRigidBody* body = vehicle->body;
        if (char const* reason = runawayReason(*body)) {
            error("Removed vehicle " + std::to_string(vehicle->getID()) + " because " + reason);
            tellRiders(state, *vehicle, std::string("Your vehicle was removed: ") + reason + ".");
            server::destroyVehicle(&state, vehicle);
            continue;
        }
        // A sleeping body's wheels stay as they were when it fell asleep.
        if (body->getActivationState() != ISLAND_SLEEPING)
            vehicle->updateWheelStates();
        // A rider's body outside the physics world is not moved by the simulation, so it is
        // carried along here. Seat -1 is the driver's; passengers count from 0.
        if (auto driver = findDynamic(vehicle->driverId); driver && !driver->isInWorld())
            server::placeOnSeat(*vehicle, *driver, -1);
        for (size_t seat = 0; seat < vehicle->seats.size(); seat++)
            if (auto rider = findDynamic(vehicle->seats[seat].occupantId); rider && !rider->isInWorld())
                server::placeOnSeat(*vehicle, *rider, static_cast<int>(seat));
        btVector3 const& origin = body->getWorldTransform().getOrigin();
        // Drag applies while the body's origin is under water. Both values are set on each pass,
        // so leaving the water brings back the vehicle's own damping.
        if (hasWater && vehicle->buoyancy <= 0 && waterHeightAt(water, origin.x(), origin.z()) > origin.y())
            body->setDamping(0.3f, 0.2f);
        else
            body->setDamping(0.0f, vehicle->steering.angularDamping);
        size_t wheels = vehicle->wheels.size();
        // Resizing keeps the state of wheels already there; added ones start dry.
        vehicle->wheelsInWater.resize(wheels, false);
        vehicle->wheelSplashTimes.resize(wheels, 0);
        for (size_t wheel = 0; wheel < wheels; wheel++) {
            if (!hasWater) {
                vehicle->wheelsInWater[wheel] = false;
                continue;
            }
            btVector3 place = vehicle->getWheelTransform(static_cast<int>(wheel)).getOrigin();
            float height = waterHeightAt(water, place.x(), place.z());
            // Separate limits keep a bobbing wheel from switching back and forth: with the surface
            // at 10 it gets wet below 9 and dry above 12, and in between it stays as it was.
            if (vehicle->wheelsInWater[wheel]) {
                if (place.y() > height + 2)
                    vehicle->wheelsInWater[wheel] = false;
            } else if (height - 1 > place.y()) {
                vehicle->wheelsInWater[wheel] = true;
                // The wheel is already marked wet, so a dip within a second of its last splash
                // stays silent until it has left the water and come back.
                if (now - vehicle->wheelSplashTimes[wheel] > splashGapMs) {
                    vehicle->wheelSplashTimes[wheel] = now;
                    glm::vec3 surface(place.x(), height, place.z());
                    playSoundAt(&state, "Splash", surface, 1.0f, 1.0f);
                    server::spawnEmitterAt(&state, "playerBubbleEmitter", surface);
                }
            }
        }
    }
}

} // namespace qvl::server
