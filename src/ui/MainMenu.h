#pragma once

#include <memory>
#include <string>

#include "ui/Window.h"

namespace qvl::ui {

class InputMap;

// The main menu: its buttons, the note about the current or last connection attempt (set by the
// join packets) and the load progress of a join.
//
// Least form: a small window with the note and the progress; the buttons raise codes 1 to 11
// that getLastButtonPress gives once.
class MainMenu : public Window {
public:
    MainMenu() : Window("Main Menu") {}

    void render() override;

    void setConnectionNote(std::string const& note) { connectionNote = note; }
    std::string const& getConnectionNote() const { return connectionNote; }
    void passLoadProgress(int expected, int received) {
        expectedTypes = expected;
        receivedTypes = received;
    }
    // The last button pressed (1 to 11), once; 0 when none was.
    int getLastButtonPress() {
        int button = lastButtonPress;
        lastButtonPress = 0;
        return button;
    }
    // The volume note of a hovered button, once.
    bool takeHoverNote(float& note) {
        note = hoverNote;
        return take(hoverNoteWaiting);
    }

    int expectedTypes = 0;
    int receivedTypes = 0;
    int disconnectCode = 0;
    std::string accountName; // empty while logged out
    bool muted = false;
    std::shared_ptr<InputMap> inputMap;
    bool showTips = false;
    bool tipShown = false;
    bool inGame = false;
    int lastButtonPress = 0;
    bool hoverNoteWaiting = false;
    float hoverNote = 0;

private:
    std::string connectionNote;
};

} // namespace qvl::ui
