/*
 * Each test runs short Lua snippets through the fixture's script host, then looks at what reached
 * the log and at what Lua expressions or the attached server state now hold. Table tests run their
 * rows in order on one Lua state and clear only the log in between, so globals and world settings
 * carry over from row to row. Tests that attach another server state, swap a hook or hand the host
 * a pointer to a local undo this before they end, because the host and the hook would otherwise
 * keep referring to objects that are gone.
 */
#include <cmath>

#include "core/ExecutableArguments.h"
#include "lua/ScriptTestSupport.h"
#include "server/LoopServer.h"

namespace qvl::lua {
namespace {

using Scripts = test::ScriptFixture;

// One row of the log test. Both lists are compared whole and in order, so an empty list demands
// that nothing of that kind was logged.
struct Expected {
    char const* code;
    std::vector<std::string> infos;
    std::vector<std::string> errors;
};

// A Lua error raised through a host function unwinds the C++ frames it passes and runs their
// destructors (Lua is built as C++).
int destroyedGuards = 0;
// The guard sits on the stack when the error is raised. If Lua left by longjmp instead of a C++
// exception, its destructor would be skipped and the counter would stay 0.
int raiseWithGuard(lua_State* state) {
    struct Guard {
        ~Guard() { destroyedGuards++; }
    } guard;
    (void)guard;
    // luaL_error never returns; the return only satisfies the signature of a Lua C function.
    return luaL_error(state, "raised through the host");
}

TEST_F(Scripts, ErrorsThroughHostFunctionsRunDestructors) {
    // The counter is a global that outlives a test, so it starts from 0 here for repeated runs.
    destroyedGuards = 0;
    lua_register(L(), "raiseWithGuard", raiseWithGuard);
    // pcall stops the error inside Lua and leaves both results in globals, where eval can read
    // them afterwards.
    run("ok, message = pcall(raiseWithGuard)");
    EXPECT_EQ(destroyedGuards, 1);
    EXPECT_EQ(eval("ok"), "false");
    EXPECT_NE(eval("message").find("raised through the host"), std::string::npos);
}

TEST_F(Scripts, LogFunctionsRenderTheirArguments) {
    // An object table is recognised by an integer type: 4 gives a brick, the float 4.0 just a
    // table. Text ends at its first zero byte. In the last row 40,000 characters, one space and
    // 25,535 more make 65,536, which is 64 KiB; the three dots come on top of that limit.
    Expected cases[] = {
        {"info()", {"[Empty line]"}, {}},
        {"info(nil)", {"[nil]"}, {}},
        {"info('a', nil, false)", {"a[nil]false"}, {}},
        {"info('a', 1, true)", {"a1true"}, {}},
        {"info(3) info('3')", {"3", "3"}, {}},
        {"info(1.5, print)", {"1.5[function]"}, {}},
        {"info({type = 4, id = 12})", {"[Brick 12]"}, {}},
        {"info({type = 4.0, id = 12})", {"[table]"}, {}},
        {"info({type = 1, id = 5, ptr = io.stdout})", {"[Dynamic 5]"}, {}},
        {"info({type = 7, id = 5, ptr = io.stdout})", {"[Unknown Simobject]"}, {}},
        {"info({id = 5, ptr = io.stdout})", {"[Unknown Userdata]"}, {}},
        {"info(io.stdout, coroutine.create(print))", {"[unknown][unknown]"}, {}},
        {"info('ab\\0cd')", {"ab"}, {}},
        // A script's metamethods are never run while a table is rendered.
        {"info(setmetatable({}, {__index = function() error('no') end}))", {"[table]"}, {}},
        {"error('x') info('after')", {"after"}, {"x"}},
        {"debug('quiet')", {}, {}},
        // print writes what Lua's own would, into the log instead of standard output.
        {"print('a', 1, nil, true)", {"a 1 nil true"}, {}},
        {"print(setmetatable({}, {__tostring = function() return 'shown' end}))", {"shown"}, {}},
        {"print()", {""}, {}},
        // One line keeps at most 64 KiB, however many long values it is given.
        {"s = string.rep('x', 40000) print(s, s)",
         {std::string(40000, 'x') + " " + std::string(25535, 'x') + "..."},
         {}},
    };
    for (auto const& expected : cases) {
        // Without this, the lines of earlier rows would count towards this one.
        log.clear();
        run(expected.code);
        EXPECT_EQ(log.texts('i'), expected.infos) << expected.code;
        EXPECT_EQ(log.errors(), expected.errors) << expected.code;
    }
}

TEST_F(Scripts, LogFunctionsOpenTheirScope) {
    std::vector<std::string> scopes;
    auto previousScope = addScope;
    // The hook records the name and then passes it on, so the scopes still open as they did
    // before.
    addScope = [&](std::string const& name) {
        scopes.push_back(name);
        previousScope(name);
    };
    run("info('a') error('b') debug('c')");
    // The lambda refers to two locals of this test, so it has to be taken out before they go out
    // of scope.
    addScope = previousScope;
    EXPECT_EQ(scopes, (std::vector<std::string>{"LUA_info", "LUA_error", "LUA_debug"}));
}

TEST_F(Scripts, ShutdownClearsTheRunningFlag) {
    // No arguments object is attached yet, so there is no running flag to clear and the call only
    // logs an error.
    run("shutdown()");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"shutdown() ignored: no server is running this script"});

    ExecutableArguments arguments{0, nullptr};
    host.attachServer(&pd, &arguments);
    // Extra arguments are ignored, and a second call is logged like the first, hence the count of
    // 2 below.
    run("shutdown(1, 2) shutdown()");
    // Detaches the local arguments object before it is destroyed, while the fixture's state stays
    // attached.
    host.attachServer(&pd, nullptr);
    EXPECT_FALSE(arguments.running);
    EXPECT_EQ(log.count("shutdown() called"), 2);
}

// (code, expected errors, expression checked afterwards, its value)
struct WorldCase {
    // The check is a Lua expression evaluated after the code, and its value is compared as text,
    // so a float 5 reads "5.0".
    char const* code;
    std::vector<std::string> errors;
    char const* check;
    char const* value;
};

TEST_F(Scripts, WorldGlobals) {
    // Order matters: a refused call is proved by the value an earlier row left, as with 0.75 after
    // setTimeOfDay('x'). Time wraps, so 1.25 becomes 0.25 and -0.25 becomes 0.75, whereas wind
    // strength is clamped and 450 degrees stays 450. A brightness left out of setSunColor falls
    // back to 0.0 for night, not to the 2 set just before. The long ambient decimals are 0.24,
    // 0.17 and 0.18 after storage as 32-bit floats.
    WorldCase cases[] = {
        {"setTimeOfDay(1.25)", {}, "getTimeOfDay()", "0.25"},
        {"setTimeOfDay(-0.25)", {}, "getTimeOfDay()", "0.75"},
        {"setTimeOfDay('x')", {"Expected 1 number argument"}, "getTimeOfDay()", "0.75"},
        {"setTimeScale(-2)", {}, "getTimeScale()", "-2.0"},
        {"setWaterLevel('5')", {}, "getWaterLevel()", "5.0"},
        {"setWaterLevel('high')", {"Expected no arguments or 1 number argument"}, "getWaterLevel()", "5.0"},
        {"setWaterLevel(nil)", {}, "getWaterLevel()", "nil"},
        {"setWaterLevel(3) setWaterLevel()", {}, "getWaterLevel()", "nil"},
        {"setWind(2)", {}, "select(1, getWind())", "1.0"},
        {"setWind(-1)", {}, "select(1, getWind())", "0.0"},
        {"setWind(0.5, 450)", {}, "math.floor(select(2, getWind()) + 0.5)", "450"},
        {"setWind(0/0, 1/0)", {}, "select(2, getWind())", "0.0"},
        {"setWind('a')", {"Expected setWind(strength) or setWind(strength, degrees)"}, "select(1, getWind())", "0.0"},
        {"setWeather('Rain')", {}, "table.concat({getWeather()}, ' ')", "rain 1.0"},
        {"setWeather('snow', 0)", {}, "table.concat({getWeather()}, ' ')", "none 0.0"},
        {"setWeather('none', 0.7)", {}, "table.concat({getWeather()}, ' ')", "none 0.0"},
        {"setWeather('hail')", {"Unknown weather hail, expected none, rain, or snow"}, "getWeather()", "none"},
        {"setWeather(1)", {"Expected a weather name and optionally how hard it's coming down"}, "getWeather()", "none"},
        {"setWeather('snow') setRain(0)", {}, "getWeather()", "none"},
        {"setWeather('snow') setRain(0.5)", {}, "table.concat({getWeather()}, ' ')", "rain 0.5"},
        {"setWeather('snow')", {}, "getRain()", "0.0"},
        {"setFogginess(3)", {}, "getFogginess()", "1.0"},
        {"setFogDistance(100, 100)",
         {"Fog distances need 0 <= start < end <= 1000"},
         "select(1, getFogDistance())",
         "150.0"},
        {"setFogDistance(0, 1001)",
         {"Fog distances need 0 <= start < end <= 1000"},
         "select(2, getFogDistance())",
         "290.0"},
        {"setFogDistance(0, 1000)", {}, "select(2, getFogDistance())", "1000.0"},
        {"setFogHeight(2000)", {}, "getFogHeight()", "2000.0"},
        {"setFogHeight(2000.5)", {"Fog height needs 0 <= height <= 2000"}, "getFogHeight()", "2000.0"},
        {"setSkyColor('DAY', -1, 0.5, 2)", {}, "table.concat({getSkyColor('day')}, ' ')", "0.0 0.5 2.0"},
        {"setSkyColor('day', 1, 1, 1, 1)", {"Expected a phase name, r, g, b"}, "getSkyColor('day')", "0.0"},
        {"setSunColor('day', 1, 0.5, 0)", {}, "table.concat({getSunColor('day')}, ' ')", "1.0 0.5 0.0 15.0"},
        {"setSunColor('night', 0, 0, 0, 2) setSunColor('night', 1, 1, 1)",
         {},
         "select(4, getSunColor('night'))",
         "0.0"},
        {"x = getSkyColor('noon')", {"Unknown phase noon, expected night, dawn, day, or dusk"}, "x", "nil"},
        {"x = getFogColor()", {"Expected a phase name"}, "x", "nil"},
        {"setAmbientColor('dusk', 1, 2, 3) resetDayCycle()",
         {},
         "table.concat({getAmbientColor('dusk')}, ' ')",
         "0.23999999463558 0.17000000178814 0.18000000715256"},
        {"resetDayCycle()", {}, "select(1, getFogDistance())", "150.0"},
    };
    for (auto const& entry : cases) {
        log.clear();
        run(entry.code);
        EXPECT_EQ(log.errors(), entry.errors) << entry.code;
        // Only the first result of an expression is compared, so rows that need several join them
        // with table.concat or pick one with select.
        EXPECT_EQ(eval(entry.check), entry.value) << entry.code;
    }
    EXPECT_TRUE(pd.worldStateDirty);
}

// The bindings work on whatever state is attached when they run: after a detach (a server taking
// itself apart) they answer as without a server and leave the old state alone, and a state
// attached later is the one they change.
TEST_F(Scripts, WorldGlobalsFollowTheAttachedServer) {
    // Scripts count a day from 0 to 1 while the state holds thousandths, so 0.25 is stored as
    // 250.0.
    run("setTimeOfDay(0.25)");
    host.attachServer(nullptr, nullptr);
    log.clear();
    run("setTimeOfDay(0.75) x = getTimeOfDay()");
    // The setter and the getter log one error between them, and x ends up nil.
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Server not set"});
    EXPECT_EQ(eval("x"), "nil");
    EXPECT_EQ(pd.timeOfDay, 250.0);

    server::ServerProgramData other;
    // Cleared first, so that the check below can only pass if the setter marked this state as
    // changed.
    other.worldStateDirty = false;
    host.attachServer(&other, nullptr);
    run("setTimeOfDay(0.125)");
    EXPECT_EQ(other.timeOfDay, 125.0);
    EXPECT_TRUE(other.worldStateDirty);
    EXPECT_EQ(pd.timeOfDay, 250.0);
    // The second state is a local, so the host must point back at the fixture's state before it is
    // destroyed.
    host.attachServer(&pd, nullptr);
}

// A number that is not finite (or not finite once stored as a 32-bit float) is refused with
// the setter's usage line: a NaN time of day would otherwise stay NaN and be broadcast forever.
TEST_F(Scripts, WorldSettersRefuseNumbersThatAreNotFinite) {
    // Each row is refused with exactly one message. 1e300 is finite as a Lua number but overflows
    // a 32-bit float. setWind is absent because it accepts such numbers and stores zeros, as
    // WorldGlobals shows.
    struct Case {
        char const* code;
        char const* message;
    } cases[] = {
        {"setTimeOfDay(0/0)", "Expected 1 number argument"},
        {"setTimeOfDay(1/0)", "Expected 1 number argument"},
        {"setTimeScale(-1/0)", "Expected 1 number argument"},
        {"setTimeScale(1e300)", "Expected 1 number argument"},
        {"setWaterLevel(0/0)", "Expected no arguments or 1 number argument"},
        {"setSkyColor('day', 0/0, 1, 1)", "Expected a phase name, r, g, b"},
        {"setFogColor('day', 1, 1/0, 1)", "Expected a phase name, r, g, b"},
        {"setAmbientColor('day', 1, 1, 1e300)", "Expected a phase name, r, g, b"},
        {"setSunColor('day', 1, 1, 1, 0/0)", "Expected a phase name, r, g, b, and optionally brightness"},
        {"setFogginess(0/0)", "Expected setFogginess(amount), 0 for clear up to 1 for thick fog"},
        {"setFogDistance(0, 1/0)", "Expected 2 number arguments"},
        {"setFogHeight(0/0)", "Expected 1 number argument"},
        {"setRain(0/0)", "Expected 1 number argument"},
    };
    // Starts from a clean flag, so that a refused call which still marked the state would show up
    // after the loop.
    pd.worldStateDirty = false;
    for (auto const& entry : cases) {
        log.clear();
        run(entry.code);
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.message}) << entry.code;
    }
    EXPECT_FALSE(pd.worldStateDirty);
    // The values from here on are those a fresh state starts with; 500.0 is 0.5 of a day to a
    // script.
    EXPECT_EQ(pd.timeOfDay, 500.0);
    EXPECT_EQ(pd.timeScale, 1.0f);
    EXPECT_FALSE(pd.hasWater);
    // Several colour rows have good components before the bad one. Comparing with the defaults
    // catches a setter that stores components one by one before it has checked them all.
    for (int phase = 0; phase < 4; phase++) {
        auto const& colors = pd.phaseColors[phase];
        auto const& defaults = server::ServerProgramData::defaultPhaseColors[phase];
        EXPECT_TRUE(colors.skyColor == defaults.skyColor && colors.fogColor == defaults.fogColor &&
                    colors.sunColor == defaults.sunColor && colors.ambientColor == defaults.ambientColor);
    }
    EXPECT_EQ(pd.fogginess, 0.0f);
    EXPECT_EQ(pd.fogEnd, 290.0f);
    EXPECT_EQ(pd.fogHeight, 40.0f);
    EXPECT_EQ(pd.weatherIntensity, 0.0f);
}

} // namespace
} // namespace qvl::lua
