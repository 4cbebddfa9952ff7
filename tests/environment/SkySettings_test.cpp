// The sky preset: reading and writing "Config/sky.txt", and the script calls that apply it to a
// server, recorded by stand-in globals in a plain Lua state.
#include "environment/SkySettings.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::environment {
namespace {

// A Lua state whose sky globals record each call as one line: the name, then the arguments with
// %g (nil for nil).
class RecordingState {
public:
    RecordingState() {
        luaL_openlibs(L);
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
        EXPECT_EQ(luaL_dostring(L, setup), LUA_OK);
    }
    ~RecordingState() { lua_close(L); }
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        lua_getglobal(L, "calls");
        for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; i++) {
            lines.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, 0);
        return lines;
    }
    lua_State* L = luaL_newstate();
};

class SkyPreset : public ::testing::Test {
protected:
    SkySettings loaded(std::string const& text) {
        qvl::test::writeFile(file, text);
        SkySettings sky;
        sky.load(file.string());
        return sky;
    }
    qvl::test::TempDir dir;
    std::filesystem::path file = dir / "Config/sky.txt";
    qvl::test::LogCapture log;
};

TEST_F(SkyPreset, KindsAreClampedAndMissingKeysKeepTheirDefaults) {
    struct Case {
        std::string text;
        int kind, weather;
    } const cases[] = {
        {"sky\n\tkind\tinteger\t3\tSky\t0\t3\n", 3, 0},
        {"sky\n\tkind\tinteger\t7\tSky\t0\t3\n", 3, 0},
        {"sky\n\tkind\tinteger\t-2\tSky\t0\t3\n", 0, 0},
        {"weather\n\tkind\tinteger\t5\tWeather\t0\t2\n", 1, 2},
    };
    SkySettings defaults;
    for (Case const& c : cases) {
        SkySettings sky = loaded(c.text);
        EXPECT_EQ(sky.kind, c.kind) << c.text;
        EXPECT_EQ(sky.weatherKind, c.weather) << c.text;
        EXPECT_EQ(sky.dayImages, defaults.dayImages);
        EXPECT_EQ(sky.phases[2].sun, defaults.phases[2].sun);
        EXPECT_EQ(sky.fogEnd, defaults.fogEnd);
    }
    SkySettings untouched;
    untouched.load((dir / "none.txt").string());
    EXPECT_EQ(untouched.kind, 1);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(SkyPreset, AppliesTwentyFourCallsInOrder) {
    RecordingState lua;
    loaded("sky\n\tkind\tinteger\t3\tSky\t0\t3\n").applyToServer(lua.L);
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

TEST_F(SkyPreset, SkyboxCallOfEachKindAndABlackSun) {
    struct Case {
        int kind;
        char const* call;
    } const cases[] = {
        {0, "setSkybox"},
        {1, "setSkybox Assets/skyboxes/bluecloud Assets/skyboxes/space"},
        {2, "setSkybox sky/day.hdr nil"},
    };
    for (Case const& c : cases) {
        RecordingState lua;
        SkySettings sky;
        sky.kind = c.kind;
        sky.dayHdr = "sky/day.hdr";
        sky.phases[0].sun = glm::vec3(0);
        sky.applyToServer(lua.L);
        auto calls = lua.calls();
        ASSERT_EQ(calls.size(), 24u);
        EXPECT_EQ(calls.back(), c.call);
        EXPECT_EQ(calls[6], "setSunColor night 0 0 0 0");
    }
}

TEST_F(SkyPreset, AMissingOrFailingGlobalIsLoggedAndTheRestRun) {
    RecordingState lua;
    luaL_dostring(lua.L, "setFogHeight = nil setWind = function() error('no\\nwind', 0) end");
    SkySettings().applyToServer(lua.L);
    auto calls = lua.calls();
    ASSERT_EQ(calls.size(), 22u);
    EXPECT_EQ(calls[20], "setFogginess 0");
    EXPECT_EQ(calls[21], "setSkybox Assets/skyboxes/bluecloud Assets/skyboxes/space");
    EXPECT_TRUE(log.has("Sky settings: there's no Lua function setFogHeight")) << log.dump();
    EXPECT_TRUE(log.has("Sky settings: setWind failed: no\\nwind")) << "the script's text escaped\n" << log.dump();
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST_F(SkyPreset, SaveThenLoadGivesEveryFieldBack) {
    qvl::test::writeFile(file, "old\n\tkey\tstring\tx\tOld\n");
    SkySettings sky;
    sky.kind = 2;
    sky.dayImages = "a";
    sky.nightImages = "b";
    sky.dayHdr = "c.hdr";
    sky.nightHdr = "d.hdr";
    for (int phase = 0; phase < 4; phase++)
        sky.phases[phase] = {glm::vec3(phase, 0.5f, 2), glm::vec3(0.25f), glm::vec3(20, phase, 1), glm::vec3(0.125f)};
    sky.fogStart = 10;
    sky.fogEnd = 20;
    sky.fogHeight = 30;
    sky.fogginess = 0.5f;
    sky.timeScale = -3;
    sky.startTime = 0.75f;
    sky.windStrength = 0.5f;
    sky.windDegrees = 90;
    sky.weatherKind = 1;
    sky.weatherIntensity = 0.25f;
    ASSERT_TRUE(sky.save(file.string()));

    SkySettings back;
    back.load(file.string());
    EXPECT_EQ(back.kind, 2);
    EXPECT_EQ(std::vector<std::string>({back.dayImages, back.nightImages, back.dayHdr, back.nightHdr}),
              std::vector<std::string>({"a", "b", "c.hdr", "d.hdr"}));
    for (int phase = 0; phase < 4; phase++) {
        EXPECT_EQ(back.phases[phase].sky, sky.phases[phase].sky);
        EXPECT_EQ(back.phases[phase].fog, sky.phases[phase].fog);
        EXPECT_EQ(back.phases[phase].sun, sky.phases[phase].sun);
        EXPECT_EQ(back.phases[phase].ambient, sky.phases[phase].ambient);
    }
    EXPECT_EQ(std::vector<float>({back.fogStart, back.fogEnd, back.fogHeight, back.fogginess, back.timeScale,
                                  back.startTime, back.windStrength, back.windDegrees, back.weatherIntensity}),
              std::vector<float>({10, 20, 30, 0.5f, -3, 0.75f, 0.5f, 90, 0.25f}));
    EXPECT_EQ(back.weatherKind, 1);
    std::string text = qvl::test::readFile(file);
    EXPECT_EQ(text.find("old"), std::string::npos) << "a key of no preset is gone";
    EXPECT_NE(text.find("\tkind\tinteger\t2\tSky\t0\t3\n"), std::string::npos) << text;
}

// A write that fails half way keeps the player's old preset whole and leaves nothing beside it.
TEST_F(SkyPreset, AFailedSaveKeepsTheOldFile) {
    SkySettings sky;
    sky.kind = 3;
    ASSERT_TRUE(sky.save(file.string()));
    std::string before = qvl::test::readFile(file);
    sky.kind = 0;
    sky.dayImages = std::string(4000, 'x');
    {
        qvl::test::FileSizeLimit limit(before.size() / 2);
        EXPECT_FALSE(sky.save(file.string()));
    }
    EXPECT_EQ(qvl::test::readFile(file), before);
    EXPECT_EQ(qvl::test::folderEntries(dir / "Config"), std::vector<std::string>{"sky.txt"});
}

} // namespace
} // namespace qvl::environment
