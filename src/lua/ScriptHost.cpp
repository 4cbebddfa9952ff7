/*
 * Carries the server's calls into its one Lua state: it runs chunks, raises events with typed
 * values, drives timed calls and asks a script function for a vehicle. Events, files and console
 * statements empty the state's stack before they use it. An event leaves its results there for the
 * result readers, so they must be read before the next such call. Chunks and console statements
 * run through limitedPcall, so a script's error ends in the log and not in the caller.
 */
#include "lua/ScriptHost.h"
#include "lua/BrickHolderLua.h"

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/ClientLua.h"
#include "lua/LuaArguments.h"
#include "lua/NamedFunctions.h"
#include "lua/ObjHolderLua.h"
#include "lua/QueuedFinalizers.h"
#include "lua/SkyLua.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/ObjHolder.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

void ScriptHost::CloseState::operator()(lua_State* state) const { lua_close(state); }

ScriptHost::~ScriptHost() {
    // Lua would run every finalizer as the state closes, where no budget holds them.
    scriptLimits->startTick();
    QueuedFinalizers::finalizeAll(lua.get());
    // Both go after the finalizers ran and while the state is still open: the state is a member
    // declared before them, so it closes only after this body.
    eventManager.reset();
    timedCalls.reset();
}

namespace {

// Runs the chunk that a load left on the stack (or reports the load's failure), protected.
bool runLoaded(lua_State* L, int loadResult, std::string const& what) {
    // A failed load skips the call and leaves its own message on top, so both failures share this
    // branch. The message is null when a script raised neither a string nor a number, a table for
    // instance.
    if (loadResult != LUA_OK || limitedPcall(L, 0, LUA_MULTRET, ScriptLimits::Kind::load) != LUA_OK) {
        char const* message = lua_tostring(L, -1);
        error("Error loading " + what + ": " + (message ? message : "(no message)"));
        lua_settop(L, 0);
        return false;
    }
    lua_settop(L, 0);
    return true;
}

// [-0, +1, m] The value as the scripts see it.
void pushValue(lua_State* L, server::ScriptValue const& value) {
    using Kind = server::ScriptValue::Kind;
    switch (value.kind) {
    case Kind::nil:
        lua_pushnil(L);
        return;
    case Kind::boolean:
        lua_pushboolean(L, value.flag);
        return;
    case Kind::integer:
        lua_pushinteger(L, static_cast<lua_Integer>(value.integer));
        return;
    case Kind::number:
        lua_pushnumber(L, static_cast<lua_Number>(value.number));
        return;
    case Kind::text:
        lua_pushlstring(L, value.text.data(), value.text.size());
        return;
    case Kind::client:
        pushClientLua(L, value.client);
        return;
    case Kind::brick:
        // Without a store the listener gets nil rather than no argument, so the arguments after it
        // keep their places.
        if (value.bricks)
            pushObject(L, *value.bricks, value.brick);
        else
            lua_pushnil(L);
        return;
    case Kind::dynamic:
        if (value.dynamics)
            pushObject(L, *value.dynamics, value.dynamic);
        else
            lua_pushnil(L);
        return;
    case Kind::staticObject:
        if (value.statics)
            pushObject(L, *value.statics, value.staticObject);
        else
            lua_pushnil(L);
        return;
    case Kind::vehicle:
        if (value.vehicles)
            pushObject(L, *value.vehicles, value.vehicle);
        else
            lua_pushnil(L);
        return;
    }
    // Each value must push exactly one slot, even for a kind outside the cases, because
    // raiseValues passes the number of values as the argument count.
    lua_pushnil(L);
}

} // namespace

server::ScriptEvents::Result ScriptHost::raiseValues(char const* event, std::vector<server::ScriptValue> values) {
    lua_State* L = lua.get();
    lua_settop(L, 0);
    for (server::ScriptValue const& value : values)
        pushValue(L, value);
    int const count = static_cast<int>(values.size());
    // The listeners may remove what they were handed: nothing of it stays alive here meanwhile.
    values.clear();
    EventManager::Outcome outcome = EventManager::callEvent(L, event, count);
    Outcome how = outcome == EventManager::Outcome::ran      ? Outcome::ran
                  : outcome == EventManager::Outcome::failed ? Outcome::failed
                                                             : Outcome::refused;
    // The stack was emptied before the arguments went on, so its height now serves as the result
    // count: a height of 2 means results at indexes 1 and 2.
    return Result(this, how, lua_gettop(L));
}

// Without this at every tick, the time used would add up across ticks: with the default 500 ms
// spent, the next tick call would get a deadline of now and stop at its first look at the clock.
void ScriptHost::startTick() { scriptLimits->startTick(); }

void ScriptHost::runTimedCalls() {
    timedCalls->run();
    QueuedFinalizers::run(lua.get());
}

void ScriptHost::runConsoleStatement(std::string const& statement, size_t longestLogged) {
    lua_State* L = lua.get();
    lua_settop(L, 0);
    // The statement is also the chunk's name, a C string that ends at a zero byte, so code and
    // name are cut at the same place. Without a zero byte, find gives npos and the whole statement
    // stays.
    std::string const text = statement.substr(0, statement.find('\0'));
    int status = luaL_loadbufferx(L, text.data(), text.size(), text.c_str(), "t");
    if (status == LUA_OK)
        status = limitedPcall(L, 0, LUA_MULTRET, ScriptLimits::Kind::tick);
    if (status != LUA_OK && lua_gettop(L) > 0 && lua_isstring(L, -1))
        error(escapeForLog(lua_tostring(L, -1), longestLogged));
    lua_settop(L, 0);
}

void ScriptHost::clearResults() { lua_settop(lua.get(), 0); }

bool ScriptHost::resultIsNil(int index) { return lua_isnil(lua.get(), index); }

std::optional<std::string> ScriptHost::resultText(int index) {
    lua_State* L = lua.get();
    // lua_isstring is true for numbers too, which give their text.
    if (index < 1 || index > lua_gettop(L) || !lua_isstring(L, index))
        return std::nullopt;
    // Lua converts a number in place, so the result on the stack is a string from here on.
    return std::string(lua_tostring(L, index));
}

bricks::Brick* ScriptHost::resultBrick(int index, bricks::BrickHolder const& store) {
    lua_State* L = lua.get();
    // popObject works on the top of the stack; a copy goes there so that the results keep their
    // indexes. The index must be valid, as Lua does not check it here.
    lua_pushvalue(L, index);
    return popObject(L, store);
}

bool ScriptHost::runString(std::string const& code, std::string const& what) {
    lua_State* L = lua.get();
    return runLoaded(L, luaL_loadbufferx(L, code.data(), code.size(), what.c_str(), "t"), what);
}

bool ScriptHost::runFile(std::string const& path) {
    lua_State* L = lua.get();
    lua_settop(L, 0);
    return runLoaded(L, luaL_loadfilex(L, path.c_str(), "t"), path);
}

void ScriptHost::applySky(environment::SkySettings const& sky) { applySkySettings(lua.get(), sky); }

server::ScriptEvents::SpawnerAnswer ScriptHost::askVehicleSpawner(std::string const& function,
                                                                  server::FunctionNamer const& namer,
                                                                  glm::vec3 const& position,
                                                                  server::ServerProgramData const& state,
                                                                  bricks::Brick const* brick) {
    SpawnerAnswer answer;
    lua_State* L = this->state();
    // Every way out cuts the stack back to this height rather than to 0, so values already on it
    // survive the call.
    int const height = lua_gettop(L);
    bool const allowed = NamedFunctions::push(L, namer, function);
    // An allowed name that holds no function answers with both found and raised false.
    if (!allowed || !lua_isfunction(L, -1)) {
        // A refused name reads as one that raised, with the refusal's text.
        answer.found = answer.raised = !allowed && lua_type(L, -1) == LUA_TSTRING;
        if (answer.raised)
            answer.errorText = errorValueText(L, -1);
        lua_settop(L, height);
        return answer;
    }
    answer.found = true;
    lua_pushnumber(L, position.x);
    lua_pushnumber(L, position.y);
    lua_pushnumber(L, position.z);
    if (state.bricks)
        pushObject(L, *state.bricks, brick);
    else
        lua_pushnil(L);
    NamedFunctions::RunningFor runningFor(namer);
    if (lua_pcall(L, 4, 1, 0) != LUA_OK) {
        int kind = lua_type(L, -1);
        answer.raised = true;
        // An error value that is neither string nor number still counts as raised, with an empty
        // text.
        answer.errorText = kind == LUA_TSTRING || kind == LUA_TNUMBER ? errorValueText(L, -1) : "";
        lua_settop(L, height);
        return answer;
    }
    if (lua_istable(L, -1) && state.vehicles)
        answer.vehicle = popObject(L, *state.vehicles);
    lua_settop(L, height);
    return answer;
}

} // namespace qvl::lua
