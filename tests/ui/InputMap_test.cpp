// Key bindings: loading and migrating the stored bindings, presses reported once, key state.
#include "ui/InputMap.h"

#include <iterator>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::ui {
namespace {

SDL_Event keyEvent(Uint32 type, SDL_Scancode scancode, bool repeat = false) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = scancode;
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

void press(InputMap& map, SDL_Scancode key, bool repeat = false) {
    map.handleInput(keyEvent(SDL_KEYDOWN, key, repeat));
}
void release(InputMap& map, SDL_Scancode key) { map.handleInput(keyEvent(SDL_KEYUP, key)); }

// A settings file with the given "keybinds/<n>" lines and nothing else.
std::shared_ptr<SettingManager> storedBindings(test::TempDir const& folder, std::map<int, int> const& bindings) {
    std::string text = "keybinds\n";
    for (auto const& [command, key] : bindings)
        text += "\t" + std::to_string(command) + "\tinteger\t" + std::to_string(key) + "\t\t0\t100\n";
    test::writeFile(folder / "settings.txt", text);
    return std::make_shared<SettingManager>((folder / "settings.txt").string());
}

TEST(InputCommandNames, Table) {
    struct Case {
        int command;
        char const* name;
    } const cases[] = {{0, "No command"},
                       {1, "Walk Forward"},
                       {8, "Chat"},
                       {28, "Use Hot Bar Slot 1"},
                       {37, "Use Hot Bar Slot 10"},
                       {33, "Use Hot Bar Slot 6"},
                       {53, "Switch Fire Mode"},
                       {54, "Error"},
                       {55, "Other error"},
                       {-1, "Other error"}};
    for (Case const& c : cases)
        EXPECT_EQ(GetInputCommandString(static_cast<InputCommand>(c.command)), c.name) << c.command;
}

// Every command's name and default key, written out as players and old settings files know them.
TEST(InputCommandNames, EveryCommandsNameAndDefaultKey) {
    struct Row {
        char const* name;
        int key;
    } const rows[] = {
        {"No command", 512},
        {"Walk Forward", 26},
        {"Walk Backward", 22},
        {"Walk Left", 4},
        {"Walk Right", 7},
        {"Toggle Mouse Lock", 16},
        {"Open Settings", 18},
        {"Open Debug Window", 53},
        {"Chat", 23},
        {"Switch 1st/3rd person", 43},
        {"Jump", 44},
        {"Debug View", 60},
        {"Move Brick Forward", 12},
        {"Move Brick Backward", 14},
        {"Move Brick Left", 13},
        {"Move Brick Right", 15},
        {"Brick Up 1 Plate", 55},
        {"Brick Down 1 Plate", 54},
        {"Brick Up 3 Plates", 19},
        {"Brick Down 3 Plates", 51},
        {"Rotate Brick", 24},
        {"Rotate Brick Back", 95},
        {"Toggle Brick Super Shift", 226},
        {"Plant Brick", 40},
        {"Open Brick Selector", 5},
        {"Put Bricks Away", 56},
        {"Undo Last Brick (with Ctrl)", 29},
        {"Toggle Brick Resize Mode", 225},
        {"Use Hot Bar Slot 1", 30},
        {"Use Hot Bar Slot 2", 31},
        {"Use Hot Bar Slot 3", 32},
        {"Use Hot Bar Slot 4", 33},
        {"Use Hot Bar Slot 5", 34},
        {"Use Hot Bar Slot 6", 35},
        {"Use Hot Bar Slot 7", 36},
        {"Use Hot Bar Slot 8", 37},
        {"Use Hot Bar Slot 9", 38},
        {"Use Hot Bar Slot 10", 39},
        {"Voice Chat (toggle)", 25},
        {"Zoom (hold)", 9},
        {"Flashlight (hold for color)", 48},
        {"Wrench (hold and click)", 73},
        {"Paint Palette / Next Column", 8},
        {"Custom Paint Color", 229},
        {"Show/Hide Items", 20},
        {"Drop Item (with Ctrl)", 26},
        {"Select Bricks for Vehicle", 10},
        {"Crawl", 225},
        {"Drop Camera At Player", 64},
        {"Drop Player At Camera", 65},
        {"Next Vehicle Seat", 54},
        {"Player List", 59},
        {"Reload", 21},
        {"Switch Fire Mode", 27},
        {"Error", 512},
    };
    static_assert(std::size(rows) == 55);
    InputMap map;
    for (int command = 0; command <= 54; command++) {
        auto const id = static_cast<InputCommand>(command);
        EXPECT_EQ(GetInputCommandString(id), rows[command].name) << command;
        EXPECT_EQ(map.getKeyBind(id), rows[command].key) << command;
    }
}

// What the stored bindings load as and what is written back.
TEST(InputMapSettings, LoadsMigratesAndStoresBindings) {
    struct Case {
        char const* what;
        std::map<int, int> stored;
        std::map<int, int> loaded; // command -> binding after loading (and as stored afterwards)
    } const cases[] = {
        {"defaults fill a file without bindings",
         {},
         {{1, 26}, {8, 23}, {11, 60}, {21, 95}, {37, 39}, {51, 59}, {53, 27}}},
        {"Chat on C moves to T", {{8, 6}}, {{8, 23}}},
        {"Chat on another key stays", {{8, 12}}, {{8, 12}}},
        {"Debug View on F2 before Player List existed moves to F3", {{11, 59}}, {{11, 60}, {51, 59}}},
        {"Debug View on F2 with Player List stored stays", {{11, 59}, {51, 59}}, {{11, 59}, {51, 59}}},
        {"Debug View on F2 alone, without keybinds/11 stored", {{51, 10}}, {{11, 60}, {51, 10}}},
        {"a stored scancode out of range is kept as it is", {{4, 9999}, {5, -3}}, {{4, 9999}, {5, -3}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        auto settings = storedBindings(folder, c.stored);
        InputMap map(settings);
        for (auto const& [command, key] : c.loaded) {
            EXPECT_EQ(map.getKeyBind(static_cast<InputCommand>(command)), key) << command;
            EXPECT_EQ(settings->getInt("keybinds/" + std::to_string(command)), key) << command;
        }
        for (int command = 1; command <= 53; command++)
            EXPECT_NE(settings->getPreference("keybinds/" + std::to_string(command)), nullptr) << command;
        EXPECT_EQ(settings->getPreference("keybinds/0"), nullptr);
        EXPECT_EQ(settings->getPreference("keybinds/54"), nullptr);
    }
}

TEST(InputMapSettings, RebindingIsStoredOnlyBySetPreferences) {
    test::TempDir folder;
    auto settings = storedBindings(folder, {});
    InputMap map(settings);
    map.bindKey(InputCommand::jump, SDL_SCANCODE_H);
    EXPECT_EQ(map.getKeyBind(InputCommand::jump), SDL_SCANCODE_H);
    EXPECT_EQ(settings->getInt("keybinds/10"), SDL_SCANCODE_SPACE);
    map.setPreferences(settings);
    EXPECT_EQ(settings->getInt("keybinds/10"), SDL_SCANCODE_H);

    for (InputCommand outside : {InputCommand::none, InputCommand::end}) {
        map.bindKey(outside, SDL_SCANCODE_H);
        EXPECT_EQ(map.getKeyBind(outside), 512);
    }
    EXPECT_EQ(map.getKeyBind(static_cast<InputCommand>(99)), 512);
}

// A keyboard state for the tests: one byte per scancode.
struct Keyboard {
    std::vector<uint8_t> states = std::vector<uint8_t>(SDL_NUM_SCANCODES, 0);
    void attach(InputMap& map) { map.setKeyStates(states.data(), static_cast<int>(states.size())); }
};

// Presses and polls in frame order: each step is an event or a poll with what it must answer.
TEST(InputMapPresses, EachPressIsReportedOnce) {
    InputMap map;
    // A tap between two frames: reported once by the next poll, not again.
    press(map, SDL_SCANCODE_T);
    release(map, SDL_SCANCODE_T);
    EXPECT_TRUE(map.pollCommand(InputCommand::chat));
    EXPECT_FALSE(map.pollCommand(InputCommand::chat));

    // Held over many frames, with key repeats: reported on the first poll only.
    press(map, SDL_SCANCODE_SPACE);
    for (int frame = 0; frame < 5; frame++) {
        EXPECT_EQ(map.pollCommand(InputCommand::jump), frame == 0) << frame;
        press(map, SDL_SCANCODE_SPACE, true);
    }
    release(map, SDL_SCANCODE_SPACE);
    EXPECT_FALSE(map.pollCommand(InputCommand::jump));
    press(map, SDL_SCANCODE_SPACE);
    EXPECT_TRUE(map.pollCommand(InputCommand::jump)) << "a new press after the release";

    // One key, two commands: left Shift sets both.
    press(map, SDL_SCANCODE_LSHIFT);
    EXPECT_TRUE(map.pollCommand(InputCommand::toggleBrickResize));
    EXPECT_TRUE(map.pollCommand(InputCommand::crawl));

    // Other events and the two non-commands change nothing.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    map.handleInput(motion);
    EXPECT_FALSE(map.pollCommand(InputCommand::none));
    EXPECT_FALSE(map.pollCommand(InputCommand::end));

    press(map, SDL_SCANCODE_B);
    map.resetKeyStates();
    EXPECT_FALSE(map.pollCommand(InputCommand::openBrickSelector));
}

TEST(InputMapPresses, SuppressedKeysAreNotReportedButReleasesCount) {
    InputMap map;
    Keyboard keyboard;
    keyboard.attach(map);
    // Pressed while typing: not seen afterwards.
    map.setSuppressed(true);
    press(map, SDL_SCANCODE_T);
    keyboard.states[SDL_SCANCODE_T] = 1;
    EXPECT_FALSE(map.pollCommand(InputCommand::chat));
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::chat));
    map.setSuppressed(false);
    EXPECT_FALSE(map.pollCommand(InputCommand::chat));

    // Pressed before typing and released during it: the release still ends the press.
    press(map, SDL_SCANCODE_B);
    EXPECT_TRUE(map.pollCommand(InputCommand::openBrickSelector));
    map.setSuppressed(true);
    EXPECT_FALSE(map.pollCommand(InputCommand::openBrickSelector));
    release(map, SDL_SCANCODE_B);
    map.setSuppressed(false);
    press(map, SDL_SCANCODE_B);
    EXPECT_TRUE(map.pollCommand(InputCommand::openBrickSelector)) << "held was cleared by the suppressed key-up";

    // A press pending when suppression starts waits, unchanged, until it ends.
    press(map, SDL_SCANCODE_G);
    map.setSuppressed(true);
    EXPECT_FALSE(map.pollCommand(InputCommand::selectVehicleBricks));
    map.setSuppressed(false);
    EXPECT_TRUE(map.pollCommand(InputCommand::selectVehicleBricks));
}

TEST(InputMapKeyState, FollowsTheKeyboardState) {
    test::LogCapture log;
    InputMap map;
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::walkForward));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Need to call getKeyStates first"}) << log.dump();

    Keyboard keyboard;
    keyboard.attach(map);
    keyboard.states[SDL_SCANCODE_W] = 1;
    EXPECT_TRUE(map.isCommandKeydown(InputCommand::walkForward));
    EXPECT_TRUE(map.isCommandKeydown(InputCommand::dropItem)) << "the other command on W";
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::walkBackward));
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::none));
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::end));
    map.setSuppressed(true);
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::walkForward));
}

// Bindings from the settings file are not range-checked when read: one outside the keyboard
// state must never index it. The state here runs far past SDL's 512 scancodes, all down, but
// only its first 512 bytes are the keyboard state: a read past them would answer true.
TEST(InputMapKeyState, AStoredScancodeOutOfRangeIsNeverDown) {
    test::TempDir folder;
    auto settings = storedBindings(folder, {{1, 9999}, {2, -1}, {3, 512}, {4, 511}});
    InputMap map(settings);
    std::vector<uint8_t> states(10000, 1);
    map.setKeyStates(states.data(), SDL_NUM_SCANCODES);
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::walkForward));
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::walkBackward));
    EXPECT_FALSE(map.isCommandKeydown(InputCommand::walkLeft));
    EXPECT_TRUE(map.isCommandKeydown(InputCommand::walkRight)) << "the last scancode is in range";
    // Events of real keys never match them either.
    press(map, static_cast<SDL_Scancode>(SDL_NUM_SCANCODES - 1));
    EXPECT_TRUE(map.pollCommand(InputCommand::walkRight));
    EXPECT_FALSE(map.pollCommand(InputCommand::walkForward));
}

} // namespace
} // namespace qvl::ui
