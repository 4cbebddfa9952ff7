#pragma once

#include <string>

#include <lua.hpp>

// The argument readers of every script function. None of them raises: a script never sees an
// error thrown by the host. A reader answers false when the value does not fit, and the caller
// logs its own usage line (through `refuse`) and returns no results.

namespace qvl::lua {

// [-0, +0, -] True with the value when the argument is a number or a numeric string.
bool readNumber(lua_State* state, int index, double& value);
// [-0, +0, -] As readNumber, and the value is finite.
bool readFiniteNumber(lua_State* state, int index, double& value);
// [-0, +0, -] As readFiniteNumber, and the value stays finite as a 32-bit float.
bool readFiniteFloat(lua_State* state, int index, float& value);
// [-0, +0, -] True with the text when the argument is a string or a number (taken as its text);
// the text ends at its first zero byte.
bool readText(lua_State* state, int index, std::string& text);
// [-0, +0, -] True with the value when the argument is a number with an integral value or a
// string that converts to one.
bool readInteger(lua_State* state, int index, long long& value);
// [-0, +0, -] The Lua library's reading of an integer argument cut to a signed 32-bit integer:
// a value without an exact integer value (2.5, a non-numeric string) reads as 0.
long long int32At(lua_State* state, int index);

// [-0, +0, -] The `count` values from stack position `first` on as 32-bit floats into `out`, for
// the number arguments of the light and emitter methods. False after logging "Argument K isn't a
// number: " or "Argument K isn't a finite number: " and the usage text, where K counts the
// numbers read (1 for the value at `first`), not the stack positions.
bool readNumberArguments(lua_State* state, int first, int count, float* out, std::string const& usage);

// [-n, +0, -] Logs the message as an error, empties the stack and answers 0 (no results), so a
// script function can `return refuse(state, "Expected ...")`.
int refuse(lua_State* state, std::string const& message);

// [-n, +0, -] The one number argument of setters such as setTimeOfDay: true when exactly one
// argument is given and it is a finite number (or numeric string); otherwise logs "Expected 1
// number argument". Removes every argument either way.
bool getOnlyNumberArgument(lua_State* state, double& value);

// [-0, +1, -] Pushes the global of that name, looked up inside a protected call so that a
// script's metamethod on _G that raises cannot unwind the host. True with the value pushed;
// false with the error value pushed in its place.
bool protectedGetGlobal(lua_State* state, char const* name);

// [-0, +0, -] The error value at `index` as text, without running any metamethod of it: a
// string or number as its text, anything else as "(error object is a TYPE value)".
std::string errorValueText(lua_State* state, int index);

// Sets each host function of the list (ended by an empty entry) as a global of its name, in
// list order, without upvalues.
void registerGlobals(lua_State* state, luaL_Reg const* functions);

// A script number as a 32-bit float as IEEE rounding gives it: a value beyond the float range
// becomes an infinity of its sign (for a setter's range check to settle) instead of an
// undefined conversion; NaN stays NaN.
float numberToFloat(double value);

// Pushes a new table whose keys ("k") or values ("v") are weak, as `mode` says, so that what it
// holds is forgotten with the objects themselves.
void pushWeakTable(lua_State* state, char const* mode);

} // namespace qvl::lua
