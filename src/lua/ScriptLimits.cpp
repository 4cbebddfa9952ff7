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
    if (!bufferCallers[0])
        findBufferCallers();
    // Set before any script runs, so that every coroutine inherits it.
    lua_sethook(mainThread, hook, LUA_MASKCOUNT, instructionsPerCheck);
    runningThread = mainThread;
    return mainThread;
}

ScriptLimits* ScriptLimits::of(lua_State* state) {
    void* self = nullptr;
    return lua_getallocf(state, &self) == allocate ? static_cast<ScriptLimits*>(self) : nullptr;
}

// A string buffer of the auxiliary library asks for room in two places: at its first growth past
// the room it has inside its C function, and at every growth after. Both are made here once, and
// where they called from is kept: the allocator tells a buffer's block from the others (a table's
// parts, a stack) only by that.
void ScriptLimits::findBufferCallers() {
    findingBufferCallers = true;
    luaL_Buffer buffer;
    luaL_buffinit(mainThread, &buffer);
    luaL_prepbuffsize(&buffer, 2 * LUAL_BUFFERSIZE);
    luaL_addsize(&buffer, 2 * LUAL_BUFFERSIZE);
    luaL_prepbuffsize(&buffer, 8 * LUAL_BUFFERSIZE);
    luaL_pushresult(&buffer);
    lua_pop(mainThread, 1);
    findingBufferCallers = false;
}

// Whether to refuse a block of `newSize` bytes (that was `oldSize` when there is a block) while
// a script runs: past the memory cap; a string, or a string buffer (half as much again, as it
// grows by halves), longer than a script may make; a buffer's growth once the call is out of time.
bool ScriptLimits::refuses(void* block, size_t oldSize, size_t newSize, void const* caller) {
    size_t const had = block ? oldSize : 0;
    bool const buffer = caller == bufferCallers[0] || caller == bufferCallers[1];
    constexpr size_t header = 64; // a string's own fields, before its bytes
    size_t const most = limits.mostStringBytes + header;
    bool const string = !block && oldSize == LUA_TSTRING;
    if ((string && newSize > most) || (buffer && newSize > most + most / 2)) {
        longestRefused = std::max(longestRefused, newSize - (string ? header : 0));
        return true;
    }
    if (buffer && (late || !stopped.empty())) {
        // A buffer grows inside a library function, where the stack can be read: the place of
        // the stop is known before the refusal's error unwinds it.
        if (stopped.empty())
            stop(mainThread, lateReason);
        return true;
    }
    if (inUse - had + newSize > limits.memoryCap) {
        memoryRefused = true;
        return true;
    }
    return false;
}

// Every few hundred KiB allocated in a call, a look at the clock; out of time, the hook raises the
// stop at the next instruction of the main thread and of the coroutine it last saw run (another
// one at its own next count), where the allocator cannot: it only sets the hook, as a signal
// handler may, and leaves the state's stack alone.
void ScriptLimits::lookWhileAllocating() {
    allocated = 0;
    if (late || !stopped.empty())
        return;
    lateReason = stopReason();
    if (lateReason.empty())
        return;
    late = true;
    lua_sethook(mainThread, hook, LUA_MASKCOUNT, 1);
    if (runningThread != mainThread)
        lua_sethook(runningThread, hook, LUA_MASKCOUNT, 1);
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
    void const* caller = __builtin_return_address(0);
    if (self->findingBufferCallers && !block && newSize == 2 * LUAL_BUFFERSIZE)
        bufferCallers[0] = caller;
    else if (self->findingBufferCallers && block && newSize == 10 * LUAL_BUFFERSIZE)
        bufferCallers[1] = caller;
    if (newSize > had && self->depth > 0) {
        constexpr size_t bytesPerLook = size_t(256) << 10;
        self->allocated += newSize - had;
        if (self->allocated >= bytesPerLook)
            self->lookWhileAllocating();
        if (self->refuses(block, oldSize, newSize, caller)) {
            // A refusal may cost the state a full collection: a script that asks again and again
            // has the clock looked at each time.
            self->lookWhileAllocating();
            return nullptr;
        }
    }
    void* grown = std::realloc(block, newSize);
    if (grown)
        self->inUse = self->inUse - had + newSize;
    return grown;
}

void ScriptLimits::hook(lua_State* state, lua_Debug*) {
    ScriptLimits* self = of(state);
    if (!self)
        return;
    if (state != self->runningThread && self->depth > 0)
        self->noteRunning(state);
    self->check(state);
}

// The thread that the hook last saw run, held in the registry while it is the one (a coroutine
// that is not running may be collected): the allocator may set its hook.
void ScriptLimits::noteRunning(lua_State* state) {
    runningThread = state;
    if (state == mainThread)
        lua_pushnil(state);
    else
        lua_pushthread(state);
    lua_rawsetp(state, LUA_REGISTRYINDEX, &runningThread);
}

bool ScriptLimits::outOfTime() const {
    if (depth == 0)
        return false;
    return late || !stopped.empty() || (!stopBeforeStart && StopSignals::received() != 0) || Clock::now() >= deadline;
}

std::string ScriptLimits::stopReason() const {
    if (!stopBeforeStart && StopSignals::received() != 0)
        return "stopped, the server is shutting down";
    if (Clock::now() < deadline)
        return {};
    if (kind == Kind::load)
        return "stopped, the script ran longer than the " + std::to_string(limits.perLoad.count()) +
               " ms it may take to load";
    if (deadlineIsTicks)
        return "stopped, scripts ran longer than the " + std::to_string(limits.perTick.count()) +
               " ms they may take in one tick";
    return "stopped, the script ran longer than the " + std::to_string(limits.perCall.count()) + " ms it may take";
}

void ScriptLimits::stop(lua_State* state, std::string const& reason) {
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
    if (state != mainThread) {
        if (state != runningThread)
            noteRunning(state);
        lua_sethook(state, hook, LUA_MASKCOUNT, 1);
    }
}

void ScriptLimits::check(lua_State* state) {
    if (depth == 0)
        return;
    if (stopped.empty()) {
        std::string const reason = late ? lateReason : stopReason();
        if (reason.empty())
            return;
        stop(state, reason);
    }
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
    longestRefused = 0;
    late = false;
    work = 0;
    allocated = 0;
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
    bool const cut = !stopped.empty() || late;
    if (cut) {
        lua_sethook(mainThread, hook, LUA_MASKCOUNT, instructionsPerCheck);
        if (runningThread != mainThread)
            lua_sethook(runningThread, hook, LUA_MASKCOUNT, instructionsPerCheck);
    }
    if (runningThread != mainThread)
        noteRunning(mainThread);
    stopped.clear();
    late = false;
    if (longestRefused > 0) {
        // At most a line every few seconds, however often scripts ask.
        Clock::time_point const now = Clock::now();
        refusalsUnlogged++;
        if (now - lastRefusalLogged >= std::chrono::seconds(10)) {
            lastRefusalLogged = now;
            error(
                "A script asked for a string of " + std::to_string(longestRefused >> 20) + " MiB, longer than the " +
                std::to_string(limits.mostStringBytes >> 20) +
                " MiB one string may hold: it got \"not enough memory\"" +
                (refusalsUnlogged > 1 ? " (" + std::to_string(refusalsUnlogged - 1) + " more such calls before)" : ""));
            refusalsUnlogged = 0;
        }
    }
    if (!cut && !memoryRefused && longestRefused == 0)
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
    if (!limits)
        return none;
    // Stopped by the allocator, where no instruction ran since to tell the place.
    return limits->stopped.empty() && limits->late ? limits->lateReason : limits->stopped;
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

// What load and loadfile give for a load's status: the function, with the environment at
// `environment` (0 for none) as its first upvalue, or fail and the message.
int loadResults(lua_State* state, int status, int environment) {
    if (status != LUA_OK) {
        luaL_pushfail(state);
        lua_insert(state, -2);
        return 2;
    }
    if (environment != 0) {
        lua_pushvalue(state, environment);
        if (!lua_setupvalue(state, -2, 1))
            lua_pop(state, 1);
    }
    return 1;
}

// load(chunk[, chunkname[, mode[, env]]]) as the library's, as text whatever the mode says, with
// the text handed to the parser in slices (BoundedLibrary::loadText).
int textLoad(lua_State* state) {
    size_t length = 0;
    char const* text = lua_tolstring(state, 1, &length);
    int const environment = lua_isnone(state, 4) ? 0 : 4;
    int status = LUA_OK;
    if (text) {
        char const* name = luaL_optstring(state, 2, text);
        status = BoundedLibrary::loadText(state, text, length, name);
    } else {
        char const* name = luaL_optstring(state, 2, "=(load)");
        luaL_checktype(state, 1, LUA_TFUNCTION);
        status = BoundedLibrary::loadFromReader(state, 1, name);
    }
    return loadResults(state, status, environment);
}

// A file name is required: without one Lua reads standard input, and the server would wait on it.
int textLoadfile(lua_State* state) {
    luaL_checkstring(state, 1);
    if (BoundedLibrary::refusesNamedPipe(state, 1)) {
        luaL_pushfail(state);
        lua_insert(state, -2);
        return 2;
    }
    int const environment = lua_isnone(state, 3) ? 0 : 3;
    return loadResults(state, BoundedLibrary::loadTextFile(state, lua_tostring(state, 1)), environment);
}

int textDofile(lua_State* state) {
    char const* path = luaL_checkstring(state, 1);
    lua_settop(state, 1);
    if (BoundedLibrary::refusesNamedPipe(state, 1))
        return lua_error(state);
    if (BoundedLibrary::loadTextFile(state, path) != LUA_OK)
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
    if (BoundedLibrary::loadTextFile(state, path) != LUA_OK)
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

} // namespace

void restrictLibraries(lua_State* state) {
    StringPatterns::install(state);
    BoundedLibrary::install(state);
    QueuedFinalizers::install(state);
    lua_pushcfunction(state, textLoad);
    lua_setglobal(state, "load");
    lua_pushcfunction(state, textLoadfile);
    lua_setglobal(state, "loadfile");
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
