#pragma once

#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::ui {

// The small in-game menu of the Escape key: a column of buttons whose click records a code and
// closes the menu; the client carries the action out when it takes the code.
class EscapeMenu : public Window {
public:
    EscapeMenu() : Window("Escape Menu") {}

    void render() override;

    // The last button clicked, once; 0 when none was.
    int getLastButtonPress() {
        int button = lastButton;
        lastButton = 0;
        return button;
    }

    int lastButton = 0;
    // In a game on a server, rather than at the menu or in the menu demo.
    bool inServer = false;

private:
    ClearPlacement placement;
};

} // namespace qvl::ui
