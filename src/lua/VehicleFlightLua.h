#pragma once

#include <memory>

struct lua_State;

namespace qvl::graphics {
class Model;
}
namespace qvl::vehicles {
class Vehicle;
struct VehicleFlight;
struct VehicleRowing;
} // namespace qvl::vehicles

namespace qvl::lua {

// The vehicle methods of flight, floating, rowing and animations. Each checks its own
// arguments, logs one error line for a wrong call and returns no results.

// [-0, +0, -] The 18 flight keys of the table on top over `flight` (a key without a number
// keeps its value), then clamped. The flag is not touched.
void readFlightTable(lua_State* state, vehicles::VehicleFlight& flight);
// [-0, +0, -] The seven rowing keys of the table on top over `rowing`, then clamped.
void readRowingTable(lua_State* state, vehicles::VehicleRowing& rowing);
// The model of a model vehicle's dynamic type on the running server; null for a vehicle of
// bricks, a type that is gone or one without a model.
graphics::Model* vehicleModel(lua_State* state, vehicles::Vehicle const& vehicle);

int vehicleSetFlight(lua_State* state);
int vehicleGetFlight(lua_State* state);
int vehicleSetRowing(lua_State* state);
int vehicleGetRowing(lua_State* state);
int vehicleSetBuoyancy(lua_State* state);
int vehicleGetBuoyancy(lua_State* state);
int vehiclePlayAnimation(lua_State* state);
int vehicleStopAnimation(lua_State* state);

} // namespace qvl::lua
