#include "lua/EventManager.h"

#include "lua/ScriptTestSupport.h"

namespace qvl::lua {
namespace {

using Events = test::ScriptFixture;

// Pushes the values, fires, and answers the outcome with the final values rendered by tostring.
struct Firing {
    EventManager::Outcome outcome;
    std::vector<std::string> values;
};
Firing fire(lua_State* state, std::string const& event, std::vector<std::string> const& values) {
    lua_settop(state, 0);
    for (auto const& value : values)
        lua_pushstring(state, value.c_str());
    Firing result{EventManager::callEvent(state, event, static_cast<int>(values.size())), {}};
    for (int index = 1; index <= lua_gettop(state); index++)
        result.values.push_back(luaL_tolstring(state, index, nullptr)), lua_pop(state, 1);
    lua_settop(state, 0);
    return result;
}

TEST_F(Events, ListenerGlobalsAndTheirMessages) {
    struct Case {
        char const* code;
        std::vector<std::string> errors;
        char const* check;
        char const* value;
    } cases[] = {
        {"registerEventListener('ClientJoin', 'a') registerEventListener('ClientJoin', 'b')",
         {},
         "getNumListeners('ClientJoin')",
         "2.0"},
        {"registerEventListener('ClientJoin', 'a')", {}, "getListenerIdx('ClientJoin', 2)", "a"},
        {"unregisterEventListener('ClientJoin', 'a')", {}, "getListenerIdx('ClientJoin', 1.9)", "a"},
        {"x = getListenerIdx('ClientJoin', 0)", {}, "x", "b"},
        {"x = getListenerIdx('ClientJoin', 2)", {"Index out of bounds!"}, "x", "nil"},
        {"x = getListenerIdx('ClientJoin', -1)", {"Index invalid!"}, "x", "nil"},
        {"x = getListenerIdx('ClientJoin', 0/0)", {"Index invalid!"}, "x", "nil"},
        {"registerEventListener('clientjoin', 'a')",
         {"Could not find event clientjoin"},
         "getNumListeners('ClientJoin')",
         "2.0"},
        {"registerEventListener('ClientJoin')",
         {"requires 2 arguments 1 provided!"},
         "getNumListeners('ClientJoin')",
         "2.0"},
        {"x = getNumListeners()", {"requires 1 argument 0 provided!"}, "x", "nil"},
        {"registerEventListener('ClientJoin', {})", {"funcName invalid"}, "getNumListeners('ClientJoin')", "2.0"},
        {"registerEventListener({}, 'a')", {"eventName invalid!"}, "getNumListeners('ClientJoin')", "2.0"},
        {"unregisterEventListener('ClientLeave', 'a')",
         {"Function a was not registered to ClientLeave"},
         "getNumListeners('ClientLeave')",
         "0.0"},
        {"registerEventListener('ProjectileHit', 12)", {}, "getListenerIdx('ProjectileHit', 0)", "12"},
    };
    for (auto const& entry : cases) {
        log.clear();
        run(entry.code);
        EXPECT_EQ(log.errors(), entry.errors) << entry.code;
        EXPECT_EQ(eval(entry.check), entry.value) << entry.code;
    }
    EXPECT_EQ(EventManager::events.size(), 25u);
    EXPECT_EQ(EventManager::events.front().name, "ClientJoin");
    EXPECT_EQ(EventManager::events.back().name, "ServerStop");
}

TEST_F(Events, ListenersHandOnTheirResults) {
    run(R"(
        function tag(client, text) return client, "[f] " .. text end
        function shout(client, text) return client, text .. "!" end
        function nothing() end
        registerEventListener("ClientChat", "tag")
        registerEventListener("ClientChat", "shout")
    )");
    auto chat = fire(L(), "ClientChat", {"me", "hi"});
    EXPECT_EQ(chat.outcome, EventManager::Outcome::ran);
    EXPECT_EQ(chat.values, (std::vector<std::string>{"me", "[f] hi!"}));

    // Without listeners the values come back as pushed.
    EXPECT_EQ(fire(L(), "ClientJoin", {"me"}).values, std::vector<std::string>{"me"});

    run("registerEventListener('ClientChat', 'nothing')");
    chat = fire(L(), "ClientChat", {"me", "hi"});
    EXPECT_EQ(chat.outcome, EventManager::Outcome::ran);
    EXPECT_EQ(chat.values, (std::vector<std::string>{"nil", "nil"}));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Listeners come from different add-ons: one that raises is logged with its script and
// skipped, the next gets the values it would have had, and the firing reports the failure so
// that an event able to refuse an action refuses it.
TEST_F(Events, RaisingListenerIsSkippedAndTheFiringFails) {
    ASSERT_TRUE(host.runString(R"(
        function bad(client, text) assert(false, "broken\nforged line") end
    )",
                               "@Add-ons/Broken/server.lua"));
    run(R"(
        calls = 0
        function later(client, text) calls = calls + 1 return client, text .. "!" end
        registerEventListener("ClientChat", "missing")
        registerEventListener("ClientChat", "bad")
        registerEventListener("ClientChat", "later")
    )");
    log.clear();
    auto chat = fire(L(), "ClientChat", {"me", "hi"});
    EXPECT_EQ(chat.outcome, EventManager::Outcome::failed);
    EXPECT_EQ(chat.values, (std::vector<std::string>{"me", "hi!"}));
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{
                  "Function missing was assigned to ClientChat but doesn't appear to be a valid function!",
                  "Error in lua call to event listener function bad for event ClientChat in "
                  "Add-ons/Broken/server.lua; the other listeners still run",
                  "Add-ons/Broken/server.lua:2: broken\\nforged line",
              }));
    EXPECT_EQ(eval("calls"), "1");

    // A listener that is no function is skipped as before, and is no failure.
    run("unregisterEventListener('ClientChat', 'bad')");
    EXPECT_EQ(fire(L(), "ClientChat", {"me", "hi"}).outcome, EventManager::Outcome::ran);
}

// A listener failing on every firing of an event a player can repeat writes a bounded number of
// lines, not one set per request.
TEST_F(Events, FailuresOfOneEventWriteBoundedLines) {
    run(R"(
        function bad(c) assert(false, "no") end
        registerEventListener("ClientKey", "bad")
    )");
    log.clear();
    for (int firing = 0; firing < 200; firing++)
        EXPECT_EQ(fire(L(), "ClientKey", {"me", "reload"}).outcome, EventManager::Outcome::failed);
    EXPECT_GE(log.errors().size(), 2u);
    EXPECT_LE(log.errors().size(), 20u) << log.dump();
}

TEST_F(Events, FiringIsRefusedWithoutItsValues) {
    lua_pushstring(L(), "extra");
    lua_pushstring(L(), "me");
    EXPECT_EQ(EventManager::callEvent(L(), "ClientJoin", 1), EventManager::Outcome::refused);
    EXPECT_EQ(lua_gettop(L()), 2);
    EXPECT_EQ(EventManager::callEvent(L(), "NoSuchEvent", 2), EventManager::Outcome::refused);
    EXPECT_EQ(lua_gettop(L()), 2);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Lua stack size was not equal to numValues",
                                                      "NoSuchEvent event dissapeared!"}));
}

// The walk goes by position over the current list: a listener added during a firing runs in it,
// one that unregisters itself makes the next one skip; no reference into the list outlives a call.
TEST_F(Events, ListenersChangingTheListDuringAFiring) {
    run(R"(
        order = {}
        function first(c) order[#order + 1] = "first" registerEventListener("ClientJoin", "added") return c end
        function added(c) order[#order + 1] = "added" return c end
        registerEventListener("ClientJoin", "first")
    )");
    EXPECT_EQ(fire(L(), "ClientJoin", {"me"}).outcome, EventManager::Outcome::ran);
    EXPECT_EQ(eval("table.concat(order, ' ')"), "first added");

    run(R"(
        order = {}
        function leave(c) order[#order + 1] = "leave" unregisterEventListener("ClientLeave", "leave") return c end
        function skipped(c) order[#order + 1] = "skipped" return c end
        function third(c) order[#order + 1] = "third" return c end
        registerEventListener("ClientLeave", "leave")
        registerEventListener("ClientLeave", "skipped")
        registerEventListener("ClientLeave", "third")
    )");
    fire(L(), "ClientLeave", {"me"});
    EXPECT_EQ(eval("table.concat(order, ' ')"), "leave third");

    // A listener that grows the list far past its capacity and then fails: its name is still
    // read correctly for the error lines.
    run(R"(
        function grow(c)
            for i = 1, 200 do registerEventListener("ClientKey", "spare" .. i) end
            error_value_is_raised_here()
        end
        registerEventListener("ClientKey", "grow")
    )");
    log.clear();
    EXPECT_EQ(fire(L(), "ClientKey", {"me", "reload"}).outcome, EventManager::Outcome::failed);
    EXPECT_TRUE(log.contains("Error in lua call to event listener function grow for event ClientKey")) << log.dump();
}

// A script that makes every read of an undefined global raise cannot unwind the host: the
// look-up of a listener by name runs protected too.
TEST_F(Events, GlobalsThatRaiseOnLookupAreContained) {
    run(R"(
        registerEventListener("ClientClick", "undefinedListener")
        setmetatable(_G, {__index = function(_, n) assert(false, "undeclared " .. n) end})
    )");
    log.clear();
    auto click = fire(L(), "ClientClick", {"me", "1", "2", "3", "0", "0", "1", "1"});
    EXPECT_EQ(click.outcome, EventManager::Outcome::failed);
    EXPECT_TRUE(log.contains("Error in lua call to event listener function undefinedListener for event ClientClick"))
        << log.dump();
    EXPECT_TRUE(log.contains("undeclared undefinedListener"));
}

} // namespace
} // namespace qvl::lua
