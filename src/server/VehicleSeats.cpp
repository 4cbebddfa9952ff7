/*
 * Moves players into, between and out of vehicle seats. A seated player is recorded twice, in the
 * vehicle's driver or passenger slot and in the player's own `vehicle` and `seat`, and the two
 * must change together. Seat -1 is the driver's, while numbers from 0 index the passenger list.
 * The rider's body is out of the physics world while seated and returns to it on leaving. Entering
 * and switching test the seat, ask the scripts, test again and then change the records; leaving
 * can't be vetoed.
 */
#include "server/VehicleSeats.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "network/JoinedClient.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr float passengerExitRise = 0.2f;

// Also serves as the range check before `seats` is indexed: with two passenger seats, -1, 0 and 1
// can be free and 2 can't. A broken passenger seat counts as taken.
bool seatFree(vehicles::Vehicle const& vehicle, int seat) {
    if (seat == -1)
        return vehicle.driverId == -1;
    if (seat < 0 || static_cast<size_t>(seat) >= vehicle.seats.size())
        return false;
    vehicles::PassengerSeat const& place = vehicle.seats[static_cast<size_t>(seat)];
    return place.occupantId == -1 && !place.broken;
}

// Comparing addresses as well as looking up the id makes sure that this very object is still in
// the registry, since a shared pointer can outlive its removal.
bool registered(server::ServerProgramData const* pd, vehicles::Vehicle const& vehicle) {
    return pd && pd->vehicles && pd->vehicles->find(vehicle.getID()).get() == &vehicle;
}

// The body the player's first controller moves, when it still exists.
std::shared_ptr<simulation::Dynamic> seatedBody(server::ClientData const& player) {
    return player.controllers.empty() ? nullptr : player.controllers.front().target.lock();
}

std::shared_ptr<simulation::Dynamic> findDynamic(server::ServerProgramData const* pd, int32_t id) {
    // -1 marks an empty seat and must stop here, as the cast below would turn it into 4294967295.
    if (id == -1 || !pd || !pd->dynamics)
        return nullptr;
    return pd->dynamics->find(static_cast<uint32_t>(id));
}

// Places the body on the seat and records it there (its own seat number stays the caller's).
void occupy(server::ClientData& player, vehicles::Vehicle& vehicle, simulation::Dynamic& body, int seat) {
    // Neither tests the new seat nor frees an old one, so callers run `seatFree` first and a
    // switch clears the old slot beforehand.
    placeOnSeat(vehicle, body, seat);
    if (seat == -1) {
        vehicle.driverId = static_cast<int32_t>(body.getID());
        vehicle.driverClient = player.self;
    } else {
        vehicles::PassengerSeat& passenger = vehicle.seats[static_cast<size_t>(seat)];
        passenger.occupantId = static_cast<int32_t>(body.getID());
        passenger.occupantClient = player.self;
    }
}

void mountSound(server::ServerProgramData const* pd, std::shared_ptr<simulation::Dynamic> const& body,
                std::shared_ptr<vehicles::Vehicle> const& vehicle) {
    if (body)
        server::playSoundOn(pd, "PlayerMount", body, 1.0f, 1.0f);
    else
        server::playSoundOnVehicle(pd, "PlayerMount", vehicle, 1.0f, 1.0f);
}

} // namespace

void placeOnSeat(vehicles::Vehicle const& vehicle, simulation::Dynamic& rider, int seat) {
    glm::mat4 place = seat == -1 ? vehicle.getSeatTransform(false)
                                 : vehicle.getPassengerTransform(seat, rider, rider.aimDirection, false);
    // The rotation comes from the upper 3x3 part of the matrix and is normalized because a
    // rotation needs a unit quaternion.
    glm::quat rotation = glm::normalize(glm::quat_cast(glm::mat3(place)));
    btTransform transform(simulation::toBullet(rotation), simulation::toBullet(glm::vec3(place[3])));
    rider.getBody()->setWorldTransform(transform);
    // Bullet keeps a separate transform for interpolation; setting both stops the old place from
    // showing through.
    rider.getBody()->setInterpolationWorldTransform(transform);
}

void broadcastDriverPacket(server::ServerProgramData const* pd, vehicles::Vehicle const& vehicle) {
    if (network::Server const* endpoint = (pd ? pd->endpoint : nullptr)) {
        std::string packet = vehicle.makeDriverPacket();
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    }
}

// False when the event can't be raised, so a server without scripts allows the action. The
// driver's seat reaches listeners as nil and passenger seat 0 as 0. A failed listener counts as a
// veto.
bool vehicleEventVetoed(server::ServerProgramData const* pd, std::string const& event, server::ClientData& player,
                        std::shared_ptr<vehicles::Vehicle> const& vehicle, int seat) {
    if (!pd || !pd->lua || !pd->scripts || !player.client || !pd->vehicles)
        return false;
    server::ScriptEvents::Result result =
        pd->scripts->raise(event.c_str(), server::ScriptValue::player(player.client),
                           server::ScriptValue::ofVehicle(pd->vehicles, vehicle),
                           seat == -1 ? server::ScriptValue::nil() : server::ScriptValue::whole(seat));
    return result.how() == server::ScriptEvents::Outcome::failed ||
           (result.count() == 3 && result.isNil(2) && result.ran());
}

bool enterVehicle(server::ServerProgramData const* pd, server::ClientData& player,
                  std::shared_ptr<vehicles::Vehicle> const& vehicle, int seat, bool withEvent) {
    // An expired `player.vehicle` means the player sits nowhere, or that the vehicle is gone.
    if (!pd || !vehicle || !vehicle->body || !player.vehicle.expired() || !seatFree(*vehicle, seat))
        return false;
    auto body = seatedBody(player);
    if (!body || !body->isInWorld() || body->getKind() != 0 || body->projectile)
        return false;
    if (withEvent && player.client) {
        if (vehicleEventVetoed(pd, "ClientEnterVehicle", player, vehicle, seat))
            return false;
        // Listeners may have filled the seat, seated the player, or removed the body or the
        // vehicle, so the earlier answers no longer hold.
        if (!seatFree(*vehicle, seat) || !player.vehicle.expired() || !body->isInWorld() || !registered(pd, *vehicle))
            return false;
    }
    // Being out of the world is what marks a body as seated: `switchSeat` and `letOut` both test
    // for it.
    body->removeFromWorld();
    occupy(player, *vehicle, *body, seat);
    player.vehicle = vehicle;
    player.seat = seat;
    // Wakes the vehicle's body in case Bullet has put it to sleep.
    vehicle->body->activate(true);
    broadcastDriverPacket(pd, *vehicle);
    mountSound(pd, body, vehicle);
    return true;
}

bool switchSeat(server::ServerProgramData const* pd, server::ClientData& player, int seat, bool withEvent) {
    auto vehicle = player.vehicle.lock();
    if (!vehicle || !vehicle->body || seat == player.seat || !seatFree(*vehicle, seat))
        return false;
    auto body = seatedBody(player);
    if (!body || body->isInWorld())
        return false;
    if (withEvent && player.client) {
        if (vehicleEventVetoed(pd, "ClientEnterVehicle", player, vehicle, seat))
            return false;
        if (!seatFree(*vehicle, seat) || player.vehicle.lock() != vehicle || body->isInWorld() ||
            !registered(pd, *vehicle))
            return false;
    }
    // The old seat is given up after the last check, so a refusal leaves the player where they
    // sat. Leaving the driver's seat also parks the vehicle, even though the player stays aboard.
    int old = player.seat;
    if (old == -1) {
        vehicle->driverId = -1;
        vehicle->driverClient.reset();
        vehicle->park();
    } else if (old >= 0 && static_cast<size_t>(old) < vehicle->seats.size()) {
        vehicle->seats[static_cast<size_t>(old)].occupantId = -1;
        vehicle->seats[static_cast<size_t>(old)].occupantClient.reset();
    }
    occupy(player, *vehicle, *body, seat);
    player.seat = seat;
    vehicle->body->activate(true);
    broadcastDriverPacket(pd, *vehicle);
    mountSound(pd, body, vehicle);
    return true;
}

void exitVehicle(server::ServerProgramData const* pd, server::ClientData& player, bool withEvent) {
    auto vehicle = player.vehicle.lock();
    int seat = player.seat;
    // Reset before the vehicle is tested, so a player whose vehicle no longer exists is still
    // unseated.
    player.vehicle.reset();
    player.seat = -1;
    if (!vehicle)
        return;
    int32_t riderId = -1;
    if (seat == -1) {
        // The id is read before the slot is cleared because it is needed below to find the body.
        riderId = vehicle->driverId;
        vehicle->driverId = -1;
        vehicle->driverClient.reset();
        vehicle->park();
    } else if (seat >= 0 && static_cast<size_t>(seat) < vehicle->seats.size()) {
        vehicles::PassengerSeat& place = vehicle->seats[static_cast<size_t>(seat)];
        riderId = place.occupantId;
        place.occupantId = -1;
        place.occupantClient.reset();
    } else {
        return;
    }
    auto body = findDynamic(pd, riderId);
    broadcastDriverPacket(pd, *vehicle);
    letOut(*vehicle, body, seat);
    mountSound(pd, body, vehicle);
    if (withEvent && player.client) {
        // The answer is ignored: the player is already out, and the event just tells listeners.
        vehicleEventVetoed(pd, "ClientExitVehicle", player, vehicle, seat);
    }
}

void letOut(vehicles::Vehicle const& vehicle, std::shared_ptr<simulation::Dynamic> const& rider, int seat) {
    if (!rider || rider->isInWorld())
        return;
    btTransform base;
    // A passenger leaves from where the body is now, raised by 0.2. The driver leaves from the
    // seat's current place, raised by the vehicle's own exit height.
    float rise = passengerExitRise;
    if (seat == -1) {
        glm::mat4 place = vehicle.getSeatTransform(false);
        base = btTransform(simulation::toBullet(glm::normalize(glm::quat_cast(glm::mat3(place)))),
                           simulation::toBullet(glm::vec3(place[3])));
        rise = vehicle.exitHeight;
    } else {
        base = rider->getBody()->getWorldTransform();
    }
    btVector3 front = base.getBasis() * btVector3(0, 0, -1);
    // Keeps the heading and drops pitch and roll, so a rider leaving a tipped vehicle stands
    // upright. Forward is -z: a front of (0, 0, -1) gives angle 0, and (-1, 0, 0) gives a quarter
    // turn about y.
    float angle = std::atan2(-front.x(), -front.z());
    btTransform out(btQuaternion(btVector3(0, 1, 0), angle), base.getOrigin() + btVector3(0, rise, 0));
    rider->returnToWorld(out);
    // The rider takes over the vehicle's speed instead of stopping dead beside a moving one.
    if (vehicle.body)
        rider->setVelocity(vehicle.body->getLinearVelocity());
    rider->movedByScript = true;
}

int nextFreeSeat(server::ClientData const& player, vehicles::Vehicle const& vehicle) {
    int const seats = static_cast<int>(vehicle.seats.size());
    if (seats == 0)
        return player.seat;
    int const own = player.seat >= -1 && player.seat < seats ? player.seat : -1;
    int const positions = seats + 1;
    // Position 0 is the driver's seat, position k passenger seat k-1; start after our own.
    for (int step = 0; step < seats; step++) {
        // With three passenger seats and our own seat 0, the positions tried are 2, 3 and 0, which
        // are seats 1, 2 and -1. The loop ends before it reaches our own position, and when
        // nothing is free the player's present seat is returned.
        int position = (own + 2 + step) % positions;
        int seat = position - 1;
        if (seatFree(vehicle, seat))
            return seat;
    }
    return player.seat;
}

} // namespace qvl::server
