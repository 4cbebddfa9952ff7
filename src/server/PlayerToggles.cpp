/*
 * Four handlers that switch something of the sending player's own. They share one shape: a guard
 * drops the request unless the client, its ClientData and the server state are there, then copies
 * of the shared pointers keep client and player alive through the calls that follow. The vehicle
 * or body is locked first, because it may be gone by now. Headlight, flashlight and seat switches
 * draw on the same switchAllowance, so a burst of one leaves less for the others.
 */
#include "server/PlayerToggles.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "graphics/Model.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSeats.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr uint8_t headlightMode = 2;
// The type byte, the mode byte and three float32: 1 + 1 + 3 * 4 = 14.
constexpr size_t flashlightBytes = 14;
// The same layout with the on/off byte second. A shorter packet still switches the camera but
// moves no vehicle.
constexpr size_t freeCameraPositionBytes = 14;
constexpr unsigned seatMessageMs = 2000;
// The positions that object records can carry (1/64 steps over 21 bits).
constexpr float lowestEncodable = -16384.0f;
// 2^21 steps of 1/64 span 32768 units, so counting from -16384 the last one is a step short of
// 16384.
constexpr float highestEncodable = 16383.984375f;

// Three float32 from byte `offset` on; false when any is not finite.
bool readFiniteVec3(ENetPacket const* packet, size_t offset, glm::vec3& out) {
    // Callers check the length first: the subtraction is unsigned and would wrap to a huge size
    // for a packet shorter than `offset`.
    ByteReader reader(packet->data + offset, packet->dataLength - offset);
    for (int axis = 0; axis < 3; axis++)
        out[axis] = reader.readF32();
    return reader.ok() && std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

} // namespace

void flashlightRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                       ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < flashlightBytes)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    uint8_t mode = packet->data[1];
    uint32_t const now = serverTicksMS();
    if (mode == headlightMode) {
        auto vehicle = player->vehicle.lock();
        // The allowance is asked last, so a request from a passenger or for a vehicle without a
        // headlight takes no token.
        if (vehicle && player->seat == -1 && vehicle->headlight.hasLight && player->switchAllowance.take(now))
            server::setVehicleHeadlightOn(pd, *vehicle, !vehicle->headlightOn, true);
        return;
    }
    glm::vec3 colour;
    if (!readFiniteVec3(packet, 2, colour))
        return;
    // Turning the light on or off plays a sound to everyone; a new colour of a lit one does not.
    bool const switching = (mode != 0) == player->flashlight.expired();
    // An expired flashlight is an unlit one, so the comparison holds just when the state would
    // change: mode 1 while unlit is true == true, mode 0 while lit is false == false.
    if (switching && !player->switchAllowance.take(now))
        return;
    player->setFlashlight(pd, mode != 0, colour);
}

void freeCameraRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                       ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < 2)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    bool on = packet->data[1] != 0;
    auto vehicle = player->vehicle.lock();
    glm::vec3 target;
    // This must run before setFreeCamera, while the flag still tells whether the camera was on: a
    // switch-off without it moves nothing. A position that is not finite skips the move alone, and
    // the camera is still switched.
    if (vehicle && !on && player->freeCameraOn && packet->dataLength >= freeCameraPositionBytes &&
        readFiniteVec3(packet, 2, target)) {
        // A vehicle placed past what object records can carry would be sent at a wrong place.
        target = glm::clamp(target, lowestEncodable, highestEncodable);
        vehicle->teleport(btVector3(target.x, target.y, target.z));
    }
    player->setFreeCamera(pd, on);
    // The flag is read again after the call: still off means that the wish was refused.
    if (on && !player->freeCameraOn)
        player->sendAbilities();
}

void seatCycleRequest(network::JoinedClient* client, network::Server const*, ENetPacket const*,
                      ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    auto vehicle = player->vehicle.lock();
    if (!vehicle)
        return;
    int seat = server::nextFreeSeat(*player, *vehicle);
    // Getting the present seat back means there is no other to take; that case costs no token and
    // ends in the message below.
    if (seat != player->seat) {
        if (player->switchAllowance.take(serverTicksMS()))
            server::switchSeat(pd, *player, seat, true);
        return;
    }
    client->sendCenterPrint(vehicle->seats.empty() ? "This vehicle has no other seats."
                                                   : "Every other seat on this vehicle is taken.",
                            seatMessageMs, 1.0f, 1.0f, 1.0f);
}

void playerGrab(network::JoinedClient* client, network::Server const*, ENetPacket const*, ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || ClientData::of(client->clientData)->controllers.empty())
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    // The guard has ruled out an empty list, which front() needs.
    auto body = player->controllers.front().target.lock();
    if (!body || !body->type || !body->type->model)
        return;
    int animation = body->type->model->getAnimationID("grab");
    if (animation != -1)
        body->playOneShot(animation);
}

} // namespace qvl::server
