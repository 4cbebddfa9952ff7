#pragma once

struct lua_State;

namespace qvl::lua {

// string.find, string.match, string.gmatch and string.gsub with Lua's own pattern language and
// results, on a matcher that counts its steps. The library's matcher runs inside one C call,
// where the count hook never fires: a pattern that backtracks exponentially, such as
// ("a"):rep(28) against ("a*"):rep(28) .. "b", would hold the server for hours and a stop
// signal with it. This one looks at the script's time budget every few thousand steps and is
// stopped with the budget's usual message, as a Lua loop is.
//
// In a state without limits the matcher behaves as the library's does, without the looks.
class StringPatterns {
public:
    // Replaces the four functions in the string table (which is also the strings' metatable's
    // __index, so that s:find(...) takes them too). After the standard library is opened.
    static void install(lua_State* state);
};

} // namespace qvl::lua
