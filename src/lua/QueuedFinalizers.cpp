#include "lua/QueuedFinalizers.h"

#include <lua.hpp>

#include "core/GlobalStartup.h"
#include "core/LogLineLimiter.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/LuaArguments.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

namespace {

// Registry names: the weak-keyed table from a table to its sentinel, the sentinels' metatable,
// and the queue (an array from "head" to "tail" - 1).
constexpr char const* sentinelsName = "Quorvale_finalizerSentinels";
constexpr char const* sentinelMetatableName = "Quorvale_finalizerSentinel";
constexpr char const* queueName = "Quorvale_finalizerQueue";

// [-0, +1, m] The registry table of that name; false (nil pushed) when there is none.
bool pushRegistryTable(lua_State* state, char const* name) {
    return lua_getfield(state, LUA_REGISTRYINDEX, name) == LUA_TTABLE;
}

// [-0, +2, m] The queue and the sentinels' table at base + 1 and base + 2; false, with nothing
// left pushed, in a state without them.
bool pushQueueAndSentinels(lua_State* state, int base) {
    if (pushRegistryTable(state, queueName) && pushRegistryTable(state, sentinelsName))
        return true;
    lua_settop(state, base);
    return false;
}

lua_Integer queueField(lua_State* state, int queue, char const* field) {
    lua_getfield(state, queue, field);
    lua_Integer value = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return value;
}

// __gc of a sentinel: its table goes into the queue. Runs inside the collector: no script runs.
int queueTable(lua_State* state) {
    if (!pushRegistryTable(state, queueName))
        return 0;
    int const queue = lua_gettop(state);
    lua_Integer const tail = queueField(state, queue, "tail");
    if (lua_getiuservalue(state, 1, 1) == LUA_TNIL)
        return 0; // its table was finalized already
    lua_rawseti(state, queue, tail);
    lua_pushinteger(state, tail + 1);
    lua_setfield(state, queue, "tail");
    return 0;
}

// [-0, +0, m] Ties a sentinel to the table at `table` unless one is tied already.
void tieSentinel(lua_State* state, int table) {
    if (!pushRegistryTable(state, sentinelsName)) {
        lua_pop(state, 1);
        return;
    }
    lua_pushvalue(state, table);
    if (lua_rawget(state, -2) != LUA_TNIL) {
        lua_pop(state, 2);
        return;
    }
    lua_pop(state, 1);
    lua_pushvalue(state, table);
    lua_newuserdatauv(state, 1, 1);
    lua_pushvalue(state, table);
    lua_setiuservalue(state, -2, 1);
    luaL_setmetatable(state, sentinelMetatableName);
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

// setmetatable(table, metatable or nil), as the base library's.
int setMetatableFunction(lua_State* state) {
    int const kind = lua_type(state, 2);
    luaL_checktype(state, 1, LUA_TTABLE);
    luaL_argexpected(state, kind == LUA_TNIL || kind == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(state, 1, "__metatable") != LUA_TNIL)
        return luaL_error(state, "cannot change a protected metatable");
    lua_settop(state, 2);
    QueuedFinalizers::setMetatable(state, 1);
    return 1;
}

LogLineLimiter& faultLines() {
    static LogLineLimiter limiter;
    return limiter;
}

} // namespace

void QueuedFinalizers::install(lua_State* state) {
    pushWeakTable(state, "k");
    lua_setfield(state, LUA_REGISTRYINDEX, sentinelsName);

    lua_createtable(state, 0, 2);
    lua_pushinteger(state, 1);
    lua_setfield(state, -2, "head");
    lua_pushinteger(state, 1);
    lua_setfield(state, -2, "tail");
    lua_setfield(state, LUA_REGISTRYINDEX, queueName);

    luaL_newmetatable(state, sentinelMetatableName);
    lua_pushcfunction(state, queueTable);
    lua_setfield(state, -2, "__gc");
    lua_pop(state, 1);

    lua_pushcfunction(state, setMetatableFunction);
    lua_setglobal(state, "setmetatable");
}

void QueuedFinalizers::setMetatable(lua_State* state, int index) {
    index = lua_absindex(state, index);
    if (!lua_istable(state, index) || !lua_istable(state, -1)) {
        lua_setmetatable(state, index);
        return;
    }
    int const metatable = lua_gettop(state);
    lua_pushliteral(state, "__gc");
    if (lua_rawget(state, metatable) == LUA_TNIL) {
        lua_pop(state, 1);
        lua_setmetatable(state, index);
        return;
    }
    // The sentinel first: should it find no memory, nothing has changed yet.
    tieSentinel(state, index);
    // With the field hidden Lua does not mark the table; the field is back at once (its slot in
    // the table stays while it is nil, so putting it back needs no memory).
    int const finalizer = lua_gettop(state);
    lua_pushliteral(state, "__gc");
    lua_pushnil(state);
    lua_rawset(state, metatable);
    lua_pushvalue(state, metatable);
    lua_setmetatable(state, index);
    lua_pushliteral(state, "__gc");
    lua_pushvalue(state, finalizer);
    lua_rawset(state, metatable);
    lua_settop(state, metatable - 1);
}

void QueuedFinalizers::finalizeAll(lua_State* state) {
    int const base = lua_gettop(state);
    if (!pushQueueAndSentinels(state, base))
        return;
    int const queue = base + 1, sentinels = base + 2;
    lua_Integer tail = queueField(state, queue, "tail");
    lua_pushnil(state);
    while (lua_next(state, sentinels) != 0) {
        lua_pop(state, 1);
        lua_pushvalue(state, -1);
        lua_rawseti(state, queue, tail++);
    }
    lua_pushinteger(state, tail);
    lua_setfield(state, queue, "tail");
    lua_settop(state, base);
    run(state);
}

long long QueuedFinalizers::waiting(lua_State* state) {
    if (!pushRegistryTable(state, queueName)) {
        lua_pop(state, 1);
        return 0;
    }
    long long count = queueField(state, -1, "tail") - queueField(state, -1, "head");
    lua_pop(state, 1);
    return count;
}

void QueuedFinalizers::run(lua_State* state) {
    int const base = lua_gettop(state);
    if (!pushQueueAndSentinels(state, base))
        return;
    int const queue = base + 1, sentinels = base + 2;
    ScriptLimits* limits = ScriptLimits::of(state);
    for (;;) {
        lua_Integer const head = queueField(state, queue, "head");
        if (head >= queueField(state, queue, "tail") || (limits && !limits->tickTimeLeft()))
            break;
        lua_rawgeti(state, queue, head);
        lua_pushnil(state);
        lua_rawseti(state, queue, head);
        lua_pushinteger(state, head + 1);
        lua_setfield(state, queue, "head");
        int const table = lua_gettop(state);
        // Untied, and a sentinel still tied (at the close) let go empty, so that collecting it
        // queues nothing: a finalizer runs once, unless it sets a metatable with a __gc again.
        lua_pushvalue(state, table);
        if (lua_rawget(state, sentinels) == LUA_TUSERDATA) {
            lua_pushnil(state);
            lua_setiuservalue(state, -2, 1);
        }
        lua_pop(state, 1);
        lua_pushvalue(state, table);
        lua_pushnil(state);
        lua_rawset(state, sentinels);
        if (!lua_getmetatable(state, table)) {
            lua_settop(state, sentinels);
            continue;
        }
        lua_pushliteral(state, "__gc");
        lua_rawget(state, -2);
        if (lua_isnil(state, -1)) {
            lua_settop(state, sentinels);
            continue;
        }
        lua_pushvalue(state, table);
        if (limitedPcall(state, 1, 0, ScriptLimits::Kind::tick) != LUA_OK) {
            LogLineLimiter& lines = faultLines();
            double const now = getTicksMS();
            std::string const held = lines.takeSummary(now);
            if (!held.empty())
                error("Finalizers: " + held);
            if (lines.allow(now))
                error("Error in the finalizer (__gc) of a script's table: " + escapeForLog(errorValueText(state, -1)));
        }
        lua_settop(state, sentinels);
    }
    lua_settop(state, base);
}

} // namespace qvl::lua
