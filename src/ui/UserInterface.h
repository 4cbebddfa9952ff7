#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl {
class SettingManager;
}

namespace qvl::ui {

class InputMap;

// A line drawn over the world, in window pixels; the colour has red in its low byte, then green,
// blue and alpha.
struct WorldDebugLine {
    float startX = 0, startY = 0, endX = 0, endY = 0;
    uint32_t colour = 0xffffffff;
    float thickness = 1;
};

// A name shown over a player, in window pixels.
struct WorldNameTag {
    std::string text;
    float x = 0, y = 0;
    uint32_t colour = 0xffffffff;
    float depth = 0;
    bool speaking = false;
};

// The user interface: its windows, the popup message, the centre and bottom prints and what is
// drawn over the world, all drawn through Dear ImGui.
//
// Least form: besides the windows' own drawing (the main menu and the chat), it draws the popup
// with its "Okay" button, the centre prints, the bottom print, the name tags and debug lines.
class UserInterface {
public:
    UserInterface();
    ~UserInterface();
    UserInterface(UserInterface const&) = delete;
    UserInterface& operator=(UserInterface const&) = delete;

    void updateSettings(std::shared_ptr<SettingManager> settings);
    // Makes the user interface the window's owner and appends it to the window list.
    void addWindow(std::shared_ptr<Window> window);
    // Runs every window's init once.
    void initAll();

    // Passes the event to Dear ImGui and to every window. The chat key (while nothing else has
    // the keyboard) starts typing in the chat window. True when the event opened the debug or
    // settings menu.
    bool handleInput(SDL_Event& event, std::shared_ptr<InputMap> input);
    // One Dear ImGui frame of the window size given, drawn into the bound frame buffer.
    void render(float width, float height, bool firstPerson, std::vector<std::string> const& hints = {});

    // The most centre prints shown at once: a server may send prints that never end.
    static constexpr size_t maxCenterPrints = 8;

    // Shows `text` in the middle of the screen for `milliseconds`, in the colour given, below
    // those already showing; with maxCenterPrints showing, the oldest goes.
    void addCenterPrint(std::string const& text, unsigned int milliseconds, float red, float green, float blue);
    // Replaces the bottom print.
    void setBottomPrint(std::string const& text, unsigned int milliseconds, float red, float green, float blue);
    // The centre prints and the bottom print still shown at `nowMs`.
    std::vector<std::string> shownPrints(double nowMs) const;
    // The colour of the newest centre print with this text; false when there is none.
    bool centerPrintColor(std::string const& text, float& red, float& green, float& blue) const;

    // Open windows, the always-on ones left out.
    int getOpenWindowCount() const;
    // Closes the last open window of the list (none when nothing is open).
    void closeOneWindow();

    // Dear ImGui wants the keyboard (key bindings are then held back) or the mouse.
    bool wantsSuppression() const;
    bool shouldUnlockMouse() const;
    void setMouseCaptured(bool captured) { mouseCaptured = captured; }

    std::vector<std::shared_ptr<Window>> windows;
    // Shown with an "Okay" button while it is not empty.
    std::string popupMessage;
    std::vector<WorldDebugLine> debugLines; // emptied by the client every frame
    std::vector<WorldNameTag> nameTags;
    int superShiftIndicator = -1; // -1 hidden, 0 off, 1 on
    int resizeIndicator = -1;
    int voiceIndicator = -1; // -1 none, 0 "Voice Muted", 1 "Talking"
    std::vector<std::string> speakingPlayers;
    float talkingLevel = 0;
    bool talkedRecently = false;
    bool inMenu = true;

private:
    struct Print {
        std::string text;
        double untilMs = 0;
        float red = 1, green = 1, blue = 1;
    };

    void drawPrints(float width, float height);
    void drawOverlay();
    void drawPopup(float width, float height);

    std::vector<Print> centerPrints;
    Print bottomPrint;
    bool mouseCaptured = false;
    bool initDone = false;
    // The text event of the key that started typing must not reach the typing box.
    bool swallowNextText = false;
};

} // namespace qvl::ui
