#pragma once

#include <array>
#include <cstdint>

namespace qvl::ui {

// The commands that keys are bound to, numbered as the key bindings file numbers them.
enum class InputCommand : int32_t {
    walkForward = 1,
    walkBackward = 2,
    walkLeft = 3,
    walkRight = 4,
    zoomHold = 39,
};

// Which bound commands are held.
//
// Least form: a held flag per command, set by whoever feeds it (tests, tools); the keyboard
// state and the bindings file come with the user interface.
class InputMap {
public:
    static constexpr int commandCount = 64;

    bool isCommandKeydown(InputCommand command) const {
        int index = static_cast<int>(command);
        return index >= 0 && index < commandCount && held[static_cast<size_t>(index)];
    }
    void setCommandKeydown(InputCommand command, bool down) {
        int index = static_cast<int>(command);
        if (index >= 0 && index < commandCount)
            held[static_cast<size_t>(index)] = down;
    }

private:
    std::array<bool, commandCount> held{};
};

} // namespace qvl::ui
