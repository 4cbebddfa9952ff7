// Saves carried over the game connection end to end: the client in this process (Ann) joins the
// real dedicated server, logs into its eval console, downloads every brick of the server as a
// save and uploads a Blockland save in its place, then keeps a vehicle on her computer and
// brings it back as a ghost she places; a bot (Bob) in the same game sees each change. Run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <glm/ext/vector_int3.hpp>
#include <gtest/gtest.h>
#include <imgui.h>

#include "Bot.h"
#include "client/LoopClient.h"
#include "core/ProtocolIds.h"
#include "graphics/RenderContext.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "saves/TopDownPicture.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/ClientTurns.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/Screenshot.h"
#include "tools/WrenchDialog.h"
#include "ui/BrickSaveMenu.h"
#include "ui/ChatWindow.h"
#include "ui/DebugMenu.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"
#include "vehicles/VehicleGhost.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each player gets a body beside the origin and a camera fixed above the origin looking straight
// down; three bricks stand out of that view and the shipped car is loaded further off. "/wrench"
// in the chat opens the car's wrench dialog for the player and saves the car on the server as
// "mycar" for the test to compare.
std::string const saveTransfersStartScript = std::string(server::e2e::placedPlayerScript) + R"(
for i = 0, 2 do addBrick(-30 + i * 2, 0, -30, 1, 3, 1, 200, 10, 10, 255) end
car = loadVehicleFile("car", 40, 0, 40)
function wrenchCommand(client, line)
    if line == client:getName() .. ": /wrench" then
        client:openWrenchDialog(car)
        info("Saved on the server: " .. tostring(car:saveToFile("mycar")))
    end
    return client, line
end
registerEventListener("ClientChat", "wrenchCommand")
)";

// The Saved Bricks window's waiting requests, as its "Save" button and its confirmed "Load" leave
// them for the client loop (the window's own drawing and questions are checked under Xvfb on
// their own).
void requestSave(ui::BrickSaveMenu& menu, std::string const& name) {
    menu.saveName = name;
    menu.saveRequested = true;
}
void requestLoad(ui::BrickSaveMenu& menu, std::string const& name, bool replace) {
    menu.loadName = name;
    menu.loadReplace = replace;
    menu.loadOffset = glm::ivec3(0);
    menu.loadRequested = true;
}
bool listsSave(ui::BrickSaveMenu const& menu, std::string const& fileName, std::string const& savedBy) {
    return std::any_of(menu.entries.begin(), menu.entries.end(),
                       [&](auto const& entry) { return entry.fileName == fileName && entry.savedBy == savedBy; });
}

// The middle of the screen, `size` pixels square, once a frame more has been shown.
std::optional<test::Screenshot> screenMiddle(test::PrivateDisplay const& display, test::InterfaceDriver& driver,
                                             int size) {
    driver.frame();
    std::string problem;
    std::optional<test::Screenshot> screen = display.screenshot(problem);
    EXPECT_TRUE(screen) << problem;
    if (!screen)
        return std::nullopt;
    test::Screenshot middle;
    middle.width = middle.height = size;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            test::Rgb pixel = screen->at(screen->width / 2 - size / 2 + x, screen->height / 2 - size / 2 + y);
            middle.rgb.insert(middle.rgb.end(), pixel.begin(), pixel.end());
        }
    return middle;
}

TEST(SaveTransfers, AnAdminSavesAndLoadsTheBricksAndAPlayerKeepsAVehicle) {
    std::string const password = "saves-and-cars-74";
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = saveTransfersStartScript;
    serverOptions.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", password}};
    serverOptions.files["Saves/Vehicles/car.qvl"] =
        test::readFile(test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl");
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::PrivateDisplay display(1024, 768);
    ASSERT_TRUE(display.ready());
    test::LogCapture log;
    test::InProcessClient ann(test::ClientProfile::low,
                              {{"graphics/startresolutionx", 1024}, {"graphics/startresolutiony", 768}});
    ASSERT_TRUE(ann.started()) << log.dump();
    std::string const house = test::readFile(test::testdataDir() / "bls" / "BlocklandImporter" / "House.bls");
    ASSERT_FALSE(house.empty());
    fs::create_directories(ann.folder() / "Saves");
    test::writeFile(ann.folder() / "Saves" / "House.bls", house);
    client::ClientProgramData& data = ann.programData();

    // Bob is serviced while he waits; meanwhile Ann's frames go on (never inside one of hers).
    test::ClientTurns turns(ann); // goes after Bob, before Ann
    test::InterfaceDriver driver(ann);
    ASSERT_TRUE(ann.joinServer(static_cast<unsigned>(server.port()), "Ann", driver))
        << log.dump() << turns.stopped(server);
    ASSERT_TRUE(turns.until([&] { return server.logHas("Placed Ann"); })) << log.dump() << turns.stopped(server);
    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return bob->bricksHeld() == 3; })) << bob->dump();
    bob->skipToEnd();
    auto printed = [&](std::string const& text) {
        float r = 0, g = 0, b = 0;
        return data.userInterface->centerPrintColor(text, r, g, b);
    };
    auto clickText = [&](std::string const& text, float dx) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + dx, found->position.y + 6));
    };

    // Ann logs into the eval console through the debug menu, which makes her an admin.
    ui::DebugMenu& menu = *data.debugMenu;
    driver.frames(3);
    driver.key(data.inputMap->getKeyBind(ui::InputCommand::openDebugWindow));
    driver.frames(2);
    ASSERT_TRUE(menu.isOpen);
    clickText("Console", 4);
    clickText("Password", -20); // the field left of its label
    driver.type(password);
    clickText("Authenticate", 4);
    ASSERT_TRUE(turns.until([&] { return menu.adminLoggedIn; })) << log.dump() << turns.stopped(server);
    menu.close();

    // She saves every brick of the server as "world": the save comes down with a picture of her
    // own view put in, and the window's admin flag follows the console's.
    ui::BrickSaveMenu& saveMenu = *data.brickSaveMenu;
    ASSERT_TRUE(turns.until([&] { return saveMenu.isAdmin; }));
    requestSave(saveMenu, "world.qvl");
    fs::path const world = ann.folder() / "Saves" / "world.qvl";
    ASSERT_TRUE(turns.until([&] { return printed("Saved 3 bricks to Saves/world.qvl"); }))
        << log.dump() << turns.stopped(server);
    EXPECT_TRUE(fs::exists(world));
    {
        std::ifstream in(world, std::ios::binary);
        saves::QvlSaveInfo info;
        ASSERT_TRUE(saves::readQvlSaveInfo(in, info));
        EXPECT_EQ(info.brickCount, 3u);
        EXPECT_EQ(info.name, "Ann");
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        std::string problem;
        ASSERT_TRUE(saves::decodeSavePicture(info.picture, rgb, width, height, problem)) << problem;
        EXPECT_EQ(width, 256);
        EXPECT_EQ(height, 256);
    }
    EXPECT_TRUE(server.waitForLog("Ann was sent a save of 3 bricks, "));
    EXPECT_TRUE(listsSave(saveMenu, "world.qvl", "Ann")) << "the window is read again after the write";

    // She loads "House.bls" in place of the server's bricks: Bob sees the three go and the
    // house come, and everyone reads who loaded what.
    requestLoad(saveMenu, "House.bls", true);
    std::optional<bot::BotEvent> loadedLine = bob->waitFor(
        wireId(ServerPacketId::chatMessage),
        [](bot::BotEvent const& event) { return event.shortString(1).starts_with("Ann loaded House.bls ("); }, 120s);
    ASSERT_TRUE(loadedLine) << bob->dump() << log.dump() << turns.stopped(server);
    std::smatch count;
    std::string const line = loadedLine->shortString(1);
    ASSERT_TRUE(
        std::regex_match(line, count, std::regex(R"(Ann loaded House\.bls \((\d+) bricks\), replacing the bricks)")))
        << line;
    size_t const houseBricks = std::stoul(count[1]);
    EXPECT_GT(houseBricks, 100u);
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return bob->bricksHeld() == houseBricks; }, 120s))
        << bob->bricksHeld() << " of " << houseBricks;
    EXPECT_EQ(bob->received(wireId(ServerPacketId::removeBricks)).size() >= 1, true)
        << "the removal of the three bricks";
    bob->skipToEnd();

    // "/wrench" opens the car's wrench dialog; she names the file and saves it to her computer.
    tools::WrenchDialog& wrench = *data.wrenchDialog;
    ui::ChatWindow& chat = *data.chatWindow;
    driver.key(data.inputMap->getKeyBind(ui::InputCommand::chat));
    ASSERT_TRUE(turns.until([&] { return chat.typing; })) << log.dump();
    driver.frames(3);
    driver.type("/wrench");
    ASSERT_TRUE(turns.until([&] { return chat.typedText() == "/wrench"; })) << chat.typedText();
    driver.key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(turns.until([&] { return wrench.isOpen; })) << log.dump() << turns.stopped(server);
    driver.frames(3);
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "File name"}));
    driver.type("mycar");
    driver.frame();
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Save to my computer"}));
    fs::path const mycar = ann.folder() / "Saves" / "Vehicles" / "mycar.qvl";
    ASSERT_TRUE(turns.until([&] { return fs::exists(mycar); })) << log.dump() << turns.stopped(server);
    ASSERT_TRUE(server.waitForLog("Saved on the server: true"));
    EXPECT_EQ(test::readFile(mycar), test::readFile(server.folder() / "Saves" / "Vehicles" / "mycar.qvl"))
        << "the file the server's own vehicle:saveToFile writes";
    if (wrench.isOpen)
        driver.clickCloseBox("Wrench");
    ASSERT_TRUE(turns.until([&] { return !wrench.isOpen; }));

    // In the Saved Vehicles window she picks "mycar" and loads it as a vehicle: its ghost stands
    // under the crosshair, see-through over the ground.
    driver.frames(3);
    // The ground under the crosshair as it is without the ghost, the download's word gone.
    ASSERT_TRUE(turns.until([&] { return !printed("Saved to Saves/Vehicles/mycar.qvl"); }));
    std::optional<test::Screenshot> const before = screenMiddle(display, driver, 96);
    ASSERT_TRUE(before);
    ui::VehicleLoader& loader = *data.vehicleLoader;
    // As the escape menu opens it: the mouse free for the window.
    data.renderContext->setMouseLock(false);
    loader.openLoader();
    driver.frames(3);
    ImVec2 position, size;
    ASSERT_TRUE(driver.windowRect("Saved Vehicles", position, size)) << log.dump();
    clickText("mycar", 4);
    driver.frames(2);
    ASSERT_EQ(loader.selectedIndex, 0);
    clickText("Load as vehicle", 4);
    vehicles::VehicleGhost const& ghost = data.vehicleGhost;
    ASSERT_TRUE(turns.until([&] { return ghost.active && ghost.placed; })) << log.dump();
    EXPECT_EQ(ghost.name, "mycar");
    EXPECT_TRUE(ghost.asVehicle);
    glm::ivec3 const placement = ghost.placement;
    EXPECT_EQ(placement.x, 0);
    EXPECT_EQ(placement.z, 0);
    std::optional<test::Screenshot> const shown = screenMiddle(display, driver, 96);
    ASSERT_TRUE(shown);
    fs::path const pictures = fs::path(QVL_BUILD_DIR) / "test-output" / "e2e";
    fs::create_directories(pictures);
    EXPECT_TRUE(before->writePng(pictures / "SaveTransfers_before_ghost.png"));
    EXPECT_TRUE(shown->writePng(pictures / "SaveTransfers_ghost.png"));
    int changed = 0;
    for (int y = 0; y < shown->height; y++)
        for (int x = 0; x < shown->width; x++)
            changed += !test::near(shown->at(x, y), before->at(x, y), 6);
    EXPECT_GT(changed, shown->width * shown->height / 4) << "the ghost's bricks over the ground";

    // A left click with the mouse in the game places it: Bob gets a new vehicle where the ghost
    // stood, and Ann the server's word.
    turns.leftClickInGame(driver);
    EXPECT_FALSE(ghost.active) << "the click drops the ghost";
    std::shared_ptr<vehicles::Vehicle> placed;
    ASSERT_TRUE(turns.until([&] {
        placed = server::e2e::copiedVehicle(*bob, 1);
        return placed != nullptr;
    })) << bob->dump()
        << log.dump() << turns.stopped(server);
    EXPECT_LE(std::abs(placed->drawnPosition.x - float(placement.x)), 1.0f) << placed->drawnPosition.x;
    EXPECT_LE(std::abs(placed->drawnPosition.z - float(placement.z)), 1.0f) << placed->drawnPosition.z;
    ASSERT_TRUE(turns.until([&] { return printed("Loaded a vehicle with 12 bricks."); })) << log.dump();

    turns.end();
    ann.endClient();
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    ASSERT_TRUE(bob->waitForDisconnect(30s));
    EXPECT_EQ(bob->disconnectCode(), std::optional<int>(1001));
    bob.reset();
}

} // namespace
} // namespace qvl
