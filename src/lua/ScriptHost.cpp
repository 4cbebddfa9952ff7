#include "lua/ScriptHost.h"

#include <new>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/AddOnLoader.h"
#include "lua/AddOnSandbox.h"
#include "lua/ClientLua.h"
#include "lua/OtherFunctions.h"
#include "lua/QueuedFinalizers.h"

namespace qvl::lua {

void ScriptHost::CloseState::operator()(lua_State* state) const { lua_close(state); }

ScriptHost::ScriptHost(LuaScheduler::Clock clock, ScriptLimitSettings limitSettings)
    : scriptLimits(std::make_unique<ScriptLimits>(limitSettings)), lua(scriptLimits->newState()) {
    if (!lua)
        throw std::bad_alloc();
    lua_State* L = lua.get();
    luaL_openlibs(L);
    restrictLibraries(L);
    registerOtherFunctions(L);
    timedCalls = std::make_unique<LuaScheduler>(L, std::move(clock));
    eventManager = std::make_unique<EventManager>(L);
    registerClientFunctions(L);
    registerAddOnFunctions(L);
    AddOnSandbox::install(L);
}

ScriptHost::~ScriptHost() {
    // Lua would run every finalizer as the state closes, where no budget holds them.
    scriptLimits->startTick();
    QueuedFinalizers::finalizeAll(lua.get());
    eventManager.reset();
    timedCalls.reset();
}

namespace {

// Runs the chunk that a load left on the stack (or reports the load's failure), protected.
bool runLoaded(lua_State* L, int loadResult, std::string const& what) {
    if (loadResult != LUA_OK || limitedPcall(L, 0, LUA_MULTRET, ScriptLimits::Kind::load) != LUA_OK) {
        char const* message = lua_tostring(L, -1);
        error("Error loading " + what + ": " + (message ? message : "(no message)"));
        lua_settop(L, 0);
        return false;
    }
    lua_settop(L, 0);
    return true;
}

} // namespace

bool ScriptHost::runString(std::string const& code, std::string const& what) {
    lua_State* L = lua.get();
    return runLoaded(L, luaL_loadbufferx(L, code.data(), code.size(), what.c_str(), "t"), what);
}

bool ScriptHost::runFile(std::string const& path) {
    lua_State* L = lua.get();
    lua_settop(L, 0);
    return runLoaded(L, luaL_loadfilex(L, path.c_str(), "t"), path);
}

} // namespace qvl::lua
