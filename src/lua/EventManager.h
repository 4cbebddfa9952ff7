#pragma once

#include <string>
#include <vector>

#include "core/LogLineLimiter.h"
#include "server/FunctionNamer.h"

struct lua_State;

namespace qvl::lua {

// Named script events. Scripts subscribe global functions to one of the 25 events by name (found
// as the script that named it sees it, see NamedFunctions); the
// server fires an event with a fixed number of values, every listener is called in turn with
// them, and what each returns becomes the values for the next one, so that the firing code can
// read the final values (a veto, a replaced chat text). Main thread only.
//
// Listeners come from different scripts (add-ons, the start script): one that raises an error
// is logged with the script that defined it and skipped, and the others still run. Where an
// event's result can refuse an action (a chat filter, a veto), the firing code refuses it when
// the firing did not run cleanly (`Outcome::failed`): a broken filter must not let through what
// it was there to stop.
//
// The registry is process-wide: one server exists at a time, and making its EventManager
// empties every listener list of an earlier one.
class EventManager {
public:
    struct Listener {
        std::string name; // of a global function
        server::FunctionNamer namer;
    };
    struct LuaEvent {
        std::string name;
        std::vector<Listener> listeners; // in registration order
        // A listener that fails (or is missing) on every firing of an event that players cause
        // (a click, a key) would otherwise write lines as fast as they can send requests.
        LogLineLimiter faultLines{5, 10000.0};
    };

    // How a firing ended.
    enum class Outcome {
        ran,     // every listener ran: the final values are on the stack
        failed,  // a listener raised an error: it was logged and skipped (the next one got the
                 // values it had been handed), the others ran, and the final values are on the
                 // stack; an action the event can refuse is refused
        refused, // no such event, or the stack did not hold exactly the values: nothing ran
    };

    // Resets the registry to the 25 events without listeners and registers the four listener
    // globals (registerEventListener, unregisterEventListener, getNumListeners, getListenerIdx).
    explicit EventManager(lua_State* state);
    EventManager(EventManager const&) = delete;
    EventManager& operator=(EventManager const&) = delete;

    // Hands the `numValues` values on the stack (which must hold exactly those) to the event's
    // listeners. Every look-up and call runs protected, so nothing a script does raises here.
    // Firing code whose event can refuse an action treats anything but `ran` as a refusal.
    static Outcome callEvent(lua_State* state, std::string const& name, int numValues);

    static std::vector<LuaEvent> events;

private:
    static LuaEvent* find(std::string const& name);
    // Calls one listener, protected, with the `numValues` values on the stack: its results
    // replace them, or, when it is no function or raises, they stay as they were. False when it
    // raised (logged, naming the listener and its script).
    static void logListenerFault(std::string const& name, std::vector<std::string> const& lines);
    static bool callListener(lua_State* state, std::string const& name, Listener const& called, int numValues);
    static int registerEventListener(lua_State* state);
    static int unregisterEventListener(lua_State* state);
    static int getNumListeners(lua_State* state);
    static int getListenerIdx(lua_State* state);
};

} // namespace qvl::lua
