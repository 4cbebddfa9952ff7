/*
 * Lets Lua scripts create, find, move, attach, colour, scale, aim and destroy the emitters held in
 * the server's registry. getEmitterFunctions registers the globals and hands back the method list
 * for emitter tables. Methods that take only numbers, or nothing, besides the emitter go through
 * popEmitterAndNumbers; those taking a second object check the registries and pop both objects
 * themselves. The order is the same in both: arguments are checked and copied while still on the
 * stack, then the stack is cut so that the wanted table is on top for popObject. Changes are made
 * on the shared Emitter object.
 */
#include "lua/EmitterLua.h"
#include "lua/BrickHolderLua.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <lua.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/ParticleEmitterTypes.h"
#include "lua/RegistryLookups.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using simulation::Emitter;

namespace {

// Null both when the state has no server data and when that data has no emitter registry, so a
// single test covers the two cases before the pointer is dereferenced.
simulation::ObjHolder<Emitter>* emitterRegistry(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->emitters : nullptr;
}

// [-n, +0, -] The emitter of argument 1 after the `count` numbers that follow it, read into
// `out`; empty after the message. Leaves the stack empty.
std::shared_ptr<Emitter> popEmitterAndNumbers(lua_State* state, int count, float* out, std::string const& usage) {
    // The total includes the emitter itself: setPosition passes a count of 3 and needs 4 values on
    // the stack, while popOnlyEmitter passes 0 and needs exactly 1.
    if (lua_gettop(state) != count + 1) {
        refuse(state, "Expected " + std::to_string(count + 1) + " arguments " + usage);
        return nullptr;
    }
    if (!emitterRegistry(state)) {
        refuse(state, "emitters ObjHolder is null");
        return nullptr;
    }
    // The numbers must be read before the stack is cut to argument 1, since that cut discards
    // them. A failed read still empties the stack, which keeps the promise made above.
    if (!readNumberArguments(state, 2, count, out, usage)) {
        lua_settop(state, 0);
        return nullptr;
    }
    lua_settop(state, 1);
    auto emitter = popObject(state, *emitterRegistry(state));
    lua_settop(state, 0);
    if (!emitter)
        error("Invalid emitter passed, was it removed already?");
    return emitter;
}

// With a count of 0 there is no number to store, so null can stand in for the output array. A
// non-empty result also means that the server data and its registry exist, which callers rely on
// when they use them without another test.
std::shared_ptr<Emitter> popOnlyEmitter(lua_State* state, std::string const& usage) {
    return popEmitterAndNumbers(state, 0, nullptr, usage);
}

// The offsets of attachToDynamic and attachToVehicle: Lua numbers (numeric strings refused),
// finite as floats.
bool offsetAt(lua_State* state, int first, glm::vec3& offset) {
    for (int i = 0; i < 3; i++) {
        if (lua_type(state, first + i) != LUA_TNUMBER)
            return false;
        double value = lua_tonumber(state, first + i);
        // A double can be finite and still not fit a float: 1e39 passes isfinite but exceeds the
        // float maximum of about 3.4e38. On false, earlier components may already be written, so
        // the offset must not be used.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            return false;
        offset[i] = static_cast<float>(value);
    }
    return true;
}

} // namespace

// Creates an emitter of a named type and returns its table. Without coordinates it starts at the
// origin; with them all three are required, so only 1 or 4 arguments fit.
int LUA_addEmitter(lua_State* state) {
    LogScope scope("(LUA) addEmitter");
    std::string const usage = "addEmitter(typeName[, x, y, z])";
    int n = lua_gettop(state);
    if ((n != 1 && n != 4) || lua_type(state, 1) != LUA_TSTRING)
        return refuse(state, "Expected " + usage);
    // Copied into a std::string because Lua may free its own text once the stack is emptied below,
    // and the name is still needed for the lookup and the error line.
    std::string typeName = lua_tostring(state, 1);
    float position[3] = {0, 0, 0};
    if (n == 4 && !readNumberArguments(state, 2, 3, position, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    lua_settop(state, 0);
    if (!emitterRegistry(state))
        return refuse(state, "emitters ObjHolder is null");
    // The lookup gives a negative index for an unknown name; that has to be caught before the cast
    // to unsigned short, which would turn -1 into 65535.
    int type = server::findEmitterTypeIndex(serverData(state), typeName);
    if (type < 0)
        return refuse(state, "There's no emitter type named " + typeName);
    auto emitter = emitterRegistry(state)->create(static_cast<unsigned short>(type),
                                                  glm::vec3(position[0], position[1], position[2]));
    pushObject(state, *emitterRegistry(state), emitter);
    return 1;
}

int LUA_getEmitterId(lua_State* state) {
    LogScope scope("(LUA) getEmitterId");
    // The registry pointer is passed on without a test here and may be null; the plural name goes
    // along with it, as in getEmitterIdx.
    return pushKindById(state, emitterRegistry(state), "getEmitterId", "emitter", "emitters");
}

int LUA_getEmitterIdx(lua_State* state) {
    LogScope scope("(LUA) getEmitterIdx");
    return pushKindByIndex(state, emitterRegistry(state), "getEmitterIdx", "emitter", "emitters");
}

int LUA_getNumEmitters(lua_State* state) {
    LogScope scope("(LUA) getNumEmitters");
    if (lua_gettop(state) != 0)
        return refuse(state, "Expected 0 arguments getNumEmitters()");
    if (!emitterRegistry(state))
        return refuse(state, "emitters ObjHolder is null");
    lua_pushinteger(state, static_cast<lua_Integer>(emitterRegistry(state)->objects.size()));
    return 1;
}

int LUA_emitterDestroy(lua_State* state) {
    LogScope scope("(LUA) emitter:destroy");
    // The registry needs no second null test, because popOnlyEmitter gives an emitter only after
    // finding one. The same function serves both destroy and remove.
    if (auto emitter = popOnlyEmitter(state, "emitter:destroy()"))
        emitterRegistry(state)->destroy(emitter);
    return 0;
}

int LUA_emitterGetPosition(lua_State* state) {
    LogScope scope("(LUA) emitter:getPosition");
    auto emitter = popOnlyEmitter(state, "emitter:getPosition()");
    if (!emitter)
        return 0;
    glm::vec3 at = emitter->getPosition();
    lua_pushnumber(state, at.x);
    lua_pushnumber(state, at.y);
    lua_pushnumber(state, at.z);
    return 3;
}

int LUA_emitterSetPosition(lua_State* state) {
    LogScope scope("(LUA) emitter:setPosition");
    float at[3];
    if (auto emitter = popEmitterAndNumbers(state, 3, at, "emitter:setPosition(x, y, z)"))
        emitter->setPosition({at[0], at[1], at[2]});
    return 0;
}

int LUA_emitterGetTypeName(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) emitter:getTypeName");
    auto emitter = popOnlyEmitter(state, "emitter:getTypeName()");
    // The empty-emitter test must come first: it ends the condition early when the server data is
    // null. The range test keeps a type index without an entry from reading past the list, and the
    // script then gets no result.
    if (!emitter || emitter->emitterType >= served->emitterTypes.size())
        return 0;
    std::string const& name = served->emitterTypes[emitter->emitterType].name;
    lua_pushlstring(state, name.data(), name.size());
    return 1;
}

int LUA_emitterSetType(lua_State* state) {
    LogScope scope("(LUA) emitter:setType");
    if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TSTRING)
        return refuse(state, "Expected emitter:setType(typeName)");
    std::string typeName = lua_tostring(state, 2);
    // The type name is dropped once copied, because popOnlyEmitter accepts a stack of exactly one
    // value. An unknown type is refused further down before setType, so the emitter keeps its old
    // one.
    lua_settop(state, 1);
    auto emitter = popOnlyEmitter(state, "emitter:setType(typeName)");
    if (!emitter)
        return 0;
    int type = server::findEmitterTypeIndex(serverData(state), typeName);
    if (type < 0)
        return refuse(state, "There's no emitter type named " + typeName);
    emitter->setType(static_cast<unsigned short>(type));
    return 0;
}

int LUA_emitterAttachToDynamic(lua_State* state) {
    LogScope scope("(LUA) emitter:attachToDynamic");
    std::string const usage = "emitter:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])";
    int n = lua_gettop(state);
    // The argument count alone tells the forms apart: 2 is the dynamic only, 3 adds a mesh name, 5
    // adds an offset, and 6 adds both.
    bool withMesh = n == 3 || n == 6;
    glm::vec3 offset(0.0f);
    // The offset is the last three arguments, so it starts at n - 2: index 3 of 5 arguments, or
    // index 4 of 6 when a mesh name sits before it.
    if ((n != 2 && n != 3 && n != 5 && n != 6) || (withMesh && lua_type(state, 3) != LUA_TSTRING) ||
        ((n == 5 || n == 6) && !offsetAt(state, n - 2, offset)))
        return refuse(state, "Expected " + usage);
    auto* pd = serverData(state);
    if (!pd || !pd->emitters || !pd->dynamics)
        return refuse(state, "emitters or dynamics ObjHolder is null");
    std::string meshName = withMesh ? lua_tostring(state, 3) : "";
    lua_settop(state, 2);
    // popObject takes the top of the stack, so the dynamic (argument 2) comes off before the
    // emitter (argument 1). Swapping these lines would look up each table in the wrong registry.
    auto dynamic = popObject(state, *pd->dynamics);
    auto emitter = popObject(state, *pd->emitters);
    lua_settop(state, 0);
    if (!dynamic || !emitter)
        return refuse(state, "Invalid emitter or dynamic passed to " + usage);
    int mesh = -1;
    // An empty or omitted mesh name gives index -1 and still attaches. An unknown name returns
    // false after its own error line, and the emitter is left as it was.
    if (attachmentMeshIndex(*dynamic, meshName, mesh))
        emitter->attachToDynamic(dynamic, mesh, offset);
    return 0;
}

int LUA_emitterAttachToBrick(lua_State* state) {
    LogScope scope("(LUA) emitter:attachToBrick");
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected emitter:attachToBrick(brick or nil)");
    auto* pd = serverData(state);
    if (!pd || !pd->emitters || !pd->bricks)
        return refuse(state, "emitters ObjHolder or BrickHolder is null");
    // With nil the emitter is given its own current position through setPosition, so it is placed
    // where it already is instead of on a brick.
    if (lua_isnil(state, 2)) {
        lua_settop(state, 1);
        auto emitter = popObject(state, *pd->emitters);
        lua_settop(state, 0);
        if (emitter)
            emitter->setPosition(emitter->getPosition());
        return 0;
    }
    bricks::Brick* brick = popObject(state, *pd->bricks);
    auto emitter = popObject(state, *pd->emitters);
    lua_settop(state, 0);
    if (!brick || !emitter)
        return refuse(state, "Invalid emitter or brick passed to emitter:attachToBrick(brick)");
    // Only the brick's id and centre are handed over, not the raw pointer that popObject returned.
    emitter->attachToBrick(brick->id, brick->center());
    return 0;
}

// Vehicles come later; until then every table names a vehicle that is gone.
int LUA_emitterAttachToVehicle(lua_State* state) {
    LogScope scope("(LUA) emitter:attachToVehicle");
    std::string const usage = "emitter:attachToVehicle(vehicle[, offsetX, offsetY, offsetZ])";
    int n = lua_gettop(state);
    glm::vec3 offset(0.0f);
    // There is no mesh name in this form, so the offset always starts at index 3 and only 2 or 5
    // arguments fit.
    if ((n != 2 && n != 5) || (n == 5 && !offsetAt(state, 3, offset)))
        return refuse(state, "Expected " + usage);
    auto* pd = serverData(state);
    if (!pd || !pd->emitters || !pd->vehicles)
        return refuse(state, "emitters or vehicles ObjHolder is null");
    lua_settop(state, 2);
    auto vehicle = popObject(state, *pd->vehicles);
    auto emitter = popObject(state, *pd->emitters);
    lua_settop(state, 0);
    if (!vehicle || !emitter)
        return refuse(state, "Invalid emitter or vehicle passed to " + usage);
    emitter->attachToVehicle(vehicle, offset);
    return 0;
}

int LUA_emitterSetColor(lua_State* state) {
    LogScope scope("(LUA) emitter:setColor");
    int n = lua_gettop(state);
    if (n != 4 && n != 5)
        return refuse(state, "Expected emitter:setColor(r, g, b[, a])");
    // Alpha keeps this 1 when only r, g and b are given: with 4 arguments n - 1 is 3, and the
    // fourth component is not overwritten.
    float components[4] = {1, 1, 1, 1};
    auto emitter = popEmitterAndNumbers(state, n - 1, components, "emitter:setColor(r, g, b[, a])");
    if (!emitter)
        return 0;
    glm::u8vec4 bytes;
    for (int i = 0; i < 4; i++) {
        float v = components[i];
        // Values outside 0..1 are limited before the cast, and adding 0.5 rounds to the nearest
        // byte: 0.5 becomes 127.5 + 0.5 = 128.
        bytes[i] = v < 0 ? 0 : v > 1 ? 255 : static_cast<unsigned char>(v * 255.0f + 0.5f);
    }
    emitter->setColor(bytes);
    return 0;
}

int LUA_emitterGetColor(lua_State* state) {
    LogScope scope("(LUA) emitter:getColor");
    auto emitter = popOnlyEmitter(state, "emitter:getColor()");
    if (!emitter)
        return 0;
    // Scripts get the stored byte back as a fraction, so a colour set as 0.5 reads as 128 / 255,
    // about 0.502.
    for (int i = 0; i < 4; i++)
        lua_pushnumber(state, emitter->colour[i] / 255.0);
    return 4;
}

int LUA_emitterSetScale(lua_State* state) {
    LogScope scope("(LUA) emitter:setScale");
    std::string const usage = "emitter:setScale(size), from 0.2 to 5";
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected " + usage);
    float size = 1;
    if (auto emitter = popEmitterAndNumbers(state, 1, &size, usage))
        emitter->setScale(size);
    return 0;
}

int LUA_emitterGetScale(lua_State* state) {
    LogScope scope("(LUA) emitter:getScale");
    auto emitter = popOnlyEmitter(state, "emitter:getScale()");
    if (!emitter)
        return 0;
    lua_pushnumber(state, emitter->scale);
    return 1;
}

int LUA_emitterAimWith(lua_State* state) {
    LogScope scope("(LUA) emitter:aimWith");
    std::string const usage = "emitter:aimWith(dynamic, range) or emitter:aimWith(nil)";
    auto* pd = serverData(state);
    if (!pd || !pd->emitters || !pd->dynamics)
        return refuse(state, "emitters or dynamics ObjHolder is null");
    int n = lua_gettop(state);
    // Aiming is switched off only by an explicit nil as the second of two arguments; leaving the
    // argument out is a wrong call.
    if (n == 2 && lua_isnil(state, 2)) {
        lua_settop(state, 1);
        auto emitter = popObject(state, *pd->emitters);
        lua_settop(state, 0);
        if (!emitter)
            return refuse(state, "Invalid emitter passed to " + usage);
        emitter->aimWith(nullptr, 0);
        return 0;
    }
    // NaN and infinities are refused before the clamp, which would let NaN through and turn
    // infinity into 1000. Unlike the attach offsets, a numeric string is accepted here.
    if (n != 3 || !lua_isnumber(state, 3) || !std::isfinite(lua_tonumber(state, 3)))
        return refuse(state, "Expected " + usage);
    // Out-of-range values are limited, not refused: 2500 becomes 1000 and -3 becomes 0. The range
    // is read now because the next line removes it from the stack.
    double range = std::clamp(lua_tonumber(state, 3), 0.0, 1000.0);
    lua_settop(state, 2);
    auto dynamic = popObject(state, *pd->dynamics);
    auto emitter = popObject(state, *pd->emitters);
    lua_settop(state, 0);
    if (!dynamic || !emitter)
        return refuse(state, "Invalid emitter or dynamic passed to " + usage);
    emitter->aimWith(dynamic, static_cast<float>(range));
    return 0;
}

luaL_Reg* getEmitterFunctions(lua_State* state) {
    static luaL_Reg const globals[] = {
        {"addParticleType", LUA_addParticleType},
        {"addEmitterType", LUA_addEmitterType},
        {"getParticleTable", LUA_getParticleTable},
        {"getEmitterTable", LUA_getEmitterTable},
        {"addEmitter", LUA_addEmitter},
        {"getEmitterId", LUA_getEmitterId},
        {"getEmitterIdx", LUA_getEmitterIdx},
        {"getNumEmitters", LUA_getNumEmitters},
        {nullptr, nullptr},
    };
    registerGlobals(state, globals);
    // The size is 14 methods plus the empty entry that ends the list, so it must grow with each
    // added method. The array comes from new[] and has to be released with delete[].
    return new luaL_Reg[15]{
        {"destroy", LUA_emitterDestroy},
        {"remove", LUA_emitterDestroy},
        {"getPosition", LUA_emitterGetPosition},
        {"setPosition", LUA_emitterSetPosition},
        {"getTypeName", LUA_emitterGetTypeName},
        {"setType", LUA_emitterSetType},
        {"attachToDynamic", LUA_emitterAttachToDynamic},
        {"attachToBrick", LUA_emitterAttachToBrick},
        {"attachToVehicle", LUA_emitterAttachToVehicle},
        {"setColor", LUA_emitterSetColor},
        {"getColor", LUA_emitterGetColor},
        {"setScale", LUA_emitterSetScale},
        {"getScale", LUA_emitterGetScale},
        {"aimWith", LUA_emitterAimWith},
        {nullptr, nullptr},
    };
}

} // namespace qvl::lua
