#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct lua_State;
struct lua_Debug;

namespace qvl::lua {

// How long scripts may run and how much memory they may hold. Scripts are the host's code but
// may come from a downloaded add-on, so an endless loop or an endless table must cost the server
// a bounded pause, never the server.
struct ScriptLimitSettings {
    // One call made during a tick: an event listener, a timed call, an eval statement.
    std::chrono::milliseconds perCall{100};
    // All the calls of one tick together, so that many listeners cannot add up to a stall that
    // outlasts the players' time-out.
    std::chrono::milliseconds perTick{500};
    // One add-on's entry script, the start script: they may build a world, and run before any
    // player is there to wait.
    std::chrono::milliseconds perLoad{5000};
    // Everything the Lua state holds, while a script runs.
    size_t memoryCap = size_t(512) << 20;
    // The longest string a script may make, while a script runs. Every C function over strings
    // that does not count its steps is linear in the strings it is given or makes, at a few
    // nanoseconds a byte at most: over the longest string it takes some tens of milliseconds.
    size_t mostStringBytes = size_t(8) << 20;
};

// The limits of one Lua state: its allocator, which refuses to grow past the cap, or a string
// (or a string buffer) past `mostStringBytes`, while a script runs (Lua then raises "not enough
// memory" in that script), and a count hook that reads the clock every few thousand
// instructions and raises an error in a script that ran past its time budget or was running when
// a stop signal came. Once a call was stopped, the hook raises again at every instruction until
// the outermost call returns, so a script's pcall cannot swallow it.
//
// Between two looks of the hook, a thousand instructions may each call a C function that does
// much work: the allocator looks at the clock every few hundred KiB a call allocates, and when
// the call is out of time it makes the hook look at the next instruction and refuses string
// buffers more room, so that a function filling one ends there; host functions and the bounded
// library count their steps on one count for the whole call (`charge`).
//
// The limits apply between the start and the end of a `ScriptCall`; the host's own work on the
// state outside them is not capped, so that a push from the host can never fail unprotected.
// Main thread only, like the state.
class ScriptLimits {
public:
    enum class Kind { tick, load };

    explicit ScriptLimits(ScriptLimitSettings settings = {});
    ScriptLimits(ScriptLimits const&) = delete;
    ScriptLimits& operator=(ScriptLimits const&) = delete;

    // A new state with this object as its allocator and hook; it must be closed before this
    // object goes. Null when no memory could be had.
    lua_State* newState();
    // The limits of a state made by `newState` (of any of its threads); null for other states.
    static ScriptLimits* of(lua_State* state);

    // A new tick: its calls share a fresh `perTick`.
    void startTick() { tickUsed = {}; }

    // For a host function whose one call may run long (a pattern match, a path search), every
    // so often: the count hook's look at the clock and the stop signals, which raises the
    // budget's error in a call that ran out of time. Nothing outside a call.
    void checkpoint(lua_State* state) { check(state); }
    // `steps` more steps of work (a few nanoseconds each) done by a host function in the running
    // call; every `stepsPerLook` of them together, from however many calls, the checkpoint.
    void charge(lua_State* state, unsigned long steps) {
        work += steps;
        if (work >= stepsPerLook) {
            work = 0;
            check(state);
        }
    }
    // Whether the running call is out of time or a stop signal came, without raising: for work
    // that ends in order first and then lets `checkpoint` raise. False outside a call.
    bool outOfTime() const;
    // Whether a call into scripts runs now.
    bool running() const { return depth > 0; }
    // Whether the calls of this tick have time left.
    bool tickTimeLeft() const { return tickUsed < limits.perTick; }

    size_t memoryInUse() const { return inUse; }
    // True from the moment a running call was stopped until it returns.
    bool stopping() const { return depth > 0 && (late || !stopped.empty()); }
    ScriptLimitSettings const& settings() const { return limits; }

    // A step is a few nanoseconds, a look at the clock some tens.
    static constexpr unsigned long stepsPerLook = 4096;

private:
    friend class ScriptCall;
    using Clock = std::chrono::steady_clock;

    static void* allocate(void* self, void* block, size_t oldSize, size_t newSize);
    static void hook(lua_State* state, lua_Debug* debug);
    void check(lua_State* state);
    // Why the running call must stop now; empty while it may run on.
    std::string stopReason() const;
    // Stops the running call for `reason`, at the place where `state` runs.
    void stop(lua_State* state, std::string const& reason);
    [[noreturn]] void raise(lua_State* state);
    void begin(lua_State* state, Kind kind);
    void end(lua_State* state);
    void findBufferCallers();
    bool refuses(void* block, size_t oldSize, size_t newSize, void const* caller);
    void lookWhileAllocating();
    void noteRunning(lua_State* state);

    ScriptLimitSettings limits;
    lua_State* mainThread = nullptr;
    lua_State* runningThread = nullptr; // the thread the hook saw last in this call
    size_t inUse = 0;
    Clock::duration tickUsed{};

    // The outermost call that runs now, if any.
    int depth = 0;
    Kind kind = Kind::tick;
    Clock::time_point started;
    Clock::time_point deadline;
    bool deadlineIsTicks = false;
    bool stopBeforeStart = false;
    bool memoryRefused = false;
    size_t longestRefused = 0; // the longest string or buffer refused in this call
    Clock::time_point lastRefusalLogged{};
    unsigned refusalsUnlogged = 0;
    bool late = false; // the allocator found the call out of time, for this reason:
    std::string lateReason;
    unsigned long work = 0; // steps charged since the last look
    size_t allocated = 0;   // bytes allocated since the allocator's last look
    std::string stopped;    // why the call was stopped, with the script's place; empty while it may run

    // Where in the auxiliary library string buffers ask this allocator for room (found once, at
    // the first state made): no other kind of block tells the allocator what it is for.
    static inline void const* bufferCallers[2] = {nullptr, nullptr};
    bool findingBufferCallers = false;
};

// Counts the steps of work of one host function call, on the count of the whole call, and looks at
// the budget every few thousand (`ScriptLimits::charge`), which raises the budget's error in a call
// that ran out of time or was running when a stop signal came. Nothing in a state without limits.
class BudgetSteps {
public:
    explicit BudgetSteps(lua_State* state) : state(state), limits(state ? ScriptLimits::of(state) : nullptr) {}
    void step(unsigned long count = 1) {
        if (limits)
            limits->charge(state, count);
    }

private:
    lua_State* state;
    ScriptLimits* limits;
};

// One call from the server into scripts, for its life: the first one made (not one nested in a
// script's call of the host) sets the deadline, nested ones run under it. Nothing for a state
// without limits.
class ScriptCall {
public:
    ScriptCall(lua_State* state, ScriptLimits::Kind kind);
    ~ScriptCall();
    ScriptCall(ScriptCall const&) = delete;
    ScriptCall& operator=(ScriptCall const&) = delete;

    // Why the running call was stopped; empty when it was not.
    std::string const& stopped() const;

private:
    lua_State* state;
    ScriptLimits* limits;
};

// lua_pcall under a ScriptCall of `kind`. When the call was stopped, the error value is the
// stop's message whatever the script made of it on the way out (an xpcall handler's own error,
// say), and a call that still returned normally answers LUA_ERRRUN with that message.
int limitedPcall(lua_State* state, int arguments, int results, ScriptLimits::Kind kind);

// Fits the standard library to the limits, after it was opened:
// - every way a script can load code takes text only: `load`, `loadfile`, `dofile` and the Lua
//   files `require` finds. Lua does not verify precompiled chunks; a crafted one corrupts the
//   state;
// - the debug library leaves `require` and `package.loaded`: its `sethook` would lift the time
//   budget, its upvalue and registry access would reach around all of this;
// - Lua runs an `xpcall` handler of the hook's own error with hooks off, where no budget could
//   stop it: once a call was stopped, handlers are skipped;
// - string patterns are matched by a matcher that looks at the budget (StringPatterns), and
//   string.rep, the table library's loops, collectgarbage, os.execute's and io.popen's waits, the
//   reads of standard input and the parser's reading of what the loaders load look at it too,
//   and package.searchpath refuses named pipes (BoundedLibrary); string.format, os.date and the
//   other functions whose work grows with the strings they are given count it (BoundedStrings);
// - scripts' finalizers (__gc), which Lua runs with hooks off too, are queued and run by the
//   tick under the budget instead (QueuedFinalizers).
void restrictLibraries(lua_State* state);

} // namespace qvl::lua
