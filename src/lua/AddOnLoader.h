#pragma once

#include <string>

struct lua_State;

// Running add-ons in the server's Lua state: each add-on's "server.lua" at most once per state,
// the ones that are on in list order, others when a script asks for them with requireAddOn.
// Nothing here raises into a script or stops the server: failures are logged and answered.

namespace qvl::lua {

// The registry key of the table of add-ons started in this state (name -> true).
inline constexpr char const* loadedAddOnsKey = "QVL_loadedAddOns";

// Sets the globals requireAddOn and getAddOns.
void registerAddOnFunctions(lua_State* state);

// Runs the add-on scan, then starts every add-on that is on and has a "server.lua", in list
// order. An add-on that fails is logged ("Error loading ...") and the next one still loads.
void loadAddOns(lua_State* state);

// Starts one add-on unless this state started it before. True when it was started before or now
// ran without error. Entry scripts load as text only: Lua does not verify precompiled chunks, so
// one could break the state's memory. The add-on is marked before its script runs, so a cycle of
// requirements ends and a script that failed is not run again.
bool loadOneAddOn(lua_State* state, std::string const& name);

} // namespace qvl::lua
