#include "lua/ScriptLimits.h"

#include <cstdlib>

#include <lua.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/Logger.h"
#include "core/StopSignals.h"
#include "lua/BoundedLibrary.h"
#include "lua/QueuedFinalizers.h"
#include "lua/StringPatterns.h"

namespace qvl::lua {

namespace {

// Instructions between two looks at the clock: a clock read costs about as much as a few dozen
// instructions, and a few thousand take some microseconds.
constexpr int instructionsPerCheck = 1000;

// Without a panic function Lua aborts silently; this one leaves the reason in the log first.
int logPanic(lua_State* state) {
    char const* message = lua_tostring(state, -1);
    error(std::string("Unprotected error in the script state: ") + (message ? message : "(no message)"));
    Logger::flush();
    return 0;
}

} // namespace

ScriptLimits::ScriptLimits(ScriptLimitSettings settings) : limits(settings) {}

lua_State* ScriptLimits::newState() {
    mainThread = lua_newstate(allocate, this);
    if (!mainThread)
        return nullptr;
    lua_atpanic(mainThread, logPanic);
    // Set before any script runs, so that every coroutine inherits it.
    lua_sethook(mainThread, hook, LUA_MASKCOUNT, instructionsPerCheck);
    return mainThread;
}

ScriptLimits* ScriptLimits::of(lua_State* state) {
    void* self = nullptr;
    return lua_getallocf(state, &self) == allocate ? static_cast<ScriptLimits*>(self) : nullptr;
}

void* ScriptLimits::allocate(void* opaque, void* block, size_t oldSize, size_t newSize) {
    auto* self = static_cast<ScriptLimits*>(opaque);
    // Without a block, oldSize tells the kind of object, not a size.
    size_t const had = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        self->inUse -= had;
        return nullptr;
    }
    if (newSize > had && self->depth > 0 && self->inUse - had + newSize > self->limits.memoryCap) {
        self->memoryRefused = true;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown)
        self->inUse = self->inUse - had + newSize;
    return grown;
}

void ScriptLimits::hook(lua_State* state, lua_Debug*) {
    if (ScriptLimits* self = of(state))
        self->check(state);
}

bool ScriptLimits::outOfTime() const {
    if (depth == 0)
        return false;
    return !stopped.empty() || (!stopBeforeStart && StopSignals::received() != 0) || Clock::now() >= deadline;
}

void ScriptLimits::check(lua_State* state) {
    if (depth == 0)
        return;
    if (!stopped.empty())
        raise(state);
    std::string reason;
    if (!stopBeforeStart && StopSignals::received() != 0) {
        reason = "stopped, the server is shutting down";
    } else if (Clock::now() >= deadline) {
        if (kind == Kind::load)
            reason = "stopped, the script ran longer than the " + std::to_string(limits.perLoad.count()) +
                     " ms it may take to load";
        else if (deadlineIsTicks)
            reason = "stopped, scripts ran longer than the " + std::to_string(limits.perTick.count()) +
                     " ms they may take in one tick";
        else
            reason =
                "stopped, the script ran longer than the " + std::to_string(limits.perCall.count()) + " ms it may take";
    } else {
        return;
    }
    // The script's place: the running function, or the script that called a host function that
    // looked (which has no line of its own).
    stopped = reason;
    for (int level = 0; level < 2; level++) {
        lua_Debug place{};
        if (!lua_getstack(state, level, &place) || !lua_getinfo(state, "Sl", &place))
            break;
        if (place.currentline > 0) {
            stopped = std::string(place.short_src) + ":" + std::to_string(place.currentline) + ": " + reason;
            break;
        }
    }
    // From now on at every instruction, until the outermost call is over: of the main thread, and
    // of the coroutine that was stopped, where a pcall in a loop would otherwise catch the stop
    // again and again between two checks a thousand instructions apart.
    lua_sethook(mainThread, hook, LUA_MASKCOUNT, 1);
    if (state != mainThread)
        lua_sethook(state, hook, LUA_MASKCOUNT, 1);
    raise(state);
}

void ScriptLimits::raise(lua_State* state) {
    lua_pushlstring(state, stopped.data(), stopped.size());
    lua_error(state);
    std::abort(); // lua_error does not return
}

void ScriptLimits::begin(lua_State*, Kind callKind) {
    if (depth++ > 0)
        return;
    kind = callKind;
    started = Clock::now();
    // A whole count of instructions before the first look, whatever the last call left.
    lua_sethook(mainThread, hook, LUA_MASKCOUNT, instructionsPerCheck);
    stopBeforeStart = StopSignals::received() != 0;
    memoryRefused = false;
    stopped.clear();
    deadlineIsTicks = false;
    if (kind == Kind::load) {
        deadline = started + limits.perLoad;
        return;
    }
    Clock::duration left = limits.perTick - tickUsed;
    deadlineIsTicks = left < limits.perCall;
    deadline = started + (deadlineIsTicks ? left : Clock::duration(limits.perCall));
}

void ScriptLimits::end(lua_State* state) {
    if (--depth > 0)
        return;
    if (kind == Kind::tick)
        tickUsed += Clock::now() - started;
    bool const cut = !stopped.empty();
    if (cut)
        lua_sethook(mainThread, hook, LUA_MASKCOUNT, instructionsPerCheck);
    stopped.clear();
    if (!cut && !memoryRefused)
        return;
    // What a stopped script was building is garbage now; give it back at once rather than over
    // the next ticks, and hand freed pages back to the system.
    size_t const before = inUse;
    lua_gc(state, LUA_GCCOLLECT, 0);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    if (memoryRefused)
        info("Scripts reached their memory cap of " + std::to_string(limits.memoryCap >> 20) + " MiB; " +
             std::to_string((before - inUse) >> 20) + " MiB collected, " + std::to_string(inUse >> 20) +
             " MiB still held");
    memoryRefused = false;
}

ScriptCall::ScriptCall(lua_State* state, ScriptLimits::Kind kind) : state(state), limits(ScriptLimits::of(state)) {
    if (limits)
        limits->begin(state, kind);
}

ScriptCall::~ScriptCall() {
    if (limits)
        limits->end(state);
}

std::string const& ScriptCall::stopped() const {
    static std::string const none;
    return limits ? limits->stopped : none;
}

int limitedPcall(lua_State* state, int arguments, int results, ScriptLimits::Kind kind) {
    int const base = lua_gettop(state) - arguments - 1;
    int status = LUA_OK;
    std::string stopped;
    {
        ScriptCall call(state, kind);
        status = lua_pcall(state, arguments, results, 0);
        stopped = call.stopped();
    }
    // The stop's message is pushed once the call is over, outside the memory cap: a script that
    // filled the cap and then ran out of time must not make this push fail unprotected.
    if (stopped.empty())
        return status;
    lua_settop(state, base);
    lua_pushlstring(state, stopped.data(), stopped.size());
    return status == LUA_OK ? LUA_ERRRUN : status;
}

namespace {

// The mode argument of load (3) or loadfile (2) becomes "t"; an environment argument after it
// keeps its presence, which the library tells from an explicit nil.
int callWithTextMode(lua_State* state, int modeArgument) {
    if (lua_gettop(state) < modeArgument)
        lua_settop(state, modeArgument);
    lua_pushliteral(state, "t");
    lua_replace(state, modeArgument);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    return lua_gettop(state);
}

int textLoad(lua_State* state) { return callWithTextMode(state, 3); }

// A file name is required: without one Lua reads standard input, and the server would wait on it.
int textLoadfile(lua_State* state) {
    luaL_checkstring(state, 1);
    if (BoundedLibrary::refusesNamedPipe(state, 1)) {
        luaL_pushfail(state);
        lua_insert(state, -2);
        return 2;
    }
    return callWithTextMode(state, 2);
}

int textDofile(lua_State* state) {
    char const* path = luaL_checkstring(state, 1);
    lua_settop(state, 1);
    if (BoundedLibrary::refusesNamedPipe(state, 1))
        return lua_error(state);
    if (luaL_loadfilex(state, path, "t") != LUA_OK)
        return lua_error(state);
    lua_call(state, 0, LUA_MULTRET);
    return lua_gettop(state) - 1;
}

// The Lua-file searcher of require: package.searchpath over package.path, loaded as text.
int searchTextFile(lua_State* state) {
    char const* name = luaL_checkstring(state, 1);
    lua_getfield(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(state, -1, LUA_LOADLIBNAME);
    if (!lua_istable(state, -1))
        return luaL_error(state, "the package library is missing");
    lua_getfield(state, -1, "searchpath");
    lua_pushstring(state, name);
    lua_getfield(state, -3, "path");
    lua_call(state, 2, 2);
    if (lua_isnil(state, -2))
        return 1; // searchpath's account of the files it tried
    char const* path = lua_tostring(state, -2);
    if (!path)
        return 0;
    if (luaL_loadfilex(state, path, "t") != LUA_OK)
        return luaL_error(state, "error loading module '%s' from file '%s':\n\t%s", name, path,
                          lua_tostring(state, -1));
    lua_pushstring(state, path);
    return 2;
}

// Lua runs a message handler inside the error that the hook raises, with hooks off: a handler
// that spun would never be stopped. Once the call was stopped, the message passes unhandled.
int stoppableHandler(lua_State* state) {
    ScriptLimits* limits = ScriptLimits::of(state);
    if (limits && limits->stopping())
        return 1;
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, 1);
    return 1;
}

int finishXpcall(lua_State* state, int status, lua_KContext extra) {
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(state, 0);
        lua_pushvalue(state, -2);
        return 2;
    }
    return lua_gettop(state) - static_cast<int>(extra);
}

// The library's xpcall(f, handler, ...) with the handler wrapped.
int stoppableXpcall(lua_State* state) {
    int const count = lua_gettop(state);
    luaL_checktype(state, 2, LUA_TFUNCTION);
    lua_pushvalue(state, 2);
    lua_pushcclosure(state, stoppableHandler, 1);
    lua_replace(state, 2);
    lua_pushboolean(state, 1);
    lua_pushvalue(state, 1);
    lua_rotate(state, 3, 2);
    return finishXpcall(state, lua_pcallk(state, count - 2, LUA_MULTRET, 2, 2, finishXpcall), 2);
}

void wrapGlobal(lua_State* state, char const* name, lua_CFunction function) {
    lua_getglobal(state, name);
    lua_pushcclosure(state, function, 1);
    lua_setglobal(state, name);
}

} // namespace

void restrictLibraries(lua_State* state) {
    StringPatterns::install(state);
    BoundedLibrary::install(state);
    QueuedFinalizers::install(state);
    wrapGlobal(state, "load", textLoad);
    wrapGlobal(state, "loadfile", textLoadfile);
    lua_pushcfunction(state, stoppableXpcall);
    lua_setglobal(state, "xpcall");
    lua_pushcfunction(state, textDofile);
    lua_setglobal(state, "dofile");

    lua_getfield(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushnil(state);
    lua_setfield(state, -2, LUA_DBLIBNAME);
    // require's searchers: the preload table and Lua files only; the second one was Lua's own
    // file searcher, which takes precompiled files.
    if (lua_getfield(state, -1, LUA_LOADLIBNAME) == LUA_TTABLE && lua_getfield(state, -1, "searchers") == LUA_TTABLE) {
        lua_pushcfunction(state, searchTextFile);
        lua_rawseti(state, -2, 2);
    }
    lua_pop(state, 3);
}

} // namespace qvl::lua
