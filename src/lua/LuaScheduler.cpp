#include "lua/LuaScheduler.h"

#include <algorithm>
#include <chrono>

#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/LuaArguments.h"
#include "lua/NamedFunctions.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

uint64_t LuaScheduler::nextScheduleId = 1;

namespace {

constexpr char const* argumentsName = "scheduleArgs";

LuaScheduler* schedulerOf(lua_State* state) {
    return static_cast<LuaScheduler*>(lua_touserdata(state, lua_upvalueindex(1)));
}

uint64_t steadyMilliseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// [-0, +1, -] Pushes the "scheduleArgs" table, read inside a protected call; nil (after logging
// `missing` when given) when it is not a table.
bool pushArgumentTables(lua_State* state, char const* missing) {
    bool found = protectedGetGlobal(state, argumentsName) && lua_istable(state, -1);
    if (!found) {
        lua_pop(state, 1);
        lua_pushnil(state);
        if (missing)
            error(missing);
    }
    return found;
}

// [-0, +0, m] Makes "scheduleArgs" an empty table when it is not one. Set raw, so that a script's
// __newindex on the globals cannot raise inside `schedule`.
void ensureArgumentTables(lua_State* state) {
    if (pushArgumentTables(state, nullptr)) {
        lua_pop(state, 1);
        return;
    }
    lua_pop(state, 1);
    lua_pushglobaltable(state);
    lua_pushstring(state, argumentsName);
    lua_newtable(state);
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

// Drops the extra arguments of one call, when the table is there.
void forgetArguments(lua_State* state, uint64_t id) {
    if (pushArgumentTables(state, nullptr)) {
        lua_pushnil(state);
        lua_rawseti(state, -2, static_cast<lua_Integer>(id));
    }
    lua_pop(state, 1);
}

} // namespace

LuaScheduler::LuaScheduler(lua_State* state, Clock clock)
    : state(state), clock(clock ? std::move(clock) : Clock(steadyMilliseconds)) {
    static luaL_Reg const functions[] = {
        {"schedule", scheduleFunction},
        {"cancel", cancelFunction},
    };
    for (auto const& function : functions) {
        lua_pushlightuserdata(state, this);
        lua_pushcclosure(state, function.func, 1);
        lua_setglobal(state, function.name);
    }
}

LuaScheduler::~LuaScheduler() {
    // The globals point at this scheduler: a script run after it went must find them harmless.
    // Raw sets, so that no script metamethod on _G runs (or raises) here.
    lua_pushglobaltable(state);
    for (char const* name : {"schedule", "cancel"}) {
        lua_pushstring(state, name);
        lua_pushnil(state);
        lua_rawset(state, -3);
    }
    lua_pop(state, 1);
}

int LuaScheduler::scheduleFunction(lua_State* state) {
    LogScope scope("scheduleFunction");
    LuaScheduler* self = schedulerOf(state);
    int count = lua_gettop(state);
    long long milliseconds = 0;
    std::string name;
    if (count < 2) {
        error("At least 2 arguments required!");
    } else if (!readText(state, 2, name)) {
        error("Invalid function name string!");
    } else if (!readInteger(state, 1, milliseconds) || milliseconds <= 0 || milliseconds > 0x7fffffff) {
        error("Milliseconds must be > 0");
    } else {
        ensureArgumentTables(state);
        Schedule entry{self->clock() + static_cast<uint64_t>(milliseconds), nextScheduleId++, count - 2, name,
                       NamedFunctions::namer(state)};
        if (entry.argumentCount > 0) {
            // The table goes below the arguments; position 1 takes the last of them.
            lua_createtable(state, entry.argumentCount, 0);
            lua_insert(state, 3);
            for (int position = 1; position <= entry.argumentCount; position++)
                lua_rawseti(state, 3, position);
            // Made just above; a lookup that raised reads as nil and drops these arguments.
            if (!pushArgumentTables(state, nullptr)) {
                lua_pop(state, 1);
                lua_newtable(state);
            }
            lua_insert(state, 3);
            lua_rawseti(state, 3, static_cast<lua_Integer>(entry.id));
        }
        lua_settop(state, 0);
        lua_pushnumber(state, static_cast<lua_Number>(entry.id));
        (self->running ? self->schedulesThisFrame : self->schedules).push_back(std::move(entry));
        return 1;
    }
    lua_settop(state, 0);
    lua_pushnil(state);
    return 1;
}

int LuaScheduler::cancelFunction(lua_State* state) {
    LogScope scope("cancelFunction");
    LuaScheduler* self = schedulerOf(state);
    if (lua_gettop(state) == 0)
        return 0;
    long long id = 0;
    bool isId = readInteger(state, -1, id) && id > 0;
    lua_settop(state, 0);
    if (!pushArgumentTables(state, "Where did your scheduleArgs global table go!")) {
        lua_pop(state, 1);
    } else {
        if (isId) {
            lua_pushnil(state);
            lua_rawseti(state, -2, static_cast<lua_Integer>(id));
        }
        lua_pop(state, 1);
    }
    if (!isId)
        return 0;
    if (self->running)
        self->idsToCancel.push_back(static_cast<uint64_t>(id));
    else
        self->removeFirst(static_cast<uint64_t>(id));
    return 0;
}

void LuaScheduler::removeFirst(uint64_t id) {
    auto entry = std::find_if(schedules.begin(), schedules.end(), [id](Schedule const& s) { return s.id == id; });
    if (entry != schedules.end())
        schedules.erase(entry);
}

void LuaScheduler::run() {
    running = true;
    // Entries that stay are compacted in place, so a pass costs the same however many are due.
    size_t kept = 0;
    for (size_t position = 0; position < schedules.size(); position++) {
        lua_settop(state, 0);
        if (!(schedules[position].due < clock())) {
            if (kept != position)
                schedules[kept] = std::move(schedules[position]);
            kept++;
            continue;
        }
        Schedule entry = std::move(schedules[position]);
        runEntry(entry);
    }
    schedules.resize(kept);
    lua_settop(state, 0);
    running = false;
    for (auto& entry : schedulesThisFrame)
        schedules.push_back(std::move(entry));
    schedulesThisFrame.clear();
    for (uint64_t id : idsToCancel) {
        if (schedules.empty())
            break;
        removeFirst(id);
    }
    idsToCancel.clear();
}

void LuaScheduler::runEntry(Schedule const& entry) {
    std::string id = std::to_string(entry.id);
    auto logFailure = [&] {
        error("Error in schedule " + id + " func: " + entry.name);
        if (lua_type(state, -1) == LUA_TSTRING || lua_type(state, -1) == LUA_TNUMBER) {
            std::string raw = lua_tostring(state, -1); // may carry what a player sent
            std::string text = escapeForLog(raw, raw.size());
            replaceAll(text, "[", "\\[");
            error("[colour='FFFF0000']" + text);
        }
        lua_settop(state, 0);
    };
    if (!NamedFunctions::push(state, entry.namer, entry.name)) {
        logFailure();
        forgetArguments(state, entry.id);
        return;
    }
    if (!lua_isfunction(state, -1)) {
        error("Schedule was passed nil or another type instead of a function! Name: " + entry.name);
        error("Error in schedule " + id);
        lua_settop(state, 0);
        forgetArguments(state, entry.id);
        return;
    }
    // The stack was emptied: the function stands at 1, the argument tables at 2 and 3.
    int count = 0;
    if (entry.argumentCount > 0) {
        if (pushArgumentTables(state, "Where did your scheduleArgs table go!")) {
            int kind = lua_rawgeti(state, 2, static_cast<lua_Integer>(entry.id));
            if (kind == LUA_TTABLE) {
                for (int position = entry.argumentCount; position >= 1; position--)
                    lua_rawgeti(state, 3, position);
                count = entry.argumentCount;
            } else if (kind != LUA_TNIL) {
                error("The arguments of schedule " + id + " are not a table any more, calling " + entry.name +
                      " without them");
            }
            lua_pushnil(state);
            lua_rawseti(state, 2, static_cast<lua_Integer>(entry.id));
            lua_remove(state, 3);
            lua_remove(state, 2);
        } else {
            lua_pop(state, 1);
        }
    }
    NamedFunctions::RunningFor runningFor(entry.namer);
    if (limitedPcall(state, count, 0, ScriptLimits::Kind::tick) != LUA_OK)
        logFailure();
    lua_settop(state, 0);
}

} // namespace qvl::lua
