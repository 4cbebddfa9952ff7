// Players' inventories and hand items, where they look from, and the one item a non-player
// dynamic may hold. Every move of an item goes through ClientData (players) or here (dynamics),
// which take it out of or put it back into the physics world and queue its state.
#include <algorithm>
#include <cmath>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/ClientLua.h"
#include "lua/HostedServer.h"
#include "lua/ItemLua.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "simulation/Item.h"

namespace qvl::lua {

using server::ClientData;
using simulation::Item;

namespace {

// After a refusal that was logged already.
int noResults(lua_State* state) {
    lua_settop(state, 0);
    return 0;
}

void pushItemOrNil(lua_State* state, std::shared_ptr<Item> const& item) {
    if (item)
        pushObject(state, *serverData(state)->dynamics, item);
    else
        lua_pushnil(state);
}

// The one-argument player methods: exactly the client table, else "Expected 1 argument " + usage.
std::shared_ptr<ClientData> popOnlyClientData(lua_State* state, std::string const& usage) {
    if (lua_gettop(state) != 1) {
        refuse(state, "Expected 1 argument " + usage);
        return nullptr;
    }
    return popClient(state, usage);
}

int pushCameraVector(lua_State* state, bool direction) {
    std::string const name = direction ? "client:getCameraDirection()" : "client:getCameraPosition()";
    auto player = popOnlyClientData(state, name);
    if (!player)
        return 0;
    if (player->controllers.empty())
        return refuse(state, name + " needs client:setDefaultController to have been called first");
    auto const& controller = player->controllers.front();
    glm::vec3 value = direction ? controller.lookDirection : controller.cameraPosition;
    lua_pushnumber(state, value.x);
    lua_pushnumber(state, value.y);
    lua_pushnumber(state, value.z);
    return 3;
}

// [-n, +1, -] The holder and an item, nil or nothing (an empty hand): false after the message
// (the stack emptied); else the holder alone stays on the stack.
bool readItemOrNil(lua_State* state, std::string const& name, std::shared_ptr<Item>& item) {
    int count = lua_gettop(state);
    if (count != 1 && count != 2) {
        refuse(state, "Expected " + name);
        return false;
    }
    if (count == 2 && !lua_isnil(state, 2)) {
        item = popItem(state, name);
        if (!item) {
            noResults(state);
            return false;
        }
    }
    lua_settop(state, 1);
    return true;
}

// [-n, +0, -] The player and a slot of the methods that take one: empty after the message (the
// stack emptied).
std::shared_ptr<ClientData> popClientAndSlot(lua_State* state, std::string const& name, int& slot) {
    if (lua_gettop(state) != 2) {
        refuse(state, "Expected 2 arguments " + name);
        return nullptr;
    }
    slot = readSlot(state, 2, name);
    if (slot == -1) {
        noResults(state);
        return nullptr;
    }
    lua_settop(state, 1);
    return popClient(state, name);
}

// Pops a dynamic argument (the top value) for the dynamic methods, with their own message.
std::shared_ptr<simulation::Dynamic> popHoldingDynamic(lua_State* state, std::string const& method) {
    auto dynamic = popRegisteredDynamic(state);
    if (!dynamic)
        error("Invalid dynamic object passed to " + method + ", was it deleted already?");
    return dynamic;
}

} // namespace

std::shared_ptr<ClientData> popClient(lua_State* state, std::string const& name) {
    auto client = popClientLua(state);
    if (!client || !client->clientData) {
        error("Invalid client passed to " + name);
        return nullptr;
    }
    return server::ClientData::of(client->clientData)->self;
}

int readSlot(lua_State* state, int index, std::string const& name) {
    double number = 0;
    if (!readNumber(state, index, number)) {
        error(name + " needs a slot number");
        return -1;
    }
    // Tested as a double: a fraction, 1e20 or NaN never reaches an integer conversion.
    if (!(number >= 0) || number > ClientData::inventorySlots - 1 || number != std::floor(number)) {
        error(name + " needs a slot from 0 to " + std::to_string(ClientData::inventorySlots - 1));
        return -1;
    }
    return static_cast<int>(number);
}

// addItem(item[, slot]) -> the slot used, or nil
int LUA_clientAddItem(lua_State* state) {
    LogScope scope("(LUA) client:addItem");
    std::string const name = "client:addItem(item[,slot])";
    int count = lua_gettop(state);
    if (count != 2 && count != 3)
        return refuse(state, "Expected " + name);
    int slot = -1;
    if (count == 3 && (slot = readSlot(state, 3, name)) == -1)
        return noResults(state);
    lua_settop(state, 2);
    auto item = popItem(state, name);
    if (!item)
        return noResults(state);
    auto player = popClient(state, name);
    if (!player)
        return 0;
    if (item->isHeld()) {
        error("client:addItem was given an item that's already in someone's inventory, take it out with "
              "client:removeItem first");
        lua_pushnil(state);
        return 1;
    }
    if (item->isDisplay) {
        error("client:addItem was given a display item, which stays over its brick: make them one of the same type "
              "with createItem instead");
        lua_pushnil(state);
        return 1;
    }
    int used = player->addItem(serverData(state), item, slot);
    if (used == -1)
        lua_pushnil(state);
    else
        lua_pushinteger(state, used);
    return 1;
}

// removeItem(slot) -> the item taken out (back in the world), or nil
int LUA_clientRemoveItem(lua_State* state) {
    LogScope scope("(LUA) client:removeItem");
    int slot = -1;
    auto player = popClientAndSlot(state, "client:removeItem(slot)", slot);
    if (!player)
        return 0;
    pushItemOrNil(state, player->removeItem(serverData(state), slot));
    return 1;
}

// getItem(slot) -> the item in that slot, or nil
int LUA_clientGetItem(lua_State* state) {
    LogScope scope("(LUA) client:getItem");
    int slot = -1;
    auto player = popClientAndSlot(state, "client:getItem(slot)", slot);
    if (!player)
        return 0;
    pushItemOrNil(state, player->inventory[static_cast<size_t>(slot)].lock());
    return 1;
}

// getSelectedSlot() -> slot, whether the hot bar is out
int LUA_clientGetSelectedSlot(lua_State* state) {
    LogScope scope("(LUA) client:getSelectedSlot");
    auto player = popOnlyClientData(state, "client:getSelectedSlot()");
    if (!player)
        return 0;
    lua_pushinteger(state, player->selectedSlot);
    lua_pushboolean(state, player->holdingSelected);
    return 2;
}

// getHeldItem() -> the hand item, else the selected slot's item while the hot bar is out, or nil
int LUA_clientGetHeldItem(lua_State* state) {
    LogScope scope("(LUA) client:getHeldItem");
    auto player = popOnlyClientData(state, "client:getHeldItem()");
    if (!player)
        return 0;
    pushItemOrNil(state, player->getHeldItem());
    return 1;
}

// setHandItem(item or nil) -> the previous hand item when it was another one, else nil
int LUA_clientSetHandItem(lua_State* state) {
    LogScope scope("(LUA) client:setHandItem");
    std::string const name = "client:setHandItem(item or nil)";
    std::shared_ptr<Item> item;
    if (!readItemOrNil(state, name, item))
        return 0;
    auto player = popClient(state, name);
    if (!player)
        return 0;
    if (item && item->isHeld()) {
        error("client:setHandItem was given an item that's already in someone's inventory, take it out with "
              "client:removeItem first");
        lua_pushnil(state);
        return 1;
    }
    auto previous = player->setHandItem(serverData(state), item);
    pushItemOrNil(state, previous != item ? previous : nullptr);
    return 1;
}

// getHandItem() -> the hand item, or nil
int LUA_clientGetHandItem(lua_State* state) {
    LogScope scope("(LUA) client:getHandItem");
    auto player = popOnlyClientData(state, "client:getHandItem()");
    if (!player)
        return 0;
    pushItemOrNil(state, player->handItem.lock());
    return 1;
}

// getCameraPosition() -> x, y, z
int LUA_clientGetCameraPosition(lua_State* state) {
    LogScope scope("(LUA) client:getCameraPosition");
    return pushCameraVector(state, false);
}

// getCameraDirection() -> x, y, z
int LUA_clientGetCameraDirection(lua_State* state) {
    LogScope scope("(LUA) client:getCameraDirection");
    return pushCameraVector(state, true);
}

// getHeldItem() -> the item this dynamic holds, or nil (always nil for a player's body)
int LUA_dynamicGetHeldItem(lua_State* state) {
    LogScope scope("(LUA) dynamic:getHeldItem");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument dynamic:getHeldItem()");
    auto dynamic = popHoldingDynamic(state, "dynamic:getHeldItem");
    if (!dynamic)
        return 0;
    pushItemOrNil(state, serverData(state)->getBotHeldItem(dynamic));
    return 1;
}

// setHeldItem(item or nil) -> the item held before when it was another one, else nil
int LUA_dynamicSetHeldItem(lua_State* state) {
    LogScope scope("(LUA) dynamic:setHeldItem");
    std::string const name = "dynamic:setHeldItem(item or nil)";
    std::shared_ptr<Item> item;
    if (!readItemOrNil(state, name, item))
        return 0;
    auto dynamic = popHoldingDynamic(state, "dynamic:setHeldItem");
    if (!dynamic)
        return 0;
    auto* pd = serverData(state);
    uint32_t id = dynamic->getID();
    for (auto const& player : pd->clients)
        for (auto const& body : player->controlledDynamics)
            if (body && body->getID() == id) {
                error("That dynamic is controlled by a client, give them the item with client:addItem or "
                      "client:setHandItem instead");
                lua_pushnil(state);
                return 1;
            }
    if (item && item->isDisplay) {
        error("dynamic:setHeldItem was given a display item, which stays over its brick");
        lua_pushnil(state);
        return 1;
    }
    auto current = pd->getBotHeldItem(dynamic);
    if (item && item->isHeld()) {
        if (item != current)
            error("dynamic:setHeldItem was given an item somebody is already holding, take it out of their hands "
                  "first");
        lua_pushnil(state);
        return 1;
    }
    if (item == current) {
        lua_pushnil(state);
        return 1;
    }
    if (current) {
        auto& held = pd->botHeldItems;
        auto entry = std::find_if(held.begin(), held.end(), [&](auto const& weak) { return weak.lock() == current; });
        if (entry != held.end())
            held.erase(entry);
        current->dynamicHolder.reset();
        // Back where it hung: its body followed the holder while it was held.
        btTransform where = current->getBody() ? current->getBody()->getWorldTransform() : btTransform::getIdentity();
        current->returnToWorld(where);
        pd->markItemChanged(current);
    }
    if (item) {
        item->removeFromWorld();
        item->dynamicHolder = dynamic;
        item->slot = -1;
        pd->botHeldItems.push_back(item);
        pd->markItemChanged(item);
    }
    pushItemOrNil(state, current);
    return 1;
}

} // namespace qvl::lua
