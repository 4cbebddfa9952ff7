// The environment window in real Dear ImGui frames over a temporary game folder: the skies it
// finds, its drop-downs and sliders, and saving the sky preset.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/SkyWindow.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

namespace fs = std::filesystem;

// The window works in a temporary game folder. Nothing is opened or drawn here, because openSky
// looks for skies and loads the preset: a test first lays out its files, then opens the window,
// then draws frames until the text it needs is there.
struct EnvironmentWindow : ::testing::Test {
    EnvironmentWindow() {
        window->folder = dir.path();
        fs::create_directories(dir.path() / "Config");
        ui.clock = driver.clock();
        ui.addWindow(window);
        ui.initAll();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    // One byte is enough, since skies are listed by their file names and the images are not read
    // for it.
    void touch(fs::path const& path) { test::writeFile(dir.path() / path, "x"); }
    // Turns the skies into plain pairs, so that one comparison covers names, paths and order.
    std::vector<std::pair<std::string, std::string>> listed(std::vector<SkyWindow::FoundSky> const& skies) {
        std::vector<std::pair<std::string, std::string>> out;
        for (SkyWindow::FoundSky const& sky : skies)
            out.emplace_back(sky.displayName, sky.path);
        return out;
    }
    // The first text run that begins with `text` (a control's value and its label can be one run).
    test::InterfaceDriver::Text const* startingWith(std::string const& text) const {
        // The result points into the driver's list of texts, so use it or copy its position before
        // drawing another frame. It is null when no run matches.
        for (test::InterfaceDriver::Text const& run : driver.texts)
            if (run.text.rfind(text, 0) == 0)
                return &run;
        return nullptr;
    }
    // The first run with this beginning gets the click, so the text given must not also begin an
    // earlier run in the window.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = startingWith(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 4, found->position.y + 6));
    }
    fs::path preset() const { return dir.path() / "Config" / "sky.txt"; }

    test::LogCapture log;
    test::TempDir dir;
    test::InterfaceDriver driver{1280, 1000};
    UserInterface ui{false};
    std::shared_ptr<SkyWindow> window = std::make_shared<SkyWindow>();
};

TEST_F(EnvironmentWindow, FindsWholeImageSetsAndPhotos) {
    for (int image = 0; image < 5; image++)
        touch("Assets/skyboxes/bluecloud_" + std::to_string(image) + ".png");
    // Only images 0 to 3 exist. A set needs all five, so "partial" must not be listed.
    for (int image = 0; image < 4; image++)
        touch("Assets/skyboxes/partial_" + std::to_string(image) + ".png");
    for (char const* name : {"beta_0.png", "beta_1.png", "beta_2.png", "beta_3.png", "beta_4.png", "Alpha_0.png",
                             "Alpha_1.png", "Alpha_2.png", "Alpha_3.png", "Alpha_4.png"})
        touch(fs::path("Add-ons/Skies") / name);
    // The loader opens "_1.png" to "_4.png" as spelt: a set whose other four are in capitals
    // would be listed and then fail to load, so it is not listed.
    for (char const* name : {"Sky_0.PNG", "Sky_1.PNG", "Sky_2.PNG", "Sky_3.PNG", "Sky_4.PNG"})
        touch(fs::path("Add-ons/Skies") / name);
    // The ending of a photo may be in capitals, and the listed path keeps the spelling of the
    // file.
    touch("Add-ons/Evening/Sunset.HDR");
    // This file and the next have nothing before the ending or the number, so there is no name to
    // list.
    touch("Add-ons/Evening/.hdr");
    touch("Add-ons/Evening/_0.png");
    // A folder is not a photo, even when its name ends like one.
    fs::create_directories(dir.path() / "Add-ons/Evening/folder.hdr");
    window->openSky();
    // The shown name is followed by its folder in brackets. The path is relative to the game
    // folder: a set stops before "_0.png", while a photo below keeps its whole file name.
    EXPECT_EQ(listed(window->imageSkies), (std::vector<std::pair<std::string, std::string>>{
                                              {"Alpha  (Add-ons/Skies)", "Add-ons/Skies/Alpha"},
                                              {"beta  (Add-ons/Skies)", "Add-ons/Skies/beta"},
                                              {"bluecloud  (Assets/skyboxes)", "Assets/skyboxes/bluecloud"}}));
    EXPECT_EQ(listed(window->photoSkies), (std::vector<std::pair<std::string, std::string>>{
                                              {"Sunset  (Add-ons/Evening)", "Add-ons/Evening/Sunset.HDR"}}));
}

TEST_F(EnvironmentWindow, AnUnreadableAddOnsFolderGivesNothing) {
    touch("Add-ons"); // a file where the folder should be
    window->openSky();
    EXPECT_TRUE(window->imageSkies.empty());
    EXPECT_TRUE(window->photoSkies.empty());
    // A folder that can't be read counts as having no skies and is not logged as an error.
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    driver.frames(3);
    EXPECT_TRUE(driver.drawnText("No image skies found in Assets/skyboxes or the add-ons."));
}

TEST_F(EnvironmentWindow, PlainColorEmptiesTheDayImages) {
    for (int image = 0; image < 5; image++)
        touch("Assets/skyboxes/bluecloud_" + std::to_string(image) + ".png");
    window->openSky();
    driver.frames(3);       // a window sized to its content settles in its third frame
    clickText("bluecloud"); // the day drop-down's face
    driver.frame();
    // More than one run may read "Plain color". The list of the open drop-down is drawn over the
    // window, so the last run is taken as its entry.
    std::vector<test::InterfaceDriver::Text> plain;
    for (test::InterfaceDriver::Text const& text : driver.texts)
        if (text.text == "Plain color")
            plain.push_back(text);
    ASSERT_FALSE(plain.empty());
    driver.clickAt(ImVec2(plain.back().position.x + 4, plain.back().position.y + 6));
    // An empty path stands for the plain colour. The night images have their own setting and must
    // stay as they were.
    EXPECT_EQ(window->sky.dayImages, "");
    EXPECT_EQ(window->sky.nightImages, "Assets/skyboxes/space");
    EXPECT_NE(startingWith("Assets/skyboxes/space"), nullptr) << "a path no sky matches shows as itself";
}

TEST_F(EnvironmentWindow, ClockSunAndFog) {
    EXPECT_EQ(SkyWindow::clockText(0.25f), "06:00");
    // 0.9999 of a day is 1439.86 minutes, which rounds to 1440 and wraps to "00:00" instead of
    // showing "24:00".
    EXPECT_EQ(SkyWindow::clockText(0.9999f), "00:00");
    EXPECT_EQ(SkyWindow::clockText(0.5f), "12:00");
    glm::vec3 colour;
    float brightness = 0;
    // The brightness is the largest part, 15, and the colour is what remains after dividing by it:
    // 10.5 / 15 = 0.7 and 7.5 / 15 = 0.5. joinSun multiplies back, so at brightness 30 green is
    // 0.7 * 30 = 21.
    SkyWindow::splitSun({15, 10.5f, 7.5f}, colour, brightness);
    EXPECT_FLOAT_EQ(brightness, 15);
    EXPECT_NEAR(colour.g, 0.7f, 1e-6);
    EXPECT_NEAR(colour.b, 0.5f, 1e-6);
    glm::vec3 doubled = SkyWindow::joinSun(colour, 30);
    EXPECT_NEAR(doubled.r, 30, 1e-4);
    EXPECT_NEAR(doubled.g, 21, 1e-4);
    EXPECT_NEAR(doubled.b, 15, 1e-4);
    // A black sun has no largest part to divide by, so its colour comes back as white.
    SkyWindow::splitSun({0, 0, 0}, colour, brightness);
    EXPECT_EQ(colour, glm::vec3(1.0f));
    // A negative brightness counts as 0, so no part of the sun goes below zero.
    EXPECT_EQ(SkyWindow::joinSun({1, 1, 1}, -2), glm::vec3(0.0f));

    window->openSky();
    driver.frames(3); // a window sized to its content settles in its third frame
    EXPECT_NE(startingWith("12:00"), nullptr);
    EXPECT_NE(startingWith("15.00"), nullptr) << "the day sun's brightness";
    // The end dragged far right, then the start: the start stops at the end.
    auto dragRight = [&](std::string const& handle) {
        test::InterfaceDriver::Text const* at = startingWith(handle);
        ASSERT_NE(at, nullptr) << handle;
        // The position is copied before the first frame is drawn, because the handle's text
        // changes with its value during the drag.
        ImVec2 from(at->position.x + 4, at->position.y + 6);
        driver.moveMouse(from);
        ImGui::GetIO().MouseDown[0] = true;
        driver.frame();
        // The mouse goes 600 pixels in ten steps with a frame after each, so Dear ImGui sees it
        // move while the button is held.
        for (int step = 1; step <= 10; step++) {
            ImGui::GetIO().MousePos = ImVec2(from.x + 60.0f * step, from.y);
            driver.frame();
        }
        ImGui::GetIO().MouseDown[0] = false;
        driver.frame();
    };
    dragRight("End ");
    EXPECT_EQ(window->sky.fogEnd, 1000);
    dragRight("Start ");
    // The start stops 1 below the end, at 1000 - 1 = 999, and does not push the end along.
    EXPECT_EQ(window->sky.fogStart, 999);
    EXPECT_EQ(window->sky.fogEnd, 1000);
}

TEST_F(EnvironmentWindow, SaveWritesWhatLoadReadsAndCancelWritesNothing) {
    window->openSky();
    window->sky.kind = 3;
    window->sky.weatherKind = 1;
    window->sky.startTime = 0.25f;
    window->sky.phases[1].fog = {0.5f, 0.25f, 0.125f};
    window->sky.dayHdr = "Add-ons/Evening/Sunset.HDR";
    driver.frames(3);
    EXPECT_TRUE(driver.drawnText("Rain adds some haze of its own, as much as 0.35 here would. Fogginess still brings "
                                 "the clouds down."));
    clickText("Save");
    EXPECT_FALSE(window->isOpen);
    // A fresh object reads the file, so the values compared below come from the disk and not from
    // the window.
    environment::SkySettings read;
    read.load(preset().string());
    EXPECT_EQ(read.kind, 3);
    EXPECT_EQ(read.weatherKind, 1);
    EXPECT_FLOAT_EQ(read.startTime, 0.25f);
    EXPECT_EQ(read.dayHdr, "Add-ons/Evening/Sunset.HDR");
    EXPECT_EQ(read.dayImages, window->sky.dayImages);
    for (size_t phase = 0; phase < 4; phase++) {
        EXPECT_EQ(read.phases[phase].sky, window->sky.phases[phase].sky) << phase;
        EXPECT_EQ(read.phases[phase].fog, window->sky.phases[phase].fog) << phase;
        EXPECT_EQ(read.phases[phase].sun, window->sky.phases[phase].sun) << phase;
        EXPECT_EQ(read.phases[phase].ambient, window->sky.phases[phase].ambient) << phase;
    }
    // These are compared exactly, so the file has to hold enough digits for each number to read
    // back as the same value.
    for (auto [a, b] : {std::pair{read.fogStart, window->sky.fogStart},
                        {read.fogEnd, window->sky.fogEnd},
                        {read.fogHeight, window->sky.fogHeight},
                        {read.fogginess, window->sky.fogginess},
                        {read.timeScale, window->sky.timeScale},
                        {read.windStrength, window->sky.windStrength},
                        {read.windDegrees, window->sky.windDegrees},
                        {read.weatherIntensity, window->sky.weatherIntensity}})
        EXPECT_EQ(a, b);

    std::string const saved = test::readFile(preset());
    window->openSky();
    EXPECT_EQ(window->sky.kind, 3) << "opening loads the file";
    driver.frames(2);
    // Defaults changes only the settings held by the window. The file keeps its old text, as the
    // comparison after Cancel shows.
    clickText("Defaults");
    EXPECT_EQ(window->sky.kind, 1);
    EXPECT_TRUE(
        driver.drawnText("Everything is back to how a new game starts. Nothing is saved until you press Save."));
    driver.frames(4); // the window takes its new size
    clickText("Cancel");
    EXPECT_FALSE(window->isOpen);
    EXPECT_EQ(test::readFile(preset()), saved);
}

TEST_F(EnvironmentWindow, AFailedSaveKeepsTheWindowOpenAndSaysSo) {
    window->openSky();
    driver.frames(3); // a window sized to its content settles in its third frame
    {
        // Sixteen bytes are too few for the preset, so the write fails partway. The inner block
        // ends the limit before anything else is written.
        test::FileSizeLimit limit(16);
        clickText("Save");
    }
    EXPECT_TRUE(window->isOpen);
    // A failed save leaves no cut-off preset behind for the next opening to load.
    EXPECT_FALSE(fs::exists(preset()));
    EXPECT_FALSE(log.errors().empty());
    driver.frame();
    EXPECT_TRUE(driver.drawnText("Couldn't save Config/sky.txt, see the error log."));
}

} // namespace
} // namespace qvl::ui
