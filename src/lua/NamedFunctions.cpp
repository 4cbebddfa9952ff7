#include "lua/NamedFunctions.h"

#include <cstring>
#include <vector>

#include <lua.hpp>

#include "content/AddOns.h"
#include "lua/AddOnSandbox.h"
#include "lua/LuaArguments.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

namespace {

// The globals that take a function's name.
constexpr char const* namingGlobals[] = {"schedule", "registerEventListener", "saveBuild", "registerVehicleSpawn"};

// Far deeper than any script names a function from; a stack deeper than this is taken for an
// add-on's, so that a deep recursion costs each call no more than this many levels.
constexpr int deepestLevelLooked = 48;

// Main thread only, like the one Lua state: the add-ons' versions of the naming globals running
// (counted, since one may call another), and the untrusted add-ons whose named functions or
// scripts the server is running, innermost last.
int callsThroughAddOnGlobals = 0;
std::vector<std::string> runningForAddOns;

struct ThroughAddOnGlobals {
    ThroughAddOnGlobals() { callsThroughAddOnGlobals++; }
    ~ThroughAddOnGlobals() { callsThroughAddOnGlobals--; }
    ThroughAddOnGlobals(ThroughAddOnGlobals const&) = delete;
    ThroughAddOnGlobals& operator=(ThroughAddOnGlobals const&) = delete;
};

// The add-ons' version of a naming global: the original (upvalue 1) with every argument, marked
// as called by an add-on.
int callThroughAddOnGlobals(lua_State* L) {
    ThroughAddOnGlobals marked;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// [-1, +0] Whether the function on top is an untrusted add-on's, which it pops; `addOn` takes
// the folder of the untrusted add-on the chunk came from, if any.
bool addOnsFunction(lua_State* L, int addOnGlobals, char const* source, size_t sourceLength, std::string& addOn) {
    bool hasGlobals = false;
    bool enclosed = false;
    for (int upvalue = 1;; upvalue++) {
        char const* name = lua_getupvalue(L, -1, upvalue);
        if (!name)
            break;
        if (std::strcmp(name, "_ENV") == 0) {
            hasGlobals = true;
            enclosed = lua_rawequal(L, -1, addOnGlobals);
        }
        lua_pop(L, 1);
        if (hasGlobals)
            break;
    }
    lua_pop(L, 1);
    AddOnSandbox::Source const kind =
        source ? AddOnSandbox::sourceOf(std::string_view(source, sourceLength), addOn) : AddOnSandbox::Source::none;
    // A chunk loaded by a trusted add-on's code names itself as it likes, and the add-ons' load
    // may have been called from a trusted add-on's function: a trusted add-on's name tells nothing.
    if (!addOn.empty() && AddOnSandbox::trusted(L, addOn))
        addOn.clear();
    // What the add-ons' load made is theirs whatever globals it was given; code that reaches no
    // globals is known by the file it came from.
    return enclosed || kind == AddOnSandbox::Source::loadedByAddOn || (!hasGlobals && !addOn.empty());
}

// (name) -> the value of that name in the add-ons' globals.
int getInAddOnGlobals(lua_State* L) {
    AddOnSandbox::pushGlobals(L);
    if (!lua_istable(L, -1))
        return 1;
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    return 1;
}

} // namespace

void NamedFunctions::install(lua_State* L) {
    int const top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    for (char const* name : namingGlobals) {
        lua_getfield(L, top + 1, name);
        // An original already swapped is not given to add-ons any more.
        if (lua_isfunction(L, -1) && AddOnSandbox::givenToAddOns(L, -1)) {
            lua_pushvalue(L, -1);
            lua_pushcclosure(L, callThroughAddOnGlobals, 1);
            AddOnSandbox::giveAddOns(L, -2, -1);
        }
        lua_settop(L, top + 1);
    }
    lua_settop(L, top);
}

server::FunctionNamer NamedFunctions::namer(lua_State* L) {
    server::FunctionNamer namer;
    namer.sandboxed = callsThroughAddOnGlobals > 0 || !runningForAddOns.empty();
    int const top = lua_gettop(L);
    if (AddOnSandbox::pushGlobals(L)) {
        int const addOnGlobals = lua_gettop(L);
        lua_Debug where{};
        int level = 0;
        for (; level < deepestLevelLooked && lua_getstack(L, level, &where); level++) {
            if (!lua_getinfo(L, "fS", &where))
                continue;
            std::string addOn;
            if (where.what && std::strcmp(where.what, "C") == 0) {
                lua_pop(L, 1);
            } else if (addOnsFunction(L, addOnGlobals, where.source, where.srclen, addOn)) {
                namer.sandboxed = true;
                if (namer.addOn.empty())
                    namer.addOn = addOn;
            }
        }
        if (level == deepestLevelLooked && lua_getstack(L, level, &where))
            namer.sandboxed = true;
    }
    // A coroutine an add-on made runs for it, whatever its own stack shows.
    std::string threadsAddOn;
    if (AddOnSandbox::threadOfAddOn(L, threadsAddOn)) {
        namer.sandboxed = true;
        if (namer.addOn.empty() && !AddOnSandbox::trusted(L, threadsAddOn))
            namer.addOn = threadsAddOn;
    }
    lua_settop(L, top);
    if (namer.sandboxed && namer.addOn.empty() && !runningForAddOns.empty())
        namer.addOn = runningForAddOns.back();
    return namer;
}

bool NamedFunctions::push(lua_State* L, server::FunctionNamer const& namer, std::string const& name) {
    if (!namer.sandboxed)
        return protectedGetGlobal(L, name.c_str());
    lua_pushcfunction(L, getInAddOnGlobals);
    lua_pushlstring(L, name.data(), name.size());
    if (limitedPcall(L, 1, 1, ScriptLimits::Kind::tick) != LUA_OK)
        return false;
    if (AddOnSandbox::givenToAddOns(L, -1))
        return true;
    lua_pop(L, 1);
    std::string const who = namer.addOn.empty() ? "An add-on" : "The add-on " + namer.addOn;
    std::string const refusal = who + " may not have the server call " + name +
                                ": add-ons are not given it, nor any function that loads or runs code, unless "
                                "the host trusts them in hosting/trustedaddons";
    lua_pushlstring(L, refusal.data(), refusal.size());
    return false;
}

NamedFunctions::RunningFor::RunningFor(server::FunctionNamer const& namer) : counted(namer.sandboxed) {
    if (counted)
        runningForAddOns.push_back(namer.addOn);
}

NamedFunctions::RunningFor::~RunningFor() {
    if (counted)
        runningForAddOns.pop_back();
}

} // namespace qvl::lua
