#pragma once

#include "ui/Window.h"

namespace qvl::ui {

// The in-game menu of the escape key.
//
// Least form: the in-game flag and the last button pressed (codes 1 to 11).
class EscapeMenu : public Window {
public:
    EscapeMenu() : Window("Escape Menu") {}

    // The last button pressed, once; 0 when none was.
    int getLastButtonPress() {
        int button = lastButtonPress;
        lastButtonPress = 0;
        return button;
    }

    bool inGame = false;
    int lastButtonPress = 0;
};

} // namespace qvl::ui
