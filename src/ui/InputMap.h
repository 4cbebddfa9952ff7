#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_scancode.h>

namespace qvl {
class SettingManager;
}

namespace qvl::ui {

// Every game action a key triggers, numbered as "keybinds/" numbers them in the settings file.
enum class InputCommand : int32_t {
    none = 0,
    walkForward = 1,
    walkBackward = 2,
    walkLeft = 3,
    walkRight = 4,
    toggleMouseLock = 5,
    openSettings = 6,
    openDebugWindow = 7,
    chat = 8,
    switchPerson = 9,
    jump = 10,
    debugView = 11,
    moveBrickForward = 12,
    moveBrickBackward = 13,
    moveBrickLeft = 14,
    moveBrickRight = 15,
    brickUpPlate = 16,
    brickDownPlate = 17,
    brickUpThreePlates = 18,
    brickDownThreePlates = 19,
    rotateBrick = 20,
    rotateBrickBack = 21,
    toggleBrickSuperShift = 22,
    plantBrick = 23,
    openBrickSelector = 24,
    putBricksAway = 25,
    undoBrick = 26,
    toggleBrickResize = 27,
    hotbarSlot1 = 28, // slots 2 to 10 follow in order, up to 37
    hotbarSlot10 = 37,
    voiceChat = 38,
    zoomHold = 39,
    flashlight = 40,
    wrench = 41,
    paintPalette = 42,
    customPaintColor = 43,
    showHideItems = 44,
    dropItem = 45,
    selectVehicleBricks = 46,
    crawl = 47,
    dropCameraAtPlayer = 48,
    dropPlayerAtCamera = 49,
    nextVehicleSeat = 50,
    playerList = 51,
    reload = 52,
    switchFireMode = 53,
    end = 54,
};

// The player's name of a command: "No command" for none, "Error" for the end marker and
// "Other error" for any other number outside the commands.
std::string GetInputCommandString(InputCommand command);

// The key bindings: one SDL scancode per command, kept in the settings under "keybinds/" and
// the command's number. Turns key events into presses that are reported once each
// (pollCommand) and answers whether a command's key is down now (isCommandKeydown).
// Main thread only.
class InputMap {
public:
    static constexpr int slotCount = static_cast<int>(InputCommand::end); // index 0 holds no binding
    // One past SDL's last scancode: what getKeyBind gives for a non-command, matching no key.
    static constexpr int noKey = SDL_NUM_SCANCODES;

    // Loads the bindings (defaults for the missing ones), applies the two migrations of old
    // settings and writes all 53 back into `settings`. Without settings: the defaults.
    explicit InputMap(std::shared_ptr<SettingManager> settings = nullptr);

    static int defaultKey(InputCommand command);

    // The scancode bound to `command`, as stored (it may lie outside SDL's range); noKey for
    // none and the end marker.
    int getKeyBind(InputCommand command) const;
    // Takes effect at once; stored by the next setPreferences. Ignored for none and the end marker.
    void bindKey(InputCommand command, SDL_Scancode key);
    // Writes all 53 bindings as "keybinds/<number>", overwriting the stored ones.
    void setPreferences(std::shared_ptr<SettingManager> const& settings) const;

    // Key-down and key-up events update the press state of every command bound to the key;
    // key-downs are ignored while suppressed, key-ups never are. Other events change nothing.
    void handleInput(SDL_Event const& event);
    // True once per press of the command's key, also for a tap that ended before this poll.
    // False while suppressed (and then nothing changes).
    bool pollCommand(InputCommand command);
    // The modifier keys (SDL_Keymod bits) that were down when the command's last press began:
    // a chord such as Ctrl+Z tapped between two polls still reads as one, whatever the
    // modifiers are by the time of the poll. 0 before any press.
    uint16_t pressModifiers(InputCommand command) const;
    // Whether the command's key is down by the keyboard state. False while suppressed, for a
    // binding outside the keyboard state's range, and (with a logged error) before the
    // keyboard state has been set.
    bool isCommandKeydown(InputCommand command) const;
    void resetKeyStates();
    // The key just pressed to make a binding: until its key-up it neither presses nor holds any
    // command, so the key that bound "Jump" does not also jump while it is still down.
    void holdBackUntilReleased(SDL_Scancode key);

    // SDL's keyboard state (SDL_GetKeyboardState), one byte per scancode for `count` scancodes.
    // The client loop sets it every frame.
    void setKeyStates(uint8_t const* states, int count) {
        keyStates = states;
        keyStateCount = count;
    }
    // Game commands are held back (a text box has the keyboard); the loop copies it every frame.
    void setSuppressed(bool value) { suppressed = value; }
    bool isSuppressed() const { return suppressed; }

private:
    static bool isCommand(InputCommand command) { return command > InputCommand::none && command < InputCommand::end; }

    std::array<int32_t, slotCount> keys{};
    std::array<uint8_t, slotCount> pressed{};
    std::array<uint8_t, slotCount> held{};
    std::array<uint8_t, slotCount> consumed{};
    std::array<uint16_t, slotCount> modifiers{};
    std::array<uint8_t, SDL_NUM_SCANCODES> heldBack{};
    uint8_t const* keyStates = nullptr;
    int keyStateCount = 0;
    bool suppressed = false;
};

} // namespace qvl::ui
