// The Saved Vehicles window in real Dear ImGui frames over a temporary game folder: the files it
// lists, its list box, its load buttons and what it hands the client loop.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"

namespace qvl::ui {
namespace {

namespace fs = std::filesystem;

struct SavedVehiclesWindow : ::testing::Test {
    SavedVehiclesWindow() {
        fs::create_directories(dir.path() / "Saves/Vehicles");
        ui.clock = driver.clock();
        ui.addWindow(window);
        ui.initAll();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    void touch(std::string const& name) { test::writeFile(dir.path() / "Saves/Vehicles" / name, "x"); }
    void show() {
        window->openLoader();
        driver.frames(2);
    }
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 2, found->position.y + 4));
        driver.frame();
    }
    // The list box's height in rows: from its first row to the hint under it, in steps of the
    // distance between its first two rows (less than a row more for the box's padding).
    float listLines(std::string const& first, std::string const& second) const {
        auto const* top = driver.findText(first);
        auto const* next = driver.findText(second);
        auto const* hint = driver.findText("Shows it at your crosshair, left click places it");
        if (!top || !next || !hint)
            return -1;
        return (hint->position.y - top->position.y) / (next->position.y - top->position.y);
    }

    test::LogCapture log;
    test::TempDir dir;
    test::ScopedCurrentPath inGame{dir.path()};
    test::InterfaceDriver driver{1280, 1000};
    UserInterface ui{false};
    std::shared_ptr<VehicleLoader> window = std::make_shared<VehicleLoader>();
};

TEST_F(SavedVehiclesWindow, ListsTheVehicleFilesByTheirNames) {
    show();
    EXPECT_TRUE(driver.drawnText("No saved vehicles yet. Wrench a vehicle to save it."));
    ImGuiWindow* shown = ImGui::FindWindowByName(window->getName().c_str());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->Flags & ImGuiWindowFlags_NoSavedSettings) << "it opens centred on every run";
    touch("b.qvl");
    touch("A.QVL");
    touch("e.txt");
    fs::create_directories(dir.path() / "Saves/Vehicles/d.qvl");
    show();
    EXPECT_EQ(window->names, (std::vector<std::string>{"A", "b"}));
    float fewRows = listLines("A", "b");
    EXPECT_GE(fewRows, 4.0f);
    EXPECT_LT(fewRows, 5.0f);
    for (int index = 0; index < 18; index++)
        touch("car" + std::to_string(index) + ".qvl");
    show();
    float manyRows = listLines("A", "b");
    EXPECT_GE(manyRows, 12.0f);
    EXPECT_LT(manyRows, 13.0f);
    EXPECT_EQ(driver.findText("car9"), nullptr) << "the last rows are scrolled out of sight";
}

TEST_F(SavedVehiclesWindow, TheLoadButtonsHandOverTheListedFile) {
    touch("b.qvl");
    touch("A.QVL");
    show();
    // Disabled until a row is picked, their tooltips shown all the same.
    EXPECT_TRUE(driver.click({"Saved Vehicles", "Load as vehicle"}));
    std::string path;
    bool asVehicle = true;
    EXPECT_FALSE(window->takeRequest(path, asVehicle));
    EXPECT_TRUE(window->isOpen);
    EXPECT_TRUE(driver.hover({"Saved Vehicles", "Load as vehicle"}));
    driver.frames(30);
    EXPECT_TRUE(driver.drawnText("Ready to drive, right click it to get in"));
    EXPECT_TRUE(driver.hover({"Saved Vehicles", "Load as bricks"}));
    driver.frames(30);
    EXPECT_TRUE(driver.drawnText("Plain bricks you can change and slice into a vehicle again, Ctrl+Z undoes them"));

    clickText("b");
    EXPECT_TRUE(driver.click({"Saved Vehicles", "Load as bricks"}));
    EXPECT_FALSE(window->isOpen);
    ASSERT_TRUE(window->takeRequest(path, asVehicle));
    EXPECT_EQ(path, "Saves/Vehicles/b.qvl");
    EXPECT_FALSE(asVehicle);
    EXPECT_FALSE(window->takeRequest(path, asVehicle));

    // The file as it is named in the folder, so that it opens on a case-sensitive file system.
    show();
    clickText("A");
    EXPECT_TRUE(driver.click({"Saved Vehicles", "Load as vehicle"}));
    ASSERT_TRUE(window->takeRequest(path, asVehicle));
    EXPECT_EQ(path, "Saves/Vehicles/A.QVL");
    EXPECT_TRUE(asVehicle);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / path));
}

TEST_F(SavedVehiclesWindow, RefreshKeepsTheSelectionByName) {
    touch("a.qvl");
    touch("b.qvl");
    touch("c.qvl");
    show();
    clickText("b");
    ASSERT_EQ(window->selectedIndex, 1);
    fs::remove(dir.path() / "Saves/Vehicles/a.qvl");
    EXPECT_TRUE(driver.click({"Saved Vehicles", "Refresh"}));
    ASSERT_EQ(window->selectedIndex, 0);
    EXPECT_EQ(window->names[0], "b");
    fs::remove(dir.path() / "Saves/Vehicles/b.qvl");
    EXPECT_TRUE(driver.click({"Saved Vehicles", "Refresh"}));
    EXPECT_EQ(window->selectedIndex, -1);
    // A request whose selection went gives nothing.
    window->requestPending = true;
    std::string path;
    bool asVehicle = false;
    EXPECT_FALSE(window->takeRequest(path, asVehicle));
}

} // namespace
} // namespace qvl::ui
