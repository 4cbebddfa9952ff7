// Client start-up in the test's own process: the state file and the keys that move into it, the
// renderers, the grids, the hats and the wheel. Needs a
// display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/Material.h"
#include "graphics/Model.h"
#include "render/ParticleSystem.h"
#include "render/ReflectionProbes.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tools/BrickHotbar.h"
#include "ui/ServerBrowser.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

std::vector<test::GameSetting> const oldKeys = {
    {"network/username", std::string("Ann")},
    {"network/lastip", std::string("10.0.0.7")},
    {"network/port", 9000},
    {"hotbar/slot1/filled", true},
    {"hotbar/slot1/name", std::string("2x4")},
};

TEST(ClientStartUp, FirstStartMovesTheOldKeysIntoANewStateFile) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, oldKeys);
    ASSERT_TRUE(game.started()) << log.dump();
    EXPECT_TRUE(log.has("Not dedicated, initalizing client."));
    struct stat info {};
    ASSERT_EQ(stat("Config/state.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    SettingManager state("Config/state.txt");
    EXPECT_EQ(state.getString("network/username"), "Ann");
    EXPECT_EQ(state.getString("network/lastip"), "10.0.0.7");
    EXPECT_EQ(state.getInt("network/lastport"), 9000);
    EXPECT_TRUE(state.getBool("hotbar/slot1/filled"));
    EXPECT_EQ(state.getString("hotbar/slot1/name"), "2x4");
    // The hot bar and the paint come back from the moved keys and are stored whole at once.
    EXPECT_TRUE(game.programData().brickHotbar->slots[0].filled);
    EXPECT_EQ(game.programData().brickHotbar->slots[0].name, "2x4");
    EXPECT_NE(state.getPreference("hotbar/slot10/filled"), nullptr);
    EXPECT_EQ(state.getString("hotbar/material"), "None");
    SettingManager settings("Config/settings.txt");
    for (char const* gone : {"hotbar/slot1/filled", "network/username", "network/lastip", "network/port"})
        EXPECT_EQ(settings.getPreference(gone), nullptr) << gone;
    EXPECT_EQ(game.world().snapshotBufferMs, 4.0f);
    // The server browser's direct-join fields start from the moved keys.
    ui::ServerBrowser const& browser = *game.programData().serverBrowser;
    EXPECT_EQ(browser.address, "10.0.0.7");
    EXPECT_EQ(browser.port, 9000);
    EXPECT_EQ(browser.name, "Ann");
}

TEST(ClientStartUp, AStoredNameIsKeptAndTheOldOneStillRemoved) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {{"network/username", std::string("Ann")}},
                               {{"network/username", std::string("Bea")}});
    ASSERT_TRUE(game.started()) << log.dump();
    EXPECT_EQ(SettingManager("Config/state.txt").getString("network/username"), "Bea");
    EXPECT_EQ(SettingManager("Config/settings.txt").getPreference("network/username"), nullptr);
}

TEST(ClientStartUp, NothingToRemoveWritesTheSettingsOnce) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    // Written once, at the start, with the completed bindings: the file is what the settings hold.
    EXPECT_EQ(test::readFile("Config/settings.txt"), game.settings()->toFileText());
    // Without the state keys the server browser's defaults are used.
    ui::ServerBrowser const& browser = *game.programData().serverBrowser;
    EXPECT_EQ(browser.address, "localhost");
    EXPECT_EQ(browser.port, 8765);
    EXPECT_EQ(browser.name, "Guest");
}

// Real hats from a Blockland game mode behind descriptors written here: the ".txt" ones in path
// order, whatever the case of the extension, and only those that say where they are worn. The
// shipped wheel loads without an error.
TEST(ClientStartUp, HatsAndTheWheel) {
    fs::path hats = fs::path(QVL_TESTDATA_DIR) / "dts/megadump/Gamemode_Disease/hats";
    if (!fs::is_directory(hats))
        GTEST_SKIP() << "no test data at " << hats;
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    EXPECT_NE(game.programData().tireModel, nullptr);
    EXPECT_FALSE(log.contains("vehicle wheels won't be drawn")) << log.dump();

    fs::create_directories("hats");
    for (auto const& entry : fs::directory_iterator(hats))
        fs::copy_file(entry.path(), fs::path("hats") / entry.path().filename());
    test::writeFile("hats/b.txt", "file\tBandit.dts\nattach\tHeadSkin\n");
    test::writeFile("hats/a.TXT", "file\tHeadphones.dts\nattach\tHeadSkin\n");
    test::writeFile("hats/c.obj", "o nothing\n");
    test::writeFile("hats/d.txt", "file\tBandit.dts\n");
    // The game's own hats, loaded at start-up; the folder below is read into empty lists.
    EXPECT_EQ(game.programData().hatNames, (std::vector<std::string>{"cap.txt", "top_hat.txt"}));
    game.programData().hatNames.clear();
    game.programData().hatModels.clear();
    log.clear();
    game.client().loadHats("hats/");
    EXPECT_EQ(game.programData().hatNames, (std::vector<std::string>{"a.TXT", "b.txt"})) << log.dump();
    EXPECT_EQ(game.programData().hatModels.size(), 2u);
    EXPECT_TRUE(log.has("Couldn't load hats/d.txt as a hat, it needs an attach line saying which mesh it's worn on"))
        << log.dump();
}

// The renderers start-up makes, with the settings they are given; the item icons' renderer only
// with 3D item icons on. The terrain's renderers wait for a terrain.
TEST(ClientStartUp, RenderersAfterStartUp) {
    for (bool icons3d : {false, true}) {
        SCOPED_TRACE(icons3d ? "3D item icons" : "flat item icons");
        test::LogCapture log;
        test::InProcessClient game(test::ClientProfile::low, {{"graphics/itemicons3d", icons3d},
                                                              {"graphics/maxparticles", 1234},
                                                              {"graphics/rainquality", 1},
                                                              {"graphics/reflectionprobes", 1},
                                                              {"graphics/reflectionrefresh", 3}});
        ASSERT_TRUE(game.started()) << log.dump();
        ClientProgramData const& data = game.programData();
        EXPECT_EQ(data.itemIcons3d, icons3d);
        EXPECT_EQ(data.itemIconRenderer != nullptr, icons3d);
        ASSERT_NE(data.particleSystem, nullptr);
        EXPECT_EQ(data.particleSystem->maxParticles, 1234u);
        EXPECT_EQ(data.rain.quality, 1);
        ASSERT_NE(data.reflectionProbes, nullptr);
        EXPECT_EQ(data.reflectionProbes->resolution, 128);
        EXPECT_EQ(data.reflectionProbes->stepsPerFrame, 2); // "Fast"
        EXPECT_NE(data.pointLights, nullptr);
        EXPECT_NE(data.ropeRenderer, nullptr);
        EXPECT_NE(data.skybox, nullptr);
        EXPECT_NE(data.brickRenderer, nullptr);
        ASSERT_NE(data.grassMaterial, nullptr);
        EXPECT_TRUE(data.grassMaterial->valid);
        EXPECT_NE(data.userInterface->popupText, "Error loading grass material, see error log.");
        EXPECT_NE(data.tireModel, nullptr);
        EXPECT_FALSE(log.contains("vehicle wheels won't be drawn")) << log.dump();
        EXPECT_EQ(data.terrainRenderer, nullptr);
        EXPECT_EQ(data.grassRenderer, nullptr);
        EXPECT_EQ(game.runFrames(2, 16.0f), 2);
    }
}

// Without the shipped wheel and ground the client still starts: each is reported and the game
// goes on without it.
TEST(ClientStartUp, MissingWheelAndGroundAreReportedAndStartUpGoesOn) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {}, {}, {"tire", "ground"});
    ASSERT_TRUE(game.started()) << log.dump();
    EXPECT_EQ(game.programData().tireModel, nullptr);
    EXPECT_TRUE(log.has("Couldn't load Assets/tire/tire.txt, vehicle wheels won't be drawn")) << log.dump();
    EXPECT_EQ(game.programData().userInterface->popupText, "Error loading grass material, see error log.");
    EXPECT_EQ(game.runFrames(2, 16.0f), 2);
}

TEST(ClientStartUp, Grids) {
    EXPECT_EQ(LoopClient::gridVertices(200).size(), 2u * 240000u);
    EXPECT_EQ(LoopClient::gridVertices(48).size(), 2u * 13824u);
    std::vector<float> fine = LoopClient::gridVertices(200);
    std::vector<float> firstCell = {-1, -1, -1, -0.99f, -0.99f, -1, -0.99f, -1, -1, -0.99f, -0.99f, -0.99f};
    for (size_t index = 0; index < firstCell.size(); index++)
        EXPECT_NEAR(fine[index], firstCell[index], 1e-6f) << index;
    // The second cell is the next row of the first column.
    EXPECT_NEAR(fine[13], -0.99f, 1e-6f);
    EXPECT_NEAR(fine[12], -1.0f, 1e-6f);
}

} // namespace
} // namespace qvl::client
