#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::tools {

// "Player List": the players of the game.
//
// Least form: the local player's name; it opens, closes and toggles.
class PlayerListWindow : public ui::Window {
public:
    PlayerListWindow() : Window("Player List") {}

    // Part of the screen rather than a dialog: Escape leaves it and it counts as no open window.
    bool alwaysOn() const override { return true; }

    void show() { open(); }
    void toggle() { isOpen = !isOpen; }
    void clear() { localName.clear(); }

    std::string localName;
};

} // namespace qvl::tools
