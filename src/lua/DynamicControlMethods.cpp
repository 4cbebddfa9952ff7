// The control methods of dynamic tables: which players control a dynamic, fastening it to a
// player's cursor, its sounds, and walking it as a bot.
#include <algorithm>
#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <lua.hpp>

#include "core/Logger.h"
#include "graphics/ModelInstance.h"
#include "lua/ClientLua.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsLimits.h"

namespace qvl::lua {

using simulation::Dynamic;

namespace {

// The players whose controlled dynamics name this one, each once, in the server's list order.
std::vector<std::shared_ptr<network::JoinedClient>> controllersOf(lua_State* state, Dynamic const& dynamic) {
    std::vector<std::shared_ptr<network::JoinedClient>> found;
    uint32_t id = dynamic.getID();
    for (auto const& player : serverData(state)->clients) {
        auto const& list = player->controlledDynamics;
        if (player->client && std::any_of(list.begin(), list.end(), [id](auto const& controlled) {
                return controlled && controlled->getID() == id;
            }))
            found.push_back(player->client);
    }
    return found;
}

} // namespace

// getNumControllers() -> the number of players that control the dynamic
int LUA_dynamicGetNumControllers(lua_State* state) {
    LogScope scope("(LUA) dynamic:getNumControllers");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:getNumControllers()");
    if (!dynamic)
        return 0;
    lua_pushinteger(state, static_cast<lua_Integer>(controllersOf(state, *dynamic).size()));
    return 1;
}

// getControllerIdx(index) -> the index-th (from 0) player that controls the dynamic
int LUA_dynamicGetControllerIdx(lua_State* state) {
    LogScope scope("(LUA) dynamic:getControllerIdx");
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected 2 arguments dynamic:getControllerIdx(index)");
    long long index = static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(state, 2, nullptr)));
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    auto controllers = controllersOf(state, *dynamic);
    if (index < 0 || static_cast<size_t>(index) >= controllers.size()) {
        error("Index " + std::to_string(index) + " out of bounds for dynamic:getControllerIdx");
        return 0;
    }
    pushClientLua(state, controllers[static_cast<size_t>(index)]);
    return 1;
}

// snapToCursor(client, xOffset, yOffset, zOffset): each tick the dynamic follows that player's
// cursor at the offset (right, up, forward), weightless, until unsnap or the player goes.
int LUA_dynamicSnapToCursor(lua_State* state) {
    LogScope scope("(LUA) dynamic:snapToCursor");
    float offset[3];
    if (lua_gettop(state) != 5 || !boundedVectorAt(state, 3, offset, simulation::PhysicsLimits::worldExtent))
        return refuse(state, "Expected 5 arguments dynamic:snapToCursor(client,xOffset,yOffset,zOffset)");
    lua_settop(state, 2);
    auto client = popClientLua(state);
    if (!client)
        return refuse(state, "Invalid client passed to dynamic:snapToCursor");
    auto dynamic = popDynamicArgument(state);
    if (!dynamic || !dynamic->inWorld)
        return 0;
    dynamic->snapToCursor(client, glm::vec3(offset[0], offset[1], offset[2]));
    return 0;
}

// unsnap(): the gravity from before the snap comes back.
int LUA_dynamicUnsnap(lua_State* state) {
    LogScope scope("(LUA) dynamic:unsnap");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:unsnap()");
    if (dynamic && dynamic->isSnappedToLiveClient())
        dynamic->unsnapFromCursor();
    return 0;
}

// isSnapped() -> true while snapped to a player who is still there
int LUA_dynamicIsSnapped(lua_State* state) {
    LogScope scope("(LUA) dynamic:isSnapped");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:isSnapped()");
    if (!dynamic)
        return 0;
    lua_pushboolean(state, dynamic->isSnappedToLiveClient());
    return 1;
}

// getSnapClient() -> that player's table, or nil
int LUA_dynamicGetSnapClient(lua_State* state) {
    LogScope scope("(LUA) dynamic:getSnapClient");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:getSnapClient()");
    if (!dynamic)
        return 0;
    // A body snaps only to a player's connection (snapToCursor above).
    auto client =
        dynamic->snapped ? std::static_pointer_cast<network::JoinedClient>(dynamic->snapClient.lock()) : nullptr;
    if (client)
        pushClientLua(state, client);
    else
        lua_pushnil(state);
    return 1;
}

// playSound and startSoundLoop are with the other sound bindings, in SoundLua.cpp.

// setBotInput(dirX, dirY, dirZ[, forward, backward, left, right, jump, jet, crawl]): the
// server walks the dynamic with these inputs every tick until clearBotInput.
int LUA_dynamicSetBotInput(lua_State* state) {
    LogScope scope("(LUA) dynamic:setBotInput");
    int top = lua_gettop(state);
    float direction[3];
    if (top < 4 || top > 11 || !finiteVectorAt(state, 2, direction))
        return refuse(state, "Expected 4 to 11 arguments dynamic:setBotInput(dirX,dirY,dirZ[,forward,backward,left,"
                             "right,jump,jet,crawl])");
    bool inputs[7]; // forward, backward, left, right, jump, jet, crawl
    for (int i = 0; i < 7; i++)
        inputs[i] = 5 + i <= top && lua_toboolean(state, 5 + i);
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    if (!controllersOf(state, *dynamic).empty()) {
        error("That dynamic is controlled by a client, it can't be walked as a bot too");
        return 0;
    }
    auto& bots = serverData(state)->botControllers;
    auto found = std::find_if(bots.begin(), bots.end(), [&](auto const& bot) { return bot.target.lock() == dynamic; });
    if (found == bots.end()) {
        simulation::PlayerController made;
        made.target = dynamic;
        made.onServer = true;
        made.isBot = true;
        bots.push_back(made);
        found = bots.end() - 1;
    }
    glm::vec3 look(direction[0], direction[1], direction[2]);
    if (glm::length(look) > 0.0001f)
        found->lookDirection = glm::normalize(look);
    found->cameraPosition = simulation::toGlm(dynamic->getPosition());
    found->jumpPressed = found->jumpHeld = inputs[4];
    found->forward = inputs[0];
    found->backward = inputs[1];
    found->left = inputs[2];
    found->right = inputs[3];
    found->jet = inputs[5];
    found->crawl = inputs[6];
    return 0;
}

// clearBotInput(): stops walking the dynamic as a bot.
int LUA_dynamicClearBotInput(lua_State* state) {
    LogScope scope("(LUA) dynamic:clearBotInput");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:clearBotInput()");
    if (!dynamic)
        return 0;
    dynamic->walking = false;
    if (dynamic->modelInstance)
        dynamic->modelInstance->stopAnimation(0);
    auto& bots = serverData(state)->botControllers;
    auto found = std::find_if(bots.begin(), bots.end(), [&](auto const& bot) { return bot.target.lock() == dynamic; });
    if (found != bots.end())
        bots.erase(found);
    return 0;
}

} // namespace qvl::lua
