// The real client as a process under an X server of its own, driven the way later client tests
// drive it: a screenshot of its first frames, a key through xdotool, and a stop by signal.
#include <csignal>
#include <cstdlib>

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "core/SettingManager.h"
#include "support/ClientProcess.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

// The main menu's background: the sky is drawn over the whole screen, and with no sky named
// (no server has sent one, no menu demo behind the menu) it is black.
constexpr test::Rgb clearColour = {0, 0, 0};

// The indexes of `wanted` lines within `lines` (by containment), -1 where missing.
std::vector<int> positions(std::vector<std::string> const& lines, std::vector<std::string> const& wanted) {
    std::vector<int> found;
    for (std::string const& text : wanted) {
        int at = -1;
        for (size_t i = 0; i < lines.size() && at < 0; i++)
            if (lines[i].find(text) != std::string::npos)
                at = static_cast<int>(i);
        found.push_back(at);
    }
    return found;
}

void expectInOrder(std::vector<std::string> const& lines, std::vector<std::string> const& wanted,
                   std::string const& dump) {
    std::vector<int> order = positions(lines, wanted);
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_GE(order[i], 0) << "missing " << wanted[i] << "\n" << dump;
        if (i > 0) {
            EXPECT_GT(order[i], order[i - 1]) << wanted[i] << "\n" << dump;
        }
    }
}

// The main menu's column of buttons stands at the left, vertically centred: from 6% of the width,
// a fifth of it wide (at least ten lines of text). Its middle, where the buttons lie one under
// the other, differs from the empty screen at the top right, which nothing covers (the mute and
// chat buttons sit at the bottom right, the pointer at the centre). The menu's first frame sizes
// it unseen, so a few frames must have been drawn.
bool mainMenuShows(test::Screenshot const& shot) {
    test::Rgb background = shot.at(shot.width - 20, 20);
    int left = shot.width * 6 / 100 + 8, top = shot.height / 2 - 60;
    return shot.share(left, top, shot.width / 5 - 16, 120,
                      [&](test::Rgb pixel) { return !test::near(pixel, background, 1); }) > 0.5;
}

// Waits until the first frames show the main menu and takes the screenshot then.
std::optional<test::Screenshot> firstFrames(test::ClientProcess& client, std::string const& name) {
    std::optional<test::Screenshot> shot;
    test::waitUntil(
        [&] {
            shot = client.screenshot(name);
            return !shot || mainMenuShows(*shot);
        },
        std::chrono::seconds(120));
    return shot;
}

// Starts on its own display, draws, takes a key bound in its settings, and stops in order on
// SIGTERM with status 0.
TEST(ClientProcess, LowProfileDrawsTakesABoundKeyAndStopsOnSigterm) {
    test::ClientOptions options;
    options.settings = {{"keybinds/24", int(SDL_SCANCODE_H)}}; // "Open Brick Selector", on a key of its own
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    char const* outer = std::getenv("DISPLAY");
    EXPECT_NE(client.display(), outer ? outer : "") << "a display of its own";

    std::optional<test::Screenshot> shot = firstFrames(client, "first-frames");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 640);
    EXPECT_EQ(shot->height, 360);
    // At least two colours: the main menu window (small while it holds no note) over the
    // background.
    double cleared = shot->share(0, 0, 640, 360, [](test::Rgb pixel) { return test::near(pixel, clearColour, 1); });
    EXPECT_GT(cleared, 0.5);
    EXPECT_LT(cleared, 0.997);
    EXPECT_TRUE(test::near(shot->at(620, 20), clearColour, 1)) << "see first-frames.png in " << client.testFolder();
    EXPECT_TRUE(fs::is_regular_file(client.testFolder() / "first-frames.png"));

    ASSERT_TRUE(client.focus());
    ASSERT_TRUE(client.key("h"));
    EXPECT_TRUE(client.waitForLog("Key H pressed: Open Brick Selector"));

    test::ClientEnd end = client.stop(SIGTERM);
    ASSERT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    expectInOrder(end.log,
                  {"Starting Quorvale", "Starting Enet", "Starting SDL", "Not dedicated, initalizing client.",
                   "Start up complete", "Key H pressed", "Received signal 15, shutting down", "Leaving server",
                   "Shutting down Enet", "Shutting down Imgui", "Shutting down SDL"},
                  end.dump());
    ASSERT_FALSE(end.log.empty());
    EXPECT_NE(end.log.back().find("Shutting down SDL"), std::string::npos) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();

    SettingManager settings((client.folder() / "Config/settings.txt").string());
    EXPECT_EQ(settings.getString("graphics/openglminor"), "5");
    EXPECT_EQ(settings.getInt("keybinds/24"), SDL_SCANCODE_H);
    EXPECT_EQ(settings.getInt("keybinds/8"), SDL_SCANCODE_T) << "the bindings are stored complete";
    // The signal ended it as closing the window does: the window size is remembered.
    SettingManager state((client.folder() / "Config/state.txt").string());
    EXPECT_EQ(state.getInt("window/width"), 640);
    EXPECT_EQ(state.getInt("window/height"), 360);
    EXPECT_EQ(state.getString("network/username"), "Tester") << "the rest of the state is kept";
    // Dear ImGui's own settings file goes with the rest, nothing is left loose in the game folder.
    EXPECT_FALSE(fs::exists(client.folder() / "imgui.ini"));
    EXPECT_TRUE(fs::is_regular_file(client.folder() / "Config/imgui.ini"));
}

// The high profile starts too and draws its first frames,
// and SIGINT stops the client as SIGTERM does.
TEST(ClientProcess, HighProfileDrawsAndStopsOnSigint) {
    test::ClientOptions options;
    options.profile = test::ClientProfile::high;
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    std::optional<test::Screenshot> shot = firstFrames(client, "high");
    ASSERT_TRUE(shot);

    // The high profile's sky and effects lie behind the user interface and leave it whole.
    EXPECT_TRUE(mainMenuShows(*shot)) << "see high.png in " << client.testFolder();

    test::ClientEnd end = client.stop(SIGINT);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Received signal 2, shutting down")) << end.dump();
    EXPECT_TRUE(end.logHas("Shutting down SDL")) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

// A second stop signal ends the client at once, without the orderly shutdown, and not with 0.
// Both arrive while the client is stopped, so the second surely comes before the shutdown ends.
TEST(ClientProcess, ASecondSignalEndsItAtOnce) {
    test::ClientOptions options;
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.signal(SIGSTOP));
    ASSERT_TRUE(client.signal(SIGINT));
    ASSERT_TRUE(client.signal(SIGTERM));
    test::ClientEnd end = client.stop(SIGCONT);
    ASSERT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_TRUE(end.process.exitStatus == 128 + SIGINT || end.process.exitStatus == 128 + SIGTERM) << end.dump();
    EXPECT_FALSE(end.logHas("Shutting down SDL")) << end.dump();
}

} // namespace
} // namespace qvl
