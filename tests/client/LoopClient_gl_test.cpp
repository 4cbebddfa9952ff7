// The client loop in this process, built by the in-process fixture as the entry point builds it.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "client/LoopClient.h"

#include <algorithm>
#include <cmath>

#include <array>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "ui/InputMap.h"

namespace qvl::client {
namespace {

// The sky is drawn over the whole clear, so these tests draw their frames with a sky program that
// draws nothing (a program that is not linked unbinds, as the frame's other passes rely on); the
// window then shows the colour the screen pass cleared it to.
class SkyLeftOut {
public:
    explicit SkyLeftOut(test::InProcessClient& game) : shaders(*game.programData().shaderManager) {
        kept = shaders.sky;
        shaders.sky = &nothing;
    }
    ~SkyLeftOut() { shaders.sky = kept; }
    SkyLeftOut(SkyLeftOut const&) = delete;
    SkyLeftOut& operator=(SkyLeftOut const&) = delete;

private:
    graphics::ShaderManager& shaders;
    graphics::Program* kept = nullptr;
    graphics::Program nothing;
};

// One pixel of the back buffer in the window's bottom right corner, beside the user interface (the
// main menu in the middle, the chat top left). Mesa's software renderer swaps by copying, so the
// back buffer still holds the frame.
std::array<int, 4> cornerPixel() {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    unsigned char rgba[4] = {};
    glReadPixels(viewport[2] - 2, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// Ten frames with the test's frame time, the screen pass clearing to the fog colour of midday (the
// start-up time of day 500): (0.65, 0.78, 0.92) in 8 bits. Then the entry point's shutdown
// (which the sanitizer build checks for leaks and bad frees).
TEST(LoopClientFrame, RunsFramesAndClearsTheWindowToTheFogColourOfTheDay) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    SkyLeftOut noSky(game);
    EXPECT_EQ(game.runFrames(10, 16.0f), 10);
    EXPECT_EQ(game.members().frameCount, 10);
    EXPECT_TRUE(game.arguments().running);
    // Without a connection the day stands still while the local wave clock runs.
    EXPECT_EQ(game.world().timeOfDay, 500);
    EXPECT_NEAR(game.world().waveClock, 0.16f, 1e-5f);
    std::array<int, 4> pixel = cornerPixel();
    EXPECT_NEAR(pixel[0], 166, 1);
    EXPECT_NEAR(pixel[1], 199, 1);
    EXPECT_NEAR(pixel[2], 235, 1);
    EXPECT_EQ(pixel[3], 255);
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

// The screen pass's clear colour follows the time of day through the day phases the server sent:
// midnight shows the night's fog, midday the day's, and a day phase the server changed is used.
TEST(LoopClientFrame, ClearColourIsTheFogOfTheTimeOfDay) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    SkyLeftOut noSky(game);
    struct Case {
        double timeOfDay;
        std::array<float, 3> dayFog;
        std::array<int, 3> expected;
    } const cases[] = {
        {0, {0.65f, 0.78f, 0.92f}, {8, 10, 20}},       // night fog (0.03, 0.04, 0.08)
        {500, {0.65f, 0.78f, 0.92f}, {166, 199, 235}}, // day fog
        {500, {1.0f, 0.0f, 0.5f}, {255, 0, 128}},      // a day fog from the server
        {500, {2.0f, -1.0f, 0.5f}, {255, 0, 128}},     // out of range: clamped
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.timeOfDay);
        game.world().timeOfDay = c.timeOfDay;
        game.world().dayPhases[2].fog = c.dayFog;
        game.runFrames(1, 0.0f);
        std::array<int, 4> pixel = cornerPixel();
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
