#pragma once

#include <string>

#include "server/FunctionNamer.h"

struct lua_State;

namespace qvl::lua {

// Script functions that scripts name by a string for the server to call later (schedule,
// registerEventListener, saveBuild's whenWritten, registerVehicleSpawn). Every untrusted add-on
// shares the one Lua state with the start script, so a name looked up in the host's globals
// would hand an add-on what its own globals keep from it: dofile or require running a file of
// its own with the host's globals, or a host global holding os.execute. So who named it is
// recorded with the name (`namer`), and the name is found as that script sees it (`push`).
class NamedFunctions {
public:
    // Gives the add-ons' globals their own versions of the functions that take a name, which
    // mark what they name as an add-on's. After AddOnSandbox::install and once more after the
    // server's globals; calling it again only covers what came since.
    static void install(lua_State* state);

    // Who is naming a function now: an untrusted add-on when the call came through the add-ons'
    // versions, when an add-on's code is on the call stack (code with the add-ons' globals, or
    // code without globals from an untrusted add-on's folder), or while the server runs
    // what an untrusted add-on named or loads its script; else the host.
    static server::FunctionNamer namer(lua_State* state);

    // [-0, +1] The value of the global `name` as `namer` sees it, looked up protected under the
    // tick's budget. True with the value (of any type) on top; false with an error value on top
    // when the look-up raised, or when an add-on named a function it is not given
    // (AddOnSandbox::givenToAddOns), whose message names the add-on and the function.
    static bool push(lua_State* state, server::FunctionNamer const& namer, std::string const& name);

    // While the server runs a function that `namer` named: what it names in turn is that
    // add-on's too.
    class RunningFor {
    public:
        explicit RunningFor(server::FunctionNamer const& namer);
        ~RunningFor();
        RunningFor(RunningFor const&) = delete;
        RunningFor& operator=(RunningFor const&) = delete;

    private:
        bool counted;
    };
};

} // namespace qvl::lua
