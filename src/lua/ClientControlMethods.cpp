// The client methods that bind a player to bodies and a camera, pick under the player's cursor,
// dress a body in the player's appearance and open the brick dialogs.
#include <string>

#include <glm/common.hpp>
#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "lua/BrickHolderLua.h"
#include "lua/ClientLua.h"
#include "lua/ClientMethods.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/RaycastFunctions.h"
#include "network/JoinedClient.h"
#include "server/ApplyAppearance.h"
#include "server/BrickDialogs.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/WrenchRequests.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using server::ClientData;
using simulation::Dynamic;

namespace {

constexpr long long vehicleKind = 7;

// Camera packet flags: follow a dynamic, a direction follows, a position follows, fixed up vector.
constexpr unsigned char cameraFollows = 1, cameraDirection = 2, cameraPosition = 4, cameraFixedUp = 8;

void send(ClientData const& player, std::string const& packet) {
    if (player.client)
        player.client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

// The client table and a dynamic, the only two values left on the stack: the dynamic with its
// "Invalid dynamic passed to client:<name>", then the player with the A (no live record) and B
// (no ClientData yet) messages. Empties the stack.
bool popPlayerAndDynamic(lua_State* state, std::string const& name, ClientData*& player,
                         std::shared_ptr<Dynamic>& dynamic) {
    auto* pd = serverData(state);
    dynamic = pd && pd->dynamics ? popObject(state, *pd->dynamics) : nullptr;
    if (!dynamic) {
        refuse(state, "Invalid dynamic passed to client:" + name);
        return false;
    }
    lua_settop(state, 1);
    auto client = popClientLua(state);
    if (!client) {
        error("Invalid client object A passed to client:" + name);
        return false;
    }
    if (!client->clientData) {
        error("Invalid client object B passed to client:" + name);
        return false;
    }
    player = server::ClientData::of(client->clientData);
    return true;
}

// A method whose only argument is a dynamic.
bool popOnlyDynamicArgument(lua_State* state, std::string const& name, ClientData*& player,
                            std::shared_ptr<Dynamic>& dynamic) {
    if (lua_gettop(state) != 2) {
        refuse(state, "Expected 2 arguments client:" + name + "(dynamic)");
        return false;
    }
    return popPlayerAndDynamic(state, name, player, dynamic);
}

// The player of getNumControlled and getControlledIdx, from the one value left.
ClientData* popControllingPlayer(lua_State* state, std::string const& name) {
    auto client = popClientLua(state);
    lua_settop(state, 0);
    if (!client) {
        error("Invalid client object A passed to client:" + name);
        return nullptr;
    }
    if (!client->clientData)
        error("Invalid client object B passed to client:" + name);
    return server::ClientData::of(client->clientData);
}

void sendHandOver(ClientData const& player, bool toPlayer, uint32_t id) {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::takeOverPhysics));
    out.writeU8(toPlayer ? 1 : 0);
    out.writeU32(id);
    send(player, out.take());
}

// [-0, +1, e] The field "type" of argument 2 by Lua's ordinary indexing, in a protected call;
// false with the error value pushed when Lua cannot index it.
bool indexTargetType(lua_State* state) {
    lua_pushcfunction(state, [](lua_State* inner) -> int {
        lua_getfield(inner, 1, "type");
        return 1;
    });
    lua_pushvalue(state, 2);
    return lua_pcall(state, 1, 1, 0) == LUA_OK;
}

// openWrenchDialog's work inside its log scope. Answers true when the second argument could not
// be indexed: the stack then holds only Lua's error value, to be raised by the caller.
bool openWrenchDialogScoped(lua_State* state) {
    LogScope scope("(LUA) client:openWrenchDialog");
    if (lua_gettop(state) != 2) {
        refuse(state, "Expected 2 arguments client:openWrenchDialog(brick) or client:openWrenchDialog(vehicle)");
        return false;
    }
    if (!indexTargetType(state)) {
        lua_replace(state, 1);
        lua_settop(state, 1);
        return true;
    }
    bool vehicle = lua_isinteger(state, 3) && lua_tointeger(state, 3) == vehicleKind;
    lua_settop(state, 2);
    auto* pd = serverData(state);
    if (vehicle) {
        auto target = pd && pd->vehicles ? popObject(state, *pd->vehicles) : nullptr;
        if (!target) {
            lua_settop(state, 0);
            return false;
        }
        if (auto player = popClientData(state, 1, "client:openWrenchDialog(vehicle)"))
            server::openVehicleWrenchDialog(*player, *target);
        return false;
    }
    bricks::Brick* brick = pd && pd->bricks ? popObject(state, *pd->bricks) : nullptr;
    if (!brick) {
        lua_settop(state, 0);
        return false;
    }
    if (auto player = popClientData(state, 1, "client:openWrenchDialog(brick)"))
        server::openWrenchDialog(pd, *player, *brick);
    return false;
}

} // namespace

// giveControl(dynamic): the player's machine simulates the dynamic from now on.
int LUA_clientGiveControl(lua_State* state) {
    ClientData* player;
    std::shared_ptr<Dynamic> dynamic;
    if (!popOnlyDynamicArgument(state, "giveControl", player, dynamic))
        return 0;
    sendHandOver(*player, true, dynamic->getID());
    player->controlledDynamics.push_back(dynamic);
    return 0;
}

// removeControl(dynamic): takes the dynamic's physics back (sent even when it was not given).
int LUA_clientRemoveControl(lua_State* state) {
    ClientData* player;
    std::shared_ptr<Dynamic> dynamic;
    if (!popOnlyDynamicArgument(state, "removeControl", player, dynamic))
        return 0;
    sendHandOver(*player, false, dynamic->getID());
    std::erase(player->controlledDynamics, dynamic);
    return 0;
}

// getNumControlled() -> the number of controlled dynamics
int LUA_clientGetNumControlled(lua_State* state) {
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument client:getNumControlled()");
    ClientData* player = popControllingPlayer(state, "getNumControlled");
    if (!player)
        return 0;
    lua_pushinteger(state, static_cast<lua_Integer>(player->controlledDynamics.size()));
    return 1;
}

// getControlledIdx(index) -> the controlled dynamic at that 0-based place
int LUA_clientGetControlledIdx(lua_State* state) {
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected 1 argument client:getControlledIdx(index)");
    long long index = int32At(state, 2);
    lua_settop(state, 1);
    ClientData* player = popControllingPlayer(state, "getControlledIdx");
    if (!player)
        return 0;
    if (index < 0 || static_cast<size_t>(index) >= player->controlledDynamics.size()) {
        error("Index " + std::to_string(index) + " out of bounds for client:getControlledIdx");
        return 0;
    }
    auto* pd = serverData(state);
    if (!pd || !pd->dynamics)
        return 0;
    pushObject(state, *pd->dynamics, player->controlledDynamics[static_cast<size_t>(index)]);
    return 1;
}

// bindCamera(dynamic, fixUpVector, maxFollowDistance): the camera follows the dynamic.
int LUA_clientBindCamera(lua_State* state) {
    std::string const usage = "Expected 4 arguments client:bindCamera(dynamic,fixUpVector,maxFollowDistance)";
    if (lua_gettop(state) != 4)
        return refuse(state, usage);
    float distance;
    // The player's camera would take a non-finite distance as its own.
    if (!finiteFloatAt(state, 4, distance))
        return refuse(state, usage);
    bool fixUp = lua_toboolean(state, 3);
    lua_settop(state, 2);
    ClientData* player;
    std::shared_ptr<Dynamic> dynamic;
    if (!popPlayerAndDynamic(state, "bindCamera", player, dynamic))
        return 0;
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::cameraSettings));
    out.writeU8(fixUp ? cameraFollows | cameraFixedUp : cameraFollows);
    out.writeU32(dynamic->getID());
    out.writeF32(distance);
    send(*player, out.take());
    return 0;
}

// staticCamera(posX, posY, posZ[, dirX, dirY, dirZ]): a fixed camera; needs no ClientData.
int LUA_clientStaticCamera(lua_State* state) {
    std::string const usage = "Expected 4 or 7 arguments client:staticCamera(posX,posY,posZ) "
                              "client:staticCamera(posX,posY,posZ,dirX,dirY,dirZ)";
    int top = lua_gettop(state);
    if (top != 4 && top != 7)
        return refuse(state, usage);
    float values[6] = {};
    for (int place = 0; place < top - 1; place++)
        if (!finiteFloatAt(state, 2 + place, values[place]))
            return refuse(state, usage);
    lua_settop(state, 1);
    auto client = popClientLua(state);
    if (!client)
        return refuse(state, "Invalid client object A passed to client:staticCamera");
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::cameraSettings));
    out.writeU8(top == 7 ? cameraPosition | cameraDirection : cameraPosition);
    for (int place = 0; place < top - 1; place++)
        out.writeF32(values[place]);
    std::string packet = out.take();
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    return 0;
}

// setDefaultController(dynamic): appends a controller that walks the dynamic; the first of the
// player's controllers stays the default one.
int LUA_clientSetDefaultController(lua_State* state) {
    ClientData* player;
    std::shared_ptr<Dynamic> dynamic;
    if (!popOnlyDynamicArgument(state, "setDefaultController", player, dynamic))
        return 0;
    simulation::PlayerController controller;
    controller.target = dynamic;
    controller.onServer = true;
    controller.jetsEnabled = player->jetsEnabled;
    controller.walkSpeedScale = player->walkSpeedScale;
    player->controllers.push_back(controller);
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::movementSettings));
    out.writeU32(dynamic->getID());
    send(*player, out.take());
    return 0;
}

// getCursorItem(maxDistance) -> what the player looks at, as raycast gives it; a single nil for
// nothing, and also when the camera the player last sent is not finite.
int LUA_clientGetCursorItem(lua_State* state) {
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected 2 arguments client:getCursorItem(maxDistance)");
    auto distance = static_cast<float>(lua_tonumberx(state, 2, nullptr));
    lua_settop(state, 1);
    auto client = popClientLua(state);
    if (!client || !client->clientData)
        return refuse(state, "Invalid client object passed to client:getCursorItem");
    ClientData const& player = *server::ClientData::of(client->clientData);
    if (player.controllers.empty())
        return refuse(state, "Client has no default controller set, call client:setDefaultController first");
    glm::vec3 from, to;
    auto* pd = serverData(state);
    if (!player.controllers.front().cursorRay(distance, from, to) || !pd || !pd->world) {
        lua_pushnil(state);
        return 1;
    }
    btVector3 start = simulation::toBullet(from), end = simulation::toBullet(to);
    btRigidBody* ignored = player.controlledDynamics.empty() || !player.controlledDynamics.front()
                               ? nullptr
                               : player.controlledDynamics.front()->getBody();
    auto seat = player.vehicle.lock();
    btVector3 hitPoint, hitNormal;
    int part = -1;
    btCollisionObject* body =
        pd->world->doRaycast(start, end, ignored, hitPoint, hitNormal, seat ? seat->getBody() : nullptr, part);
    return pushRaycastHit(state, body, part, start, hitPoint, hitNormal);
}

// applyAppearance(dynamic): the player's appearance on the dynamic, which becomes the body that
// later appearance choices dress.
int LUA_clientApplyAppearance(lua_State* state) {
    LogScope scope("(LUA) client:applyAppearance");
    ClientData* player;
    std::shared_ptr<Dynamic> dynamic;
    if (!popOnlyDynamicArgument(state, "applyAppearance", player, dynamic))
        return 0;
    server::applyAppearance(serverEndpoint(state), *player, dynamic, nullptr);
    return 0;
}

// openWrenchDialog(brick) or openWrenchDialog(vehicle). A second argument that Lua cannot index
// raises Lua's own error in the script, as indexing it there would; it is raised here, after the
// log scope closed and with nothing of ours left to unwind.
int LUA_clientOpenWrenchDialog(lua_State* state) {
    if (openWrenchDialogScoped(state))
        return lua_error(state);
    return 0;
}

// openPrintMenu(brick): the print menu for the brick.
int LUA_clientOpenPrintMenu(lua_State* state) {
    LogScope scope("(LUA) client:openPrintMenu");
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected 2 arguments client:openPrintMenu(brick)");
    auto* pd = serverData(state);
    bricks::Brick* brick = pd && pd->bricks ? popObject(state, *pd->bricks) : nullptr;
    if (!brick) {
        lua_settop(state, 0);
        return 0;
    }
    if (auto player = popClientData(state, 1, "client:openPrintMenu(brick)"))
        server::openPrintMenu(pd, *player, *brick);
    return 0;
}

} // namespace qvl::lua
