#pragma once

struct lua_State;

namespace qvl::lua {

// spawnModelVehicle(settings): a vehicle whose body is a dynamic type's model, with the wheels,
// seats, flight, floating, rowing, horn, headlight and steering animation the table gives. The
// vehicle's table; nil and a message when it could not be made now; nothing (one logged line)
// for a refused setting.
int spawnModelVehicle(lua_State* state);

} // namespace qvl::lua
