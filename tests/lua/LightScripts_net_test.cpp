// The light kind as scripts use it: snippets with the values and messages they give, and the
// tick removing lights whose dynamic went.
#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "server/ClientData.h"
#include "simulation/Light.h"

namespace qvl::lua::test {
namespace {

// The type is kept in the global figure because the later chunks, run separately, pass it to
// createDynamic. Expected results also rest on this model: it has a mesh named Head, level with
// the dynamic's origin, and none named Neck.
char const* const lightScriptsStartScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
)";

// Each starts from the light `l` (at (0, 5, 0), white,
// brightness 10) and the figure `d` at (0, 10, 0).
std::vector<Snippet> const lightSnippets = {
    {"l:setColor(2, -1, 0.5)", "l:getColor()", "1.0000,0.0000,0.5000"},
    {"l:setColor(1, 'x', 1)", "l:getColor()", "1.0000,1.0000,1.0000",
     "Argument 2 isn't a number: light:setColor(r, g, b)"},
    {"l:setColor(1, 2)", "l:getColor()", "1.0000,1.0000,1.0000", "Expected 4 arguments light:setColor(r, g, b)"},
    {"l:setColor('0.5', 0, 0)", "l:getColor()", "0.5000,0.0000,0.0000"},
    {"l:setBrightness(1/0)", "l:getBrightness()", "10.0000",
     "Argument 1 isn't a finite number: light:setBrightness(brightness)"},
    {"l:setBrightness(1e300)", "l:getBrightness()", "10.0000",
     "Argument 1 isn't a finite number: light:setBrightness(brightness)"},
    {"l:setBrightness(1e6)", "l:getBrightness()", "100000.0000"},
    {"l:setBrightness(-1e6)", "l:getBrightness()", "-500.0000"},
    {"l:setConeAngle(0.5)", "l:getConeAngle()", "1.0000"},
    {"l:setConeAngle(-3)", "l:getConeAngle()", "0.0000"},
    {"l:setConeAngle(200)", "l:getConeAngle()", "179.0000"},
    {"l:setDirection(0, 0, 0)", "l:getDirection()", "0.0000,-1.0000,0.0000",
     "light:setDirection needs a direction that isn't 0, 0, 0"},
    {"l:setDirection(0, 0, 5)", "l:getDirection()", "0.0000,0.0000,1.0000"},
    {"l:setShadows(1)", "l:getShadows()", "true", "Expected light:setShadows(shadows) with true or false"},
    {"l:setShadows(nil)", "l:getShadows()", "true", "Expected light:setShadows(shadows) with true or false"},
    {"l:setShadows(false)", "l:getShadows()", "false"},
    {"", "l:getColor(1)", "", "Expected 1 arguments light:getColor()"},
    {"l:setBlink(100, -1)", "l:getBlink()", "60.0000,0.0000"},
    {"l:setFlicker(20) l:setCoronaWidth(300) l:setSpin(-5000)", "l:getFlicker(), l:getCoronaWidth(), l:getSpin()",
     "16.0000,256.0000,-3600.0000"},
    {"l:setPosition(4, 5, 6)", "l:getPosition()", "4.0000,5.0000,6.0000"},
    // Fastening to the figure, with or without a mesh and an offset.
    {"l:attachToDynamic(d, 1, 2, 3)", "l:getPosition()", "1.0000,12.0000,3.0000"},
    {"l:attachToDynamic(d, 5)", "l:getPosition()", "0.0000,5.0000,0.0000",
     "Expected light:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])"},
    {"l:attachToDynamic(d, '')", "l:getPosition()", "0.0000,10.0000,0.0000"},
    {"l:attachToDynamic(d, 'Head', 0, 1, 0)", "l:getPosition()", "0.0000,11.0000,0.0000"},
    {"l:attachToDynamic(d, 'Neck')", "l:getPosition()", "0.0000,5.0000,0.0000",
     "The dynamic's model has no mesh named Neck"},
    {"l:attachToDynamic(d, 1, 2, 1/0)", "l:getPosition()", "0.0000,5.0000,0.0000",
     "Argument 3 isn't a finite number: light:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])"},
    {"d:destroy() l:attachToDynamic(d)", "l:getPosition()", "0.0000,5.0000,0.0000",
     "Invalid light or dynamic passed to light:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])"},
    // Globals.
    {"", "getLightIdx(getNumLights())", "", "Invalid light index passed, size: 1, index: 1"},
    {"", "getLightIdx(-1)", "", "Invalid light index passed, size: 1, index: -1"},
    {"", "getLightIdx(0) == l, getLightId(l.id) == l", "true,true"},
    {"", "getNumLights(1)", "", "Expected 0 arguments getNumLights()"},
    {"", "getLightId()", "", "Expected 1 argument getLightId(netId)"},
    {"createLight(0, 0, 0, 1, 1, 1, 1, 0)", "getNumLights()", "1",
     "Expected 9 arguments createLight(x, y, z, r, g, b, brightness, flicker, coronaWidth)"},
    {"createLight(0, 0, 0, 1, 1, 1, 1, 0, 0, 0)", "getNumLights()", "1",
     "Expected 9 arguments createLight(x, y, z, r, g, b, brightness, flicker, coronaWidth)"},
    {"createLight(0, 0, 0, 1, 1, 1, 0/0, 0, 0)", "getNumLights()", "1",
     "Argument 7 isn't a finite number: createLight(x, y, z, r, g, b, brightness, flicker, coronaWidth)"},
    {"m = createLight(0, 0, 0, 2, 2, -2, 1e6, 99, 999)",
     "m:getShadows(), m:getBrightness(), m:getFlicker(), m:getCoronaWidth(), m:getDirection()",
     "true,100000.0000,16.0000,256.0000,0.0000,-1.0000,0.0000"},
    {"m = createLight(0, 0, 0, 2, 2, -2, 1e6, 99, 999)", "m:getColor()", "1.0000,1.0000,0.0000"},
    {"id = l.id l:destroy()", "getLightId(id)", "", "Invalid light id passed, does it exist?"},
    {"l:destroy()", "l:getPosition()", "", "Invalid light passed, was it deleted already?"},
    {"l:destroy() l:setColor(1, 'x', 1)", "getNumLights()", "0", "Argument 2 isn't a number: light:setColor(r, g, b)"},
};

// Each row runs its first string, compares the values of the second with the third, and names the
// expected message, if any, in the fourth. A refused call must leave the old value: setColor(1,
// 'x', 1) still reads white. Out of range numbers are clamped instead, so brightness 1e6 reads
// 100000, while 1e300, too large for a float, is refused as not finite. The light itself counts in
// "Expected 4 arguments" but not in "Argument 2", which is the 'x'.
TEST_F(SceneObjects, LightSnippetsGiveTheirValuesAndMessages) {
    startWith(lightScriptsStartScript);
    auto& data = loop->data();
    // The two heights tell the attach rows apart: a refused attach leaves the light at y 5, a
    // plain one moves it to y 10, and the offset 1, 2, 3 gives 1, 12, 3.
    runSnippets(lightSnippets, "l = createLight(0, 5, 0, 1, 1, 1, 10, 0, 0) d = createDynamic(figure, 0, 10, 0)", [&] {
        // Rows count on a single light, as in "size: 1, index: 1", so those left by other rows,
        // such as the extra m, have to go.
        data.lights->clear();
        data.dynamics->clear();
    });
}

// A light fastened to a dynamic goes in the first tick after the dynamic, and the players see
// it go; free lights stay.
TEST_F(SceneObjects, ALightOnAGoneDynamicIsRemovedByTheNextTick) {
    startWith(lightScriptsStartScript);
    run("d = createDynamic(figure, 0, 10, 0) free = createLight(0, 5, 0, 1, 1, 1, 10, 0, 0) "
        "l = createLight(0, 5, 0, 1, 1, 1, 10, 0, 0) l:attachToDynamic(d, 'Head')");
    auto& bot = joinBot("watcher");
    // Counts the lights in the bot's own simulation, not the server's, and looks them up afresh on
    // every poll.
    auto lightsOfBot = [&] { return bot.world().simulation().lights->objects.size(); };
    // Seeing both lights first makes the later wait for one prove a removal, and not a light that
    // never arrived.
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return lightsOfBot() == 2; })) << bot.dump();
    // A tick while the dynamic still exists must remove nothing.
    tick();
    EXPECT_EQ(results("getNumLights()"), "2");

    run("d:destroy()");
    // Destroying the dynamic leaves the fastened light in place; only the tick below takes it
    // away.
    EXPECT_EQ(results("getNumLights()"), "2");
    tick();
    // The result ends after the count because getPosition on the removed light gives no values.
    EXPECT_EQ(results("getNumLights(), l:getPosition()"), "1");
    EXPECT_EQ(results("getLightIdx(0) == free"), "true");
    EXPECT_TRUE(bot::Bot::waitUntil([&] { return lightsOfBot() == 1; })) << bot.dump();
}

// The server's own code holds its lights weakly: a script may destroy a player's flashlight,
// and the player's leaving then finds it gone without a word.
TEST_F(SceneObjects, AScriptMayDestroyAPlayersFlashlight) {
    startWith(lightScriptsStartScript);
    auto& bot = joinBot("holder");
    auto& data = loop->data();
    ASSERT_EQ(data.clients.size(), 1u);
    run("body = createDynamic(figure, 0, 10, 0)");
    // This reference is good only while the client is in the list, so it is last read before the
    // bot quits.
    server::ClientData& player = *data.clients.front();
    // The player gets its body by hand: a controller whose target is the dynamic made by the
    // script.
    player.controllers.emplace_back();
    player.controllers.front().target = dynamicNamed("body");
    player.setFlashlight(&data, true, glm::vec3(1, 1, 0.5f));
    // Without a live light here, the expiry check after the destroy would pass without proving
    // anything.
    ASSERT_FALSE(player.flashlight.expired());
    EXPECT_EQ(results("getNumLights(), getLightIdx(0):getColor()"), "1,1.0000,1.0000,0.5000");

    // Drops what was logged during setup, so the error check at the end covers just the destroy
    // and the leaving.
    log.clear();
    run("getLightIdx(0):destroy()");
    // A weak pointer expires only when the last owner lets go, so the script's destroy has to
    // release the light and not merely mark it.
    EXPECT_TRUE(player.flashlight.expired());
    bot.quit();
    // The leaving is handled while the server ticks, so the loop is driven until the client list
    // is empty.
    EXPECT_TRUE(tickUntil([&] { return data.clients.empty(); }));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(results("getNumLights()"), "0");
}

} // namespace
} // namespace qvl::lua::test
