// The user interface drawn through Dear ImGui into a real OpenGL context: the popup with its
// "Okay" button and the main menu over a cleared frame. Needs a display: run under xvfb-run
// with LIBGL_ALWAYS_SOFTWARE=1.
#include "ui/UserInterface.h"

#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "graphics/RenderContext.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/ChatWindow.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"

namespace qvl::ui {
namespace {

// Copies the drawn frame at four bytes a pixel, so 640 by 360 gives 921600 bytes. It reads the
// back buffer, so it has to run after the drawing and before a buffer swap, which leaves that
// buffer's content undefined.
std::vector<unsigned char> readFrame(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width * height * 4));
    glReadBuffer(GL_BACK);
    // Rows are packed without padding, whatever was set before. An alignment of 8 would pad the
    // rows of an odd width and write past the end of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The share of pixels that differ between two frames.
double changedShare(std::vector<unsigned char> const& before, std::vector<unsigned char> const& after) {
    size_t changed = 0;
    // Goes pixel by pixel and leaves out the alpha byte at i + 3. Only the first frame bounds the
    // loop, so both must have the same size.
    for (size_t i = 0; i < before.size(); i += 4)
        changed += before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2];
    return static_cast<double>(changed) / static_cast<double>(before.size() / 4);
}

TEST(UserInterfaceDrawing, DrawsThePopupAndTheMainMenuWithoutErrors) {
    // Made before the context, so that what is logged while the context comes up is in the dump
    // below.
    test::LogCapture log;
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid()) << log.dump();
    graphics::RenderContext& context = gl.context();
    int width = static_cast<int>(context.width), height = static_cast<int>(context.height);

    UserInterface userInterface;
    auto mainMenu = std::make_shared<MainMenu>((test::sourceDir() / "game" / "Assets" / "tips.txt").string());
    userInterface.addWindow(std::make_shared<ChatWindow>());
    userInterface.addWindow(mainMenu);
    userInterface.initAll();

    // Nothing open, nothing printed: only the chat's faint box is drawn.
    auto frame = [&] {
        context.select();
        // Opaque black each time, so that nothing left over from the last frame counts as drawn.
        context.clear(0, 0, 0, 1, true);
        userInterface.render(float(width), float(height), false);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    };
    // Dear ImGui takes some window sizes from the frame before, so a single frame may not show the
    // settled picture.
    for (int i = 0; i < 3; i++)
        frame();
    std::vector<unsigned char> chatOnly = readFrame(width, height);

    mainMenu->open();
    mainMenu->setConnectionNote("Connecting to 127.0.0.1...");
    mainMenu->passLoadProgress(10, 4);
    for (int i = 0; i < 3; i++)
        frame();
    std::vector<unsigned char> withMenu = readFrame(width, height);
    EXPECT_GT(changedShare(chatOnly, withMenu), 0.02) << "the main menu is drawn";

    userInterface.popupText = "Error loading shaders, see error log.";
    userInterface.addCenterPrint("Centre", 10000, 1, 0.45f, 0.45f);
    userInterface.setBottomPrint("Bottom", 10000, 1, 1, 1);
    userInterface.overlayLines.push_back({0, 0, float(width), float(height), 0xff00ff00u, 2});
    userInterface.nameTags.push_back({"Ann", float(width) / 4, float(height) / 4, 0xffffffffu, 1, false});
    for (int i = 0; i < 3; i++)
        frame();
    // Compared with the menu's frame and not the chat's, so what the menu drew cannot make up the
    // share.
    EXPECT_GT(changedShare(withMenu, readFrame(width, height)), 0.02) << "the popup, prints and overlay are drawn";

    // A software or virtual display may refuse a swap interval, so that one error is let through;
    // any other logged error fails the test and is shown.
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

// A key tapped quicker than a frame (its press and release in one frame's events, as on a slow
// frame) still reaches the text box: Down takes the first suggested command.
TEST(UserInterfaceDrawing, AKeyTappedWithinOneFrameIsSeen) {
    test::LogCapture log;
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid()) << log.dump();
    graphics::RenderContext& context = gl.context();
    ASSERT_TRUE(ImGui::GetIO().BackendPlatformUserData) << "the test needs the SDL platform back end bound";
    UserInterface userInterface;
    auto chat = std::make_shared<ChatWindow>();
    userInterface.addWindow(chat);
    userInterface.initAll();
    chat->open();
    chat->addSuggestion("teleport", "Takes you to a player");
    chat->addSuggestion("team", "Joins a team");
    auto input = std::make_shared<InputMap>();
    auto frames = [&](int count) {
        for (int i = 0; i < count; i++) {
            context.select();
            userInterface.render(float(context.width), float(context.height), false);
        }
    };
    auto send = [&](Uint32 type, SDL_Scancode key) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.scancode = key;
        // Dear ImGui's SDL back end goes by the key code while the bindings hold scancodes, so the
        // event carries both.
        event.key.keysym.sym = SDL_GetKeyFromScancode(key);
        userInterface.handleInput(event, input);
    };
    auto typeText = [&](char const* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, text, sizeof event.text.text);
        userInterface.handleInput(event, input);
    };
    frames(2);
    send(SDL_KEYDOWN, static_cast<SDL_Scancode>(input->getKeyBind(InputCommand::chat)));
    send(SDL_KEYUP, static_cast<SDL_Scancode>(input->getKeyBind(InputCommand::chat)));
    ASSERT_TRUE(chat->typing);
    // Typing is on as soon as the key is handled, but the box has to be drawn and take the
    // keyboard before text can land in it.
    frames(3);
    typeText("/te");
    frames(3);
    ASSERT_EQ(chat->typedText(), "/te");

    // No frame runs between these two events, so the key is already up again when the next frame
    // begins.
    send(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
    send(SDL_KEYUP, SDL_SCANCODE_DOWN);
    frames(2);
    EXPECT_EQ(chat->typedText(), "/teleport ");
    // Held across frames, the key works as it did.
    send(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
    frames(1);
    send(SDL_KEYUP, SDL_SCANCODE_DOWN);
    frames(2);
    // "/team " does not begin with "/teleport", so the second Down goes on through the suggestions
    // for the typed "/te", not for the line the first Down put in the box.
    EXPECT_EQ(chat->typedText(), "/team ");
}

} // namespace
} // namespace qvl::ui
