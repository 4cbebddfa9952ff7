#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <SDL2/SDL.h>

#include "ui/InputMap.h"

namespace qvl::test {

// Key bindings fed as the client feeds them: presses through key events and held keys through
// a keyboard state array.
struct HeldKeys {
    std::shared_ptr<ui::InputMap> input = std::make_shared<ui::InputMap>();
    std::array<uint8_t, SDL_NUM_SCANCODES> state{};
    HeldKeys() { input->setKeyStates(state.data(), SDL_NUM_SCANCODES); }
    SDL_Scancode key(ui::InputCommand command) const { return static_cast<SDL_Scancode>(input->getKeyBind(command)); }
    void hold(ui::InputCommand command, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = key(command);
        input->handleInput(event);
        state[key(command)] = down;
    }
    void tap(ui::InputCommand command) {
        hold(command, true);
        hold(command, false);
    }
};

} // namespace qvl::test
