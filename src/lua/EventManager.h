#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace qvl::lua {

// Named script events. Scripts subscribe global functions to one of the 24 events by name; the
// server fires an event with a fixed number of values, every listener is called in turn with
// them, and what each returns becomes the values for the next one, so that the firing code can
// read the final values (a veto, a replaced chat text). Main thread only.
//
// The registry is process-wide: one server exists at a time, and making its EventManager
// empties every listener list of an earlier one.
class EventManager {
public:
    struct LuaEvent {
        std::string name;
        std::vector<std::string> listeners; // global function names, in registration order
    };

    // How a firing ended.
    enum class Outcome {
        ran,      // every listener ran: the final values are on the stack
        cutShort, // a listener raised an error: the stack is empty, nothing is vetoed or replaced
        refused,  // no such event, or the stack did not hold exactly the values: nothing ran
    };

    // Resets the registry to the 24 events without listeners and registers the four listener
    // globals (registerEventListener, unregisterEventListener, getNumListeners, getListenerIdx).
    explicit EventManager(lua_State* state);
    EventManager(EventManager const&) = delete;
    EventManager& operator=(EventManager const&) = delete;

    // Hands the `numValues` values on the stack (which must hold exactly those) to the event's
    // listeners. Every look-up and call runs protected, so nothing a script does raises here.
    static Outcome callEvent(lua_State* state, std::string const& name, int numValues);

    static std::vector<LuaEvent> events;

private:
    static LuaEvent* find(std::string const& name);
    static int registerEventListener(lua_State* state);
    static int unregisterEventListener(lua_State* state);
    static int getNumListeners(lua_State* state);
    static int getListenerIdx(lua_State* state);
};

} // namespace qvl::lua
