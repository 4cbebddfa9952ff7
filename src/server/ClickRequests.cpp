#include "server/ClickRequests.h"

#include <cmath>
#include <memory>
#include <string>

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleSeats.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr size_t clickBytes = 26;
constexpr uint8_t releaseFlag = 1, useVehicleFlag = 2, vehicleActionFlag = 4;
constexpr float clickRayLength = 30.0f;
// How far from the player's body a click ray may start: the ray's own length (a third-person
// camera follows that far behind) and the height of the eye it follows.
constexpr float clickStartReach = clickRayLength + 5.0f;
constexpr float shortestDirection = 0.0001f;
constexpr uint32_t hornRepeatMs = 350;
constexpr unsigned seatMessageMs = 2000;

bool validSlot(unsigned slot) { return slot < ClientData::inventorySlots; }

// Fires `event` with the player's table followed by `values`; the listeners' results are not
// read.
void fireEvent(ServerProgramData const& pd, std::shared_ptr<network::JoinedClient> const& client, char const* event,
               std::vector<ScriptValue> values) {
    if (!pd.lua || !pd.scripts || !client)
        return;
    values.insert(values.begin(), ScriptValue::player(client));
    pd.scripts->raiseValues(event, std::move(values));
}

struct Click {
    glm::vec3 start{0.0f};
    glm::vec3 direction{0.0f};
    uint8_t button = 0;
    uint8_t flags = 0;
};

// What the click ray hits within its length, ignoring the player's own first controlled body.
struct RayHit {
    std::shared_ptr<vehicles::Vehicle> vehicle;
    glm::vec3 point{0.0f};
};

RayHit castClickRay(ServerProgramData const& pd, ClientData const& player, Click const& click) {
    RayHit hit;
    // The start is the client's word: seats and flips act only where the player's body is.
    if (!pd.world || !player.bodyReaches(click.start, clickStartReach))
        return hit;
    glm::vec3 end = click.start + glm::normalize(click.direction) * clickRayLength;
    btRigidBody* ignore = player.controlledDynamics.empty() || !player.controlledDynamics.front()
                              ? nullptr
                              : player.controlledDynamics.front()->getBody();
    btVector3 point, normal;
    btCollisionObject* body = pd.world->doRaycast(simulation::toBullet(click.start), simulation::toBullet(end), ignore,
                                                  point, normal, nullptr);
    if (!body)
        return hit;
    hit.vehicle = vehicles::vehicleFromBody(body);
    hit.point = simulation::toGlm(point);
    return hit;
}

// Entering or leaving a vehicle; true when the click ends here (no click event).
bool useVehicle(ServerProgramData const& pd, network::JoinedClient const& client, ClientData& player,
                Click const& click) {
    // Getting in or out plays a sound to everyone: a click too soon after the last does nothing.
    if (!player.vehicle.expired()) {
        if (player.switchAllowance.take(serverTicksMS()))
            server::exitVehicle(&pd, player, true);
        return true;
    }
    RayHit hit = castClickRay(pd, player, click);
    if (!hit.vehicle)
        return false;
    if (!player.switchAllowance.take(serverTicksMS()))
        return true;
    if (hit.vehicle->driverId == -1)
        return server::enterVehicle(&pd, player, hit.vehicle, -1, true);
    if (hit.vehicle->seats.empty())
        return false;
    int seat = hit.vehicle->findFreeSeat(hit.point);
    if (seat == -1) {
        client.sendCenterPrint("Every seat on this vehicle is taken.", seatMessageMs, 1.0f, 1.0f, 1.0f);
        return false;
    }
    return server::enterVehicle(&pd, player, hit.vehicle, seat, true);
}

// The horn for a driver, or setting an empty vehicle upright for a player on foot and empty-handed.
void vehicleAction(ServerProgramData const& pd, ClientData& player, Click const& click) {
    if (auto vehicle = player.vehicle.lock()) {
        uint32_t now = serverTicksMS();
        if (vehicle->body && player.seat == -1 && now - player.lastHornMs > hornRepeatMs) {
            player.lastHornMs = now;
            if (!vehicle->horn.empty())
                playSoundOnVehicle(&pd, vehicle->horn, vehicle, 1.0f, 1.0f);
        }
        return;
    }
    if (player.getHeldItem())
        return;
    RayHit hit = castClickRay(pd, player, click);
    if (!hit.vehicle || hit.vehicle->driverId != -1)
        return;
    for (auto const& seat : hit.vehicle->seats)
        if (seat.occupantId != -1)
            return;
    hit.vehicle->flipUpright();
}

} // namespace

void inventorySelect(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                     ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < 3 || !validSlot(packet->data[2]))
        return;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    player->holdingSelected = (packet->data[1] & 1) != 0;
    player->selectedSlot = packet->data[2];
}

void dropItemRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                     ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < 2 || !validSlot(packet->data[1]))
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    fireEvent(*pd, keep, "ClientDropItem", {ScriptValue::whole(packet->data[1])});
}

void keyCommand(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength < 2)
        return;
    char const* command = packet->data[1] == 1 ? "reload" : packet->data[1] == 2 ? "firemode" : nullptr;
    if (!command)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    fireEvent(*pd, keep, "ClientKey", {ScriptValue::string(command)});
}

void clickDetails(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                  ServerProgramData const* pd) {
    // A connection that was never accepted has no say in the world: its clicks reach no script.
    if (!client || !client->clientData || !pd || packet->dataLength < clickBytes)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;

    ByteReader reader(packet->data + 1, packet->dataLength - 1);
    Click click;
    for (int axis = 0; axis < 3; axis++)
        click.start[axis] = reader.readF32();
    for (int axis = 0; axis < 3; axis++)
        click.direction[axis] = reader.readF32();
    click.button = reader.readU8();
    if (packet->dataLength > clickBytes)
        click.flags = reader.readU8();

    bool finite = true;
    for (int axis = 0; axis < 3; axis++)
        finite = finite && std::isfinite(click.start[axis]) && std::isfinite(click.direction[axis]);
    bool acts = !(click.flags & releaseFlag) && finite && glm::length(click.direction) > shortestDirection;
    if (acts && (click.flags & useVehicleFlag)) {
        if (useVehicle(*pd, *client, *player, click))
            return;
    } else if (acts && (click.flags & vehicleActionFlag)) {
        vehicleAction(*pd, *player, click);
    }

    char const* event = click.flags & releaseFlag ? "ClientClickRelease" : "ClientClick";
    std::vector<ScriptValue> values;
    for (int axis = 0; axis < 3; axis++)
        values.push_back(ScriptValue::real(click.start[axis]));
    for (int axis = 0; axis < 3; axis++)
        values.push_back(ScriptValue::real(click.direction[axis]));
    values.push_back(ScriptValue::real(click.button));
    fireEvent(*pd, keep, event, std::move(values));
}

} // namespace qvl::server
