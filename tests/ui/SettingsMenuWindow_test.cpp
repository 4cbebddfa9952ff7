// The settings menu in real Dear ImGui frames: its tabs walked from the settings tree, the
// control of each kind of preference, the theme's hue, the key bindings, saving, and the
// graphics tab's presets and resolutions.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/DefaultPreferences.h"
#include "core/PreferenceNode.h"
#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/InputMap.h"
#include "ui/SettingsMenu.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

namespace fs = std::filesystem;

// Dear ImGui finds windows by name, so this must equal the title the menu passes when it begins
// its window; with any other text tabBar() returns null and textsIn(title) has nothing to match.
char const* const title = "Preferences and Settings";

// Fixture that opens the settings menu on a default settings tree and draws it through an
// InterfaceDriver. Tests change preferences directly in the tree, let the driver draw a frame,
// then look at the recorded texts and shapes or click at their positions. Nothing is on disk until
// a test saves, which several tests rely on when they expect the file to be missing.
struct SettingsMenuWindow : ::testing::Test {
    SettingsMenuWindow() {
        fs::create_directories(dir.path() / "Config");
        populateDefaults(settings, true);
        input = std::make_shared<InputMap>(settings);
        menu = std::make_shared<SettingsMenu>(settings, input);
        menu->filePath = file.string();
        // The interface runs on the driver's clock, so time in the interface follows the driver.
        ui.clock = driver.clock();
        ui.addWindow(menu);
        ui.initAll();
        // Runs for every frame the driver draws. The display size is read anew each time, so the
        // interface gets the size Dear ImGui has for that frame.
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
        menu->open();
        // Dear ImGui settles window sizes and tab positions over more than one frame, and the
        // helpers below read those positions.
        driver.frames(2);
    }

    // Looks through Dear ImGui's pool of tab bars for the one whose ID is "tabsSettings" hashed
    // within the settings window. A pool slot can be empty, hence the null check before the ID is
    // read. Returns null while the window or its bar does not exist.
    ImGuiTabBar* tabBar() const {
        ImGuiWindow* window = ImGui::FindWindowByName(title);
        if (!window)
            return nullptr;
        ImGuiContext& g = *GImGui;
        for (int index = 0; index < g.TabBars.GetMapSize(); index++)
            if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(index); bar && bar->ID == window->GetID("tabsSettings"))
                return bar;
        return nullptr;
    }
    // Names in the order the bar holds them; empty without a bar, so a comparison with expected
    // names fails instead of crashing.
    std::vector<std::string> tabs() const {
        std::vector<std::string> names;
        if (ImGuiTabBar* bar = tabBar())
            for (ImGuiTabItem& tab : bar->Tabs)
                names.push_back(bar->GetTabName(&tab));
        return names;
    }
    // A click on the tab where the bar shows it, scrolling the bar to it first.
    bool selectTab(std::string const& name) {
        // The first pass may do no more than scroll; the second works out the position again and
        // clicks. With a bar 600 wide, a tab at offset 900 and 80 wide has its centre at 940,
        // outside the bar. Scrolled to 900, the centre is at 40 and can be clicked. False means
        // the tab is missing, still out of view or not selected by the click.
        for (int attempt = 0; attempt < 2; attempt++) {
            ImGuiTabBar* bar = tabBar();
            if (!bar)
                return false;
            for (ImGuiTabItem& tab : bar->Tabs) {
                if (name != bar->GetTabName(&tab))
                    continue;
                float x = bar->BarRect.Min.x + tab.Offset - bar->ScrollingAnim + tab.Width / 2;
                if (x < bar->BarRect.Min.x || x > bar->BarRect.Max.x) {
                    // Setting the target alone would start a smooth scroll, and the tab would
                    // still be moving when its position is read again.
                    bar->ScrollingTarget = bar->ScrollingAnim = tab.Offset;
                    driver.frame();
                    break;
                }
                driver.clickAt(ImVec2(x, bar->BarRect.GetCenter().y));
                driver.frame();
                // Read after one more frame, since the bar takes over a newly clicked tab as it
                // lays itself out.
                return bar->SelectedTabId == tab.ID;
            }
        }
        return false;
    }
    bool drawn(std::string const& text) const { return driver.findText(text) != nullptr; }
    // The click lands a few pixels inside the text's top left corner. A failed ASSERT leaves this
    // helper but not the test that called it, so later checks still run and may fail as a
    // consequence.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 4, found->position.y + 6));
    }
    // As the client loop passes a key: to the interface first, then to the bindings.
    void key(Uint32 type, SDL_Scancode key) {
        // Zeroed first, so fields other than the type and scancode hold zero; code that reads the
        // key symbol instead of the scancode sees no key.
        SDL_Event event{};
        event.type = type;
        event.key.keysym.scancode = key;
        ui.handleInput(event, input);
        input->handleInput(event);
    }
    void keyDown(SDL_Scancode code) { key(SDL_KEYDOWN, code); }

    test::LogCapture log;
    test::TempDir dir;
    // The order of these members matters: the path is built from dir, and settings is built from
    // the path. Members are initialised in the order they are declared, so moving dir or file
    // below settings would use them before they exist.
    fs::path file = dir.path() / "Config" / "settings.txt";
    std::shared_ptr<SettingManager> settings = std::make_shared<SettingManager>(file.string());
    std::shared_ptr<InputMap> input;
    test::InterfaceDriver driver{1920, 1080};
    UserInterface ui{false};
    std::shared_ptr<SettingsMenu> menu;
};

TEST_F(SettingsMenuWindow, TabsFollowTheTreeWithKeybindsLast) {
    // Two groups test the edges of the tab rule. "appearancex" merely starts like the hidden
    // "appearance" and must keep its tab; "zeta" holds one preference without a label, which gets
    // a tab but no control.
    settings->addBool("appearancex/shown", true, true, "Shown");
    settings->addString("zeta/unlabelled", "kept", true, "");
    driver.frames(2);
    // The expected list is worked out from the tree, so new default groups need no change here.
    // Left out are the root, groups without preferences of their own, "keybinds", and "appearance"
    // with everything below it. The slash in the prefix test is what lets "appearancex" through.
    std::vector<std::string> expected;
    for (PreferenceNode const* node : settings->getAllNodes())
        if (!node->preferences.empty() && node->path != "keybinds" && node->path != "appearance" &&
            node->path.rfind("appearance/", 0) != 0 && !node->path.empty())
            expected.push_back(node->path);
    expected.push_back("Keybinds");
    EXPECT_EQ(tabs(), expected);
    // Guards the filter above: had it dropped either new group, the comparison with the real tabs
    // could agree for the wrong reason.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "appearancex"), 1);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "zeta"), 1) << "an unlabelled preference keeps its tab";
    ASSERT_TRUE(selectTab("zeta"));
    EXPECT_FALSE(drawn("kept"));
}

TEST_F(SettingsMenuWindow, EachKindOfPreferenceGetsItsControl) {
    settings->addString("kinds/text", "some words", true, "A Text");
    settings->addBool("kinds/flag", true, true, "A Flag");
    settings->addInt("kinds/count", 7, true, "A Count", 0, 10);
    // The percent sign checks that an entry is drawn as plain text and not read as a format
    // string.
    settings->addEnum("kinds/choice", 1, "A Choice", {"Alpha", "Beta 100%", "Gamma"});
    settings->addFloat("kinds/amount", 0.25f, true, "An Amount", 0, 1);
    settings->addColor("kinds/shade", glm::vec4(1, 0.5f, 0, 1), true, "A Shade");
    driver.frames(2);
    ASSERT_TRUE(selectTab("kinds"));
    struct Case {
        char const* label;
        char const* value;
    };
    // Values are compared with the start of a drawn text, so "R:255" finds the red part of the
    // colour, 1.0 shown as 255. The flag has no text for its value, hence the null.
    for (Case const& c : {Case{"A Text", "some words"}, Case{"A Flag", nullptr}, Case{"A Count", "7"},
                          Case{"A Choice", "Beta 100%"}, Case{"An Amount", "0.250"}, Case{"A Shade", "R:255"}}) {
        EXPECT_TRUE(drawn(c.label)) << c.label;
        if (c.value) {
            bool shown = false;
            for (test::InterfaceDriver::Text const& text : driver.texts)
                shown |= text.text.rfind(c.value, 0) == 0;
            EXPECT_TRUE(shown) << c.label << ": " << c.value;
        }
    }
    EXPECT_EQ(settings->getString("kinds/text"), "some words") << "looking changes nothing";

    // A stored choice past the list shows the nearest and stays until moved.
    settings->getPreference("kinds/choice")->intValue = 9;
    driver.frame();
    // Index 9 in a list of three is shown as the last entry, index 2, while the stored 9 stays.
    EXPECT_TRUE(drawn("Gamma"));
    EXPECT_EQ(settings->getPreference("kinds/choice")->intValue, 9);
    // Back to the middle entry, so that the click at the right end below has to move the value
    // from 1 to 2.
    settings->getPreference("kinds/choice")->intValue = 1;
    driver.frame();

    // Each control answers a click at its right end, just left of its label, in its own way:
    // a slider jumps to its maximum, a check box flips, a text field takes the keyboard and a
    // colour editor's swatch opens its picker. The same value drawn by another control fails.
    ImGuiContext& g = *GImGui;
    // Both IDs are zero before any text field has been used, so the check against zero keeps
    // "nothing active" from counting as typing.
    auto typing = [&] { return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID; };
    struct Click {
        char const* label;
        std::function<void()> check;
    };
    // The order matters. The text field goes first and holds the keyboard, so the next click must
    // take it away again. The colour goes last because its picker stays open, and the rows before
    // it expect no popup at all.
    for (Click const& c : {
             Click{"A Text",
                   [&] {
                       EXPECT_TRUE(typing());
                       EXPECT_EQ(settings->getString("kinds/text"), "some words");
                   }},
             Click{"A Flag", [&] { EXPECT_FALSE(settings->getBool("kinds/flag")); }},
             Click{"A Count", [&] { EXPECT_EQ(settings->getInt("kinds/count"), 10); }},
             Click{"A Choice",
                   [&] {
                       EXPECT_EQ(settings->getInt("kinds/choice"), 2);
                       EXPECT_TRUE(drawn("Gamma"));
                   }},
             Click{"An Amount",
                   [&] {
                       EXPECT_FLOAT_EQ(settings->getFloat("kinds/amount"), 1.0f);
                       EXPECT_TRUE(drawn("1.000"));
                   }},
             Click{"A Shade",
                   [&] {
                       EXPECT_EQ(g.OpenPopupStack.Size, 1) << "the picker";
                       EXPECT_EQ(settings->getColor("kinds/shade"), glm::vec4(1, 0.5f, 0, 1));
                   }},
         }) {
        SCOPED_TRACE(c.label);
        test::InterfaceDriver::Text const* label = driver.findText(c.label);
        ASSERT_NE(label, nullptr);
        // A label starts one inner spacing right of its control. With a spacing of 4 and a label
        // at x = 400, the control ends at 396 and the click lands at 393, three pixels inside it.
        driver.clickAt(ImVec2(label->position.x - ImGui::GetStyle().ItemInnerSpacing.x - 3, label->position.y + 6));
        if (std::string(c.label) != "A Text") {
            EXPECT_FALSE(typing());
        }
        // An open popup here would mean the value was drawn as a drop-down list or a colour swatch
        // instead of its own control.
        if (std::string(c.label) != "A Shade") {
            EXPECT_EQ(g.OpenPopupStack.Size, 0);
        }
        c.check();
    }
}

TEST_F(SettingsMenuWindow, SecretsStayHiddenAndTheHostingNoteEndsItsTab) {
    settings->getPreference("hosting/password")->valueText = "letmein";
    settings->getPreference("hosting/hostingkey")->valueText = "KEY123";
    std::string const note = "Hosting settings only apply to servers started after saving. If you're already "
                             "hosting, leave and start hosting again for changes to take effect.";
    // Run twice because the note must close its tab wherever that tab stands: first with other
    // groups after it, then as the last group before "Keybinds".
    for (bool hostingLast : {false, true}) {
        if (hostingLast) {
            // Every group after "hosting" removed: it is now the last tab before "Keybinds".
            std::vector<std::string> after;
            // Names are collected first and removed afterwards, so the walk never goes over nodes
            // that are being removed. The flag is raised after the test on each node, which keeps
            // "hosting" itself out of the list; its subgroups are skipped by their prefix.
            bool past = false;
            for (PreferenceNode const* node : settings->getAllNodes()) {
                if (past && !node->path.empty() && node->path != "keybinds" && node->path.rfind("hosting/", 0) != 0)
                    after.push_back(node->path);
                past |= node->path == "hosting";
            }
            for (std::string const& group : after)
                settings->remove(group);
            driver.frames(2);
            std::vector<std::string> names = tabs();
            ASSERT_GE(names.size(), 2u);
            EXPECT_EQ(names[names.size() - 2], "hosting");
        }
        ASSERT_TRUE(selectTab("hosting")) << hostingLast;
        EXPECT_FALSE(driver.drawnText("letmein"));
        EXPECT_FALSE(driver.drawnText("KEY123"));
        EXPECT_TRUE(drawn("Server Password"));
        // The note may be wrapped into several texts. Its first line is a text the note begins
        // with; asking for more than ten characters passes over empty texts and short words that
        // happen to match.
        float noteTop = -1;
        for (test::InterfaceDriver::Text const& text : driver.textsIn(title))
            if (note.rfind(text.text, 0) == 0 && text.text.size() > 10)
                noteTop = text.position.y;
        ASSERT_TRUE(driver.drawnText(note)) << hostingLast;
        // Below the note only the "Save Changes" button.
        float saveTop = driver.findText("Save Changes")->position.y;
        // Wrapped lines of the note are themselves parts of it, so they pass. Any other text
        // between the note's first line and the button fails. The one pixel of slack leaves out
        // texts level with either of them.
        for (test::InterfaceDriver::Text const& text : driver.textsIn(title))
            if (text.position.y > noteTop + 1 && text.position.y < saveTop - 1) {
                EXPECT_NE(note.find(text.text), std::string::npos) << "after the note: " << text.text;
            }
    }
}

TEST_F(SettingsMenuWindow, MicrophoneChoicesAreAskedForOnlyAsTheirListOpens) {
    int asked = 0;
    // The running number in the entry's name shows which call filled the list. The path is
    // registered with capitals while the tree has "audio/microphone", so the two must be matched
    // without regard to case.
    menu->setStringChoices("Audio/Microphone", [&asked] {
        asked++;
        return std::vector<std::string>{"Default", "Mic " + std::to_string(asked)};
    });
    settings->getPreference("audio/microphone")->valueText = "DEFAULT";
    ASSERT_TRUE(selectTab("audio"));
    // Many frames, so that a list fetched on every frame, or every so often, would be counted.
    driver.frames(100);
    EXPECT_EQ(asked, 0) << "closed";
    clickText("DEFAULT");
    driver.frames(3);
    // Still one after three frames with the list open: the answer is kept while it is open, not
    // fetched again for each frame.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(drawn("Mic 1"));
    // The stored name in other letters is the selected entry.
    test::InterfaceDriver::Text const* entry = driver.findText("Default");
    ASSERT_NE(entry, nullptr);
    bool highlighted = false;
    // A selected entry is recognised by its background: a shape in the header colour that covers
    // the text's height, from 2 to 10 pixels below its top.
    for (test::InterfaceDriver::Shape const& shape : driver.shapes)
        highlighted |= shape.min.y <= entry->position.y + 2 && shape.max.y >= entry->position.y + 10 &&
                       shape.colour == ImGui::GetColorU32(ImGuiCol_Header);
    EXPECT_TRUE(highlighted);
    driver.key(SDL_SCANCODE_ESCAPE);
    driver.frames(100);
    EXPECT_EQ(asked, 1);
    clickText("DEFAULT");
    driver.frame();
    EXPECT_EQ(asked, 2) << "asked again as it opens again";
    clickText("Mic 2");
    EXPECT_EQ(settings->getString("audio/microphone"), "Mic 2");
}

TEST_F(SettingsMenuWindow, TheHueTurnsEveryThemeColourButTheWindowAndText) {
    // A new settings file picks its hue at random; the slider's value is drawn beside its label,
    // and at some values the two read as one run of text. A fixed start keeps them apart.
    settings->getPreference("gui/hue")->floatValue = 0;
    settings->getPreference("gui/hue")->valueText = "0";
    ASSERT_TRUE(selectTab("gui"));
    std::map<std::string, glm::vec4> before;
    PreferenceNode const* gui = nullptr;
    for (PreferenceNode const* node : settings->getAllNodes())
        if (node->path == "gui")
            gui = node;
    ASSERT_NE(gui, nullptr);
    // The colours are copied before the slider moves, as the expected values are worked out from
    // them afterwards.
    for (auto const& pair : gui->preferences)
        if (pair->type == PreferenceType::Color)
            before[pair->name] = settings->getColor("gui/" + pair->name);
    // The slider ends just left of its label; dragged past its right end: the largest hue.
    test::InterfaceDriver::Text const* label = driver.findText("Set Global Hue");
    ASSERT_NE(label, nullptr);
    // Eight pixels left of the label is still within the slider, near its right end.
    ImVec2 const grab(label->position.x - 8, label->position.y + 6);
    driver.moveMouse(grab);
    // The press gets a frame of its own, so the slider is already held when the mouse moves. It
    // then keeps following the mouse outside its frame, and 200 pixels to the right is held at the
    // maximum.
    ImGui::GetIO().MouseDown[0] = true;
    driver.frame();
    ImGui::GetIO().MousePos = ImVec2(grab.x + 200, grab.y);
    driver.frame();
    ImGui::GetIO().MouseDown[0] = false;
    driver.frame();
    float const turnedTo = settings->getFloat("gui/hue");
    EXPECT_FLOAT_EQ(turnedTo, 360);
    for (auto const& [name, colour] : before) {
        glm::vec4 now = settings->getColor("gui/" + name);
        // The expectation uses the same withHue as the theme's colours are meant to follow, so
        // this checks which colours turn and from what start, not the hue arithmetic itself. The
        // tolerance of 0.002 is just above half a step of an 8-bit colour, 1/510 or about 0.00196.
        glm::vec4 expected = name == "windowcolor" || name == "textcolor" ? colour : withHue(colour, turnedTo);
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(now[c], expected[c], 2e-3) << name;
    }
    // Each colour can still be changed on its own.
    clickText("Individual Colors");
    EXPECT_TRUE(drawn("Frame Color (normal)"));
    // The colour must survive the next frame: the hue is applied when its slider moves, not every
    // time the tab is drawn, or single colours could not be kept.
    settings->getPreference("gui/framecolor")->color[0] = 0.125f;
    driver.frame();
    EXPECT_FLOAT_EQ(settings->getPreference("gui/framecolor")->color[0], 0.125f);
}

TEST_F(SettingsMenuWindow, BindingKeysAndSaving) {
    ASSERT_TRUE(selectTab("Keybinds"));
    std::string const forwardName = GetInputCommandString(InputCommand::walkForward);
    int const jumpKey = input->getKeyBind(InputCommand::jump);
    // Starts a bind as a player would, by clicking the button that shows the command's current
    // key. Several commands can show the same key name, so the button must also lie within 5
    // pixels of the height of the command's own name. The key has to be read before each click,
    // since earlier binds in this test change it.
    auto pressBind = [&](InputCommand command) {
        ImGuiWindow* window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr);
        std::string key = SDL_GetScancodeName(static_cast<SDL_Scancode>(input->getKeyBind(command)));
        // The command's row: its name, and the key's button on the same line.
        test::InterfaceDriver::Text const* row = driver.findText(GetInputCommandString(command));
        ASSERT_NE(row, nullptr);
        for (test::InterfaceDriver::Text const& text : driver.texts)
            if (text.text == key && std::abs(text.position.y - row->position.y) < 5) {
                driver.clickAt(ImVec2(text.position.x + 2, text.position.y + 6));
                return;
            }
        ADD_FAILURE() << "no key button for " << GetInputCommandString(command);
    };
    pressBind(InputCommand::walkForward);
    driver.frames(2); // a popup sized to its content shows from its second frame
    EXPECT_EQ(menu->pendingBind, InputCommand::walkForward);
    EXPECT_TRUE(driver.drawnText("Press any key to bind to " + forwardName));
    // While a bind is pending, Escape is a key like any other: it is bound and does not cancel the
    // dialog.
    keyDown(SDL_SCANCODE_ESCAPE);
    driver.frame();
    EXPECT_EQ(input->getKeyBind(InputCommand::walkForward), SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(menu->pendingBind, InputCommand::none);

    // A key bound elsewhere: both commands keep it. The key that made the binding drives
    // neither command while it is still down, only from its next press.
    pressBind(InputCommand::walkBackward);
    // Stands in for SDL's keyboard state, with one entry for each scancode. The test changes it
    // before sending each event, so state and events agree whenever a command is asked for.
    std::vector<uint8_t> keyboard(SDL_NUM_SCANCODES, 0);
    input->setKeyStates(keyboard.data(), SDL_NUM_SCANCODES);
    keyboard[static_cast<size_t>(jumpKey)] = 1;
    keyDown(static_cast<SDL_Scancode>(jumpKey));
    EXPECT_EQ(input->getKeyBind(InputCommand::walkBackward), jumpKey);
    EXPECT_EQ(input->getKeyBind(InputCommand::jump), jumpKey);
    // The key is down and bound to both commands, yet neither may react: otherwise choosing a key
    // would also make the player walk or jump.
    for (InputCommand command : {InputCommand::walkBackward, InputCommand::jump}) {
        EXPECT_FALSE(input->isCommandKeydown(command)) << GetInputCommandString(command);
        EXPECT_FALSE(input->pollCommand(command)) << GetInputCommandString(command);
    }
    keyboard[static_cast<size_t>(jumpKey)] = 0;
    // The release ends the hold, after which the same key works for both commands. One is asked
    // through isCommandKeydown and the other through pollCommand, so both ways of reading are
    // covered.
    key(SDL_KEYUP, static_cast<SDL_Scancode>(jumpKey));
    keyboard[static_cast<size_t>(jumpKey)] = 1;
    keyDown(static_cast<SDL_Scancode>(jumpKey));
    EXPECT_TRUE(input->isCommandKeydown(InputCommand::walkBackward));
    EXPECT_TRUE(input->pollCommand(InputCommand::jump));
    keyboard[static_cast<size_t>(jumpKey)] = 0;
    key(SDL_KEYUP, static_cast<SDL_Scancode>(jumpKey));

    // Closing the window cancels a pending bind; reopened it shows no dialog.
    pressBind(InputCommand::walkLeft);
    // Makes sure a bind really is pending; without it the check for none after reopening would
    // prove nothing.
    ASSERT_EQ(menu->pendingBind, InputCommand::walkLeft);
    menu->close();
    driver.frame();
    menu->open();
    driver.frames(2);
    EXPECT_EQ(menu->pendingBind, InputCommand::none);
    EXPECT_FALSE(driver.drawnText("Press any key to bind to"));

    // Only "Save Changes" writes the binding.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(menu->pollForChanges());
    clickText("Save Changes");
    EXPECT_TRUE(log.has("Saving settings...")) << log.dump();
    // The change is reported once: asking clears it, so the second call returns false.
    EXPECT_TRUE(menu->pollForChanges());
    EXPECT_FALSE(menu->pollForChanges());
    // A second manager on the same path shows what reached the disk, not what the menu still has
    // in memory. Bindings are stored under the command's number, so renumbering InputCommand would
    // attach saved keys to other commands.
    SettingManager stored(file.string());
    EXPECT_EQ(stored.getInt("keybinds/" + std::to_string(static_cast<int>(InputCommand::walkForward))),
              SDL_SCANCODE_ESCAPE);
}

// Opening a tab never shortens a value; a long one is saved whole.
TEST_F(SettingsMenuWindow, ALongValueSurvivesLookingAndSaving) {
    // 8 characters of scheme and 292 more make 300. A text field that cut the value to a smaller
    // buffer would show up either while drawn or in the saved file.
    std::string const address = "https://" + std::string(292, 'm');
    ASSERT_EQ(address.size(), 300u);
    settings->getPreference("network/masterserver")->valueText = address;
    ASSERT_TRUE(selectTab("network"));
    driver.frames(100);
    EXPECT_EQ(settings->getString("network/masterserver"), address);
    clickText("Save Changes");
    EXPECT_EQ(SettingManager(file.string()).getString("network/masterserver"), address);
}

TEST_F(SettingsMenuWindow, AFailedSaveIsReportedAndTheSettingsStillApply) {
    clickText("Save Changes");
    // Takes the first save's change out of the way, so that the one expected later must come from
    // the failed save.
    ASSERT_TRUE(menu->pollForChanges());
    std::string const old = test::readFile(file);
    settings->getPreference("network/masterserver")->valueText = std::string(100000, 'x');
    {
        // The limit leaves 16 bytes more than the old file, far too little for the 100000
        // characters just set, so the save fails. The block ends the limit before anything else is
        // written.
        test::FileSizeLimit limit(old.size() + 16);
        clickText("Save Changes");
    }
    // A failed save must leave the earlier file whole, not cut short or half replaced.
    EXPECT_EQ(test::readFile(file), old);
    EXPECT_TRUE(menu->pollForChanges());
    EXPECT_FALSE(log.errors().empty()) << log.dump();
    EXPECT_EQ(ui.popupText, "Couldn't save " + file.string() + ", see the error log.");
    driver.frame();
    EXPECT_TRUE(driver.drawnText("Couldn't save " + file.string() + ", see the error log."));
}

// The graphics tab's presets, read and applied on the default tree.
struct GraphicsPresets : SettingsMenuWindow {
    // Maps each name to the tree's own pair, not a copy: writing through the map changes the
    // settings at once. The pointers are good for as long as those preferences stay in the tree.
    std::map<std::string, PreferencePair*> graphics() {
        std::map<std::string, PreferencePair*> map;
        for (PreferenceNode const* node : settings->getAllNodes())
            if (node->path == "graphics")
                for (auto const& pair : node->preferences)
                    map[pair->name] = pair.get();
        return map;
    }
    // Fills the whole number, the float and the flag together, so callers need not know the
    // preference's type: 4 becomes 4, 4.0 and true. An unknown key makes at() throw, which fails
    // the test.
    void set(std::string const& key, float value) {
        PreferencePair* pair = graphics().at(key);
        pair->intValue = static_cast<int>(value);
        pair->floatValue = value;
        pair->boolValue = value != 0;
    }
};

TEST_F(GraphicsPresets, ThePresetShownFollowsTheValues) {
    std::map<std::string, PreferencePair*> map = graphics();
    // Presets are numbered 0 for Low, 1 for Medium and 2 for High; currentPreset gives -1 when no
    // preset fits, which the tab shows as "Custom".
    SettingsMenu::applyPreset(map, 1);
    EXPECT_EQ(SettingsMenu::currentPreset(map), 1);
    set("drawdistance", 999);
    EXPECT_EQ(SettingsMenu::currentPreset(map), -1);
    ASSERT_TRUE(selectTab("graphics"));
    EXPECT_TRUE(drawn("Custom"));
    // A float within 0.01 of the preset matches (a distance stored as a float here).
    PreferencePair floatDistance;
    floatDistance.type = PreferenceType::Float;
    floatDistance.floatValue = 999.995f;
    // A copy of the map with one pointer replaced, so the tree keeps its own distance of 999.
    // Medium's distance is 1000: 999.995 is 0.005 away and matches, 999.98 is 0.02 away and does
    // not.
    std::map<std::string, PreferencePair*> withFloat = map;
    withFloat["drawdistance"] = &floatDistance;
    EXPECT_EQ(SettingsMenu::currentPreset(withFloat), 1);
    floatDistance.floatValue = 999.98f;
    EXPECT_EQ(SettingsMenu::currentPreset(withFloat), -1);
    // High in the nine rows Medium and High share, Medium in the other ten: Medium.
    SettingsMenu::applyPreset(map, 2);
    EXPECT_EQ(SettingsMenu::currentPreset(map), 2);
    // Starting from High, these ten rows are set to Medium's values, and the remaining rows
    // already fit both. The result must turn from 2 to 1, which shows that the preset is read from
    // the values and not remembered from the last one applied. The first entry spells out
    // std::pair because the element type is deduced from it; the others follow.
    for (auto [key, value] : {std::pair{"waterquality", 1},
                              {"watertessellation", 0},
                              {"shadowsoftness", 1},
                              {"reflectionprobes", 1},
                              {"reflectionrefresh", 1},
                              {"pointshadows", 4},
                              {"godrayquality", 0},
                              {"skyquality", 1},
                              {"spritedensity", 2},
                              {"rainquality", 2}})
        set(key, static_cast<float>(value));
    EXPECT_EQ(SettingsMenu::currentPreset(map), 1);
    driver.frame();
    EXPECT_TRUE(drawn("Medium"));
    set("watertessellation", 1);
    EXPECT_EQ(SettingsMenu::currentPreset(map), -1);
}

TEST_F(GraphicsPresets, ChoosingLowSetsTheRowsAndSavesNothing) {
    ASSERT_TRUE(selectTab("graphics"));
    // The defaults may fit any preset or none, so the text on the closed list is looked up instead
    // of assumed. The names stand in the order of the preset numbers.
    int const preset = SettingsMenu::currentPreset(graphics());
    char const* const names[] = {"Low", "Medium", "High"};
    clickText(preset < 0 ? "Custom" : names[preset]);
    driver.frame(); // the list shows from its second frame
    clickText("Low");
    std::map<std::string, PreferencePair*> map = graphics();
    EXPECT_EQ(SettingsMenu::currentPreset(map), 0);
    // One sample each for a count, a choice and a switch, read back through the settings to show
    // that the preset reached the tree itself.
    EXPECT_EQ(settings->getInt("graphics/maxparticles"), 5000);
    EXPECT_EQ(settings->getInt("graphics/texturefiltering"), 0);
    EXPECT_FALSE(settings->getBool("graphics/shadowcolor"));
    EXPECT_FALSE(fs::exists(file)) << "nothing saved before Save Changes";
}

// Though the other windows are see-through (the opacity's default), the settings window is
// opaque, its title bar too: nothing behind it (the chat's lines) shows through its labels.
TEST_F(SettingsMenuWindow, TheWindowIsOpaqueThoughOthersAreSeeThrough) {
    // Hands the settings to the interface, the see-through opacity among them; without this the
    // window might be opaque merely because no opacity had been applied.
    ui.updateSettings(settings);
    driver.frames(2);
    ImGuiWindow const* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr);
    // The body's background is the first shape below the title bar that spans the window, give or
    // take two pixels. Zero stands for "not found", which the assertion below tells apart from a
    // background that is see-through.
    ImU32 background = 0;
    for (test::InterfaceDriver::Shape const& shape : driver.shapesIn(title))
        if (shape.min.y >= window->Pos.y + window->TitleBarHeight() - 1 &&
            shape.max.x - shape.min.x >= window->Size.x - 2) {
            background = shape.colour;
            break;
        }
    ASSERT_NE(background, 0u) << "no background drawn";
    EXPECT_EQ(background >> IM_COL32_A_SHIFT, 255u);
    ImU32 titleBar = 0;
    // The title bar's shape starts at the window's top and also ends by the bar's height. Without
    // that second limit a shape covering the whole window could be taken for it.
    for (test::InterfaceDriver::Shape const& shape : driver.shapesIn(title))
        if (shape.min.y <= window->Pos.y + 1 && shape.max.y <= window->Pos.y + window->TitleBarHeight() + 1 &&
            shape.max.x - shape.min.x >= window->Size.x - 2) {
            titleBar = shape.colour;
            break;
        }
    ASSERT_NE(titleBar, 0u) << "no title bar drawn";
    EXPECT_EQ(titleBar >> IM_COL32_A_SHIFT, 255u) << "the title bar lets the chat show through";
}

// A window the screen made smaller than asked is named by its real size, and the setting keeps
// the asked size until the player picks one, which then shows.
TEST_F(GraphicsPresets, TheResolutionNamesTheWindowUntilOneIsPicked) {
    // These functions replace the questions to the display, so the result does not depend on the
    // screen the test runs on. There are no modes and no desktop size, and the window reports 1024
    // x 720 although 1024 x 1024 is asked for below.
    menu->displayModes.count = [] { return 0; };
    menu->displayModes.desktop = [](int&, int&) { return false; };
    menu->displayModes.window = [](int& w, int& h) {
        w = 1024;
        h = 720;
        return true;
    };
    settings->getPreference("graphics/startresolutionx")->intValue = 1024;
    settings->getPreference("graphics/startresolutiony")->intValue = 1024;
    ASSERT_TRUE(selectTab("graphics"));
    EXPECT_TRUE(drawn("1024 x 720"));
    EXPECT_FALSE(drawn("1024 x 1024"));
    // Showing the real size must not write it back: the asked height stays 1024 and no file
    // appears.
    EXPECT_EQ(settings->getInt("graphics/startresolutiony"), 1024);
    EXPECT_FALSE(fs::exists(file));
    clickText("1024 x 720");
    driver.frame();
    clickText("1280 x 720");
    driver.frame();
    EXPECT_TRUE(drawn("1280 x 720"));
    EXPECT_EQ(settings->getInt("graphics/startresolutionx"), 1280);
    EXPECT_EQ(settings->getInt("graphics/startresolutiony"), 720);
}

TEST_F(GraphicsPresets, TheResolutionListComesFromTheDisplay) {
    struct Source {
        std::vector<std::pair<int, int>> modes;
        bool desktopKnown;
    };
    // Installs a made-up display, rebuilds the list and returns it. The lambdas copy the source
    // because the menu keeps them after this call, when the argument is gone. The desktop is 1000
    // x 700 without modes and 1920 x 1080 with them.
    auto use = [&](Source const& source) {
        menu->displayModes.count = [source] { return static_cast<int>(source.modes.size()); };
        menu->displayModes.mode = [source](int index, int& w, int& h) {
            w = source.modes[static_cast<size_t>(index)].first;
            h = source.modes[static_cast<size_t>(index)].second;
            return true;
        };
        // The size is written even when the answer is false, so a caller that ignored the return
        // value would wrongly list 1000 x 700.
        menu->displayModes.desktop = [source](int& w, int& h) {
            w = source.modes.empty() ? 1000 : 1920;
            h = source.modes.empty() ? 700 : 1080;
            return source.desktopKnown;
        };
        menu->rebuildResolutions();
        return menu->resolutions;
    };
    std::vector<std::pair<int, int>> const fullHd = {{1024, 768}, {1280, 720}, {1280, 800},  {1280, 1024}, {1366, 768},
                                                     {1440, 900}, {1600, 900}, {1680, 1050}, {1920, 1080}};
    // Three modes go in unsorted and nine sizes come out, ordered by width and then height. 800 x
    // 600 is dropped although the display offers it, and common sizes it did not name are added,
    // none larger than 1920 x 1080.
    EXPECT_EQ(use({{{800, 600}, {1920, 1080}, {1280, 720}}, true}), fullHd);
    std::vector<std::pair<int, int>> const none = use({{}, true});
    ASSERT_EQ(none.size(), 16u) << "the fifteen common sizes and the desktop mode";
    // 1000 x 700 is narrower than the common sizes, so it sorts to the front.
    EXPECT_EQ(none.front(), std::make_pair(1000, 700));
    std::vector<std::pair<int, int>> const unknown = use({{}, false});
    // Without a known desktop just the common sizes remain, one fewer than before.
    EXPECT_EQ(unknown.size(), 15u);

    // A size typed into the file shows on the closed list with no entry selected.
    use({{{1920, 1080}}, true});
    settings->getPreference("graphics/startresolutionx")->intValue = 1234;
    settings->getPreference("graphics/startresolutiony")->intValue = 567;
    ASSERT_TRUE(selectTab("graphics"));
    EXPECT_TRUE(drawn("1234 x 567"));
    clickText("1234 x 567");
    driver.frame();
    EXPECT_TRUE(drawn("1920 x 1080"));
    // "##Combo_00" is the name Dear ImGui gives the popup of a drop-down list opened at the first
    // level. No shape in it may have the header colour, which marks a selected entry.
    for (test::InterfaceDriver::Shape const& shape : driver.shapesIn("##Combo_00"))
        EXPECT_NE(shape.colour, ImGui::GetColorU32(ImGuiCol_Header)) << "no entry selected";
    clickText("1680 x 1050"); // the list shows eight entries without scrolling
    EXPECT_EQ(settings->getInt("graphics/startresolutionx"), 1680);
    EXPECT_EQ(settings->getInt("graphics/startresolutiony"), 1050);

    // Without the height there is no list, and the general settings come first.
    settings->remove("graphics/startresolutiony");
    driver.frames(2);
    EXPECT_FALSE(drawn("Resolution"));
    ImGuiTabBar* bar = tabBar();
    ASSERT_NE(bar, nullptr);
    test::InterfaceDriver::Text const* first = nullptr;
    // Finds the topmost text below the tab bar. The draw list's name is compared by its start,
    // since a child window's name begins with its parent's and the tab's content may be drawn in
    // one.
    for (test::InterfaceDriver::Text const& text : driver.texts)
        if (text.list.rfind(title, 0) == 0 && text.position.y > bar->BarRect.Max.y &&
            (!first || text.position.y < first->position.y))
            first = &text;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, settings->getPreference("graphics/startfullscreen")->label);
}

} // namespace
} // namespace qvl::ui
