#include "lua/ScriptHost.h"

#include <new>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/AddOnLoader.h"
#include "lua/ClientLua.h"
#include "lua/OtherFunctions.h"

namespace qvl::lua {

void ScriptHost::CloseState::operator()(lua_State* state) const { lua_close(state); }

ScriptHost::ScriptHost(LuaScheduler::Clock clock) : lua(luaL_newstate()) {
    if (!lua)
        throw std::bad_alloc();
    lua_State* L = lua.get();
    luaL_openlibs(L);
    registerOtherFunctions(L);
    timedCalls = std::make_unique<LuaScheduler>(L, std::move(clock));
    eventManager = std::make_unique<EventManager>(L);
    registerClientFunctions(L);
    registerAddOnFunctions(L);
}

ScriptHost::~ScriptHost() {
    eventManager.reset();
    timedCalls.reset();
}

bool ScriptHost::runString(std::string const& code, std::string const& what) {
    lua_State* L = lua.get();
    if (luaL_loadbufferx(L, code.data(), code.size(), what.c_str(), "t") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
        char const* message = lua_tostring(L, -1);
        error("Error loading " + what + ": " + (message ? message : "(no message)"));
        lua_settop(L, 0);
        return false;
    }
    lua_settop(L, 0);
    return true;
}

} // namespace qvl::lua
