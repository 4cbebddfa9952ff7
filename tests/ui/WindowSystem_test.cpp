// The window system and the heads-up display in real Dear ImGui frames without a display: the
// window list's closing and key routing, keeping windows on the screen, the popup, the theme
// from the settings, and where and how the heads-up display draws each of its pieces.
#include <cmath>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "support/TestSupport.h"
#include "ui/ChatWindow.h"
#include "ui/EscapeMenu.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

// A window that only has a name, or draws a box of a given place and size, or a text field.
class StandIn : public Window {
public:
    explicit StandIn(std::string name) : Window(std::move(name)) {}
    void render() override {
        if (size.x > 0) {
            ImGui::SetNextWindowPos(place, ImGuiCond_Once);
            ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        }
        ImGui::Begin(name.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (field)
            ImGui::InputText("##field", text, sizeof text);
        ImGui::End();
    }
    ImVec2 place{0, 0}, size{0, 0};
    bool field = false;
    char text[32] = {};
};

SDL_Event windowSystemKeyDown(SDL_Scancode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = key;
    return event;
}

struct Frames : ::testing::Test {
    Frames() {
        ui.clock = driver.clock();
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, aimMark, status);
        };
    }
    test::InterfaceDriver driver{640, 360};
    UserInterface ui{false};
    std::shared_ptr<InputMap> input = std::make_shared<InputMap>();
    bool aimMark = false;
    std::vector<std::string> status;
};

TEST_F(Frames, ClosesOpensAndRoutesKeysThroughTheWindowList) {
    auto settings = std::make_shared<StandIn>("Settings Menu");
    auto debug = std::make_shared<StandIn>("Debug Menu");
    auto escape = std::make_shared<EscapeMenu>();
    auto chat = std::make_shared<ChatWindow>();
    auto typing = std::make_shared<StandIn>("Typing");
    typing->field = true;
    for (auto window : std::vector<std::shared_ptr<Window>>{settings, debug, escape, chat, typing})
        ui.addWindow(window);
    EXPECT_EQ(ui.getWindowByName("Debug Menu"), debug);
    EXPECT_EQ(ui.getWindowByName("Debug Men"), nullptr);

    // Escape closes the window added first; the always-on chat is never counted or closed.
    escape->open();
    settings->open();
    chat->open();
    ui.closeOneWindow();
    EXPECT_FALSE(settings->isOpen);
    EXPECT_TRUE(escape->isOpen);
    EXPECT_EQ(ui.getOpenWindowCount(), 1);
    ui.closeOneWindow();
    EXPECT_EQ(ui.getOpenWindowCount(), 0);
    EXPECT_TRUE(chat->isOpen);

    // The debug key opens its menu and, with it open, leaves it open; both times consumed.
    SDL_Event debugKey = windowSystemKeyDown(SDL_SCANCODE_GRAVE);
    EXPECT_TRUE(ui.handleInput(debugKey, input));
    EXPECT_TRUE(debug->isOpen);
    EXPECT_TRUE(ui.handleInput(debugKey, input));
    EXPECT_TRUE(debug->isOpen);
    debug->close();

    // O while a text field has the keyboard: not opened, not consumed, and no command 6.
    typing->open();
    driver.frame();
    ASSERT_TRUE(driver.click({"Typing", "##field"}));
    ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    SDL_Event settingsKey = windowSystemKeyDown(SDL_SCANCODE_O);
    input->setSuppressed(ui.wantsSuppression());
    EXPECT_FALSE(ui.handleInput(settingsKey, input));
    input->handleInput(settingsKey);
    EXPECT_FALSE(settings->isOpen);
    EXPECT_FALSE(input->pollCommand(InputCommand::openSettings));
    // Once the field lets go, the same key opens the menu.
    typing->close();
    driver.frames(2);
    EXPECT_TRUE(ui.handleInput(settingsKey, input));
    EXPECT_TRUE(settings->isOpen);

    // O typed into a chat line before its box has the keyboard (the frame after the chat key, a
    // slow one): it is the line's text and opens nothing.
    settings->close();
    chat->startTyping();
    ASSERT_FALSE(ImGui::GetIO().WantCaptureKeyboard);
    EXPECT_FALSE(ui.handleInput(settingsKey, input));
    EXPECT_FALSE(settings->isOpen);
    chat->stopTyping(true);
}

// A dialog over the chat window closes (as the main menu does at a join): Dear ImGui would hand its
// focus down to the chat, whose title bar would then show as focused while nobody uses it. A
// click into the chat still focuses it.
TEST_F(Frames, TheChatIsNotHandedTheFocusOfAClosedWindow) {
    auto chat = std::make_shared<ChatWindow>();
    auto dialog = std::make_shared<StandIn>("Dialog");
    dialog->place = ImVec2(20, 20);
    dialog->size = ImVec2(150, 80);
    ui.addWindow(chat);
    ui.addWindow(dialog);
    chat->open();
    dialog->open();
    driver.frames(2);
    driver.clickAt(ImVec2(90, 60));
    ASSERT_NE(GImGui->NavWindow, nullptr);
    ASSERT_STREQ(GImGui->NavWindow->Name, "Dialog");
    dialog->close();
    driver.frames(3);
    EXPECT_EQ(GImGui->NavWindow, nullptr) << GImGui->NavWindow->Name;

    ImVec2 position, size;
    ASSERT_TRUE(driver.windowRect("Chat Window", position, size));
    driver.clickAt(ImVec2(position.x + size.x / 2, position.y + size.y / 2));
    driver.frames(2);
    ASSERT_NE(GImGui->NavWindow, nullptr);
    EXPECT_STREQ(GImGui->NavWindow->RootWindow->Name, "Chat Window");
}

// The popup set before the first frame (a start-up failure) while the first windows come into
// view in that frame.
TEST_F(Frames, APopupAndWindowsAppearingInOneFrame) {
    auto first = std::make_shared<StandIn>("First");
    auto later = std::make_shared<StandIn>("Later");
    ui.addWindow(first);
    ui.addWindow(later);
    first->open();
    ui.popupText = "Error loading grass material, see error log.";
    driver.frame();
    later->open();
    driver.frames(2);
    ASSERT_NE(driver.findText("Error loading grass material, see error log."), nullptr);
    EXPECT_EQ(driver.findText("Error loading grass material, see error log.")->list, "MessagePopup");
    ImVec2 position, size;
    EXPECT_TRUE(driver.windowRect("Later", position, size));
}

TEST_F(Frames, KeepsWindowsOnTheScreen) {
    struct Case {
        ImVec2 place, size, expected;
    } const cases[] = {
        {{600, 20}, {200, 100}, {440, 20}}, // back inside the right edge
        {{100, 20}, {800, 100}, {0, 20}},   // wider than the screen: at the left edge
        {{20, 300}, {200, 100}, {20, 260}}, // back inside the bottom edge
        {{20, 100}, {200, 400}, {20, 0}},   // taller than the screen: at the top edge
        {{-50, -20}, {200, 100}, {0, 0}},   // back over the top left corner
    };
    int index = 0;
    for (Case const& c : cases) {
        auto window = std::make_shared<StandIn>("Box " + std::to_string(index++));
        window->place = c.place;
        window->size = c.size;
        window->open();
        ui.addWindow(window);
        driver.frame();
        ImVec2 position, size;
        ASSERT_TRUE(driver.windowRect(window->getName(), position, size));
        EXPECT_EQ(position.x, c.expected.x) << window->getName();
        EXPECT_EQ(position.y, c.expected.y) << window->getName();
        window->close();
    }
}

TEST_F(Frames, PopupShowsItsTextUntilOkay) {
    ui.popupText = "Error loading shaders, see error log.";
    driver.frames(2);
    ASSERT_NE(driver.findText("Error loading shaders, see error log."), nullptr);
    ImGuiWindow* popup = ImGui::FindWindowByName("MessagePopup");
    ASSERT_NE(popup, nullptr);
    // New text while it shows: the same popup, still open, shows the new text.
    ui.popupText = "Error loading grass material, see error log.";
    driver.frames(2); // the popup takes the new text's size in the next frame
    EXPECT_TRUE(popup->Active);
    EXPECT_FALSE(popup->Appearing);
    EXPECT_NE(driver.findText("Error loading grass material, see error log."), nullptr);
    EXPECT_EQ(driver.findText("Error loading shaders, see error log."), nullptr);
    ASSERT_TRUE(driver.click({"MessagePopup", "Okay"}));
    EXPECT_TRUE(ui.popupText.empty());
    driver.frames(2);
    EXPECT_EQ(driver.findText("Error loading grass material, see error log."), nullptr);
}

// The fifteen colour settings of the theme, in their order.
char const* const colourSettings[] = {
    "gui/textcolor",
    "gui/windowcolor",
    "gui/framecolor",
    "gui/framehovercolor",
    "gui/highlight",
    "gui/frameclickcolor",
    "gui/titlecolor",
    "gui/selectedtextcolor",
    "gui/navigationcolor",
    "gui/resizehovercolor",
    "gui/resizeclickcolor",
    "gui/backgroundtabcolor",
    "gui/backgroundopentabcolor",
    "gui/linkcolor",
    "gui/progresscolor",
};

void expectColour(ImVec4 const& colour, glm::vec4 expected, char const* what) {
    EXPECT_NEAR(colour.x, expected.r, 1e-3) << what;
    EXPECT_NEAR(colour.y, expected.g, 1e-3) << what;
    EXPECT_NEAR(colour.z, expected.b, 1e-3) << what;
    EXPECT_NEAR(colour.w, expected.a, 1e-3) << what;
}

TEST_F(Frames, ThemeComesFromTheGuiSettings) {
    test::TempDir dir;
    auto settings = std::make_shared<SettingManager>((dir.path() / "settings.txt").string());
    populateDefaults(settings, true);
    for (char const* path : colourSettings)
        settings->remove(path);
    settings->addFloat("gui/hue", 120, true, "", 0, 360);
    ImGuiStyle const& style = ImGui::GetStyle();

    // The dark preset's button (0.26, 0.59, 0.98, 0.40) turned to 120 degrees.
    ui.updateSettings(settings);
    expectColour(style.Colors[ImGuiCol_Button], {0.26f, 0.98f, 0.26f, 0.40f}, "hue-turned button");
    expectColour(style.Colors[ImGuiCol_Text], {1, 1, 1, 1}, "white text keeps its colour");

    // A stored text colour wins over the hue; removed, the hue applies again.
    settings->addColor("gui/textcolor", {1, 0, 0, 1}, true, "");
    ui.updateSettings(settings);
    expectColour(style.Colors[ImGuiCol_Text], {1, 0, 0, 1}, "stored text colour");
    settings->remove("gui/textcolor");
    ui.updateSettings(settings);
    expectColour(style.Colors[ImGuiCol_Text], {1, 1, 1, 1}, "text colour removed");

    // Each setting lands in its own slots of this Dear ImGui's style.
    struct Slot {
        char const* setting;
        std::vector<ImGuiCol> colours;
    } const slots[] = {
        {"gui/windowcolor", {ImGuiCol_WindowBg}},
        {"gui/framecolor", {ImGuiCol_FrameBg, ImGuiCol_Button, ImGuiCol_Tab, ImGuiCol_Header}},
        {"gui/framehovercolor",
         {ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered, ImGuiCol_TabHovered, ImGuiCol_ResizeGripHovered,
          ImGuiCol_HeaderHovered}},
        {"gui/highlight", {ImGuiCol_CheckMark, ImGuiCol_ResizeGrip, ImGuiCol_SliderGrab}},
        {"gui/frameclickcolor",
         {ImGuiCol_FrameBgActive, ImGuiCol_ButtonActive, ImGuiCol_TabActive, ImGuiCol_ResizeGripActive,
          ImGuiCol_HeaderActive, ImGuiCol_SliderGrabActive}},
        {"gui/titlecolor", {ImGuiCol_TitleBgActive}},
        {"gui/selectedtextcolor", {ImGuiCol_TextSelectedBg}},
        {"gui/navigationcolor", {ImGuiCol_NavHighlight}},
        {"gui/resizehovercolor", {ImGuiCol_SeparatorHovered}},
        {"gui/resizeclickcolor", {ImGuiCol_SeparatorActive}},
        {"gui/backgroundtabcolor", {ImGuiCol_TabUnfocused}},
        {"gui/backgroundopentabcolor", {ImGuiCol_TabUnfocusedActive}},
        {"gui/progresscolor", {ImGuiCol_PlotHistogram}},
    };
    for (Slot const& slot : slots) {
        glm::vec4 marker(0.125f, 0.25f, 0.5f, 0.75f);
        settings->addColor(slot.setting, marker, true, "");
        ui.updateSettings(settings);
        for (ImGuiCol colour : slot.colours)
            expectColour(style.Colors[colour], marker, slot.setting);
        expectColour(style.Colors[ImGuiCol_Text], {1, 1, 1, 1}, slot.setting);
        settings->remove(slot.setting);
    }
    settings->addColor("gui/linkcolor", {0.5f, 0.25f, 0.125f, 1}, true, "");
    ui.updateSettings(settings);
    EXPECT_EQ(ui.linkColour[0], 0.5f);
    EXPECT_EQ(ui.linkColour[2], 0.125f);

    // Scaling: a known choice sets the font scale, another value keeps it.
    settings->addInt("gui/scaling", 2, true, "", 0, 3);
    ui.updateSettings(settings);
    EXPECT_EQ(ui.fontScale, 1.5f);
    settings->addInt("gui/scaling", 7, true, "", 0, 7);
    ui.updateSettings(settings);
    EXPECT_EQ(ui.fontScale, 1.5f);
    driver.frame();
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.5f);

    // Rounding as written by hand in the file: clamped, and only where the theme puts it.
    struct Rounding {
        char const* text;
        float expected;
    } const roundings[] = {{"nan", 0}, {"1e9", 15}, {"-3", 0}, {"4.5", 4.5f}};
    for (Rounding const& r : roundings) {
        test::TempDir folder;
        std::string path = (folder.path() / "settings.txt").string();
        test::writeFile(path, std::string("gui\n\trounding\tfloat\t") + r.text + "\tUI element rounding\t0\t15\n");
        auto handEdited = std::make_shared<SettingManager>(path);
        populateDefaults(handEdited, true);
        ui.updateSettings(handEdited);
        EXPECT_EQ(style.WindowRounding, r.expected) << r.text;
        EXPECT_EQ(style.ChildRounding, r.expected) << r.text;
        EXPECT_EQ(style.FrameRounding, r.expected) << r.text;
        EXPECT_EQ(style.PopupRounding, r.expected) << r.text;
        EXPECT_EQ(style.GrabRounding, r.expected) << r.text;
        EXPECT_EQ(style.ScrollbarRounding, 9.0f) << r.text;
        EXPECT_EQ(style.TabRounding, 4.0f) << r.text;
    }
}

} // namespace
} // namespace qvl::ui
