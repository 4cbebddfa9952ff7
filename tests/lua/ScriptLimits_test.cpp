// The limits of the server's script state: the time budget of every call into it, the stop
// signal, the memory cap and text-only loading.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <lua.hpp>
#include <unistd.h>

#include "core/StopSignals.h"
#include "lua/QueuedFinalizers.h"
#include "lua/ScriptHost.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::lua {
namespace {

using namespace std::chrono_literals;

ScriptLimitSettings smallLimits() {
    ScriptLimitSettings limits;
    limits.perCall = 50ms;
    limits.perTick = 120ms;
    limits.perLoad = 80ms;
    limits.memoryCap = size_t(32) << 20;
    return limits;
}

class ScriptLimitsTest : public ::testing::Test {
protected:
    lua_State* L() { return host.state(); }
    bool run(std::string const& code) { return host.runString(code, "limits"); }
    std::string global(char const* name) {
        lua_getglobal(L(), name);
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "nil";
        lua_settop(L(), 0);
        return text;
    }

    uint64_t now = 1000; // the timed calls' clock
    qvl::test::LogCapture log;
    ScriptHost host{[this] { return now; }, smallLimits()};
};

// Each way a script can spin is stopped at its budget with its place named, and the state runs
// the next script as before. The swallowing cases catch the stop in pcall, xpcall (whose handler
// spins too) or a coroutine, and then spin on or return normally.
TEST_F(ScriptLimitsTest, EverySpinIsStoppedWithItsPlace) {
    struct Case {
        char const* name;
        char const* code;
    } const cases[] = {
        {"loop", "while true do end"},
        {"tail calls", "local function spin(n) return spin(n + 1) end\nreturn spin(0)"},
        {"pcall in a loop", "while true do pcall(function() while true do end end) end"},
        {"pcall, then return", "local ok = pcall(function() while true do end end)\nreturn ok"},
        {"xpcall with a spinning handler",
         "return xpcall(function() while true do end end, function() while true do end end)"},
        {"coroutine", "local co = coroutine.wrap(function() while true do end end)\nco()"},
        {"pcall in a loop inside a coroutine",
         "coroutine.wrap(function() while true do pcall(function() while true do end end) end end)()"},
        {"resumed coroutine, swallowed",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        {"string.gsub callback", "string.gsub(string.rep('a', 100), 'a', function() while true do end end)"},
        // Long C calls, where the count hook never fires.
        {"string.find backtracking", "return string.find(string.rep('a', 28), string.rep('a*', 28) .. 'b')"},
        {"string.match backtracking", "return (('a'):rep(28)):match(('a*'):rep(28) .. 'b')"},
        {"string.gmatch backtracking", "for m in (('a'):rep(28)):gmatch(('a*'):rep(28) .. 'b') do end"},
        {"string.gsub backtracking", "return (('a'):rep(28)):gsub(('a*'):rep(28) .. 'b', '')"},
        {"plain find of a long needle", "return (('a'):rep(1 << 22)):find(('a'):rep(1 << 16) .. 'b', 1, true)"},
        {"balances", "return (('('):rep(1 << 16)):gsub('%b()', '')"},
        {"table.move of the integers", "table.move({}, 1, math.maxinteger - 1, 1, {})"},
        {"table.insert at the front of a huge length",
         "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 'x')"},
        {"table.remove from the front of a huge length",
         "table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), 1)"},
        // A list of a billion zeros that costs nothing to make: rawlen reads them, rawequal writes.
        {"table.sort of a long list",
         "table.sort(setmetatable({}, {__len = function() return 1 << 30 end, __index = rawlen, __newindex = rawequal}))"},
        {"os.execute of a long command", "os.execute('sleep 5')"},
        {"io.popen of a long command", "io.popen('sleep 5'):read('a')"},
        {"io.popen written to a long command", "local f = io.popen('sleep 5', 'w') f:write('x') f:close()"},
        {"table.concat of a long list",
         "return table.concat(setmetatable({}, {__len = function() return 1 << 30 end, __index = rawlen}))"},
    };
    for (Case const& spin : cases) {
        SCOPED_TRACE(spin.name);
        log.clear();
        EXPECT_FALSE(run(spin.code));
        std::vector<std::string> const errors = log.errors();
        ASSERT_EQ(errors.size(), 1u) << log.dump();
        EXPECT_NE(errors[0].find("Error loading limits: [string \"limits\"]:"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("stopped, the script ran longer than the 80 ms it may take to load"),
                  std::string::npos)
            << errors[0];
        EXPECT_TRUE(run("ranAfter = 'yes'"));
        EXPECT_EQ(global("ranAfter"), "yes");
        run("ranAfter = nil");
    }
}

// Standard input, here a pipe that the test writes to: a read that waits for input is stopped at
// the budget, and what has come is read as before, up to the end of the input.
TEST_F(ScriptLimitsTest, StandardInputIsReadWithinTheBudget) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    struct Restore {
        int saved = ::dup(0);
        ~Restore() {
            ::dup2(saved, 0);
            ::close(saved);
        }
    } restore;
    ::dup2(ends[0], 0);
    ::close(ends[0]);
    for (char const* wait : {"return io.read()", "for line in io.lines() do end", "return io.stdin:read('a')",
                             "for line in io.stdin:lines() do end"}) {
        SCOPED_TRACE(wait);
        log.clear();
        EXPECT_FALSE(run(wait));
        EXPECT_TRUE(
            log.contains("[string \"limits\"]:1: stopped, the script ran longer than the 80 ms it may take to load"))
            << log.dump();
    }
    std::string const input = "one\ntwo\nthree\nfour";
    ASSERT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_TRUE(run("got = io.read() .. ',' .. io.stdin:read('l') .. ',' .. io.lines()()"));
    EXPECT_EQ(global("got"), "one,two,three");
    ::close(ends[1]);
    EXPECT_TRUE(run("got = io.read('a') .. ',' .. tostring(io.read())"));
    EXPECT_EQ(global("got"), "four,nil");
}

// A script cannot lift the hook: the debug library, whose sethook would, is out of reach.
TEST_F(ScriptLimitsTest, TheHookCannotBeLifted) {
    EXPECT_TRUE(run("reached = tostring(package.loaded.debug) .. ' ' .. tostring(pcall(require, 'debug'))"));
    EXPECT_EQ(global("reached"), "nil false");
}

// Timed calls share one tick's total: the first one spins through its own budget, the later ones
// through what is left of the tick; a new tick gives each its own budget again.
TEST_F(ScriptLimitsTest, OneTicksCallsShareItsTotal) {
    ASSERT_TRUE(run("function spin() while true do end end\n"
                    "function fine() ranFine = (ranFine or 0) + 1 end\n"
                    "for i = 1, 4 do schedule(1, 'spin') end\n"
                    "schedule(1, 'fine')"));
    now += 10;
    host.limits().startTick();
    host.scheduler().run();
    std::vector<std::string> stops;
    for (std::string const& line : log.errors())
        if (line.find("stopped,") != std::string::npos)
            stops.push_back(line);
    ASSERT_EQ(stops.size(), 4u) << log.dump();
    EXPECT_NE(stops[0].find("the script ran longer than the 50 ms it may take"), std::string::npos) << stops[0];
    EXPECT_NE(stops[3].find("scripts ran longer than the 120 ms they may take in one tick"), std::string::npos)
        << stops[3];
    // The tick's total is spent, but a call that stays short still runs whole.
    EXPECT_EQ(global("ranFine"), "1");

    log.clear();
    ASSERT_TRUE(run("schedule(1, 'spin')"));
    now += 10;
    host.limits().startTick();
    host.scheduler().run();
    EXPECT_TRUE(log.contains("the script ran longer than the 50 ms it may take")) << log.dump();
}

// A listener that spins is stopped as one listener; a later event's listener runs.
TEST_F(ScriptLimitsTest, SpinningListenerIsStopped) {
    ASSERT_TRUE(run("function hang(c, m) if m == 'hang' then while true do end end return c, m .. '!' end\n"
                    "registerEventListener('ClientChat', 'hang')"));
    for (char const* message : {"hang", "hello"}) {
        lua_settop(L(), 0);
        lua_pushnil(L());
        lua_pushstring(L(), message);
        EventManager::Outcome outcome = EventManager::callEvent(L(), "ClientChat", 2);
        if (std::string(message) == "hang") {
            EXPECT_TRUE(log.contains("Error in lua call to event listener function hang for event ClientChat"));
            EXPECT_TRUE(log.contains("[string \"limits\"]:1: stopped, the script ran longer than the 50 ms"))
                << log.dump();
        } else {
            EXPECT_EQ(outcome, EventManager::Outcome::ran);
            EXPECT_STREQ(lua_tostring(L(), -1), "hello!");
        }
    }
    lua_settop(L(), 0);
}

// Scripts' finalizers run in the tick, each under the budget, with their table: one that spins is
// stopped there with its place (Lua itself would run it with hooks off, for good); the others
// run, as Lua runs them, with the __gc that the metatable holds when the table goes.
TEST_F(ScriptLimitsTest, FinalizersRunInTheTickUnderTheBudget) {
    ASSERT_TRUE(run("setmetatable({}, {__gc = function() while true do end end})\n"
                    "setmetatable({name = 'kept'}, {__gc = function(t) finalized = (finalized or '') .. t.name end})\n"
                    "local late = setmetatable({}, {__gc = true})\n"
                    "getmetatable(late).__gc = function() lateRan = 'yes' end\n"
                    "late = nil\n"
                    "setmetatable({}, {}) -- no finalizer\n"
                    "collectgarbage() collectgarbage()\n"
                    "ranAfter = 'yes'"));
    EXPECT_EQ(global("ranAfter"), "yes");
    EXPECT_EQ(QueuedFinalizers::waiting(L()), 3);
    host.limits().startTick();
    QueuedFinalizers::run(L());
    EXPECT_TRUE(log.contains("Error in the finalizer (__gc) of a script's table: [string \"limits\"]:1: stopped, "
                             "the script ran longer than the 50 ms it may take"))
        << log.dump();
    EXPECT_EQ(global("lateRan"), "yes");
    EXPECT_EQ(QueuedFinalizers::waiting(L()), 0);
    ASSERT_TRUE(run("collectgarbage() collectgarbage()"));
    QueuedFinalizers::run(L());
    EXPECT_EQ(global("finalized"), "kept") << "once";

    // A protected metatable stays protected; a tick whose budget is spent leaves the queue for
    // the next one.
    EXPECT_FALSE(run("setmetatable(setmetatable({}, {__metatable = 1}), {})"));
    EXPECT_TRUE(log.contains("cannot change a protected metatable"));
    ASSERT_TRUE(run("for i = 1, 4 do setmetatable({}, {__gc = function() while true do end end}) end\n"
                    "collectgarbage() collectgarbage()"));
    host.limits().startTick();
    QueuedFinalizers::run(L());
    // 50, 50 and 20 ms of spinning fill the tick's 120 ms; on a busy machine each may overrun its
    // stop a little, so the tick can leave two.
    long long const left = QueuedFinalizers::waiting(L());
    EXPECT_GE(left, 1) << "four spinners cannot all run in one tick's 120 ms";
    EXPECT_LE(left, 2);
    for (int tick = 0; tick < 3 && QueuedFinalizers::waiting(L()) > 0; tick++) {
        host.limits().startTick();
        QueuedFinalizers::run(L());
    }
    EXPECT_EQ(QueuedFinalizers::waiting(L()), 0) << "the next ticks run the rest";
}

// As the state closes every table with a finalizer is finalized, as Lua does, the reachable ones
// too, and one that spins is stopped there.
TEST(ScriptLimitsFinalizers, AtCloseTheyRunUnderTheBudget) {
    qvl::test::LogCapture log;
    {
        ScriptHost host{{}, smallLimits()};
        ASSERT_TRUE(host.runString(
            "kept = setmetatable({}, {__gc = function() n = (n or 0) + 1 info('kept finalized ' .. n) end})\n"
            "spinner = setmetatable({}, {__gc = function() info('spinning') while true do end end})",
            "closing"));
    }
    EXPECT_TRUE(log.contains("kept finalized 1")) << log.dump();
    EXPECT_FALSE(log.contains("kept finalized 2")) << "a finalizer runs once";
    // It ran, and was stopped: the host is gone. (Its error line may be one of the finalizers'
    // lines held back in this window by the tests before.)
    EXPECT_TRUE(log.contains("spinning")) << log.dump();
}

// A stop signal that comes while a script runs stops that script whatever its budget; a call
// made after it (a leave listener during the shutdown) runs.
TEST(ScriptLimitsStop, StopSignalStopsTheRunningScript) {
    struct sigaction previousTerm {
    }, previousInt{};
    sigaction(SIGTERM, nullptr, &previousTerm);
    sigaction(SIGINT, nullptr, &previousInt);
    ASSERT_TRUE(StopSignals::install());
    StopSignals::reset();

    qvl::test::LogCapture log;
    ScriptLimitSettings limits;
    limits.perLoad = 600s;
    ScriptHost host{{}, limits};
    lua_register(host.state(), "stopNow", [](lua_State*) {
        std::raise(SIGTERM);
        return 0;
    });
    EXPECT_FALSE(host.runString("stopNow() while true do end", "spinner"));
    EXPECT_TRUE(log.contains("[string \"spinner\"]:1: stopped, the server is shutting down")) << log.dump();
    EXPECT_TRUE(host.runString("local n = 0 for i = 1, 100000 do n = n + i end", "leaving"));
    // Inside one long C call too.
    StopSignals::reset();
    EXPECT_FALSE(host.runString("stopNow()\nreturn ('a'):rep(40):find(('a*'):rep(40) .. 'b')", "matcher"));
    EXPECT_TRUE(log.contains("[string \"matcher\"]:2: stopped, the server is shutting down")) << log.dump();

    StopSignals::reset();
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
}

// A table grown without end gets "not enough memory" at the cap; what it held is given back at
// once, and the state goes on. Memory a global still holds stays, and the host can still push
// values outside a script (an unprotected failure there would end the process).
TEST(ScriptLimitsMemory, CapStopsGrowthAndGivesItBack) {
    // Time enough that only the memory cap stops these scripts, however busy the machine.
    ScriptLimitSettings limits;
    limits.perLoad = 600s;
    limits.memoryCap = size_t(32) << 20;
    ScriptHost host{{}, limits};
    qvl::test::LogCapture log;
    lua_State* L = host.state();
    auto run = [&](char const* code) { return host.runString(code, "limits"); };
    size_t const baseline = host.limits().memoryInUse();
    for (char const* code : {"local t = {} while true do t[#t + 1] = string.rep('x', 4096) .. #t end",
                             "local t, i = {}, 0 while true do i = i + 1 t[i] = i end"}) {
        log.clear();
        EXPECT_FALSE(run(code));
        EXPECT_TRUE(log.contains("not enough memory")) << log.dump();
        EXPECT_TRUE(log.contains("Scripts reached their memory cap of 32 MiB")) << log.dump();
        EXPECT_LT(host.limits().memoryInUse(), baseline + (size_t(2) << 20));
        EXPECT_TRUE(run("after = string.rep('y', 1000)"));
    }

    log.clear();
    EXPECT_FALSE(run("held = {} while true do held[#held + 1] = string.rep('x', 4096) .. #held end"));
    EXPECT_GT(host.limits().memoryInUse(), size_t(24) << 20);
    lua_newtable(L);
    for (int i = 1; i <= 1000; i++) {
        lua_pushstring(L, (std::to_string(i) + std::string(1024, 'h')).c_str());
        lua_rawseti(L, -2, i);
    }
    lua_settop(L, 0);
    EXPECT_FALSE(run("local more = string.rep('z', 8 << 20)"));
    lua_pushnil(L);
    lua_setglobal(L, "held");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(run("after = string.rep('y', 1 << 20)"));
}

// A listener that holds memory up to the cap and then runs out of time is stopped like any other:
// the stop's message still reaches the log, where pushing it under the cap would fail unprotected
// and end the process.
TEST(ScriptLimitsMemory, FullStateThatSpinsIsStoppedToo) {
    ScriptLimitSettings limits;
    limits.perCall = 2s; // time enough to fill the cap first, however busy the machine
    limits.perTick = 4s;
    limits.memoryCap = size_t(8) << 20;
    ScriptHost host{{}, limits};
    qvl::test::LogCapture log;
    lua_State* L = host.state();
    ASSERT_TRUE(host.runString("function fill(c, m)\n"
                               "  for i = 1, 3 do pcall(function() while true do held = {next = held} end end) end\n"
                               "  while true do end\n"
                               "end\n"
                               "registerEventListener('ClientChat', 'fill')",
                               "a chunk whose name makes the stop message a long string"));
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_pushstring(L, "x");
    EXPECT_EQ(EventManager::callEvent(L, "ClientChat", 2), EventManager::Outcome::failed);
    EXPECT_TRUE(log.contains(":3: stopped, the script ran longer than the 2000 ms it may take")) << log.dump();
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_setglobal(L, "held");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(host.runString("after = string.rep('y', 1 << 20)", "after"));
}

// Every way a script loads code refuses precompiled chunks, and still loads text the way the
// library does (the environment argument of load kept).
TEST_F(ScriptLimitsTest, CodeLoadsAsTextOnly) {
    qvl::test::TempDir folder;
    std::string const dumped = "string.dump(function() marker = 'ran' end)";
    ASSERT_TRUE(run("local f = io.open('" + (folder / "binary.lua").string() + "', 'wb') f:write(" + dumped +
                    ") f:close()\n"
                    "f = io.open('" +
                    (folder / "text.lua").string() +
                    "', 'w') f:write('return 7') f:close()\n"
                    "package.path = '" +
                    (folder / "?.lua").string() + "'"));
    std::string const binary = (folder / "binary.lua").string();
    struct Case {
        char const* name;
        std::string code;
    } const cases[] = {
        {"load", "return load(" + dumped + ")"},
        {"load asking for binary", "return load(" + dumped + ", 'x', 'b')"},
        {"load from a reader", "local s = " + dumped + " return load(function() local r = s s = nil return r end)"},
        {"loadfile", "return loadfile('" + binary + "', 'b')"},
        {"dofile", "return pcall(dofile, '" + binary + "')"},
        {"require", "return pcall(require, 'binary')"},
    };
    for (Case const& load : cases) {
        SCOPED_TRACE(load.name);
        lua_settop(L(), 0);
        ASSERT_EQ(luaL_loadstring(L(), load.code.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L(), 0, 2, 0), LUA_OK) << lua_tostring(L(), -1);
        EXPECT_FALSE(lua_toboolean(L(), 1));
        ASSERT_TRUE(lua_isstring(L(), 2));
        EXPECT_NE(std::string(lua_tostring(L(), 2)).find("attempt to load a binary chunk (mode is 't')"),
                  std::string::npos)
            << lua_tostring(L(), 2);
        EXPECT_EQ(global("marker"), "nil");
    }

    EXPECT_TRUE(run("a = load('return y', 'c', 't', {y = 5})() + load('return 1')() + loadfile('" +
                    (folder / "text.lua").string() + "')() + dofile('" + (folder / "text.lua").string() +
                    "') + require('text')"));
    EXPECT_EQ(global("a"), "27");
    EXPECT_FALSE(run("loadfile()"));
    EXPECT_FALSE(run("dofile()"));
}

} // namespace
} // namespace qvl::lua
