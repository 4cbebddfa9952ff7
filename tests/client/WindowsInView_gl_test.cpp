// Windows that are open together leave each other's text, buttons and close box in view: for each
// combination a player meets (the Join window with the join's note, the player list or the Saved
// Bricks window beside the chat, the offer of a server's files, the main menu after a game, the
// escape menu or the debug menu at the main menu, the brick selector beside the hints at the top
// left), at 1024 x 720
// and 1280 x 720, the picture the client drew shows every listed close box's cross and every
// listed text in its own colour, where Dear ImGui placed them (the texts looked for are drawn
// opaque: a disabled one is blended with what lies under it). Needs a display: run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "client/ClientProgramData.h"
#include "client/LoopClient.h"
#include "content/ContentFile.h"
#include "core/ExecutableArguments.h"
#include "graphics/RenderContext.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/DebugMenu.h"
#include "ui/HostGameWindow.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

// What must be in view: a window's close box, or a text drawn by a window (or by the heads-up
// display, "##Background"), `scale` times the font's size.
struct Seen {
    std::string window;
    std::string text; // empty: the window's close box
    float scale = 1.0f;
};

// The back buffer after a frame (Mesa's software renderer swaps by copying, so it still holds the
// frame), as a picture with rows from the top.
test::Screenshot drawnFrame(test::InProcessClient& game) {
    graphics::RenderContext const& context = *game.programData().renderContext;
    int const width = static_cast<int>(context.width), height = static_cast<int>(context.height);
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    test::Screenshot shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int channel = 0; channel < 3; channel++)
                shot.rgb[(static_cast<size_t>(y) * width + x) * 3 + channel] =
                    pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4 + channel];
    return shot;
}

int brightness(test::Rgb pixel) { return (pixel[0] + pixel[1] + pixel[2]) / 3; }

// The close box's cross, drawn in the text colour over the title bar: brighter on its two
// diagonals than along the lines between its arms (looked for within two pixels of where Dear
// ImGui puts it). Under another window, even one the player can see through, the difference is
// gone or faint. Empty when it shows; else what was found.
std::string closeBoxProblem(test::Screenshot const& shot, std::string const& window) {
    ImGuiWindow const* shown = ImGui::FindWindowByID(ImHashStr(window.c_str()));
    if (!shown || !shown->Active)
        return window + " is not shown";
    ImGuiStyle const& style = ImGui::GetStyle();
    float const font = ImGui::GetIO().Fonts->Fonts[0]->FontSize * ImGui::GetIO().FontGlobalScale;
    int const centreX = static_cast<int>(shown->Pos.x + shown->Size.x - style.FramePadding.x - font / 2);
    int const centreY = static_cast<int>(shown->Pos.y + style.FramePadding.y + font / 2);
    int const arm = std::max(2, static_cast<int>(font * 0.5f * 0.7071f - 1.0f));
    double best = -1000;
    for (int dx = -2; dx <= 2; dx++)
        for (int dy = -2; dy <= 2; dy++) {
            double onCross = 0, between = 0;
            for (int step = 1; step <= arm; step++)
                for (int sign : {-1, 1}) {
                    int const cx = centreX + dx, cy = centreY + dy;
                    onCross += brightness(shot.at(cx + sign * step, cy + step)) +
                               brightness(shot.at(cx + sign * step, cy - step));
                    between += brightness(shot.at(cx + sign * step, cy)) + brightness(shot.at(cx, cy + sign * step));
                }
            best = std::max(best, (onCross - between) / (4.0 * arm));
        }
    if (best > 40)
        return {};
    return window + "'s close box about (" + std::to_string(centreX) + ", " + std::to_string(centreY) +
           ") shows no cross: its arms are " + std::to_string(static_cast<int>(best)) +
           " brighter than what lies between them";
}

// The text as the window drew it, whole, and in the picture: of the pixels its glyphs fill in
// the font's atlas, nearly all show the text's colour where they were drawn.
std::string textProblem(test::Screenshot const& shot, test::InterfaceDriver const& driver, Seen const& seen) {
    test::InterfaceDriver::Text const* found = nullptr;
    for (test::InterfaceDriver::Text const& text : driver.texts)
        if (text.text == seen.text && text.list.find(seen.window) != std::string::npos)
            found = &text;
    if (!found)
        return "\"" + seen.text + "\" is not drawn whole in " + seen.window;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int atlasWidth = 0, atlasHeight = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
    ImFont const* font = atlas->Fonts[0];
    float const scale = ImGui::GetIO().FontGlobalScale * seen.scale;
    test::Rgb const colour{static_cast<uint8_t>(found->colour & 0xff),
                           static_cast<uint8_t>((found->colour >> 8) & 0xff),
                           static_cast<uint8_t>((found->colour >> 16) & 0xff)};
    // Drawn larger than the atlas holds it, a glyph's one-texel strokes are filtered with what
    // lies beside them: fewer of its pixels keep the colour.
    int const tolerance = seen.scale == 1.0f ? 40 : 90;
    int ink = 0, shown = 0;
    float x = found->position.x;
    for (char character : seen.text) {
        ImFontGlyph const* glyph = font->FindGlyph(static_cast<ImWchar>(static_cast<unsigned char>(character)));
        if (!glyph)
            continue;
        int const u0 = static_cast<int>(glyph->U0 * atlasWidth + 0.5f),
                  v0 = static_cast<int>(glyph->V0 * atlasHeight + 0.5f);
        int const u1 = static_cast<int>(glyph->U1 * atlasWidth + 0.5f),
                  v1 = static_cast<int>(glyph->V1 * atlasHeight + 0.5f);
        for (int v = v0; v < v1; v++)
            for (int u = u0; u < u1; u++) {
                if (pixels[(static_cast<size_t>(v) * atlasWidth + u) * 4 + 3] < 200)
                    continue;
                ink++;
                int const px = static_cast<int>(x + (glyph->X0 + (u - u0 + 0.5f)) * scale);
                int const py = static_cast<int>(found->position.y + (glyph->Y0 + (v - v0 + 0.5f)) * scale);
                shown += px >= 0 && py >= 0 && px < shot.width && py < shot.height &&
                         test::near(shot.at(px, py), colour, tolerance);
            }
        x += glyph->AdvanceX * scale;
    }
    if (ink > 0 && shown >= ink * (seen.scale == 1.0f ? 9 : 6) / 10)
        return {};
    return "\"" + seen.text + "\" of " + seen.window + " at (" + std::to_string(static_cast<int>(found->position.x)) +
           ", " + std::to_string(static_cast<int>(found->position.y)) + ") is hidden: " + std::to_string(shown) +
           " of " + std::to_string(ink) + " glyph pixels show its colour";
}

struct ScreenSize {
    int width, height;
};

// One combination: brings it about in the running client and says what must be in view.
struct Case {
    char const* name;
    bool hosted; // played in a game the client hosts
    std::function<std::vector<Seen>(test::InProcessClient&, test::InterfaceDriver&, ScreenSize)> open;
    // After the picture: what the player does next works (none: nothing to try).
    std::function<void(test::InProcessClient&, test::InterfaceDriver&)> then = nullptr;
};

int keyOf(test::InProcessClient& game, ui::InputCommand command) {
    return game.programData().inputMap->getKeyBind(command);
}

std::vector<Case> const cases = {
    // The Join window, with the height a player's earlier game saved, shows the join's note.
    {"JoinNote", false,
     [](test::InProcessClient& game, test::InterfaceDriver& driver, ScreenSize screen) -> std::vector<Seen> {
         std::string const saved = "[Window][Join Game]\nPos=" + std::to_string((screen.width - 563) / 2) + ",165\n" +
                                   "Size=563,389\nCollapsed=0\n";
         ImGui::LoadIniSettingsFromMemory(saved.c_str());
         ui::ServerBrowser& browser = *game.programData().serverBrowser;
         browser.passDefaultSettings("127.0.0.1", test::freeLoopbackPort(), "Ann");
         EXPECT_TRUE(driver.click({"Main Menu", "Join Game"}));
         driver.frames(2);
         EXPECT_TRUE(driver.click({"Join Game", "Join"}));
         EXPECT_TRUE(game.runFramesUntil(
             [&] { return game.programData().mainMenu->getConnectionNote() == "Could not connect"; }));
         driver.frames(3);
         return {{"Join Game", ""}, {"Join Game", "Could not connect"}, {"Join Game", "Join"}, {"Join Game", "Back"}};
     }},
    // The player list opened under the chat window.
    {"PlayerListAndChat", true,
     [](test::InProcessClient& game, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         driver.key(keyOf(game, ui::InputCommand::playerList));
         driver.frames(4);
         return {{"###Player List", ""},     {"###Player List", "Name"},     {"###Player List", "Time"},
                 {"###Player List", "Ping"}, {"Chat Window", "Scroll Lock"}, {"Chat Window", "Press T to chat"}};
     }},
    // Saved Bricks from the escape menu, beside the chat window.
    {"SavedBricksAndChat", true,
     [](test::InProcessClient&, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         driver.key(SDL_SCANCODE_ESCAPE);
         EXPECT_TRUE(driver.click({"Escape Menu", "Save / Load Bricks"}));
         driver.frames(4);
         return {{"Saved Bricks", ""},
                 {"Saved Bricks", "Refresh"},
                 {"Saved Bricks", "Save every brick as"},
                 {"Chat Window", "Scroll Lock"},
                 {"Chat Window", "Press T to chat"}};
     }},
    // A server's offer of files while the Start Game and Join windows are open: the offer stands
    // alone and its File column shows every path whole.
    {"ContentOffer", false,
     [](test::InProcessClient& game, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         ClientProgramData& data = game.programData();
         data.hostGameWindow->open();
         data.serverBrowser->open();
         driver.frames(3);
         std::vector<content::ContentFile> files = {
             {1, "Add-ons/Vehicle_Hovercraft/models/hull_with_the_long_name_of_a_model.dts", 5, 120000, 1},
             {2, "Add-ons/Vehicle_Hovercraft/sounds/engine.ogg", 4, 30000, 2},
             {3, "Add-ons/Vehicle_Hovercraft/icon.png", 3, 2000, 3}};
         data.contentDownloadWindow->show("127.0.0.1:12345", files);
         driver.frames(4);
         ImVec2 at, size;
         EXPECT_FALSE(driver.windowRect("Join Game", at, size)) << "the Join window under the offer";
         EXPECT_FALSE(driver.windowRect("Start Game", at, size)) << "the Start Game window under the offer";
         EXPECT_FALSE(driver.windowRect("Main Menu", at, size)) << "the main menu under the offer";
         std::vector<Seen> seen = {{"Custom Content", ""}, {"Custom Content", "Join"}, {"Custom Content", "Cancel"}};
         for (content::ContentFile const& file : files)
             seen.push_back({"Custom Content", file.path});
         return seen;
     }},
    // The debug menu open as the game ends: the main menu comes back unobstructed, and its
    // "Join Game" takes a click.
    {"MainMenuAfterAGame", true,
     [](test::InProcessClient& game, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         driver.key(keyOf(game, ui::InputCommand::openDebugWindow));
         driver.frames(2);
         EXPECT_TRUE(game.programData().debugMenu->isOpen);
         game.client().leaveServer(game.arguments());
         driver.frames(4);
         return {{"Main Menu", "QUORVALE", 2.0f},
                 {"Main Menu", "Join Game"},
                 {"Main Menu", "Start Game"},
                 {"Main Menu", "Exit"}};
     },
     [](test::InProcessClient& game, test::InterfaceDriver& driver) {
         EXPECT_TRUE(driver.click({"Main Menu", "Join Game"}));
         driver.frames(2);
         EXPECT_TRUE(game.programData().serverBrowser->isOpen) << "the click on \"Join Game\"";
     }},
    // The debug menu opened at the main menu stands beside its column.
    {"DebugMenuAtTheMainMenu", false,
     [](test::InProcessClient& game, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         driver.key(keyOf(game, ui::InputCommand::openDebugWindow));
         driver.frames(4);
         return {{"Debug Menu", ""},         {"Debug Menu", "Performance"}, {"Main Menu", "QUORVALE", 2.0f},
                 {"Main Menu", "Join Game"}, {"Main Menu", "Settings"},     {"Main Menu", "Exit"}};
     }},
    // Escape at the main menu: the escape menu beside the menu's title and column.
    {"EscapeMenuAtTheMainMenu", false,
     [](test::InProcessClient&, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         driver.key(SDL_SCANCODE_ESCAPE);
         driver.frames(4);
         return {{"Escape Menu", ""},        {"Escape Menu", "Join Server"}, {"Main Menu", "QUORVALE", 2.0f},
                 {"Main Menu", "Join Game"}, {"Main Menu", "Settings"},      {"Main Menu", "Exit"}};
     }},
    // The brick selector with the hint to aim a brick, the physics view's line above it and the
    // vehicle selection's below, and the hot bar it fills at the bottom.
    {"BrickSelectorAndHints", true,
     [](test::InProcessClient& game, test::InterfaceDriver& driver, ScreenSize) -> std::vector<Seen> {
         // The hints come up after the selector opened, as when a brick picked in it finds no
         // surface where the player looks.
         driver.key(keyOf(game, ui::InputCommand::openBrickSelector));
         driver.frames(4);
         driver.key(keyOf(game, ui::InputCommand::debugView));
         driver.key(keyOf(game, ui::InputCommand::selectVehicleBricks));
         game.members().ghostAwaitsAim = true;
         driver.frames(12); // the hot bar has slid up
         std::vector<Seen> seen = {{"Brick Selector", ""},
                                   {"Brick Selector", "Basic"},
                                   {"##Background", "Press 1-0 to build with a slot, B to fill slots"}};
         for (test::InterfaceDriver::Text const& text : driver.textsIn("##Background"))
             if (text.colour == IM_COL32(255, 190, 0, 255)) // the hints and the hot bar's numbers
                 seen.push_back({"##Background", text.text});
         EXPECT_GE(seen.size(), 6u) << "the hint lines";
         return seen;
     }},
};

class WindowsInView : public ::testing::TestWithParam<std::tuple<Case, ScreenSize>> {};

TEST_P(WindowsInView, EveryCloseBoxAndTextShows) {
    Case const& scenario = std::get<0>(GetParam());
    ScreenSize const screen = std::get<1>(GetParam());
    test::PrivateDisplay display(screen.width, screen.height);
    ASSERT_TRUE(display.ready());
    test::LogCapture log;
    test::InProcessClient game(
        test::ClientProfile::low,
        {{"graphics/startresolutionx", screen.width}, {"graphics/startresolutiony", screen.height}},
        {{"network/username", std::string("Ann")}});
    ASSERT_TRUE(game.started()) << log.dump();
    if (scenario.hosted) {
        test::writeFile(game.folder() / "serverstart.lua", "addBrick(0, 0, 0, 2, 3, 2, 255, 0, 0, 255)\n");
        game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
        ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
            << log.dump();
    }
    test::InterfaceDriver driver(game);
    // The frame counter shows once half a second of frames is summed; until then the hints at the
    // top left stand higher. The cases start with it shown, as a player meets them.
    auto counterShown = [&] {
        return std::any_of(driver.texts.begin(), driver.texts.end(),
                           [](test::InterfaceDriver::Text const& text) { return text.text.rfind("FPS ", 0) == 0; });
    };
    for (int frame = 0; frame < 2000 && !counterShown(); frame++)
        driver.frame();
    ASSERT_TRUE(counterShown());
    std::vector<Seen> const seen = scenario.open(game, driver, screen);
    test::Screenshot const shot = drawnFrame(game);
    std::string const picture =
        std::string(scenario.name) + "_" + std::to_string(screen.width) + "x" + std::to_string(screen.height) + ".png";
    if (char const* keep = std::getenv("QVL_WINDOWS_IN_VIEW_DIR"))
        shot.writePng(std::filesystem::path(keep) / picture);
    for (Seen const& item : seen) {
        std::string problem = item.text.empty() ? closeBoxProblem(shot, item.window) : textProblem(shot, driver, item);
        EXPECT_EQ(problem, "") << picture;
    }
    if (scenario.then)
        scenario.then(game, driver);
    if (scenario.hosted && game.arguments().connectionStage != ConnectionStage::menu)
        game.client().leaveServer(game.arguments());
}

INSTANTIATE_TEST_SUITE_P(Combinations, WindowsInView,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(ScreenSize{1024, 720}, ScreenSize{1280, 720})),
                         [](::testing::TestParamInfo<std::tuple<Case, ScreenSize>> const& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param).width);
                         });

} // namespace
} // namespace qvl::client
