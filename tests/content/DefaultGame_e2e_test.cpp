// The shipped default game on the real dedicated server: it starts cleanly, and two bots play it.
#include <cmath>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BotRequests.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

std::string shippedStartScript() { return test::readFile(test::sourceDir() / "game/serverstart.lua"); }

// What `./run.sh dedicated` starts: the shipped start script, and not a line in error.txt.
TEST(DefaultGame, TheDedicatedServerStartsItWithoutAnError) {
    test::DedicatedServerOptions options;
    options.plainSkyPreset = false; // the shipped game with the preset's defaults, as ./run.sh starts it
    options.startScript = shippedStartScript();
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Loading serverstart.lua")) << end.dump();
    EXPECT_TRUE(end.logHas("Server running")) << end.dump();
    EXPECT_TRUE(end.errors.empty()) << end.dump();
}

// The shipped game's sounds and sky: every joining player learns the thirteen sound types the
// game's code plays by name, the three music loops, and the two default skies of the preset; a
// player switching the flashlight on makes the others hear "LightOn" on that player's body.
TEST(DefaultGame, PlayersGetTheGamesSoundsAndSkyAndHearTheFlashlight) {
    test::DedicatedServerOptions options;
    options.plainSkyPreset = false;
    options.startScript = shippedStartScript();
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());

    std::map<std::string, uint16_t> sounds;
    for (BotEvent const& type : bob->received(wireId(ServerPacketId::addSoundType)))
        sounds[type.shortString(4)] = type.u16(1);
    std::set<std::string> names;
    for (auto const& [name, index] : sounds)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Bounce", "BrickBreak", "Calm", "Chime", "ClickMove", "ClickRotate",
                                            "Engine", "ExitWater", "Honk", "Jump", "LightOff", "LightOn", "PlayerMount",
                                            "ProcessComplete", "SprayActivate", "Splash", "UploadStart"}));
    auto sky = bob->waitForAnywhere(wireId(ServerPacketId::skyboxPaths));
    ASSERT_TRUE(sky) << bob->dump();
    EXPECT_EQ(sky->bytes, qvl::test::message(ServerPacketId::skyboxPaths, "\x19") + "Assets/skyboxes/bluecloud" +
                              "\x15" + "Assets/skyboxes/space");

    auto controller = ann->waitForAnywhere(wireId(ServerPacketId::movementSettings));
    ASSERT_TRUE(controller && controller->size() == 5) << ann->dump();
    uint32_t body = controller->u32(1);
    bob->skipToEnd();
    auto flashlight = [&](bool on) {
        ByteWriter request;
        request.writeU8(wireId(RequestId::flashlightRequest));
        request.writeU8(on ? 1 : 0);
        for (int channel = 0; channel < 3; channel++)
            request.writeF32(1.0f);
        ann->sendRaw(request.data(), 2);
    };
    // One-shot sounds travel unsequenced, and ENet's throttle drops such packets while the round
    // trip climbs on a busy machine: until Bob hears the light come on, Ann switches it off and on
    // again, each switching on playing the sound anew.
    std::optional<BotEvent> sound;
    for (int tries = 0; tries < 10 && !sound; tries++) {
        if (tries > 0)
            flashlight(false);
        flashlight(true);
        sound = bob->waitFor(
            wireId(ServerPacketId::oneShotSound),
            [&](BotEvent const& event) { return event.size() == 16 && event.u16(1) == sounds["LightOn"]; },
            std::chrono::seconds(5));
    }
    ASSERT_TRUE(sound) << bob->dump();
    EXPECT_EQ(sound->u8(11), 2) << "on a body";
    EXPECT_EQ(sound->u32(12), body);

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errors.empty()) << end.dump();
}

// Waits until the bot's copy shows the body `id` at the spawn point: on the ground at x = z = 0.
bool seenAtSpawn(Bot const& player, uint32_t id) {
    return Bot::waitUntil([&] {
        auto at = copiedPosition(player, id);
        return at && std::abs(at->x()) < 0.6f && std::abs(at->z()) < 0.6f && at->y() > -1.0f && at->y() < 2.0f;
    });
}

constexpr uint8_t forwardBit = 1 << 1, jetBit = 1 << 6;

struct EmitterRecord {
    unsigned type = 0;
    int mesh = 255;
    int32_t attachedId = -1;
};

// The emitters a packet 3 of kind 6 creates: id, age, then the state that starts with the type.
std::vector<EmitterRecord> emitterRecords(BotEvent const& packet) {
    std::vector<EmitterRecord> records;
    if (packet.size() < 3 || packet.u8(1) != 6)
        return records;
    ByteReader reader(packet.bytes);
    reader.skip(3);
    for (unsigned index = 0; index < packet.u8(2) && reader.has(44); index++) {
        EmitterRecord record;
        reader.skip(8);
        record.type = reader.readU16();
        reader.skip(1);
        record.mesh = reader.readU8();
        record.attachedId = reader.readI32();
        reader.skip(28); // position, colour, aim and scale
        records.push_back(record);
    }
    return records;
}

// A way off the spawn point for the test. (A body moved below the world is pushed back up by the
// ground itself here; the script's depth check is shown where the ground is taken away, in
// DefaultGame.AFallingBodyReturnsToTheSpawnPointAndSoDoesOneAskingForRespawn.)
constexpr char const* testCommands = R"(
function testMoves(client, line)
    if line == client:getName() .. ": /aside" then bodies[client:getID()]:setPosition(20, 5, 20) return client, "" end
    return client, line
end
registerEventListener("ClientChat", "testMoves")
)";

TEST(DefaultGame, TwoBotsJoinWalkBuildRespawnChatAndLeave) {
    test::DedicatedServerOptions options;
    options.plainSkyPreset = false; // the shipped game with the preset's defaults, as ./run.sh starts it
    options.startScript = shippedStartScript() + testCommands;
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());

    // Each learns the player type by its model, and gets a body to walk, control and follow.
    std::map<Bot*, uint32_t> bodies;
    for (Bot* player : {ann.get(), bob.get()}) {
        auto type = player->waitForAnywhere(wireId(ServerPacketId::addSimObjectType));
        ASSERT_TRUE(type) << player->dump();
        EXPECT_NE(type->bytes.find("Assets/vazovevuv/vazovevuv.txt"), std::string::npos) << player->dump();
        auto controller = player->waitForAnywhere(wireId(ServerPacketId::movementSettings));
        ASSERT_TRUE(controller && controller->size() == 5) << player->dump();
        uint32_t id = controller->u32(1);
        bodies[player] = id;
        EXPECT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::takeOverPhysics), [&](BotEvent const& event) {
            return event.size() == 6 && event.u8(1) == 1 && event.u32(2) == id;
        })) << player->dump();
        EXPECT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::cameraSettings))) << player->dump();
    }
    EXPECT_NE(bodies[ann.get()], bodies[bob.get()]);
    for (Bot* player : {ann.get(), bob.get()})
        for (auto const& [owner, id] : bodies)
            EXPECT_TRUE(Bot::waitUntil([&, id = id] { return copiedPosition(*player, id).has_value(); }))
                << player->name() << " never got the body of " << owner->name();
    uint32_t const annBody = bodies[ann.get()];

    // Holding forward walks Ann's body, as Bob's copy of the world shows.
    auto const before = copiedPosition(*bob, annBody);
    ASSERT_TRUE(before);
    ann->move(forwardBit, {0.0f, 0.0f, 1.0f});
    EXPECT_TRUE(Bot::waitUntil([&] {
        auto at = copiedPosition(*bob, annBody);
        return at && at->distance(*before) > 3.0f;
    })) << "Ann's body did not move in Bob's copy";

    // Holding jet lights two flames of the first emitter type the script adds,
    // "playerJetEmitter", each on a mesh of Ann's body: her feet.
    ann->move(jetBit, {0.0f, 0.0f, 1.0f});
    std::set<int> flameMeshes;
    EXPECT_TRUE(Bot::waitUntil([&] {
        for (auto const& packet : ann->received(wireId(ServerPacketId::addSimObjects)))
            for (auto const& flame : emitterRecords(packet))
                if (flame.type == 0 && flame.attachedId == int32_t(annBody) && flame.mesh != 255)
                    flameMeshes.insert(flame.mesh);
        return flameMeshes.size() == 2;
    })) << ann->dump();
    ann->stopMoving();

    // A planted brick reaches both.
    ann->plant(10, 0, 10, 2, 3, 2);
    for (Bot* player : {ann.get(), bob.get()})
        EXPECT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::addBricks))) << player->dump();

    // "/respawn" brings the body back from wherever it went.
    ann->chat("/aside");
    EXPECT_TRUE(Bot::waitUntil([&] {
        auto at = copiedPosition(*bob, annBody);
        return at && at->x() > 15.0f;
    }));
    ann->chat("/respawn");
    EXPECT_TRUE(seenAtSpawn(*bob, annBody));

    // Chat is relayed; the commands were not.
    ann->chat("hello");
    EXPECT_TRUE(bob->waitForAnywhere(wireId(ServerPacketId::chatMessage), chatLine("Ann: hello"))) << bob->dump();
    for (auto const& line : bob->received(wireId(ServerPacketId::chatMessage)))
        EXPECT_EQ(line.bytes.find("/respawn"), std::string::npos) << bob->dump();

    // When Ann leaves, Bob is told her body went.
    ann->quit();
    EXPECT_TRUE(bob->waitForAnywhere(wireId(ServerPacketId::deleteSimObjects), [&](BotEvent const& event) {
        return event.bytes.find(std::string(reinterpret_cast<char const*>(&annBody), 4)) != std::string::npos;
    })) << bob->dump();
    EXPECT_TRUE(Bot::waitUntil([&] { return !copiedPosition(*bob, annBody).has_value(); }));
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errors.empty()) << end.dump();
}

// The shipped game with its saves made every `ms` milliseconds instead of every minute.
std::string shippedGameSavingEvery(int ms) {
    std::string script = shippedStartScript();
    std::string const shipped = "autoSaveMS = 60000";
    size_t at = script.find(shipped);
    EXPECT_NE(at, std::string::npos) << "the start script no longer sets autoSaveMS";
    if (at != std::string::npos)
        script.replace(at, shipped.size(), "autoSaveMS = " + std::to_string(ms));
    return script;
}

// A print brick that nobody planted, for the admin to print on.
constexpr char const* printBrickScript = R"(
printBrick = addSpecialBrick(20, 0, 20, "1x2fprint", 1, 1, 1, 1)
)";

// The colour bytes of the one brick of a packet 17: the last four of the record's fourteen
// bytes from its position on.
std::string addedColour(BotEvent const& added) { return added.bytes.substr(3 + 4 + 10, 4); }

// Straight down onto the point (x, z) from 20 studs up.
constexpr float above = 20.0f;
glm::vec3 const down(0.0f, -1.0f, 0.0f);

// The default game as its players meet it: each body carries its player's name in white; each
// player holds a hammer that breaks his own bricks; the paint can paints a planted brick of his
// own and not another's; the wrench opens the print menu on a print brick and sets one of the
// game's music loops on another, which the others then hear; "/help" lists the commands.
TEST(DefaultGame, NameTagsHammerPaintPrintMusicAndHelp) {
    test::DedicatedServerOptions options;
    options.plainSkyPreset = false;
    options.startScript = shippedStartScript() + printBrickScript;
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string("t0p-secret")}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());

    // Name tags: Ann's body came to Bob with her name over it, in white; Bob's body joined after
    // Ann, and she is told of his tag as it is set.
    auto annController = ann->waitForAnywhere(wireId(ServerPacketId::movementSettings));
    auto bobController = bob->waitForAnywhere(wireId(ServerPacketId::movementSettings));
    ASSERT_TRUE(annController && annController->size() == 5 && bobController) << ann->dump();
    uint32_t const annBody = annController->u32(1), bobBody = bobController->u32(1);
    auto tagOf = [](Bot const& watcher, uint32_t id) -> std::optional<std::pair<std::string, glm::vec3>> {
        auto const& dynamics = watcher.world().simulation().dynamics;
        if (dynamics)
            for (auto const& object : dynamics->objects)
                if (object && object->getID() == id)
                    return std::make_pair(object->nameTag, object->nameTagColor);
        return std::nullopt;
    };
    for (auto [watcher, id] : {std::pair{bob.get(), annBody}, std::pair{ann.get(), bobBody}})
        EXPECT_TRUE(Bot::waitUntil([&, watcher = watcher, id = id] {
            auto tag = tagOf(*watcher, id);
            return tag && !tag->first.empty();
        })) << watcher->dump();
    for (auto [watcher, id, name] : {std::tuple{bob.get(), annBody, "Ann"}, std::tuple{ann.get(), bobBody, "Bob"}}) {
        auto tag = tagOf(*watcher, id);
        ASSERT_TRUE(tag) << name;
        EXPECT_EQ(tag->first, name);
        EXPECT_EQ(tag->second, glm::vec3(1.0f)) << name;
    }

    // Music loops: every player learns the three loops, and the vehicles' engine, as music.
    std::map<std::string, uint16_t> music;
    for (BotEvent const& type : bob->received(wireId(ServerPacketId::addSoundType)))
        if (type.u8(3) & 1)
            music[type.shortString(4)] = type.u16(1);
    std::set<std::string> musicNames;
    for (auto const& [name, id] : music)
        musicNames.insert(name);
    EXPECT_EQ(musicNames, (std::set<std::string>{"Bounce", "Calm", "Chime", "Engine"})) << bob->dump();
    ASSERT_TRUE(music.count("Calm")) << bob->dump();

    // The hammer: Ann's inventory holds it and her machine learns its click.
    EXPECT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::inventoryContents))) << ann->dump();
    EXPECT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::setClickAction))) << ann->dump();

    // Ann plants a 4x3x4 brick; it comes back to her with its id.
    bob->skipToEnd();
    ann->plant(10, 0, 10, 4, 3, 4);
    auto planted = bob->waitFor(wireId(ServerPacketId::addBricks));
    ASSERT_TRUE(planted) << bob->dump();
    glm::vec3 const onTop(12.0f, above, 12.0f);

    // Bob's paint can on Ann's brick changes nothing (checked once Ann's own paint has come).
    bob->skipToEnd();
    bob->paint(0, 255, 0, 255, 0);
    bob->sendRaw(std::string{char(wireId(RequestId::paintCanRequest)), char(1)}, 2);
    bob->click(onTop, down, 1);
    bob->chat("/help");
    auto help = bob->waitFor(wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(help) << bob->dump();
    EXPECT_NE(help->shortString(1).find("/respawn"), std::string::npos) << bob->dump();
    // Ann's paint can paints her brick blue, which Bob sees.
    bob->skipToEnd();
    ann->paint(0, 0, 255, 255, 0);
    ann->sendRaw(std::string{char(wireId(RequestId::paintCanRequest)), char(1)}, 2);
    ann->click(onTop, down, 1);
    EXPECT_TRUE(bob->waitFor(wireId(ServerPacketId::addBricks), [](BotEvent const& event) {
        return addedColour(event) == bytes({0, 0, 255, 255});
    })) << bob->dump();
    for (BotEvent const& added : bob->received(wireId(ServerPacketId::addBricks)))
        EXPECT_NE(addedColour(added), bytes({0, 255, 0, 255})) << "Bob painted Ann's brick";
    ann->sendRaw(std::string{char(wireId(RequestId::paintCanRequest)), char(0)}, 2);

    // The wrench on it opens the dialog; Ann sets the "Calm" loop, and Bob is told to play it.
    bob->skipToEnd();
    ASSERT_TRUE(setMusicByWrench(*ann, onTop, "Calm")) << ann->dump();
    auto loop = bob->waitFor(wireId(ServerPacketId::soundLoop), [](BotEvent const& event) { return event.u8(1) == 0; });
    ASSERT_TRUE(loop) << bob->dump();
    EXPECT_EQ(loop->u16(6), music["Calm"]);

    // The hammer out, a click breaks the brick.
    bob->skipToEnd();
    ann->sendRaw(bot::inventorySelectRequest(0, true), 2);
    ann->click(onTop, down, 1);
    EXPECT_TRUE(bob->waitFor(wireId(ServerPacketId::removeBricks))) << bob->dump();
    ann->sendRaw(bot::inventorySelectRequest(0, false), 2);

    // The print brick is nobody's: Ann's wrench on it opens nothing until she is an admin, then
    // the print menu on it.
    glm::vec3 const onPrint(20.5f, above, 21.0f);
    ann->sendRaw(wrenchDown(onPrint), 2);
    ann->evalLogin("t0p-secret");
    ASSERT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::evalLoginResponse))) << ann->dump();
    EXPECT_TRUE(ann->received(wireId(ServerPacketId::openPrintMenu)).empty())
        << "the print menu opened for someone who may not change the brick";
    ann->sendRaw(wrenchDown(onPrint), 2);
    EXPECT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::openPrintMenu))) << ann->dump();

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errors.empty()) << end.dump();
}

// Bricks planted on the shipped game are saved while they change and are there again after a
// stop by SIGTERM and a new start; a host who sets autoSaveMS to 0 gets neither.
TEST(DefaultGame, TheBuildSurvivesARestartUnlessSavingIsOff) {
    struct Case {
        int saveMs;
        size_t bricksAfter;
    } const cases[] = {{300, 2}, {0, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.saveMs);
        test::DedicatedServerOptions options;
        options.startScript = shippedGameSavingEvery(c.saveMs);
        test::DedicatedServer server(options);
        expectRunning(server, server.start());
        {
            auto ann = joinedBot(server, "Ann");
            ann->plant(10, 0, 10, 2, 3, 2);
            ann->plant(20, 0, 20, 2, 3, 2);
            EXPECT_TRUE(Bot::waitUntil([&] { return ann->bricksHeld() == 2; })) << ann->dump();
            if (c.saveMs > 0) {
                EXPECT_TRUE(server.waitForLog("Saved 2 bricks to Saves/autosave.qvl")) << server.stop().dump();
            }
            ann->quit();
        }
        test::ServerEnd first = server.stop();
        EXPECT_EQ(first.process.exitStatus, 0) << first.dump();
        EXPECT_EQ(std::filesystem::exists(server.folder() / "Saves/autosave.qvl"), c.saveMs > 0);

        expectRunning(server, server.restart());
        auto bob = joinedBot(server, "Bob");
        EXPECT_TRUE(Bot::waitUntil([&] { return bob->bricksHeld() >= c.bricksAfter; })) << bob->dump();
        Bot::pumpFor(std::chrono::milliseconds(200));
        EXPECT_EQ(bob->bricksHeld(), c.bricksAfter);

        // Bob has the id Ann had before the restart, yet her bricks are not his to break: the
        // brick he plants after his hammer's click comes back on the bricks' channel, after
        // what the click would have done.
        bob->skipToEnd();
        bob->sendRaw(bot::inventorySelectRequest(0, true), 2);
        bob->click(glm::vec3(11.0f, above, 11.0f), down, 1);
        bob->plant(30, 0, 30, 2, 3, 2);
        EXPECT_TRUE(bob->waitFor(wireId(ServerPacketId::addBricks))) << bob->dump();
        EXPECT_TRUE(bob->received(wireId(ServerPacketId::removeBricks)).empty())
            << "a loaded brick was broken by a player who did not plant it";
        test::ServerEnd second = server.stop();
        EXPECT_TRUE(second.errors.empty()) << second.dump();
    }
}

std::string joined(std::vector<std::string> const& lines) {
    std::string text;
    for (std::string const& line : lines)
        text += line + "\n";
    return text;
}

// A process id that no process has now: a child's, once it has ended and been reaped.
pid_t goneProcessId() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Bricks planted just before a stop by SIGINT or SIGTERM are saved by that stop (long before the
// minute's timed save) and are in the world after the next start. A server killed in the middle of
// a save left its half-written temporary file beside the save; the next start deletes it.
TEST(DefaultGame, BricksPlantedRightBeforeAStopAreThereAfterTheRestart) {
    test::DedicatedServerOptions options;
    options.startScript = shippedStartScript(); // saves every minute, which no step here waits for
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    size_t planted = 0;
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        {
            auto builder = joinedBot(server, "Builder");
            ASSERT_FALSE(HasFailure());
            EXPECT_TRUE(Bot::waitUntil([&] { return builder->bricksHeld() == planted; })) << builder->dump();
            for (int i = 0; i < 10; i++)
                builder->plant(int(planted + i) * 3, 0, 40, 2, 3, 2);
            planted += 10;
            EXPECT_TRUE(Bot::waitUntil([&] { return builder->bricksHeld() == planted; })) << builder->dump();
        }
        test::ServerEnd end = server.stop(signal);
        EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
        EXPECT_TRUE(end.logHas("Saved " + std::to_string(planted) + " bricks to Saves/autosave.qvl")) << end.dump();

        std::string const cutOff = "autosave.qvl.tmp" + std::to_string(goneProcessId());
        test::writeFile(server.folder() / "Saves" / cutOff, std::string(size_t(2) << 20, 'x'));
        expectRunning(server, server.restart());
        EXPECT_TRUE(std::filesystem::exists(server.folder() / "Saves/autosave.qvl"));
        for (std::string const& name : test::folderEntries(server.folder() / "Saves"))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_TRUE(server.logHas("Deleted Saves/" + cutOff)) << joined(server.logLines());
        auto visitor = joinedBot(server, "Visitor");
        EXPECT_TRUE(Bot::waitUntil([&] { return visitor->bricksHeld() >= planted; })) << visitor->dump();
    }
    test::ServerEnd last = server.stop();
    EXPECT_TRUE(last.errors.empty()) << last.dump();
}

// Under a file-size limit (RLIMIT_FSIZE, which binds root too) the timed save cannot be written:
// it fails as on a full disk, logged, with no temporary file left, and the server runs on and
// stops normally, where the limit's signal used to end it.
TEST(DefaultGame, ASaveOverTheFileSizeLimitFailsAndTheServerRunsOn) {
    test::DedicatedServerOptions options;
    // About 290 KiB of save; the log and the settings stay well under the limit.
    options.startScript = shippedGameSavingEvery(300) +
                          "for i = 0, 9999 do addBrick((i % 100) * 2, 0, (i // 100) * 2, 1, 3, 1, 1, 1, 1, 1) end\n";
    options.fileSizeLimit = 128 << 10;
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto failures = [&] {
        size_t count = 0;
        for (std::string const& line : server.errorLines())
            count += line.find("Error while writing Saves/autosave.qvl") != std::string::npos;
        return count;
    };
    EXPECT_TRUE(test::waitUntil([&] { return failures() >= 2 || !server.running(); })) << joined(server.logLines());
    EXPECT_TRUE(server.running()) << "the failed save ended the server";
    auto player = joinedBot(server, "Player");
    EXPECT_FALSE(HasFailure()) << "the server no longer lets players in";
    for (std::string const& name : test::folderEntries(server.folder() / "Saves"))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// An add-on loads before the start script, so its listeners come first. Its join listener
// raises, and its chat filter raises on the very lines it is there to stop: the default game
// still gives the player a body to walk and follow, the filtered line goes nowhere, other lines
// are relayed, and the log names the script at fault.
constexpr char const* brokenAddOn = R"(
function brokenJoin(client)
    client:noSuchMethod()
end
function brokenFilter(client, line)
    if string.find(line, "secret") then
        return client, censor(line)
    end
    return client, line
end
registerEventListener("ClientJoin", "brokenJoin")
registerEventListener("ClientChat", "brokenFilter")
)";

TEST(DefaultGame, ABrokenAddOnLeavesTheGamePlayableAndItsFilterClosed) {
    test::DedicatedServerOptions options;
    options.plainSkyPreset = false; // the shipped game with the preset's defaults, as ./run.sh starts it
    options.startScript = shippedStartScript();
    options.files["Add-ons/Broken/server.lua"] = brokenAddOn;
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    ASSERT_FALSE(HasFailure());

    auto controller = ann->waitForAnywhere(wireId(ServerPacketId::movementSettings));
    ASSERT_TRUE(controller && controller->size() == 5) << ann->dump();
    uint32_t const body = controller->u32(1);
    EXPECT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::takeOverPhysics), [&](BotEvent const& event) {
        return event.size() == 6 && event.u8(1) == 1 && event.u32(2) == body;
    })) << ann->dump();
    EXPECT_TRUE(seenAtSpawn(*ann, body)) << ann->dump();

    // The world keeps coming: walking moves the body in Ann's own copy.
    auto const before = copiedPosition(*ann, body);
    ASSERT_TRUE(before);
    ann->move(forwardBit, {0.0f, 0.0f, 1.0f});
    EXPECT_TRUE(Bot::waitUntil([&] {
        auto at = copiedPosition(*ann, body);
        return at && at->distance(*before) > 3.0f;
    })) << ann->dump();
    ann->stopMoving();

    ann->skipToEnd();
    ann->chat("the secret plan");
    ann->chat("hello");
    auto line = ann->waitFor(wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(line) << ann->dump();
    EXPECT_EQ(line->shortString(1), "Ann: hello");

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    for (char const* listener : {"brokenJoin for event ClientJoin", "brokenFilter for event ClientChat"})
        EXPECT_TRUE(
            end.errorsHave(std::string("event listener function ") + listener + " in Add-ons/Broken/server.lua"))
            << listener << "\n"
            << end.dump();
}

} // namespace
} // namespace qvl::server::e2e
