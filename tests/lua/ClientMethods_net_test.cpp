// The methods of client tables on a headless server loop in process, with bots as the players:
// what a bound player receives, kicks, a table of snippets with their results and messages, and
// the appearance that request 13 and client:applyAppearance put on a body.
#include <cmath>

#include <gtest/gtest.h>

#include "simulation/SimClock.h"

#include "DynamicScriptSupport.h"
#include "bricks/BrickHolder.h"
#include "core/ProtocolIds.h"
#include "server/ClientData.h"
#include "support/Messages.h"
#include "tools/PlayerAppearance.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;
using bot::BotEvent;

// Put in front of each test's script, because createDynamic() is called with the global figure
// that this defines.
char const* const figureType = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
)";

// The player-list row of the player with that net id: its score text, or nothing.
std::optional<std::string> scoreTextIn(BotEvent const& list, uint32_t netId) {
    // Byte 0 is the packet type and byte 1 the number of rows, so rows start at 2. A row is 11
    // fixed bytes beginning with the net id, then two texts with a length byte each, the second
    // being the score. With a first text of 3 characters and the score "a b", the next row starts
    // at 2 + 11 + 4 + 4 = 21.
    size_t at = 2;
    // The size test ends the walk when fewer than 11 bytes are left, even if the count promises
    // more rows.
    for (unsigned row = 0; row < list.u8(1) && at + 11 <= list.size(); row++) {
        uint32_t id = list.u32(at);
        at += 11;
        at += 1 + list.u8(at);
        std::string score = list.text(at + 1, list.u8(at));
        at += 1 + list.u8(at);
        if (id == netId)
            return score;
    }
    // An absent player gives nullopt, which differs from an empty score text.
    return std::nullopt;
}

TEST_F(DynamicScripts, ABoundPlayerReceivesItsBodyCameraAbilitiesVignetteAndScore) {
    // The script is started before the bot joins, so that its listener is registered in time for
    // ClientJoin. d is a global on purpose: dynamicNamed("d") finds the body through it.
    startWith(std::string(figureType) + R"(
function onJoin(client)
  d = createDynamic(figure, 0, 10, 0)
  client:setDefaultController(d)
  client:giveControl(d)
  client:bindCamera(d, true, 20)
  client:setWalkSpeedScale(5)
  client:setVignette(2, 0.5, -1, 20, 3, 5000000)
  client:setScoreText("a\tb")
  joined = client
  return client
end
registerEventListener("ClientJoin", "onJoin")
)");
    Bot& ann = joinBot("Ann");
    ASSERT_TRUE(Bot::waitUntil([&] { return dynamicNamed("d") != nullptr; })) << log.dump();
    uint32_t id = dynamicNamed("d")->getID();
    // Builds the id as it stands in packets, lowest byte first: 258 becomes 02 01 00 00.
    std::string idBytes(4, '\0');
    for (int shift = 0; shift < 4; shift++)
        idBytes[shift] = static_cast<char>(id >> (8 * shift) & 0xff);

    auto movement = ann.waitForAnywhere(wireId(ServerPacketId::movementSettings));
    ASSERT_TRUE(movement) << ann.dump();
    EXPECT_EQ(movement->bytes, qvl::test::message(ServerPacketId::movementSettings) + idBytes);
    auto handOver = ann.waitForAnywhere(wireId(ServerPacketId::takeOverPhysics));
    ASSERT_TRUE(handOver);
    EXPECT_EQ(handOver->bytes, qvl::test::message(ServerPacketId::takeOverPhysics, "\x01") + idBytes);
    auto camera = ann.waitForAnywhere(wireId(ServerPacketId::cameraSettings));
    ASSERT_TRUE(camera);
    // Ten bytes: the type, one byte of settings, the body's id at 2 and the follow distance as a
    // float at 6.
    ASSERT_EQ(camera->size(), 10u);
    EXPECT_EQ(camera->u8(1), 9);
    EXPECT_EQ(camera->u32(2), id);
    EXPECT_EQ(camera->f32(6), 20.0f);
    // The walk scale of 5 is limited to 2.55 and travels in one byte as hundredths, hence 255.
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::playerAbilities), [](BotEvent const& event) {
        return event.u8(2) == 255;
    })) << ann.dump();
    auto vignette = ann.waitForAnywhere(wireId(ServerPacketId::vignette));
    ASSERT_TRUE(vignette);
    // The type, five floats and a 32-bit duration make 1 + 20 + 4 = 25 bytes. The values are
    // limited on the way: 2 becomes 1, -1 becomes 0, 20 becomes 10 and 5000000 ms becomes one
    // hour, while 0.5 and 3 pass unchanged.
    ASSERT_EQ(vignette->size(), 25u);
    EXPECT_EQ(vignette->f32(1), 1.0f);
    EXPECT_EQ(vignette->f32(5), 0.5f);
    EXPECT_EQ(vignette->f32(9), 0.0f);
    EXPECT_EQ(vignette->f32(13), 10.0f);
    EXPECT_EQ(vignette->f32(17), 3.0f);
    EXPECT_EQ(vignette->u32(21), 3600000u);
    uint32_t netId = loop->data().clients.at(0)->client->netId;
    // Player lists without this score may come first, so the predicate waits for the one that has
    // it. The tab in the script's text arrives as a space.
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::playerList), [&](BotEvent const& event) {
        return scoreTextIn(event, netId) == "a b";
    })) << ann.dump();

    auto const& player = *loop->data().clients.at(0);
    // setDefaultController() has made a single controller. It refers to its body weakly, so lock()
    // is needed to compare it.
    ASSERT_EQ(player.controllers.size(), 1u);
    EXPECT_EQ(player.controllers[0].target.lock(), dynamicNamed("d"));
    EXPECT_FLOAT_EQ(player.controllers[0].walkSpeedScale, 2.55f); // set for every controller
    EXPECT_FLOAT_EQ(player.walkSpeedScale, 2.55f);
    EXPECT_EQ(player.controlledDynamics, std::vector{dynamicNamed("d")});
}

// A kicked player leaves with 1003; its table reads a ping of 0 until the record is gone, then
// names the deleted record.
TEST_F(DynamicScripts, KickedPlayersLeaveWith1003AndTheirTablesGoStale) {
    startWith(figureType);
    Bot& ann = joinBot("Ann");
    // The id is stored before the kick, because the message about the deleted record is checked
    // when the methods of c no longer work.
    run("c = getClientIdx(0) id = c:getID() c:kick()");
    EXPECT_EQ(results("c:getPing()"), "0");
    EXPECT_EQ(ann.waitForDisconnect(), 1003);
    // The bot's side can see the disconnection before the server has dropped its record, so wait
    // for the server too; until then getPing() would still answer 0.
    ASSERT_TRUE(Bot::waitUntil([&] { return loop->endpoint()->clients.empty(); }));
    log.clear();
    // An empty string means that the call returned no values at all; a nil would read "nil".
    EXPECT_EQ(results("c:getPing()"), "");
    EXPECT_TRUE(log.has("JoinedClient with ID " + results("id") + " was deleted")) << log.dump();
}

// Each case runs `setup` on the bot's table `c` and a figure `d` (the player has no controllers
// or controlled dynamics at the start), then reads `check`: its results, and the last error line
// (none when `error` is empty).
struct Case {
    std::string setup;
    std::string check;
    std::string expected;
    // Empty unless given, so a case with three parts also demands that no error is logged.
    std::string error = "";
};

// This is just the tail of a message, since the vignette errors begin in different ways; the two
// constants below are whole messages. All three have to be defined above cases, which copies them
// while it is being initialised.
std::string const vignetteUsage = "client:setVignette(red, green, blue, alpha, strength, durationMS)";
std::string const staticUsage = "Expected 4 or 7 arguments client:staticCamera(posX,posY,posZ) "
                                "client:staticCamera(posX,posY,posZ,dirX,dirY,dirZ)";
std::string const bindUsage = "Expected 4 arguments client:bindCamera(dynamic,fixUpVector,maxFollowDistance)";

// Results are joined with commas, and floats show four decimals. Argument counts in the messages
// include the client itself, so c:getPing(1) passes two where one is expected. Giving control of
// the same body twice makes two entries, and one removeControl() takes out both. The figure stands
// at height 10: a cursor reach of 5 finds nothing and returns one nil, a reach of 20 finds it. 0/0
// and 1/0 are Lua's ways to write NaN and infinity.
Case const cases[] = {
    // Record readers.
    {"", "c:getName(), c:isGuest(), c:getAccountId(), c:isAdmin(), c:getID() == c.id", "Ann,true,0,false,true"},
    {"", "c:getTimeConnected() >= 0, math.type(c:getPing())", "true,integer"},
    {"", "c:getPing(1)", "", "Expected 1 argument client:getPing()"},
    {"", "c:kick(1)", "", "Expected 1 argument client:kick()"},
    // Controlled dynamics.
    {"", "c:getControlledIdx(0)", "", "Index 0 out of bounds for client:getControlledIdx"},
    {"", "c:getControlledIdx()", "", "Expected 1 argument client:getControlledIdx(index)"},
    {"c:giveControl(d) c:giveControl(d)", "c:getNumControlled(), c:getControlledIdx(1) == d", "2,true"},
    {"c:giveControl(d) c:giveControl(d) c:removeControl(d)", "c:getNumControlled()", "0"},
    {"", "c:giveControl()", "", "Expected 2 arguments client:giveControl(dynamic)"},
    {"", "c:giveControl(5)", "", "Invalid dynamic passed to client:giveControl"},
    {"", "c:setDefaultController({})", "", "Invalid dynamic passed to client:setDefaultController"},
    {"", "c:applyAppearance()", "", "Expected 2 arguments client:applyAppearance(dynamic)"},
    // Cameras: numbers that are not finite are wrong calls.
    {"", "c:bindCamera(d, true)", "", bindUsage},
    {"", "c:bindCamera(d, true, 0/0)", "", bindUsage},
    {"", "c:bindCamera(d, false, 1/0)", "", bindUsage},
    {"", "c:staticCamera(0, 1/0, 0)", "", staticUsage},
    {"", "c:staticCamera(0, 0, 0, 0, -1/0, 0)", "", staticUsage},
    {"", "c:staticCamera(0, 0)", "", staticUsage},
    // The cursor.
    {"", "c:getCursorItem(5)", "", "Client has no default controller set, call client:setDefaultController first"},
    {"", "c:getCursorItem()", "", "Expected 2 arguments client:getCursorItem(maxDistance)"},
    {"c:setDefaultController(d)", "select('#', c:getCursorItem(5)), c:getCursorItem(5)", "1,nil"},
    {"c:setDefaultController(d)", "c:getCursorItem(20) == d", "true"},
    // Talking to the player.
    {"", "c:message()", "", "Expected 2 arguments client:message(message)"},
    {"", "c:message({})", "", "Expected string for message"},
    {"", "c:centerPrint('x', 1, 2)", "", "Expected client:centerPrint(text[,durationMS[,red,green,blue]])"},
    {"", "c:bottomPrint({})", "", "Invalid text passed to client:bottomPrint"},
    {"", "c:setVignette(1, 1, 1)", "", "Expected 6 arguments " + vignetteUsage},
    {"", "c:setVignette(1, 1, 1, 'x', 1, 1)", "", "Argument 4 is not a number " + vignetteUsage},
    {"", "c:setVignette(0/0, 1, 1, 1, 1, 1)", "", "Argument 1 is not a number " + vignetteUsage},
    {"", "c:setVignette(1, 1, 1, 1, 1, 0/0)", "", "Argument 6 is not a number " + vignetteUsage},
    {"c:setScoreText('x\\ny\\rz')", "c:getScoreText()", "x y z"},
    {"c:setScoreText(12)", "c:getScoreText()", "12"},
    {"", "c:setScoreText()", "", "Expected client:setScoreText(text)"},
    {"", "c:setScoreText({})", "", "Invalid text passed to client:setScoreText"},
    {"", "c:getScoreText(1)", "", "Expected client:getScoreText()"},
    {"", "c:playSound('none')", "", "No sound type named none, see newSoundType"},
    {"", "c:playSound('none', 1)", "", "Expected client:playSound(name[, x, y, z][, pitch, volume])"},
    {"", "c:setAudioEffect(1)", "", "Expected client:setAudioEffect(preset)"},
    // Flags and values.
    {"c:setWalkSpeedScale(5)", "c:getWalkSpeedScale()", "2.5500"},
    {"c:setWalkSpeedScale(0)", "c:getWalkSpeedScale()", "0.0100"},
    {"c:setWalkSpeedScale(0/0)", "c:getWalkSpeedScale()", "1.0000"},
    {"", "c:setWalkSpeedScale()", "", "Expected client:setWalkSpeedScale(scale)"},
    {"c:setJetsEnabled(false)", "c:getJetsEnabled()", "false"},
    {"", "c:getJetsEnabled(1)", "", "Expected client:getJetsEnabled()"},
    {"c:setFreeCameraEnabled(1)", "c:getFreeCameraEnabled(), c:getFreeCamera()", "true,false"},
    {"c:setFlashlightEnabled(nil)", "c:getFlashlightEnabled()", "false"},
    {"c:setVoiceMuted(true)", "c:isVoiceMuted(), c:isTalking()", "true,false"},
    {"", "c:getPaintMaterial(), c:getPaintColor()", "None,1.0000,1.0000,1.0000,1.0000"},
    {"", "c:getPaintColor(1)", "", "Expected 1 argument client:getPaintColor()"},
    {"", "getClientIdx(0).getPaintMaterial({})", "", "Invalid client passed to client:getPaintMaterial()"},
    {"", "c:openPrintMenu()", "", "Expected 2 arguments client:openPrintMenu(brick)"},
};

// One server and one bot serve all the cases, which saves a join for each.
TEST_F(DynamicScripts, ClientSnippetsGiveTheirResultsAndMessages) {
    startWith(figureType);
    joinBot("Ann");
    auto& data = loop->data();
    auto& player = *data.clients.at(0);
    for (Case const& c : cases) {
        // Names the case in failure output, as the checks below are the same lines for each one.
        SCOPED_TRACE(c.setup + " | " + c.check);
        // Figures of earlier cases are removed, or the cursor cases could hit one of them instead
        // of the current d.
        data.dynamics->clear();
        // Controllers, controlled bodies and walk scale start afresh. Other settings, such as the
        // score text or the jets, are not reset here and carry over, so a new case should set what
        // it reads.
        player.controllers.clear();
        player.controlledDynamics.clear();
        player.walkSpeedScale = 1.0f;
        run("c = getClientIdx(0) d = createDynamic(figure, 0, 10, 0)");
        // Cleared after the preparation, so that the errors compared below come from setup and
        // check.
        log.clear();
        if (!c.setup.empty())
            run(c.setup);
        EXPECT_EQ(results(c.check), c.expected);
        auto errors = log.errors();
        // Just the last error is compared, since a wrong call can log a general message before the
        // one that names the method.
        if (c.error.empty())
            EXPECT_TRUE(errors.empty()) << log.dump();
        else
            EXPECT_TRUE(!errors.empty() && errors.back() == c.error) << log.dump();
    }
}

// A wrong camera sends nothing: the next packet 10 the player gets is the following good one.
TEST_F(DynamicScripts, WrongStaticCameraSendsNothing) {
    startWith(figureType);
    Bot& ann = joinBot("Ann");
    ann.skipToEnd();
    // 1/0 is infinity, which makes the first call a wrong one. The two good calls differ in form,
    // with and without a direction, so their packets can be told apart by size.
    run("c = getClientIdx(0) c:staticCamera(0, 1/0, 0) c:staticCamera(1, 2, 3, 0, 0, 1) c:staticCamera(4, 5, 6)");
    auto first = ann.waitFor(wireId(ServerPacketId::cameraSettings));
    ASSERT_TRUE(first);
    // Type and settings byte, then six floats: 2 + 24 = 26. The position starts at 2 and the last
    // direction value is at 22.
    ASSERT_EQ(first->size(), 26u);
    EXPECT_EQ(first->u8(1), 6);
    EXPECT_EQ(first->f32(2), 1.0f);
    EXPECT_EQ(first->f32(22), 1.0f);
    auto second = ann.waitFor(wireId(ServerPacketId::cameraSettings));
    ASSERT_TRUE(second);
    // Without a direction three floats remain, 2 + 12 = 14, and the z position is at 10.
    ASSERT_EQ(second->size(), 14u);
    EXPECT_EQ(second->u8(1), 4);
    EXPECT_EQ(second->f32(10), 6.0f);
}

// A brick the bot plants gets its wrench dialog and print menu from the planting script.
TEST_F(DynamicScripts, PlantedBricksGetTheirWrenchDialogAndPrintMenu) {
    // Both calls sit in one listener, so a single planted brick brings both packets. The listener
    // returns its two arguments, as the join listeners return theirs.
    startWith(std::string(figureType) + R"(
function onPlant(client, brick)
  client:openWrenchDialog(brick)
  client:openPrintMenu(brick)
  return client, brick
end
registerEventListener("ClientPlantBrick", "onPlant")
)");
    Bot& ann = joinBot("Ann");
    ann.plant(10, 0, 20, 2, 3, 4);
    auto wrench = ann.waitForAnywhere(wireId(ServerPacketId::openWrenchDialog));
    ASSERT_TRUE(wrench) << ann.dump() << log.dump();
    uint32_t id = wrench->u32(1);
    // The id is taken from the packet, so it is first checked against the bricks that really
    // exist; a made-up id would otherwise pass the comparisons below.
    ASSERT_NE(loop->data().bricks->find(id), nullptr);
    std::string idBytes = wrench->bytes.substr(1, 4);
    // The expected tail contains zero bytes, so its length of 9 is given; without it the string
    // would end after the first byte.
    EXPECT_EQ(wrench->bytes, qvl::test::message(ServerPacketId::openWrenchDialog) + idBytes +
                                 std::string("\x01\x00\x00\x00\xff\xff\xff\xff\x00", 9));
    auto print = ann.waitForAnywhere(wireId(ServerPacketId::openPrintMenu));
    ASSERT_TRUE(print);
    EXPECT_EQ(print->bytes, qvl::test::message(ServerPacketId::openPrintMenu) + idBytes + std::string(1, '\0'));
    // The server notes on the player which brick the dialog was opened for.
    EXPECT_EQ(loop->data().clients.at(0)->wrenchedBrickId, static_cast<int32_t>(id));
}

// Has to follow figureType in the script. d is global, so tests can find the body or dress it
// again from a later snippet.
char const* const dressOnJoin = R"(
function onJoin(client)
  d = createDynamic(figure, 0, 10, 0)
  client:applyAppearance(d)
  return client
end
registerEventListener("ClientJoin", "onJoin")
)";

// Packet 12 of the body for a mesh (0 "Head", 1 "Torso") with that colour.
Bot::Predicate meshColour(uint32_t body, int mesh, glm::vec4 colour) {
    // Captured by value, because the predicate is run after meshColour() has returned. The size is
    // tested first, so the reads stay inside the packet: the last float starts at 19 and ends at
    // 23. Exact comparison works here, as the colours used are made of 0 and 1.
    return [=](BotEvent const& event) {
        return event.size() == 23 && event.u32(2) == body && event.u8(6) == mesh && event.f32(7) == colour.r &&
               event.f32(11) == colour.g && event.f32(15) == colour.b && event.f32(19) == colour.a;
    };
}

// Packet 45 of the hat slot: the part name, colour and scale.
struct HatPart {
    std::string name;
    glm::vec4 colour;
    float scale;
};
// Skips the text at byte 5, then reads the part name, four colour floats and the scale. With 3
// characters in the first text and the name "cap", the name's length is at 9, the colour starts at
// 13 and the scale is at 29.
HatPart hatOf(BotEvent const& event) {
    size_t at = 5 + 1 + event.u8(5);
    HatPart hat{event.text(at + 1, event.u8(at)), {}, 0};
    at += 1 + event.u8(at);
    hat.colour = {event.f32(at), event.f32(at + 4), event.f32(at + 8), event.f32(at + 12)};
    hat.scale = event.f32(at + 16);
    return hat;
}

TEST_F(DynamicScripts, AppearanceGoesOntoTheBodyAndFollowsNewChoices) {
    startWith(std::string(figureType) + dressOnJoin);
    bot::JoinOptions options;
    options.appearance.face = "smile";
    // Part names match meshes whatever their case: "HEAD" colours Head and "torso" colours Torso.
    // The colours have no alpha, and 1 is sent for it.
    options.appearance.partColors = {{"HEAD", {1, 0, 0}}, {"torso", {0, 1, 0}}, {"legs", {0, 0, 1}}};
    Bot& ann = joinBot("Ann", options);
    ASSERT_TRUE(Bot::waitUntil([&] { return dynamicNamed("d") != nullptr; })) << log.dump();
    uint32_t body = dynamicNamed("d")->getID();
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshAppearance), meshColour(body, 0, {1, 0, 0, 1})))
        << ann.dump();
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshAppearance), meshColour(body, 1, {0, 1, 0, 1})))
        << ann.dump();
    // Byte 5 is the mesh, byte 6 the length of the decal's name and the name starts at 7.
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshDecal), [](BotEvent const& event) {
        return event.u8(5) == 0 && event.text(7, 5) == "smile";
    }));
    EXPECT_TRUE(ann.received(wireId(ServerPacketId::dynamicPart)).empty()) << "no hat, and the body never had one";

    // Head is no longer coloured: reset. A hat that is a path never reaches anyone.
    ann.skipToEnd();
    // Head and face are left out of this choice, so the body has to lose the red colour and the
    // smile it wore.
    tools::PlayerAppearance next;
    next.partColors = {{"Torso", {0, 0, 1}}};
    next.hat = "../x";
    next.hatColor = {1, 1, 1, 1};
    ann.appearance(next);
    // Four zeros are what a mesh gets when its colour is taken back.
    EXPECT_TRUE(ann.waitFor(wireId(ServerPacketId::meshAppearance), meshColour(body, 0, {0, 0, 0, 0}))) << ann.dump();
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshAppearance), meshColour(body, 1, {0, 0, 1, 1})));
    // A name of length 0 takes the decal off mesh 0, as the new choice has no face.
    EXPECT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshDecal),
                                    [](BotEvent const& event) { return event.u8(5) == 0 && event.u8(6) == 0; }));
    next.hat = "cap";
    ann.appearance(next);
    // The path was sent before "cap", so if it had been passed on, its packet would have come
    // first and failed the name check.
    auto hat = ann.waitFor(wireId(ServerPacketId::dynamicPart));
    ASSERT_TRUE(hat) << ann.dump();
    EXPECT_EQ(hatOf(*hat).name, "cap");
    // Goes through all hat packets the bot got, in case the path came after "cap".
    for (BotEvent const& part : ann.received(wireId(ServerPacketId::dynamicPart)))
        EXPECT_NE(hatOf(part).name, "../x");
}

// Requests straight from the wire: malformed ones change nothing, the hat scale byte is clamped
// and another player's own image is not worn by naming it.
TEST_F(DynamicScripts, AppearanceRequestsFromTheWire) {
    startWith(std::string(figureType) + dressOnJoin);
    Bot& ann = joinBot("Ann");
    auto& player = *loop->data().clients.at(0);
    // A second apart, so that none is held back by the limit of one request a second.
    double now = simulation::simulationNow() + 5000.0;
    // The lambda reads now through a reference, so raising now moves the simulated time without
    // real waiting. It starts 5000 ms ahead, clear of anything the join itself did.
    simulation::ScopedSimulationClock clock([&] { return now; });
    // Advances the clock, then lets the request arrive and be handled before the caller looks at
    // the player. A failing ASSERT in here leaves just this lambda, and the test goes on.
    auto deliver = [&](std::string const& bytes) {
        now += 1000.0;
        ann.sendRaw(bytes, 2);
        ASSERT_TRUE(ann.waitForDelivery());
        Bot::pumpFor(std::chrono::milliseconds(50));
    };
    std::string const noNames = qvl::test::message(RequestId::appearanceChoice, std::string("\x00\x00\x00", 3));
    // The fifth of these bytes is the hat scale in hundredths and the sixth the number of colours.
    // 0x0a is 10, so 0.1, which is raised to 0.5.
    deliver(noNames + std::string("\x00\x00\x00\x00\x0a\x00", 6));
    EXPECT_FLOAT_EQ(player.appearance.hatScale, 0.5f);
    // 0xff is 255, so 2.55, which is lowered to 1.5.
    deliver(noNames + std::string("\x00\x00\x00\x00\xff\x00", 6));
    EXPECT_FLOAT_EQ(player.appearance.hatScale, 1.5f);

    // Three colours counted, two there.
    deliver(noNames + std::string("\x00\x00\x00\x00\x64\x03", 6) + "\x04head\x01\x02\x03\x05torso\x01\x02\x03");
    // The refused request carried 0x64, a scale of 1.0. That 1.5 is still there shows that the
    // request was dropped as a whole, not applied up to the point where the data ran out.
    EXPECT_FLOAT_EQ(player.appearance.hatScale, 1.5f);
    EXPECT_TRUE(player.appearance.partColors.empty());

    tools::PlayerAppearance chosen;
    chosen.face = "custom:77";
    chosen.shirt = "custom:4294967295";
    // This request does not go through deliver(), so the clock is moved by hand to stay within the
    // limit.
    now += 1000.0;
    ann.appearance(chosen);
    ASSERT_TRUE(ann.waitForDelivery());
    Bot::pumpFor(std::chrono::milliseconds(50));
    // Names of images that are not the player's own are stored as empty. 4294967295 is the largest
    // 32-bit id and gets the same treatment.
    EXPECT_EQ(player.appearance.face, "");
    EXPECT_EQ(player.appearance.shirt, "");
    EXPECT_TRUE(ann.received(wireId(ServerPacketId::meshDecal)).empty()) << "nothing worn, nothing sent";
}

// What a script's setPart clamps, the appearance's hat is clamped to as well.
TEST_F(DynamicScripts, AppliedHatsKeepToTheColourAndScaleRange) {
    startWith(std::string(figureType) + dressOnJoin);
    Bot& ann = joinBot("Ann");
    auto& player = *loop->data().clients.at(0);
    // Written straight into the player's record, past the checks a request goes through, so that
    // applyAppearance() alone has to limit the values.
    player.appearance.hat = "cap";
    player.appearance.hatColor = {2, -1, 0.5f, 3};
    player.appearance.hatScale = 7;
    run("getClientIdx(0):applyAppearance(d)");
    auto hat = ann.waitForAnywhere(wireId(ServerPacketId::dynamicPart));
    ASSERT_TRUE(hat) << ann.dump();
    // 2 and 3 come down to 1, -1 goes up to 0 and 0.5 is kept; the scale of 7 comes down to 1.5.
    EXPECT_EQ(hatOf(*hat).colour, glm::vec4(1, 0, 0.5f, 1));
    EXPECT_EQ(hatOf(*hat).scale, 1.5f);
    // NaN fails every ordered comparison, so limiting it to a range needs a case of its own; the
    // scale falls back to 1.
    player.appearance.hatScale = std::nanf("");
    run("getClientIdx(0):applyAppearance(d)");
    // The earlier packet with 1.5 is passed over. A NaN scale would satisfy this predicate too and
    // then fail the check for 1.0.
    hat = ann.waitForAnywhere(wireId(ServerPacketId::dynamicPart),
                              [](BotEvent const& event) { return hatOf(event).scale != 1.5f; });
    ASSERT_TRUE(hat) << ann.dump();
    EXPECT_EQ(hatOf(*hat).scale, 1.0f);
}

} // namespace
} // namespace qvl::lua::test
