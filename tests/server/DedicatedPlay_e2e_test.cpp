// The real dedicated server relaying chat and taking bricks from test bots in this process.
#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "simulation/SimulationTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

// One brick of a packet 17, read by its byte layout: id, x, y, z, width, height, length, angle,
// colour, flags, type, print.
struct SentBrick {
    uint32_t id = 0;
    int x = 0, y = 0, z = 0;
    int width = 0, height = 0, length = 0;
    int print = 0;
};

std::vector<SentBrick> addedBricks(BotEvent const& packet) {
    std::vector<SentBrick> out;
    size_t count = packet.u16(1);
    EXPECT_EQ(packet.size(), 3 + 23 * count) << packet.line();
    for (size_t index = 0; index < count && 3 + 23 * (index + 1) <= packet.size(); index++) {
        size_t at = 3 + 23 * index;
        SentBrick brick;
        brick.id = packet.u32(at);
        brick.x = static_cast<int16_t>(packet.u16(at + 4));
        brick.y = static_cast<int16_t>(packet.u16(at + 6));
        brick.z = static_cast<int16_t>(packet.u16(at + 8));
        brick.width = packet.u8(at + 10);
        brick.height = packet.u8(at + 11);
        brick.length = packet.u8(at + 12);
        brick.print = packet.u16(at + 21);
        out.push_back(brick);
    }
    return out;
}

// A centre print as a refused planting gets it: 2000 ms in red 1.0, green 0.4, blue 0.4.
std::string refusal(std::string const& text) {
    std::string packet = qvl::test::message(RequestId::wrenchRequest);
    uint32_t ms = 2000;
    float const colour[3] = {1.0f, 0.4f, 0.4f};
    packet.append(reinterpret_cast<char const*>(&ms), 4);
    packet.append(reinterpret_cast<char const*>(colour), 12);
    return packet + static_cast<char>(text.size()) + text;
}

// The first brick change (packet 17 or 18) after the bot's cursor.
std::optional<BotEvent> nextBrickChange(Bot& player) {
    return player.waitFor(-1, [](BotEvent const& event) {
        return event.type() == wireId(ServerPacketId::addBricks) ||
               event.type() == wireId(ServerPacketId::removeBricks);
    });
}

constexpr char const* overlapText = "Can't plant there, it overlaps another brick or is out of bounds";

// One server: chat lines reach every joined bot as the listeners leave them; a planted brick
// reaches every bot, a refused one only its planter, and undo removes it for everyone.
TEST(DedicatedServerPlay, ChatAndBuilding) {
    test::DedicatedServerOptions options;
    options.startScript = std::string(boxScript) + R"(
function onChat(client, line)
    if string.find(line, "hush", 1, true) then return client, "" end
    if string.find(line, "broken", 1, true) then return client, nil end
    return client, line
end
registerEventListener("ClientChat", "onChat")
function onPlant(client, brick) info("Planted brick " .. brick.id .. " by " .. client.id) return client, brick end
registerEventListener("ClientPlantBrick", "onPlant")
)";
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    auto cat = joinedBot(server, "Cat");
    ASSERT_FALSE(HasFailure());
    std::vector<Bot*> everyone = {ann.get(), bob.get(), cat.get()};
    auto list = ann->waitForAnywhere(wireId(ServerPacketId::playerList), listing({"Ann", "Bob", "Cat"}));
    ASSERT_TRUE(list) << ann->dump();
    uint32_t annId = listedPlayers(list->bytes)[0].netId;
    for (Bot* player : everyone)
        player->skipToEnd();

    // The command word is lower-cased, the rest kept as typed.
    ann->chat("/TP Ann Bob");
    for (Bot* player : everyone) {
        auto line = player->waitFor(wireId(ServerPacketId::chatMessage));
        ASSERT_TRUE(line) << player->dump();
        EXPECT_EQ(line->bytes, chatPacket("Ann: /tp Ann Bob"));
    }
    // An empty text from the listener keeps the line from everyone; nil is not a text, so the
    // line goes out as typed and the server says why. The next line anyone gets is that one.
    ann->chat("hush now");
    ann->chat("broken promise");
    for (Bot* player : everyone) {
        auto line = player->waitFor(wireId(ServerPacketId::chatMessage));
        ASSERT_TRUE(line) << player->dump();
        EXPECT_EQ(line->bytes, chatPacket("Ann: broken promise"));
    }
    EXPECT_TRUE(server.waitForLog("First returned value for ClientChat event was not a string!"));

    // A 2x3x4 brick: every bot gets it, without the print the request carried.
    bricks::Brick brick;
    brick.x = 0;
    brick.y = 0;
    brick.z = 0;
    brick.width = 2;
    brick.height = 3;
    brick.length = 4;
    brick.print = 5;
    ann->plant(brick);
    uint32_t planted = 0;
    for (Bot* player : everyone) {
        auto added = player->waitFor(wireId(ServerPacketId::addBricks));
        ASSERT_TRUE(added) << player->dump();
        auto bricks = addedBricks(*added);
        ASSERT_EQ(bricks.size(), 1u);
        EXPECT_EQ(bricks[0].width, 2);
        EXPECT_EQ(bricks[0].height, 3);
        EXPECT_EQ(bricks[0].length, 4);
        EXPECT_EQ(bricks[0].print, 0);
        planted = bricks[0].id;
    }
    EXPECT_TRUE(server.waitForLog("Planted brick " + std::to_string(planted) + " by " + std::to_string(annId)));

    // The same place again, and below the world: only Ann hears, and nothing is planted.
    ann->plant(brick);
    ann->plant(10, -1, 10, 2, 3, 4);
    for (int refused = 0; refused < 2; refused++) {
        auto print = ann->waitFor(wireId(ServerPacketId::centerPrint));
        ASSERT_TRUE(print) << ann->dump();
        EXPECT_EQ(print->bytes, refusal(overlapText));
    }
    // Undo: the next brick change anyone gets is the removal of that brick.
    ann->undo();
    for (Bot* player : everyone) {
        auto change = nextBrickChange(*player);
        ASSERT_TRUE(change) << player->dump();
        ASSERT_EQ(change->type(), 18) << player->dump();
        ASSERT_EQ(change->size(), 4u + 4);
        EXPECT_EQ(change->u16(1), 1);
        EXPECT_EQ(change->u32(4), planted);
    }
    for (Bot* player : {bob.get(), cat.get()})
        EXPECT_TRUE(player->received(wireId(ServerPacketId::centerPrint)).empty()) << player->dump();

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// A qvl-bot script chooses a paint, takes out the paint can and plants a coloured brick: the
// server's handlers take the choice and the can (the scripts see both), and another player
// receives the brick in its colour and turn.
TEST(DedicatedServerPlay, ABotScriptPaintsAndPlantsAColouredBrick) {
    test::DedicatedServerOptions options;
    options.startScript = std::string(boxScript) + R"(
function onCan(client, out)
    local r, g, b, a = client:getPaintColor()
    local function byte(x) return math.floor(x * 255 + 0.5) end
    info("Paint can " .. tostring(out) .. " with " .. byte(r) .. " " .. byte(g) .. " " .. byte(b) .. " " .. byte(a) ..
         " " .. client:getPaintMaterial())
    return client, out
end
registerEventListener("ClientPaintCan", "onCan")
)";
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());
    bob->skipToEnd();

    test::TempDir dir;
    test::writeFile(dir / "script.txt", "join Ann\n"
                                        "paint 10 20 30 255 4\n"
                                        "raw 2 1901\n"
                                        "plant 4 0 8 2 3 4 1 200 100 50 128\n"
                                        "wait 17\n"
                                        "quit\n");
    test::ChildProcess ann(QVL_BOT, {"--port", std::to_string(server.port()), (dir / "script.txt").string()},
                           dir.path(), dir / "output.txt", {}, test::StandardInput::endOfFile);
    ASSERT_TRUE(ann.started());
    auto added = bob->waitFor(wireId(ServerPacketId::addBricks));
    ASSERT_TRUE(added) << bob->dump() << ann.output();
    ASSERT_EQ(added->size(), 3u + 23);
    EXPECT_EQ(added->u8(3 + 13), 1) << "the angle";
    EXPECT_EQ(added->bytes.substr(3 + 14, 4), bytes({200, 100, 50, 128})) << added->line();
    test::ProcessResult result = ann.wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(server.waitForLog("Paint can true with 10 20 30 255 ")) << server.stop().dump();

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// With a terrain named by hosting/terrain, the player is told its path after request 2 and a
// brick below its ground is refused; one on the ground is planted.
TEST(DedicatedServerPlay, BricksBelowTheTerrainAreRefused) {
    // Level ground 4 units (10 plates) high: every sample at full value, "high" 4.
    test::DedicatedServerOptions options;
    options.files["Add-ons/Terrain_Plateau/terrain.txt"] = "heightmap plateau.png\nhigh 4\n";
    options.settings = {{"hosting/terrain", std::string("Terrain_Plateau")}};
    test::DedicatedServer server(options);
    // Written by stb_image_write, not by the game.
    simulation::test::writePng(server.folder() / "Add-ons/Terrain_Plateau/plateau.png", 2, 2, 1, {255, 255, 255, 255});
    expectRunning(server, server.start());
    EXPECT_TRUE(server.logHas("Terrain: Terrain_Plateau, 2x2 heights, "));

    auto ann = joinedBot(server, "Ann");
    ASSERT_FALSE(HasFailure());
    std::string path = "Add-ons/Terrain_Plateau/terrain.txt";
    EXPECT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::terrainPath), [&](BotEvent const& event) {
        return event.shortString(1) == path;
    })) << ann->dump();

    ann->skipToEnd();
    ann->plant(0, 9, 0, 2, 3, 4);
    auto print = ann->waitFor(wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(print) << ann->dump();
    EXPECT_EQ(print->bytes, refusal("Can't plant there, it's under the ground"));
    ann->plant(0, 10, 0, 2, 3, 4);
    auto added = nextBrickChange(*ann);
    ASSERT_TRUE(added) << ann->dump();
    ASSERT_EQ(added->type(), 17);
    EXPECT_EQ(addedBricks(*added).at(0).y, 10);

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

} // namespace
} // namespace qvl::server::e2e
