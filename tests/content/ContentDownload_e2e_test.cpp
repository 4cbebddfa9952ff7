// The real client, in the test's own process, joins the real dedicated server that offers a
// real brick pack and a real shape with its textures: it downloads them over the TCP side
// channel, takes the pack's special bricks and draws the shape's type from "Downloads/". Needs a
// display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bot.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "client/CatalogueMaps.h"
#include "client/LoopClient.h"
#include "content/ContentFiles.h"
#include "graphics/Model.h"
#include "online/ServerLinks.h"
#include "simulation/DynamicType.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/ContentDownloadWindow.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char const* pack = "Add-ons/Brick_DemiansBB";
constexpr char const* logicPack = "Add-ons/Brick_Illogic"; // real special shapes, in subfolders
constexpr char const* shapeFolder = "Models/Shotgun";
constexpr char const* shape = "Models/Shotgun/pump_shotgun.dts";

// Every regular file of a test data folder, put under `into` in the server's game folder.
void copyInto(test::DedicatedServerOptions& options, fs::path const& from, std::string const& into) {
    for (auto const& entry : fs::directory_iterator(from))
        if (entry.is_regular_file())
            options.files[into + "/" + entry.path().filename().string()] = test::readFile(entry.path());
}

// Every regular file under a test data folder, subfolders kept, put under `into`.
void copyTreeInto(test::DedicatedServerOptions& options, fs::path const& from, std::string const& into) {
    for (auto const& entry : fs::recursive_directory_iterator(from))
        if (entry.is_regular_file())
            options.files[into + "/" + fs::relative(entry.path(), from).generic_string()] =
                test::readFile(entry.path());
}

std::string serverLog(test::DedicatedServer const& server) {
    std::string text;
    for (std::string const& line : server.logLines())
        text += line + "\n";
    return text;
}

TEST(ContentDownload, TheRealClientTakesAPackAndAShapeOverTcp) {
    QVL_REQUIRE_TESTDATA();
    test::DedicatedServerOptions options;
    copyInto(options, test::testdataDir() / "brickscripts/Brick_DemiansBB", pack);
    copyInto(options, test::testdataDir() / "dts/megadump/Weapon_Package_Tier1", shapeFolder);
    copyTreeInto(options, test::testdataDir() / "brickscripts/Brick_Illogic", logicPack);
    options.startScript = std::string("info('pack offered: ' .. tostring(addServerFolder('") + pack + "')))\n" +
                          "addServerFolder('" + logicPack + "')\n" +
                          "info('shape offered: ' .. tostring(addServerFolder('" + shapeFolder + "')))\n" +
                          "newDynamicType('shotgun', '" + shape + "', 1, 1, 1)\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    // The pack's shapes, icons and the digest its catalogue wrote from its script.
    ASSERT_TRUE(server.logHas("pack offered: 55")) << serverLog(server);
    ASSERT_TRUE(server.logHas("shape offered: 7")) << serverLog(server);
    ASSERT_TRUE(fs::exists(server.folder() / pack / "bricks.txt")) << "the catalogue wrote its digest";

    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ASSERT_FALSE(fs::exists(game.folder() / pack));
    size_t const basicsBefore = game.programData().brickTypes.basics.size();
    online::queueServerLink("qvl://127.0.0.1:" + std::to_string(server.port()));

    // The offer: every file of the pack's shapes, icons and digest and of the shape's folder.
    ui::ContentDownloadWindow& window = *game.programData().contentDownloadWindow;
    ASSERT_TRUE(game.runFramesUntil([&] { return window.offered; }, 16.0f, 120s)) << log.dump();
    size_t offeredPackFiles = 0;
    bool digestOffered = false;
    for (ui::ContentDownloadWindow::Entry& entry : window.entries) {
        entry.wanted = true;
        if (entry.path.rfind(std::string(pack) + "/", 0) == 0)
            offeredPackFiles++;
        digestOffered = digestOffered || entry.path == std::string(pack) + "/bricks.txt";
    }
    EXPECT_TRUE(digestOffered);
    EXPECT_EQ(offeredPackFiles, 55u);
    window.choiceMade = true;

    ASSERT_TRUE(
        game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }, 16.0f, 180s))
        << log.dump();
    EXPECT_TRUE(server.waitForLog("Sending " + std::to_string(window.entries.size()) + " files ("))
        << serverLog(server);
    EXPECT_TRUE(server.waitForLog(" after compression")) << serverLog(server);
    EXPECT_FALSE(server.logHas("over ENet")) << "everything came over TCP";
    EXPECT_FALSE(log.has("didn't come over TCP")) << log.dump();
    for (ui::ContentDownloadWindow::Entry const& entry : window.entries) {
        EXPECT_TRUE(fs::is_regular_file(game.folder() / "Downloads" / entry.path)) << entry.path;
        EXPECT_EQ(contentPath(entry.path), "Downloads/" + entry.path);
    }
    EXPECT_FALSE(log.has("special brick types we don't")) << log.dump();

    // The pack's types are the client's now. Its shapes are all plain cuboids ("BRICK"), so its
    // types are basic ones, known by name with their size; a bot's brick of one arrives as such.
    bricks::BrickTypes const& types = game.programData().brickTypes;
    EXPECT_EQ(types.basics.size(), basicsBefore + 27 + 25)
        << "the pack's 27 shapes and the logic pack's 25 plain wire shapes joined the catalogue";
    int width = 0, height = 0, length = 0;
    ASSERT_TRUE(types.getBasicSize("1x10x5", width, height, length)) << log.dump();
    EXPECT_EQ(width, 1);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(height, 15);
    client::Simulation& world = game.world();
    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    bob->plant(4, 0, 6, width, height, length);
    bricks::Brick const* arrived = nullptr;
    ASSERT_TRUE(game.runFramesUntil(
        [&] {
            bot::Bot::pumpAll();
            if (world.bricks)
                world.bricks->forEachInBox({-64, -64, -64}, {64, 64, 64},
                                           [&](bricks::Brick* brick) { arrived = brick; });
            return arrived != nullptr;
        },
        16.0f, 120s))
        << bob->dump() << log.dump();
    EXPECT_EQ(arrived->type, 0);
    EXPECT_EQ(arrived->width, width);
    EXPECT_EQ(arrived->length, length);
    EXPECT_EQ(arrived->height, height);

    // A brick of one of the logic pack's special types, as the server numbers it, arrives as
    // that type of the client's own catalogue.
    int notGate = -1;
    for (bot::BotEvent const& event : bob->received(29))
        client::CatalogueMaps::readEntries(
            std::span(reinterpret_cast<unsigned char const*>(event.bytes.data()), event.bytes.size()),
            [&](uint16_t serverNumber, std::string const& name) {
                if (name == "1x1f NOT")
                    notGate = serverNumber;
            });
    ASSERT_GT(notGate, 0) << bob->dump();
    ASSERT_GE(types.findSpecial("1x1f NOT"), 0) << log.dump();
    bricks::Brick gate;
    gate.x = -8;
    gate.y = 0;
    gate.z = 1;
    gate.type = static_cast<uint16_t>(notGate);
    bob->plant(gate);
    bricks::Brick const* special = nullptr;
    ASSERT_TRUE(game.runFramesUntil(
        [&] {
            bot::Bot::pumpAll();
            world.bricks->forEachInBox({-64, -64, -64}, {64, 64, 64}, [&](bricks::Brick* brick) {
                if (brick->type != 0)
                    special = brick;
            });
            return special != nullptr;
        },
        16.0f, 120s))
        << bob->dump() << log.dump();
    bricks::SpecialBrickType const* type = types.getSpecial(special->type - 1);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->name, "1x1f NOT");

    // The shape's type loads from the downloaded copy, its textures found beside it there.
    std::shared_ptr<simulation::DynamicType> shotgun;
    for (auto const& type : world.netTypes)
        if (type && type->model && type->model->path == shape)
            shotgun = type;
    ASSERT_TRUE(shotgun) << log.dump();
    EXPECT_TRUE(shotgun->model->loaded);
    EXPECT_FALSE(shotgun->model->meshes.empty());
    EXPECT_EQ(contentPath(shape), std::string("Downloads/") + shape);
    EXPECT_FALSE(log.has("No texture next to")) << log.dump();
    EXPECT_FALSE(log.has("Falling back to a cube")) << log.dump();
}

} // namespace
} // namespace qvl
