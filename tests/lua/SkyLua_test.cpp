// The script calls that apply the sky preset to a server, recorded by stand-in globals in a
// plain Lua state.
#include "lua/SkyLua.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include "environment/SkyPresetFile.h"
#include "environment/SkySettings.h"

namespace qvl::lua {
namespace {

using environment::SkySettings;

// A Lua state whose sky globals record each call as one line: the name, then the arguments with
// %g (nil for nil).
class RecordingState {
public:
    // The state already exists here, because the default initializer of L runs before the
    // constructor body.
    RecordingState() {
        luaL_openlibs(L);
        // table.pack keeps the argument count in t.n, so a trailing nil is recorded too:
        // setSkybox('sky/day.hdr', nil) becomes "setSkybox sky/day.hdr nil". With ipairs the list
        // would stop at the nil.
        char const* const setup = R"(
calls = {}
for _, name in ipairs{'setTimeScale', 'setTimeOfDay', 'setWind', 'setWeather', 'setSkyColor', 'setFogColor',
                      'setSunColor', 'setAmbientColor', 'setFogDistance', 'setFogHeight', 'setFogginess',
                      'setSkybox'} do
    _G[name] = function(...)
        local t, parts = table.pack(...), {name}
        for i = 1, t.n do
            local v = t[i]
            parts[#parts + 1] = type(v) == 'number' and string.format('%g', v) or tostring(v)
        end
        calls[#calls + 1] = table.concat(parts, ' ')
    end
end)";
        // An ASSERT_ returns from its function, which a constructor doesn't allow, so a broken
        // setup is reported and the test runs on.
        EXPECT_EQ(luaL_dostring(L, setup), LUA_OK);
    }
    ~RecordingState() { lua_close(L); }
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        lua_getglobal(L, "calls");
        // Each string is popped before the next read, so index -1 is the calls table again. The
        // nil after the last entry ends the loop and stays on the stack.
        for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; i++) {
            lines.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        // Drops the table and that final nil.
        lua_settop(L, 0);
        return lines;
    }
    lua_State* L = luaL_newstate();
};

class SkyPresetScripts : public environment::test::SkyPresetFile {};

// The 24 lines are four general calls, four colour calls for each of night, dawn, day and dusk,
// then four for fog and skybox.
TEST_F(SkyPresetScripts, AppliesTwentyFourCallsInOrder) {
    RecordingState lua;
    applySkySettings(lua.L, loaded("sky\n\tkind\tinteger\t3\tSky\t0\t3\n"));
    std::vector<std::string> const expected = {
        "setTimeScale 1",
        "setTimeOfDay 0.5",
        "setWind 0.25 0",
        "setWeather none 1",
        "setSkyColor night 0.01 0.015 0.04",
        "setFogColor night 0.03 0.04 0.08",
        "setSunColor night 0.5 0.6 1 0.35",
        "setAmbientColor night 0.015 0.018 0.03",
        "setSkyColor dawn 0.25 0.3 0.5",
        "setFogColor dawn 0.95 0.6 0.35",
        "setSunColor dawn 1 0.55 0.25 6",
        "setAmbientColor dawn 0.25 0.2 0.22",
        "setSkyColor day 0.25 0.45 0.85",
        "setFogColor day 0.65 0.78 0.92",
        "setSunColor day 1 0.7 0.5 15",
        "setAmbientColor day 0.45 0.315 0.225",
        "setSkyColor dusk 0.22 0.22 0.45",
        "setFogColor dusk 0.9 0.45 0.25",
        "setSunColor dusk 1 0.45 0.2 6",
        "setAmbientColor dusk 0.24 0.17 0.18",
        "setFogDistance 150 290",
        "setFogHeight 40",
        "setFogginess 0",
        "setSkybox simulated nil",
    };
    EXPECT_EQ(lua.calls(), expected);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// dayHdr is set in every case but may show up only for kind 2. Index 6 is the night sun: four
// general calls, then the sky and fog colours of phases[0]. Its last number has to be a plain 0
// for a black sun, as the exact text would not match a nan.
TEST_F(SkyPresetScripts, SkyboxCallOfEachKindAndABlackSun) {
    struct Case {
        int kind;
        char const* call;
    } const cases[] = {
        {0, "setSkybox"},
        {1, "setSkybox Assets/skyboxes/bluecloud Assets/skyboxes/space"},
        {2, "setSkybox sky/day.hdr nil"},
    };
    for (Case const& c : cases) {
        // A new state for each case, so that calls starts empty and the indexes below hold.
        RecordingState lua;
        SkySettings sky;
        sky.kind = c.kind;
        sky.dayHdr = "sky/day.hdr";
        sky.phases[0].sun = glm::vec3(0);
        applySkySettings(lua.L, sky);
        auto calls = lua.calls();
        ASSERT_EQ(calls.size(), 24u);
        EXPECT_EQ(calls.back(), c.call);
        EXPECT_EQ(calls[6], "setSunColor night 0 0 0 0");
    }
}

TEST_F(SkyPresetScripts, AMissingOrFailingGlobalIsLoggedAndTheRestRun) {
    RecordingState lua;
    // Level 0 keeps the script position out of the error message. The doubled backslash reaches
    // Lua as \n, so the message holds a real line break.
    luaL_dostring(lua.L, "setFogHeight = nil setWind = function() error('no\\nwind', 0) end");
    applySkySettings(lua.L, SkySettings());
    auto calls = lua.calls();
    // Neither changed global records anything, which leaves 24 - 2 = 22 lines. Both sat before
    // setFogginess, so it moves from index 22 to 20, and setSkybox from 23 to 21.
    ASSERT_EQ(calls.size(), 22u);
    EXPECT_EQ(calls[20], "setFogginess 0");
    EXPECT_EQ(calls[21], "setSkybox Assets/skyboxes/bluecloud Assets/skyboxes/space");
    EXPECT_TRUE(log.has("Sky settings: there's no Lua function setFogHeight")) << log.dump();
    EXPECT_TRUE(log.has("Sky settings: setWind failed: no\\nwind")) << "the script's text escaped\n" << log.dump();
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

} // namespace
} // namespace qvl::lua
