#pragma once

struct lua_State;

namespace qvl::lua {

// The world time and weather globals (time of day, time scale, water, wind, weather, fog and
// the colours of the four day phases), registered in their fixed order after `shutdown`. They
// work on the running server's state (lua/HostedServer.h); a setter that succeeds raises its
// world-state flag, one given wrong or non-finite values logs its usage line and changes nothing.
void registerWorldFunctions(lua_State* state);

} // namespace qvl::lua
