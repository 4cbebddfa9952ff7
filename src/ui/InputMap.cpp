/*
 * Keeps the key bound to each game command and answers two different questions about it. Key
 * events go into handleInput, which records a press per command until pollCommand hands it out
 * once; isCommandKeydown ignores that record and reads the keyboard state array directly. The
 * constructor lays down default bindings, overlays the stored ones, migrates old ones and writes
 * the result back. Arrays are indexed by command number and index 0 is unused, so loops start at
 * 1. Suppression silences both questions, and a key marked as held back triggers nothing until its
 * release has passed through handleInput.
 */
#include "ui/InputMap.h"

#include <iterator>

#include <SDL2/SDL_keyboard.h>

#include "core/Logger.h"
#include "core/SettingManager.h"

namespace qvl::ui {

namespace {

// The name is null for the ten hot-bar slots, so it is read through GetInputCommandString, which
// makes those names itself.
struct CommandRow {
    char const* name;
    int key;
};

// Indexed by command number, in InputCommand's order; the hot-bar slots' names are made from their
// number.
constexpr CommandRow commandRows[] = {
    {"No command", InputMap::noKey},
    {"Walk Forward", SDL_SCANCODE_W},
    {"Walk Backward", SDL_SCANCODE_S},
    {"Walk Left", SDL_SCANCODE_A},
    {"Walk Right", SDL_SCANCODE_D},
    {"Toggle Mouse Lock", SDL_SCANCODE_M},
    {"Open Settings", SDL_SCANCODE_O},
    {"Open Debug Window", SDL_SCANCODE_GRAVE},
    {"Chat", SDL_SCANCODE_T},
    {"Switch 1st/3rd person", SDL_SCANCODE_TAB},
    {"Jump", SDL_SCANCODE_SPACE},
    {"Debug View", SDL_SCANCODE_F3},
    {"Move Brick Forward", SDL_SCANCODE_I},
    {"Move Brick Backward", SDL_SCANCODE_K},
    {"Move Brick Left", SDL_SCANCODE_J},
    {"Move Brick Right", SDL_SCANCODE_L},
    {"Brick Up 1 Plate", SDL_SCANCODE_PERIOD},
    {"Brick Down 1 Plate", SDL_SCANCODE_COMMA},
    {"Brick Up 3 Plates", SDL_SCANCODE_P},
    {"Brick Down 3 Plates", SDL_SCANCODE_SEMICOLON},
    {"Rotate Brick", SDL_SCANCODE_U},
    {"Rotate Brick Back", SDL_SCANCODE_KP_7},
    {"Toggle Brick Super Shift", SDL_SCANCODE_LALT},
    {"Plant Brick", SDL_SCANCODE_RETURN},
    {"Open Brick Selector", SDL_SCANCODE_B},
    {"Put Bricks Away", SDL_SCANCODE_SLASH},
    {"Undo Last Brick (with Ctrl)", SDL_SCANCODE_Z},
    {"Toggle Brick Resize Mode", SDL_SCANCODE_LSHIFT},
    {nullptr, SDL_SCANCODE_1},
    {nullptr, SDL_SCANCODE_2},
    {nullptr, SDL_SCANCODE_3},
    {nullptr, SDL_SCANCODE_4},
    {nullptr, SDL_SCANCODE_5},
    {nullptr, SDL_SCANCODE_6},
    {nullptr, SDL_SCANCODE_7},
    {nullptr, SDL_SCANCODE_8},
    {nullptr, SDL_SCANCODE_9},
    {nullptr, SDL_SCANCODE_0},
    {"Voice Chat (toggle)", SDL_SCANCODE_V},
    {"Zoom (hold)", SDL_SCANCODE_F},
    {"Flashlight (hold for color)", SDL_SCANCODE_RIGHTBRACKET},
    {"Wrench (hold and click)", SDL_SCANCODE_INSERT},
    {"Paint Palette / Next Column", SDL_SCANCODE_E},
    {"Custom Paint Color", SDL_SCANCODE_RSHIFT},
    {"Show/Hide Items", SDL_SCANCODE_Q},
    {"Drop Item (with Ctrl)", SDL_SCANCODE_W},
    {"Select Bricks for Vehicle", SDL_SCANCODE_G},
    {"Crawl", SDL_SCANCODE_LSHIFT},
    {"Drop Camera At Player", SDL_SCANCODE_F7},
    {"Drop Player At Camera", SDL_SCANCODE_F8},
    {"Next Vehicle Seat", SDL_SCANCODE_COMMA},
    {"Player List", SDL_SCANCODE_F2},
    {"Reload", SDL_SCANCODE_R},
    {"Switch Fire Mode", SDL_SCANCODE_X},
};
// A command added to InputCommand without its row here would have no name and no key.
static_assert(std::size(commandRows) == InputMap::slotCount, "one row of commandRows for each InputCommand");

// Chat, number 8, is stored as "keybinds/8". Renumbering a command would therefore hand its stored
// key to another one.
std::string settingPath(int command) { return "keybinds/" + std::to_string(command); }

size_t slot(InputCommand command) { return static_cast<size_t>(command); }

} // namespace

std::string GetInputCommandString(InputCommand command) {
    int number = static_cast<int>(command);
    if (command == InputCommand::none)
        return "No command";
    if (command == InputCommand::end)
        return "Error";
    // none and end have returned by now, so this catches negative numbers and those past the end
    // marker before they can index the table.
    if (number < 1 || number >= InputMap::slotCount)
        return "Other error";
    // Must come before the table lookup, because these rows hold a null name that cannot become a
    // std::string. Command 30 gives 30 - 28 + 1, so "Use Hot Bar Slot 3".
    if (command >= InputCommand::hotbarSlot1 && command <= InputCommand::hotbarSlot10)
        return "Use Hot Bar Slot " + std::to_string(number - static_cast<int>(InputCommand::hotbarSlot1) + 1);
    return commandRows[number].name;
}

int InputMap::defaultKey(InputCommand command) { return isCommand(command) ? commandRows[slot(command)].key : noKey; }

InputMap::InputMap(std::shared_ptr<SettingManager> settings) {
    for (int command = 1; command < slotCount; command++)
        keys[static_cast<size_t>(command)] = commandRows[command].key;
    if (settings) {
        // Settings written before "Player List" existed had "Debug View" on its key, F2.
        bool beforePlayerList = settings->getPreference(settingPath(11)) && !settings->getPreference(settingPath(51));
        for (int command = 1; command < slotCount; command++)
            if (settings->getPreference(settingPath(command)))
                keys[static_cast<size_t>(command)] = settings->getInt(settingPath(command));
        // "Chat" was once on C, which is now free for other uses.
        if (keys[slot(InputCommand::chat)] == SDL_SCANCODE_C)
            keys[slot(InputCommand::chat)] = SDL_SCANCODE_T;
        if (beforePlayerList && keys[slot(InputCommand::debugView)] == SDL_SCANCODE_F2)
            keys[slot(InputCommand::debugView)] = SDL_SCANCODE_F3;
        // Writing the bindings back also stores number 51, so the Player List migration above does
        // not run again on these settings.
        setPreferences(settings);
    }
    resetKeyStates();
    suppressed = false;
}

int InputMap::getKeyBind(InputCommand command) const { return isCommand(command) ? keys[slot(command)] : noKey; }

void InputMap::bindKey(InputCommand command, SDL_Scancode key) {
    if (isCommand(command))
        keys[slot(command)] = key;
}

void InputMap::setPreferences(std::shared_ptr<SettingManager> const& settings) const {
    if (!settings)
        return;
    // The range is only recorded: bindings are scancodes, which run past it.
    for (int command = 1; command < slotCount; command++)
        settings->addInt(settingPath(command), keys[static_cast<size_t>(command)], true, "", 0, 100);
}

void InputMap::handleInput(SDL_Event const& event) {
    bool down = event.type == SDL_KEYDOWN;
    if (!down && event.type != SDL_KEYUP)
        return;
    // Only key-downs stop here. A key held when suppression starts must still get its release
    // recorded, or its command would stay held.
    if (down && suppressed)
        return;
    int scancode = event.key.keysym.scancode;
    // Key repeats of a held-back key are swallowed. Its key-up clears the mark and carries on
    // below, so a press recorded earlier still ends normally.
    if (scancode >= 0 && scancode < SDL_NUM_SCANCODES && heldBack[static_cast<size_t>(scancode)]) {
        if (down)
            return;
        heldBack[static_cast<size_t>(scancode)] = 0;
    }
    std::string names;
    // The loop does not stop at the first match, as commands may share a key: by default W both
    // walks forward and drops an item.
    for (size_t command = 1; command < static_cast<size_t>(slotCount); command++) {
        if (keys[command] != scancode)
            continue;
        if (down) {
            held[command] = 1;
            // A repeated key-down finds pressed already set and starts no new press, and two taps
            // between polls merge into one.
            if (!pressed[command]) {
                pressed[command] = 1;
                consumed[command] = 0;
                modifiers[command] = event.key.keysym.mod;
                names += (names.empty() ? "" : ", ") + GetInputCommandString(static_cast<InputCommand>(command));
            }
        } else {
            held[command] = 0;
            // A press not reported yet stays pending, so a tap shorter than a frame is seen once.
            if (consumed[command]) {
                pressed[command] = 0;
                consumed[command] = 0;
            }
        }
    }
    if (!names.empty() && Logger::isDebug())
        debug(std::string("Key ") + SDL_GetScancodeName(event.key.keysym.scancode) + " pressed: " + names);
}

bool InputMap::pollCommand(InputCommand command) {
    if (suppressed || !isCommand(command))
        return false;
    size_t index = slot(command);
    if (!pressed[index] || consumed[index])
        return false;
    // While the key is down the press is marked as consumed, and the key-up clears it. If the key
    // is already up, no release is coming to do that, so the press ends here.
    if (held[index])
        consumed[index] = 1;
    else
        pressed[index] = 0;
    return true;
}

uint16_t InputMap::pressModifiers(InputCommand command) const {
    return isCommand(command) ? modifiers[slot(command)] : 0;
}

bool InputMap::isCommandKeydown(InputCommand command) const {
    if (suppressed)
        return false;
    if (!keyStates) {
        LogScope scope("inputMap::commandKeyDown");
        error("Need to call getKeyStates first");
        return false;
    }
    if (!isCommand(command))
        return false;
    // A binding read from the settings is not range-checked there; here it must be.
    int key = keys[slot(command)];
    // The bounds are tested before either array is read. A state array longer than
    // SDL_NUM_SCANCODES is allowed for, since heldBack has no entry for those keys.
    return key >= 0 && key < keyStateCount && keyStates[key] != 0 &&
           (key >= SDL_NUM_SCANCODES || !heldBack[static_cast<size_t>(key)]);
}

void InputMap::holdBackUntilReleased(SDL_Scancode key) {
    if (key >= 0 && key < SDL_NUM_SCANCODES)
        heldBack[static_cast<size_t>(key)] = 1;
}

// Bindings, suppression and held-back marks survive, so a key waiting for its release still
// triggers nothing.
void InputMap::resetKeyStates() {
    pressed.fill(0);
    held.fill(0);
    consumed.fill(0);
    modifiers.fill(0);
}

} // namespace qvl::ui
