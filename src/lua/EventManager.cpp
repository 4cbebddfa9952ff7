#include "lua/EventManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/LuaArguments.h"
#include "lua/NamedFunctions.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

std::vector<EventManager::LuaEvent> EventManager::events;

namespace {

// Destroyed at exit just before the list above (statics of one file go in the reverse of their
// order). A server held by a static of another file can be destroyed after both, and its stop
// would raise an event in the freed list, which a build without a memory checker reads
// silently: it stops the program here instead, in every build alike.
bool eventsDestroyed = false;
struct EventsDestroyedMark {
    ~EventsDestroyedMark() { eventsDestroyed = true; }
} const eventsDestroyedMark;

constexpr char const* eventNames[] = {
    "ClientJoin",        "ClientChat",          "ClientLeave",       "ClientClick",         "ClientPlantBrick",
    "ClientAdminLogin",  "ClientStartTalking",  "ClientStopTalking", "ClientWrenchBrick",   "ClientClickRelease",
    "ClientDropItem",    "ClientKey",           "ClientPaintCan",    "ClientSliceBricks",   "ClientEnterVehicle",
    "ClientExitVehicle", "ClientWrenchVehicle", "ClientLoadVehicle", "ClientRemoveVehicle", "ClientSaveBricks",
    "ClientLoadBricks",  "VehicleCreated",      "ProjectileHit",     "RadiusImpulseHit",    "ServerStop",
};

// The argument count check of the four globals: "requires 2 arguments 3 provided!".
bool countIs(lua_State* state, int wanted) {
    int count = lua_gettop(state);
    if (count == wanted)
        return true;
    error(std::string("requires ") + std::to_string(wanted) + (wanted == 1 ? " argument " : " arguments ") +
          std::to_string(count) + " provided!");
    lua_settop(state, 0);
    return false;
}

// The event named by the argument at `index`, or null after logging why.
EventManager::LuaEvent* eventAt(lua_State* state, int index, std::string& name) {
    if (!readText(state, index, name)) {
        error("eventName invalid!");
        return nullptr;
    }
    for (auto& event : EventManager::events)
        if (event.name == name)
            return &event;
    error("Could not find event " + name);
    return nullptr;
}

// The arguments of register and unregister: (eventName, funcName). Null after logging why.
EventManager::LuaEvent* listenerArguments(lua_State* state, std::string& function, std::string& name) {
    if (!countIs(state, 2))
        return nullptr;
    if (!readText(state, 2, function)) {
        refuse(state, "funcName invalid");
        return nullptr;
    }
    EventManager::LuaEvent* event = eventAt(state, 1, name);
    lua_settop(state, 0);
    return event;
}

} // namespace

EventManager::EventManager(lua_State* state) {
    events.clear();
    for (char const* name : eventNames)
        events.push_back({name, {}});
    static luaL_Reg const functions[] = {
        {"registerEventListener", registerEventListener},
        {"unregisterEventListener", unregisterEventListener},
        {"getNumListeners", getNumListeners},
        {"getListenerIdx", getListenerIdx},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

EventManager::LuaEvent* EventManager::find(std::string const& name) {
    for (auto& event : events)
        if (event.name == name)
            return &event;
    return nullptr;
}

EventManager::Outcome EventManager::callEvent(lua_State* state, std::string const& name, int numValues) {
    if (eventsDestroyed) {
        std::fprintf(stderr, "Script event %s raised after the program's statics were destroyed\n", name.c_str());
        std::abort();
    }
    LogScope scope("callEvent");
    if (!find(name)) {
        error(name + " event dissapeared!");
        return Outcome::refused;
    }
    if (lua_gettop(state) != numValues) {
        error("Lua stack size was not equal to numValues");
        return Outcome::refused;
    }
    Outcome outcome = Outcome::ran;
    // By position, re-reading the list each step: a listener may register or unregister others.
    // The name is copied before the call, which may change the list under it.
    for (size_t position = 0;; position++) {
        LuaEvent* event = find(name);
        if (!event || position >= event->listeners.size())
            break;
        Listener listener = event->listeners[position];
        if (!callListener(state, name, listener, numValues))
            outcome = Outcome::failed;
    }
    return outcome;
}

namespace {

// The script a function was defined in, for the log: its file, or what Lua shows for a chunk
// loaded from a string. Pops the function.
std::string definingScript(lua_State* state) {
    lua_Debug where{};
    if (!lua_getinfo(state, ">S", &where) || !where.source)
        return "?";
    char const* source = where.source;
    if (source[0] == '@' || source[0] == '=')
        return escapeForLog(source + 1, 256);
    return escapeForLog(where.short_src, 256);
}

} // namespace

void EventManager::logListenerFault(std::string const& name, std::vector<std::string> const& lines) {
    LuaEvent* event = find(name);
    double now = getTicksMS();
    if (event) {
        std::string held = event->faultLines.takeSummary(now);
        if (!held.empty())
            error(name + " listeners: " + held);
        if (!event->faultLines.allow(now))
            return;
    }
    for (std::string const& line : lines)
        error(line);
}

bool EventManager::callListener(lua_State* state, std::string const& name, Listener const& called, int numValues) {
    std::string const& listener = called.name;
    // The values, the function and a copy of the values: the copy is handed over, so that the
    // values are still there for the next listener when this one fails.
    if (!lua_checkstack(state, numValues + 4)) {
        logListenerFault(name, {"No stack space to call the " + name + " listener " + escapeForLog(listener)});
        return false;
    }
    std::string script = "?";
    bool found = NamedFunctions::push(state, called.namer, listener);
    if (found && !lua_isfunction(state, -1)) {
        logListenerFault(name, {"Function " + escapeForLog(listener) + " was assigned to " + name +
                                " but doesn't appear to be a valid function!"});
        lua_settop(state, numValues);
        return true;
    }
    if (found) {
        lua_pushvalue(state, -1);
        script = definingScript(state);
        for (int index = 1; index <= numValues; index++)
            lua_pushvalue(state, index);
        NamedFunctions::RunningFor runningFor(called.namer);
        found = limitedPcall(state, numValues, numValues, ScriptLimits::Kind::tick) == LUA_OK;
    }
    if (found) {
        // The results stand above the values they replace.
        lua_rotate(state, 1, numValues);
        lua_settop(state, numValues);
        return true;
    }
    // A lookup that raised found no function, so there is no script to name.
    std::string where = script == "?" ? "" : " in " + script;
    logListenerFault(name, {"Error in lua call to event listener function " + escapeForLog(listener) + " for event " +
                                name + where + "; the other listeners still run",
                            escapeForLog(errorValueText(state, -1))});
    lua_settop(state, numValues);
    return false;
}

// registerEventListener(eventName, funcName): appends the name; no check that it is a function.
int EventManager::registerEventListener(lua_State* state) {
    LogScope scope("registerEventListener");
    std::string function, name;
    if (LuaEvent* event = listenerArguments(state, function, name))
        event->listeners.push_back({function, NamedFunctions::namer(state)});
    return 0;
}

// unregisterEventListener(eventName, funcName): removes the first entry of that name.
int EventManager::unregisterEventListener(lua_State* state) {
    LogScope scope("unregisterEventListener");
    std::string function, name;
    LuaEvent* event = listenerArguments(state, function, name);
    if (!event)
        return 0;
    auto entry = std::find_if(event->listeners.begin(), event->listeners.end(),
                              [&](Listener const& listener) { return listener.name == function; });
    if (entry == event->listeners.end())
        error("Function " + function + " was not registered to " + name);
    else
        event->listeners.erase(entry);
    return 0;
}

// getNumListeners(eventName) -> number of listeners.
int EventManager::getNumListeners(lua_State* state) {
    LogScope scope("getNumListeners");
    if (!countIs(state, 1))
        return 0;
    std::string name;
    LuaEvent* event = eventAt(state, 1, name);
    lua_settop(state, 0);
    if (!event)
        return 0;
    lua_pushnumber(state, static_cast<lua_Number>(event->listeners.size()));
    return 1;
}

// getListenerIdx(eventName, index) -> the listener name at that place, counted from 0.
int EventManager::getListenerIdx(lua_State* state) {
    LogScope scope("getListenerIdx");
    if (!countIs(state, 2))
        return 0;
    double number = lua_tonumberx(state, 2, nullptr);
    // Truncated toward zero; NaN and values outside 32 bits count as negative.
    if (!(number > -1.0 && number < 2147483648.0))
        return refuse(state, "Index invalid!");
    size_t index = static_cast<size_t>(std::trunc(number));
    std::string name;
    LuaEvent* event = eventAt(state, 1, name);
    lua_settop(state, 0);
    if (!event)
        return 0;
    if (index >= event->listeners.size()) {
        error("Index out of bounds!");
        return 0;
    }
    lua_pushstring(state, event->listeners[index].name.c_str());
    return 1;
}

} // namespace qvl::lua
