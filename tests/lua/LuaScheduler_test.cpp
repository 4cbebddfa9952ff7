#include "lua/LuaScheduler.h"

#include "lua/ScriptTestSupport.h"

namespace qvl::lua {
namespace {

using TimedCalls = test::ScriptFixture;

TEST_F(TimedCalls, ScheduleRefusesBadArguments) {
    struct Case {
        char const* code;
        char const* message;
    } cases[] = {
        {"x = schedule(1.5, 'f')", "Milliseconds must be > 0"},
        {"x = schedule(0, 'f')", "Milliseconds must be > 0"},
        {"x = schedule(-5, 'f')", "Milliseconds must be > 0"},
        {"x = schedule('soon', 'f')", "Milliseconds must be > 0"},
        {"x = schedule(100)", "At least 2 arguments required!"},
        {"x = schedule(100, {})", "Invalid function name string!"},
    };
    for (auto const& entry : cases) {
        log.clear();
        run("x = 1 " + std::string(entry.code));
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.message}) << entry.code;
        EXPECT_EQ(eval("x"), "nil") << entry.code;
    }
    EXPECT_TRUE(host.scheduler().pending().empty());
}

// Due times count 64-bit milliseconds: a call scheduled just before a 32-bit counter would wrap
// neither runs at once nor late. A call whose due time equals the clock is not yet due.
TEST_F(TimedCalls, RunsOnTimeAcrossThe32BitWrap) {
    run("calls = 0 function f() calls = calls + 1 end id = schedule(1000, 'f')");
    auto& scheduler = host.scheduler();
    scheduler.run();
    EXPECT_EQ(eval("calls"), "0");
    now += 999;
    scheduler.run();
    EXPECT_EQ(eval("calls"), "0");
    now += 1; // exactly the due time
    scheduler.run();
    EXPECT_EQ(eval("calls"), "0");
    now += 1;
    scheduler.run();
    EXPECT_EQ(eval("calls"), "1");
    scheduler.run();
    EXPECT_EQ(eval("calls"), "1");
    EXPECT_TRUE(scheduler.pending().empty());
    EXPECT_EQ(eval("math.type(id)"), "float");
}

TEST_F(TimedCalls, ArgumentsKeepTheirPlaces) {
    run(R"(
        got = nil
        function f(...) got = select('#', ...) .. ":" .. tostring(select(1, ...)) .. "," .. tostring(select(2, ...)) end
        id = schedule(100, "f", nil, 5)
    )");
    EXPECT_EQ(eval("scheduleArgs[id][1]"), "5");
    now += 101;
    host.scheduler().run();
    EXPECT_EQ(eval("got"), "2:nil,5");
    EXPECT_EQ(eval("scheduleArgs[id]"), "nil");
}

TEST_F(TimedCalls, OrderDeferralsAndCancel) {
    run(R"(
        order = {}
        function a() order[#order + 1] = "a" schedule(1, "c") cancel(idB) end
        function b(x) order[#order + 1] = "b" .. tostring(x) end
        function c() order[#order + 1] = "c" end
        function d() order[#order + 1] = "d" end
        schedule(500, "a")
        idB = schedule(10, "b", "arg")
        idD = schedule(10, "d")
        cancel(idD)
        cancel(12345)
    )");
    EXPECT_EQ(host.scheduler().pending().size(), 2u);
    now += 501;
    host.scheduler().run();
    // b was cancelled during the pass: it still runs, but without its arguments; c waits.
    EXPECT_EQ(eval("table.concat(order, ' ')"), "a bnil");
    now += 2;
    host.scheduler().run();
    EXPECT_EQ(eval("table.concat(order, ' ')"), "a bnil c");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(TimedCalls, FailuresAreLoggedAndDropped) {
    run(R"(
        later = 0
        function raises() error_not_defined() end
        function throwsTable() assert(false, {}) end
        function ok() later = later + 1 end
        raisesId = schedule(5, "raises")
        tableId = schedule(5, "throwsTable")
        missingId = schedule(5, "missing", 1, 2)
        replacedId = schedule(5, "ok", 1)
        scheduleArgs[replacedId] = "not a table"
    )");
    log.clear();
    now += 6;
    host.scheduler().run();
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 6u) << log.dump();
    auto id = [this](char const* name) { return eval("math.tointeger(" + std::string(name) + ")"); };
    EXPECT_EQ(errors[0], "Error in schedule " + id("raisesId") + " func: raises");
    EXPECT_EQ(errors[1].rfind("[colour='FFFF0000']\\[string \"test\"]:3: attempt to call", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2], "Error in schedule " + id("tableId") + " func: throwsTable");
    EXPECT_EQ(errors[3], "Schedule was passed nil or another type instead of a function! Name: missing");
    EXPECT_EQ(errors[4], "Error in schedule " + id("missingId"));
    EXPECT_EQ(errors[5],
              "The arguments of schedule " + id("replacedId") + " are not a table any more, calling ok without them");
    EXPECT_EQ(eval("later"), "1");
    // The dropped call's arguments went with it.
    EXPECT_EQ(eval("scheduleArgs[missingId]"), "nil");
    EXPECT_TRUE(host.scheduler().pending().empty());

    run("scheduleArgs = 5 schedule(1, 'ok', 1)");
    EXPECT_EQ(eval("type(scheduleArgs)"), "table");
    run("scheduleArgs = 5 cancel(99)");
    EXPECT_TRUE(log.has("Where did your scheduleArgs global table go!"));
    now += 2;
    host.scheduler().run();
    EXPECT_TRUE(log.has("Where did your scheduleArgs table go!"));
    EXPECT_EQ(eval("later"), "2");
}

// An undefined name looked up through a _G whose __index raises is a failed call, logged; the
// scheduler goes on with the next tick, and the host still closes (its own globals are cleared
// raw, past the script's __newindex).
TEST_F(TimedCalls, GlobalsThatRaiseOnLookupAreContained) {
    run(R"(
        ran = 0
        function fine() ran = ran + 1 end
        schedule(5, "undefinedFunction")
        schedule(5, "fine", "x")
        setmetatable(_G, {__index = function(_, n) assert(false, "undeclared " .. n) end,
                          __newindex = function(_, n) assert(false, "no new global " .. n) end})
    )");
    log.clear();
    for (int tick = 0; tick < 3; tick++) {
        now += 5;
        host.scheduler().run();
    }
    EXPECT_TRUE(log.contains("func: undefinedFunction")) << log.dump();
    EXPECT_TRUE(log.contains("undeclared undefinedFunction"));
    EXPECT_EQ(eval("ran"), "1");
}

// `schedule` keeps "scheduleArgs" a table whether or not a call has arguments, so cancelling an
// argument-less call on a fresh state logs nothing, and making the table never raises into the
// script through a __newindex on the globals.
TEST_F(TimedCalls, ScheduleKeepsItsArgumentTable) {
    run("scheduleArgs = nil id = schedule(100, 'f') cancel(id)");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(eval("type(scheduleArgs)"), "table");

    run(R"(
        scheduleArgs = nil
        ok = false
        setmetatable(_G, {__newindex = function(_, n) error("no new global " .. n) end})
        ok = pcall(schedule, 10, 'f', 1)
        setmetatable(_G, nil)
    )");
    EXPECT_EQ(eval("ok"), "true") << log.dump();
    EXPECT_EQ(eval("type(scheduleArgs)"), "table");
}

} // namespace
} // namespace qvl::lua
