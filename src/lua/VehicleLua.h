#pragma once

#include <memory>
#include <string>

#include <glm/vec3.hpp>

struct lua_State;
struct luaL_Reg;

namespace qvl::simulation {
class DynamicType;
}
namespace qvl::vehicles {
class Vehicle;
}
namespace qvl::simulation {
class DynamicType;
}

namespace qvl::lua {

// The vehicle kind of the server's scripts: ten globals, 48 methods and three client methods.
// Every function checks its own arguments, logs one error line for a wrong call and returns
// nothing.

// Registers the ten vehicle globals and, when `metatable_client` exists, the client methods
// getVehicle, enterVehicle and exitVehicle. Returns the 48 methods (ended by an empty entry),
// allocated with new[]: the caller makes `metatable_vehicle` from it and deletes it.
luaL_Reg* getVehicleFunctions(lua_State* state);

// The argument functions that every vehicle script function shares.
// [-0, +0, -] The live vehicle of stack slot 1, or empty after "Invalid vehicle passed to
// USAGE, was it removed already?".
std::shared_ptr<vehicles::Vehicle> vehicleArgument(lua_State* state, std::string const& usage);
// [-(0|n), +0, -] The vehicle of a method without arguments; "Expected no arguments USAGE" (and
// an empty stack) when there is anything but the vehicle.
std::shared_ptr<vehicles::Vehicle> plainVehicleMethod(lua_State* state, std::string const& usage);
// [-0, +0, -] Slots first to first + count - 1 as 32-bit floats; false after "Argument D isn't a
// finite number: USAGE" at the first that is no finite number (D: its place after the vehicle).
bool readNumbers(lua_State* state, int first, int count, float* out, std::string const& usage);
// [-0, +0, -] The key of the table on top as {x, y, z} of finite numbers; false (vector kept)
// otherwise.
bool tableVector(lua_State* state, char const* key, glm::vec3& vector);
// [-0, +0, -] The key of the table on top as a finite number; the value is kept otherwise.
void tableNumber(lua_State* state, char const* key, float& value);
// [-0, +0, -] The key of the table on top as the index of a dynamic type (what newDynamicType
// gave); present tells whether the key is not nil. A number with a fraction stands for 0; a
// negative or too large index, a number that is not finite, or a key that is no number gives
// none.
std::shared_ptr<simulation::DynamicType> tableType(lua_State* state, char const* key, bool& present);
// [-0, +0, -] Items 1 to 3 of the table on top as {x, y, z} of finite numbers; false (vector
// kept) otherwise.
bool listVector(lua_State* state, glm::vec3& vector);

} // namespace qvl::lua
