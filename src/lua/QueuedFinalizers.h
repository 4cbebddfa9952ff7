#pragma once

struct lua_State;

namespace qvl::lua {

// Scripts' finalizers (a table's __gc) run by the server's tick under the script time budget
// instead of inside the collector. Lua runs a finalizer with hooks off, so one that spins would
// hold the server for good, whatever the budget.
//
// Lua never sees a script's __gc: when a metatable with a __gc field is given to a table, the
// field is hidden while the metatable is set, so Lua does not mark the table, and a small
// sentinel userdata with the host's own __gc is tied to the table through a weak-keyed table.
// The sentinel goes when the table goes; its __gc only queues the table. `run` then calls the
// __gc that the table's metatable holds at that moment, with the table, as Lua would have, one
// call after the other under the tick's budget. Before the state closes, `finalizeAll` runs the
// finalizers of every such table, as Lua does at close, under one tick's budget.
class QueuedFinalizers {
public:
    // Replaces the global setmetatable; after the base library is opened.
    static void install(lua_State* state);
    // [-1, +0, m] lua_setmetatable for the host: sets the metatable on top of the stack on the
    // table at `index` and pops it, with a script's __gc queued as above. For other values,
    // and in a state without `install`, the plain lua_setmetatable.
    static void setMetatable(lua_State* state, int index);
    // Runs the queued finalizers, oldest first, each as its own call under the tick's budget,
    // while the tick has time left; the rest wait for the next tick. Errors are logged.
    static void run(lua_State* state);
    // Queues every table that has a sentinel, reachable or not, and runs the queue: for the
    // close of the state, after which nothing would run them.
    static void finalizeAll(lua_State* state);
    // How many finalizers wait.
    static long long waiting(lua_State* state);
};

} // namespace qvl::lua
