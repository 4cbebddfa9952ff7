// The Saved Bricks window in a running client that hosts its own game (and is so its admin): the
// escape menu opens it, the client's frames draw it and take its input, and its save and its load
// go through the client loop to the server and back. Needs a display: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "client/ClientProgramData.h"
#include "client/LoopClient.h"
#include "client/Simulation.h"
#include "core/ExecutableArguments.h"
#include "saves/BrickSaveList.h"
#include "saves/TopDownPicture.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"
#include "ui/BrickSaveMenu.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// The private display and the client's start resolution both take these values, so the client's
// window is asked for at the size of the whole display.
constexpr int screenWidth = 960, screenHeight = 720;

// Compares the whole file name, extension included: "world.qvl" matches an entry where "world"
// would not. It looks at the entries the window holds, not at the folder, so a new file counts
// only once the window has read its list again.
bool listed(ui::BrickSaveMenu const& menu, std::string const& fileName) {
    for (ui::BrickSaveMenu::Entry const& entry : menu.entries)
        if (entry.fileName == fileName)
            return true;
    return false;
}

TEST(SavedBricksInGame, TheEscapeMenuOpensItAndItsSaveAndLoadReachTheServer) {
    QVL_REQUIRE_TESTDATA();
    // Declared before the log and the client, so it is destroyed after both and the client has its
    // display until its own end.
    test::PrivateDisplay screen(screenWidth, screenHeight);
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game(
        test::ClientProfile::low,
        {{"graphics/startresolutionx", screenWidth}, {"graphics/startresolutiony", screenHeight}},
        {{"network/username", std::string("Ann")}});
    ASSERT_TRUE(game.started()) << log.dump();
    // Has to be written before hosting starts, because the script makes the bricks. Its three
    // calls are the 3 that the wait below and the saved file's brick count are compared with.
    test::writeFile(game.folder() / "serverstart.lua", "addBrick(0, 0, 0, 2, 3, 2, 255, 0, 0, 255)\n"
                                                       "addBrick(4, 0, 0, 2, 3, 2, 0, 255, 0, 255)\n"
                                                       "addBrick(8, 0, 0, 2, 3, 2, 0, 0, 255, 255)\n");
    test::writeFile(game.folder() / "Saves/House.bls",
                    test::readFile(test::testdataDir() / "bls/BlocklandImporter/House.bls"));
    ClientProgramData& data = game.programData();
    // The connection is completed by the frames run afterwards, so each state the test needs gets
    // its own wait: in game, admin, then the bricks.
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
        << log.dump();
    ASSERT_TRUE(game.runFramesUntil([&] { return data.debugMenu->adminLoggedIn; })) << "the host is the admin";
    // The pointer is checked first, since the predicate may run before there is a brick holder.
    // Waiting for all three keeps the later save from catching a partly filled world.
    ASSERT_TRUE(game.runFramesUntil([&] { return game.world().bricks && game.world().bricks->size() == 3; }));
    test::InterfaceDriver driver(game);
    driver.frames(3);

    // Escape, then the menu's button.
    ui::BrickSaveMenu& menu = *data.brickSaveMenu;
    ASSERT_FALSE(menu.isOpen);
    driver.key(SDL_SCANCODE_ESCAPE);
    driver.frame();
    ASSERT_TRUE(data.escapeMenu->isOpen);
    ASSERT_TRUE(driver.click({"Escape Menu", "Save / Load Bricks"}));
    driver.frames(2);
    ASSERT_TRUE(menu.isOpen);
    EXPECT_TRUE(menu.isAdmin) << "the frame copies the debug menu's flag";
    EXPECT_TRUE(listed(menu, "House.bls"));
    EXPECT_TRUE(driver.drawnText("Saved Bricks"));

    // Saving as "world": the server's copy of its three bricks, with a picture of this view.
    ASSERT_TRUE(driver.click({"Saved Bricks", "##name"}));
    // Typed without an extension; the file is then expected as "world.qvl".
    driver.type("world");
    driver.frame();
    ASSERT_TRUE(driver.click({"Saved Bricks", "Save"}));
    // Waiting for the window's entry covers the whole round trip, so the file can be opened
    // straight afterwards.
    ASSERT_TRUE(game.runFramesUntil([&] { return listed(menu, "world.qvl"); })) << log.dump();
    saves::QvlSaveInfo info;
    ASSERT_TRUE(saves::readQvlSaveInfo((game.folder() / "Saves/world.qvl").string(), info));
    EXPECT_EQ(info.brickCount, 3u);
    // The name comes from the "network/username" setting given to the client at its start.
    EXPECT_EQ(info.name, "Ann");
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
    std::string problem;
    ASSERT_TRUE(saves::decodeSavePicture(info.picture, rgb, width, height, problem)) << problem;
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    EXPECT_TRUE(log.has("Saved 3 bricks to Saves/world.qvl")) << log.dump();
    // The new entry's text can be found only after a frame has drawn it.
    driver.frame();
    EXPECT_TRUE(driver.drawnText("Saved by Ann"));

    // Loading House.bls over them, after the question.
    test::InterfaceDriver::Text const* row = driver.findText("House.bls");
    // Stops the test here if the row was not drawn, as the next line reads its position.
    ASSERT_NE(row, nullptr);
    // A few pixels in from the text's corner, so the click lands on the row and not on its edge.
    driver.clickAt(ImVec2(row->position.x + 2, row->position.y + 4));
    driver.frame();
    ASSERT_TRUE(driver.click({"Saved Bricks", "Replace the bricks that are there"}));
    ASSERT_TRUE(driver.click({"Saved Bricks", "Load"}));
    driver.frame();
    ASSERT_TRUE(driver.click({"Replace bricks?", "Replace"}));
    // The world held 3 bricks before, so a count above 100 can only come from the house.
    ASSERT_TRUE(game.runFramesUntil([&] { return game.world().bricks->size() > 100; })) << log.dump();
    // Only the start of the print and the file name are matched, which leaves the brick count
    // between them open.
    EXPECT_TRUE(game.runFramesUntil([&] {
        for (std::string const& shown : data.userInterface->shownPrints(data.userInterface->now()))
            if (shown.rfind("Loaded ", 0) == 0 && shown.find(" from House.bls") != std::string::npos)
                return true;
        return false;
    })) << log.dump();
}

} // namespace
} // namespace qvl::client
