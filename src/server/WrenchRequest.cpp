#include "server/WrenchRequests.h"

#include <cmath>
#include <memory>
#include <vector>

#include <lua.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "lua/ClientLua.h"
#include "lua/EventManager.h"
#include "network/JoinedClient.h"
#include "network/ObjHolder.h"
#include "server/BrickDialogs.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr size_t requestBytes = 25;
constexpr float reach = 100.0f;
constexpr float shortestDirection = 0.0001f;

constexpr uint8_t vehicleWrenchPacketType = 36;

// Fires the event with the player's table and the target's; whether the listeners refused it.
// A listener that raised refuses as well: a broken permission script must not open every brick.
// What is left on the stack stays there for the caller.
bool listenersRefuse(lua_State* L, char const* event) {
    if (lua::EventManager::callEvent(L, event, 2) != lua::EventManager::Outcome::ran)
        return true;
    return lua_gettop(L) == 2 && lua_isnil(L, 2);
}

} // namespace

void openVehicleWrenchDialog(ClientData& player, vehicles::Vehicle const& vehicle) {
    if (!player.client)
        return;
    // The headlight's record carrying the vehicle's music and, in its seat part, the horn.
    bricks::BrickAttachments record = vehicle.headlight;
    record.musicSound = vehicle.music;
    record.musicVolume = vehicle.musicVolume;
    record.musicPitch = vehicle.musicPitch;
    record.hasHorn = true;
    record.hornSound = vehicle.horn;
    std::vector<unsigned char> parts;
    record.write(parts);
    ByteWriter out;
    out.writeU8(vehicleWrenchPacketType);
    out.writeU32(vehicle.getID());
    out.writeU32(static_cast<uint32_t>(vehicle.bricks.size()));
    out.writeI32(vehicle.headlightLightId);
    out.writeBytes(parts.data(), parts.size());
    player.client->send(out.data().data(), static_cast<unsigned>(out.size()), network::PacketChannel::events);
    player.wrenchedVehicleId = static_cast<int32_t>(vehicle.getID());
}

void wrenchRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                   void const* programData) {
    auto const* pd = static_cast<ServerProgramData const*>(programData);
    if (!client || !client->clientData || !pd || packet->dataLength < requestBytes || !pd->world)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = client->clientData->self;

    ByteReader in(packet->data + 1, packet->dataLength - 1);
    glm::vec3 origin, direction;
    for (int axis = 0; axis < 3; axis++)
        origin[axis] = in.readF32();
    for (int axis = 0; axis < 3; axis++)
        direction[axis] = in.readF32();
    for (int axis = 0; axis < 3; axis++)
        if (!std::isfinite(origin[axis]) || !std::isfinite(direction[axis]))
            return;
    if (glm::length(direction) < shortestDirection)
        return;
    direction = glm::normalize(direction);

    btRigidBody* ignore = player->controlledDynamics.empty() || !player->controlledDynamics.front()
                              ? nullptr
                              : player->controlledDynamics.front()->getBody();
    btVector3 point, normal;
    int part = -1;
    btCollisionObject* body = pd->world->doRaycast(simulation::toBullet(origin), simulation::toBullet(origin + direction * reach),
                                             ignore, point, normal, nullptr, part);
    if (!body)
        return;
    lua_State* L = pd->lua;
    if (!L)
        return;

    if (std::shared_ptr<vehicles::Vehicle> vehicle = vehicles::vehicleFromBody(body)) {
        uint32_t id = vehicle->getID();
        lua_settop(L, 0);
        lua::pushClientLua(L, keep);
        if (pd->vehicles)
            pd->vehicles->pushLua(L, vehicle);
        else
            lua_pushnil(L);
        vehicle.reset();
        bool refused = listenersRefuse(L, "ClientWrenchVehicle");
        lua_settop(L, 0);
        if (refused || !pd->vehicles)
            return;
        // A listener may have removed it.
        if (std::shared_ptr<vehicles::Vehicle> still = pd->vehicles->find(id))
            openVehicleWrenchDialog(*player, *still);
        return;
    }

    bricks::Brick* hit = pd->bricks ? bricks::BrickHolder::brickHit(body, part) : nullptr;
    if (!hit)
        return;
    uint32_t id = hit->id;
    lua_settop(L, 0);
    lua::pushClientLua(L, keep);
    pd->bricks->pushLua(L, hit);
    bool refused = listenersRefuse(L, "ClientWrenchBrick");
    bricks::Brick* target = nullptr;
    if (!refused) {
        if (lua_gettop(L) == 2)
            target = pd->bricks->popLua(L); // a listener may name another brick
        else
            target = pd->bricks->find(id);
    }
    lua_settop(L, 0);
    if (target)
        openWrenchDialog(pd, *player, *target);
}

} // namespace qvl::server
