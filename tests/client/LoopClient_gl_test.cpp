// The client loop in this process, built by the in-process fixture as the entry point builds it.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <array>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "ui/InputMap.h"

namespace qvl::client {
namespace {

// One pixel of the back buffer beside the user interface (the main menu in the middle, the chat
// top left). Mesa's software renderer swaps by copying, so the back buffer still holds the frame.
// The colour the screen pass cleared the window to, in 8 bits. The sky is drawn over the whole
// clear afterwards, so the colour is read from the clear state the pass left rather than from
// the picture.
std::array<int, 4> screenClearColour() {
    float value[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, value);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::array<int, 4> result{};
    for (size_t channel = 0; channel < 4; channel++)
        result[channel] = static_cast<int>(std::lround(std::clamp(value[channel], 0.0f, 1.0f) * 255.0f));
    return result;
}

// Ten frames with the test's frame time, the screen pass clearing to the fog colour of midday (the
// start-up time of day 500): (0.65, 0.78, 0.92) in 8 bits. Then the entry point's shutdown
// (which the sanitizer build checks for leaks and bad frees).
TEST(LoopClientFrame, RunsFramesAndClearsTheWindowToTheFogColourOfTheDay) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    EXPECT_EQ(game.runFrames(10, 16.0f), 10);
    EXPECT_EQ(game.members().frameCount, 10);
    EXPECT_TRUE(game.arguments().running);
    // Without a connection the day stands still while the local wave clock runs.
    EXPECT_EQ(game.world().timeOfDay, 500);
    EXPECT_NEAR(game.world().waveClock, 0.16f, 1e-5f);
    std::array<int, 4> pixel = screenClearColour();
    EXPECT_NEAR(pixel[0], 166, 1);
    EXPECT_NEAR(pixel[1], 199, 1);
    EXPECT_NEAR(pixel[2], 235, 1);
    EXPECT_EQ(pixel[3], 255);
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

// The screen pass's clear colour follows the time of day through the day phases the server sent: midnight
// shows the night's fog, midday the day's, and a day phase the server changed is used.
TEST(LoopClientFrame, ClearColourIsTheFogOfTheTimeOfDay) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    struct Case {
        double timeOfDay;
        std::array<float, 3> dayFog;
        std::array<int, 3> expected;
    } const cases[] = {
        {0, {0.65f, 0.78f, 0.92f}, {8, 10, 20}},      // night fog (0.03, 0.04, 0.08)
        {500, {0.65f, 0.78f, 0.92f}, {166, 199, 235}}, // day fog
        {500, {1.0f, 0.0f, 0.5f}, {255, 0, 128}},      // a day fog from the server
        {500, {2.0f, -1.0f, 0.5f}, {255, 0, 128}},     // out of range: clamped
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.timeOfDay);
        game.world().timeOfDay = c.timeOfDay;
        game.world().dayPhases[2].fog = c.dayFog;
        game.runFrames(1, 0.0f);
        std::array<int, 4> pixel = screenClearColour();
        for (int channel = 0; channel < 3; channel++)
            EXPECT_NEAR(pixel[static_cast<size_t>(channel)], c.expected[static_cast<size_t>(channel)], 1) << channel;
    }
}

void pushKey(Uint32 type, SDL_Scancode key) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = key;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// The frame hands key events to the bindings (the client's own, read from its settings, or one
// the test put in its place) and gives them the keyboard state.
TEST(LoopClientFrame, HandsKeysToTheBindings) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {{"keybinds/24", int(SDL_SCANCODE_H)}});
    ASSERT_TRUE(game.started()) << log.dump();
    std::shared_ptr<ui::InputMap> input = game.programData().inputMap;
    ASSERT_TRUE(input);
    EXPECT_EQ(input->getKeyBind(ui::InputCommand::openBrickSelector), SDL_SCANCODE_H);

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_H);
    pushKey(SDL_KEYUP, SDL_SCANCODE_H);
    game.runFrames(1, 16.0f);
    EXPECT_TRUE(input->pollCommand(ui::InputCommand::openBrickSelector));
    EXPECT_FALSE(input->pollCommand(ui::InputCommand::openBrickSelector));
    EXPECT_FALSE(input->isCommandKeydown(ui::InputCommand::openBrickSelector));
    EXPECT_FALSE(log.contains("Need to call getKeyStates first")) << log.dump();

    auto replacement = std::make_shared<ui::InputMap>();
    game.programData().inputMap = replacement;
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_B);
    game.runFrames(1, 16.0f);
    EXPECT_TRUE(replacement->pollCommand(ui::InputCommand::openBrickSelector)) << "B by default";
    EXPECT_FALSE(input->pollCommand(ui::InputCommand::openBrickSelector));
}

} // namespace
} // namespace qvl::client
