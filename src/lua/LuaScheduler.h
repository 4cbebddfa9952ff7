#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/FunctionNamer.h"

struct lua_State;

namespace qvl::lua {

// Timed calls: scripts ask for a global function to be called once, by name, after a delay in
// milliseconds (`schedule`; the name is found as the script that named it sees it, see
// NamedFunctions), and take a pending call back by its id (`cancel`). The server runs
// the calls that came due as the last step of every tick. One per server, made right after the
// other globals; main thread only.
//
// The clock counts 64-bit milliseconds, so due times never wrap, and ids come from a 64-bit
// counter shared by every scheduler of the process (unique for the whole run; scripts get them
// as Lua numbers, exact up to 2^53).
class LuaScheduler {
public:
    using Clock = std::function<uint64_t()>;

    // One pending call. Its extra arguments, if any, live in the global table "scheduleArgs"
    // under its id: position 1 holds the last argument and position `argumentCount` the first.
    struct Schedule {
        uint64_t due = 0;
        uint64_t id = 0;
        int argumentCount = 0;
        std::string name;
        server::FunctionNamer namer;
    };

    // Registers `schedule` and `cancel` in the state. Starts with no pending calls. Without a
    // clock, the steady clock in milliseconds.
    explicit LuaScheduler(lua_State* state, Clock clock = {});
    ~LuaScheduler();
    LuaScheduler(LuaScheduler const&) = delete;
    LuaScheduler& operator=(LuaScheduler const&) = delete;

    // Runs every call whose due time lies before the clock, in the order they were scheduled.
    // Each look-up and call runs protected: a failing call is logged and dropped, never raised.
    // Calls scheduled or cancelled meanwhile take effect when the pass ends.
    void run();

    void setClock(Clock replacement) { clock = std::move(replacement); }
    std::vector<Schedule> const& pending() const { return schedules; }

    // schedule(milliseconds, funcName, ...) -> id, or nil after logging why.
    static int scheduleFunction(lua_State* state);
    // cancel(id): no results; an id that matches nothing is ignored.
    static int cancelFunction(lua_State* state);

private:
    void runEntry(Schedule const& entry);
    void removeFirst(uint64_t id);

    lua_State* state;
    Clock clock;
    std::vector<Schedule> schedules;
    std::vector<Schedule> schedulesThisFrame;
    std::vector<uint64_t> idsToCancel;
    bool running = false;
    static uint64_t nextScheduleId;
};

} // namespace qvl::lua
