/*
 * Keeps a borrowed pointer in each Lua state's registry, written by one setter and read back by
 * the lookups below.
 */
#include "lua/HostedServer.h"

#include <lua.hpp>

#include "server/ServerProgramData.h"

namespace qvl::lua {

namespace {
// Its address is the registry key.
char const hostedServerKey = 0;
HostedServer const noHostedServer;
} // namespace

void setHostedServer(lua_State* L, HostedServer const* hosted) {
    if (hosted)
        lua_pushlightuserdata(L, const_cast<HostedServer*>(hosted));
    else
        lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &hostedServerKey);
}

HostedServer const& hostedServer(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &hostedServerKey);
    // An entry never set and one cleared with null both read as nil, for which lua_touserdata
    // gives null, so both end at `noHostedServer`.
    auto const* hosted = static_cast<HostedServer const*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return hosted ? *hosted : noHostedServer;
}

network::Server* serverEndpoint(lua_State* L) {
    server::ServerProgramData const* data = serverData(L);
    return data ? data->endpoint : nullptr;
}

} // namespace qvl::lua
