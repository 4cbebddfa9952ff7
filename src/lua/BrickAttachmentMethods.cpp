// The brick methods that read and change a brick's attachments. Each setter checks its
// arguments, changes one setting in a copy of the brick's record (a default record when it has
// none), checks a name against its catalogue and only then installs the copy, so a refused call
// changes nothing.
#include "lua/BrickAttachmentMethods.h"

#include <functional>
#include <string>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "lua/BrickHolderLua.h"
#include "lua/HostedServer.h"
#include "lua/LightTable.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/ParticleEmitterTypes.h"
#include "server/BrickAttachmentObjects.h"
#include "server/BrickVehicleSpawns.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleSpawns.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using bricks::Brick;
using bricks::BrickAttachments;

namespace {

// [-0, +0, -] The brick of argument 1, or null after popObject's message.
Brick* brickArgument(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    if (!served || !served->bricks)
        return nullptr;
    lua_pushvalue(state, 1);
    return popObject(state, *served->bricks);
}

// [-n, +0, -] The brick of a getter's only argument; null after the usage message or
// popObject's. Leaves the stack empty.
Brick* getterBrick(lua_State* state, char const* method) {
    if (lua_gettop(state) != 1) {
        refuse(state, std::string("Expected 1 argument brick:") + method + "()");
        return nullptr;
    }
    Brick* brick = brickArgument(state);
    lua_settop(state, 0);
    return brick;
}

// The name of argument 2 of a setter: a string, or nil for none.
bool nameArgument(lua_State* state, std::string& name) {
    if (lua_isnil(state, 2)) {
        name.clear();
        return true;
    }
    if (lua_type(state, 2) != LUA_TSTRING)
        return false;
    size_t length = 0;
    char const* bytes = lua_tolstring(state, 2, &length);
    name.assign(bytes, length);
    return true;
}

// [-n, +0, -] The common end of every setter: `change` edits a copy of the brick's record and
// answers false (after its own message) to leave everything as it was; otherwise the copy is
// installed. Leaves the stack empty.
int changeAttachments(lua_State* state, std::function<bool(BrickAttachments&)> const& change) {
    Brick* brick = brickArgument(state);
    if (!brick) {
        lua_settop(state, 0);
        return 0;
    }
    BrickAttachments copy = brick->attachments() ? *brick->attachments() : BrickAttachments();
    bool changed = change(copy);
    lua_settop(state, 0);
    if (changed)
        server::setBrickAttachments(serverData(state), brick, copy);
    return 0;
}

// [-n, +0, -] A setter of one name: argument 2 a string or nil, checked by `exists` when not
// empty (`refusal` logged with the name inside when it fails).
int setName(lua_State* state, char const* usage, std::string BrickAttachments::*field,
            std::function<bool(std::string const&)> const& exists, std::string const& refusalBefore,
            std::string const& refusalAfter) {
    std::string name;
    if (lua_gettop(state) != 2 || !nameArgument(state, name))
        return refuse(state, std::string("Expected ") + usage);
    return changeAttachments(state, [&](BrickAttachments& copy) {
        copy.*field = name;
        if (!name.empty() && !exists(name)) {
            error(refusalBefore + name + refusalAfter);
            return false;
        }
        return true;
    });
}

// [-n, +1, -] A getter of one name: the name, or nil when there is none.
int getName(lua_State* state, char const* method, std::string BrickAttachments::*field) {
    Brick* brick = getterBrick(state, method);
    if (!brick)
        return 0;
    if (!brick->attachments() || ((*brick->attachments()).*field).empty())
        lua_pushnil(state);
    else
        lua_pushlstring(state, ((*brick->attachments()).*field).data(), ((*brick->attachments()).*field).size());
    return 1;
}

// [-n, +1, -] A getter of the object the brick made: its table, or nil when there is none.
template <typename Find, typename Registry>
int pushBrickObject(lua_State* state, char const* method, Find find, Registry registry) {
    Brick* brick = getterBrick(state, method);
    if (!brick)
        return 0;
    if (auto object = find(serverData(state), brick))
        pushObject(state, *registry(), object);
    else
        lua_pushnil(state);
    return 1;
}

bool itemTypeExists(lua_State* state, std::string const& name) {
    return server::itemTypeNamed(serverData(state), name) != nullptr;
}

// getMusic() -> soundName, volume, pitch; or nil when the brick has no music
int LUA_brickGetMusic(lua_State* state) {
    LogScope scope("(LUA) brick:getMusic");
    Brick* brick = getterBrick(state, "getMusic");
    if (!brick)
        return 0;
    if (!brick->attachments() || brick->attachments()->musicSound.empty()) {
        lua_pushnil(state);
        return 1;
    }
    BrickAttachments const& record = *brick->attachments();
    lua_pushlstring(state, record.musicSound.data(), record.musicSound.size());
    lua_pushnumber(state, record.musicVolume);
    lua_pushnumber(state, record.musicPitch);
    return 3;
}

// setMusic(soundName[, volume, pitch]) or setMusic(nil)
int LUA_brickSetMusic(lua_State* state) {
    LogScope scope("(LUA) brick:setMusic");
    int n = lua_gettop(state);
    std::string name;
    if ((n != 2 && n != 4) || !nameArgument(state, name) ||
        (n == 4 && (lua_type(state, 3) != LUA_TNUMBER || lua_type(state, 4) != LUA_TNUMBER)))
        return refuse(state, "Expected brick:setMusic(soundName[, volume, pitch]) or brick:setMusic(nil)");
    float volume = n == 4 ? numberToFloat(lua_tonumber(state, 3)) : 0.0f;
    float pitch = n == 4 ? numberToFloat(lua_tonumber(state, 4)) : 0.0f;
    return changeAttachments(state, [&](BrickAttachments& copy) {
        copy.musicSound = name;
        if (!name.empty() && !server::soundTypeExists(serverData(state), name)) {
            error("No sound type named " + name + ", see newSoundType");
            return false;
        }
        if (n == 4) {
            copy.musicVolume = volume;
            copy.musicPitch = pitch;
        }
        return true;
    });
}

// getLight() -> light table, or nil when the brick has no light
int LUA_brickGetLight(lua_State* state) {
    LogScope scope("(LUA) brick:getLight");
    Brick* brick = getterBrick(state, "getLight");
    if (!brick)
        return 0;
    if (!brick->attachments() || !brick->attachments()->hasLight)
        lua_pushnil(state);
    else
        pushLightTable(state, *brick->attachments());
    return 1;
}

// setLight(table) or setLight(nil); the table's absent keys keep the light's values, and a
// brick without a light starts from the default light
int LUA_brickSetLight(lua_State* state) {
    LogScope scope("(LUA) brick:setLight");
    if (lua_gettop(state) != 2 || (!lua_istable(state, 2) && !lua_isnil(state, 2)))
        return refuse(state, "Expected brick:setLight(table) or brick:setLight(nil)");
    return changeAttachments(state, [&](BrickAttachments& copy) {
        if (lua_isnil(state, 2)) {
            copy.hasLight = false;
            return true;
        }
        // A light put back never takes the settings of an earlier one.
        if (!copy.hasLight)
            copy.resetLight();
        copy.hasLight = true;
        return readLightTable(state, 2, copy);
    });
}

// getEmitter() -> emitter type name or nil
int LUA_brickGetEmitter(lua_State* state) {
    LogScope scope("(LUA) brick:getEmitter");
    return getName(state, "getEmitter", &BrickAttachments::emitterType);
}

// setEmitter(emitterTypeName) or setEmitter(nil)
int LUA_brickSetEmitter(lua_State* state) {
    LogScope scope("(LUA) brick:setEmitter");
    return setName(
        state, "brick:setEmitter(emitterTypeName) or brick:setEmitter(nil)", &BrickAttachments::emitterType,
        [state](std::string const& name) { return server::emitterTypeExists(serverData(state), name); },
        "There's no emitter type named ", "");
}

// getVehicleSpawn() -> vehicle spawn name or nil
int LUA_brickGetVehicleSpawn(lua_State* state) {
    LogScope scope("(LUA) brick:getVehicleSpawn");
    return getName(state, "getVehicleSpawn", &BrickAttachments::vehicleSpawn);
}

// setVehicleSpawn(spawnName) or setVehicleSpawn(nil); any brick may spawn, whatever its type
int LUA_brickSetVehicleSpawn(lua_State* state) {
    LogScope scope("(LUA) brick:setVehicleSpawn");
    return setName(
        state, "brick:setVehicleSpawn(spawnName) or brick:setVehicleSpawn(nil)", &BrickAttachments::vehicleSpawn,
        [state](std::string const& name) { return server::vehicleSpawnExists(serverData(state), name); },
        "There's no vehicle spawn named ", ", see registerVehicleSpawn");
}

// getSpawnedVehicle() -> the vehicle the brick spawned, or nil
int LUA_brickGetSpawnedVehicle(lua_State* state) {
    LogScope scope("(LUA) brick:getSpawnedVehicle");
    return pushBrickObject(state, "getSpawnedVehicle", server::getBrickSpawnedVehicle,
                           [state] { return serverData(state)->vehicles; });
}

// getItemSpawn() -> item type name or nil
int LUA_brickGetItemSpawn(lua_State* state) {
    LogScope scope("(LUA) brick:getItemSpawn");
    return getName(state, "getItemSpawn", &BrickAttachments::itemSpawn);
}

// setItemSpawn(itemTypeName) or setItemSpawn(nil)
int LUA_brickSetItemSpawn(lua_State* state) {
    LogScope scope("(LUA) brick:setItemSpawn");
    return setName(
        state, "brick:setItemSpawn(itemTypeName) or brick:setItemSpawn(nil)", &BrickAttachments::itemSpawn,
        [state](std::string const& name) { return itemTypeExists(state, name); }, "There's no item type named ",
        ", see newItemType");
}

// getDisplayItem() -> the item displayed over the brick, or nil
int LUA_brickGetDisplayItem(lua_State* state) {
    LogScope scope("(LUA) brick:getDisplayItem");
    return pushBrickObject(state, "getDisplayItem", server::getBrickDisplayItem,
                           [state] { return serverData(state)->dynamics; });
}

} // namespace

void appendBrickAttachmentMethods(std::vector<luaL_Reg>& methods) {
    luaL_Reg const own[] = {
        {"getMusic", LUA_brickGetMusic},
        {"setMusic", LUA_brickSetMusic},
        {"getLight", LUA_brickGetLight},
        {"setLight", LUA_brickSetLight},
        {"getEmitter", LUA_brickGetEmitter},
        {"setEmitter", LUA_brickSetEmitter},
        {"getVehicleSpawn", LUA_brickGetVehicleSpawn},
        {"setVehicleSpawn", LUA_brickSetVehicleSpawn},
        {"getSpawnedVehicle", LUA_brickGetSpawnedVehicle},
        {"getItemSpawn", LUA_brickGetItemSpawn},
        {"setItemSpawn", LUA_brickSetItemSpawn},
        {"getDisplayItem", LUA_brickGetDisplayItem},
    };
    methods.insert(methods.end(), std::begin(own), std::end(own));
}

} // namespace qvl::lua
