#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ui/Window.h"

struct ImGuiViewport;
struct ImVec2;

namespace qvl::ui {

class InputMap;

// The main menu: the title, a welcome line with "Log Out", a column of big buttons, the note
// about the current or last connection attempt with the load progress of a join, a box with a
// random tip from the tips file whose bracketed command names show the player's keys, the forum
// and mute corner buttons, and a popup saying why the last game connection ended.
//
// Buttons raise codes 1 to 11 that getLastButtonPress gives once; pointing at a button of the
// column raises a note (a rising scale down the column) that takeHoverNote gives once.
class MainMenu : public Window {
public:
    // Reads the tips, one a line; a file without any logs an error and the menu shows no tips.
    explicit MainMenu(std::string const& tipsPath = "Assets/tips.txt");

    void render() override;
    void renderClosed() override;

    int getLastButtonPress() {
        int button = lastButton;
        lastButton = 0;
        return button;
    }
    // What a disconnect code means to the player, as the "Disconnected" box and the connection
    // note say it; null for a code that says nothing more.
    static char const* disconnectText(int reason);
    // A pending note: its pitch factor goes to `pitch`. False (and `pitch` untouched) when none.
    bool takeHoverNote(float& pitch);
    void setConnectionNote(std::string const& note) { connectionNote = note; }
    std::string const& getConnectionNote() const { return connectionNote; }
    void passLoadProgress(int total, int done) {
        loadTotal = total;
        loadDone = done;
    }
    // The share of the join's object types received; -1 while no join is loading.
    float getLoadProgress() const;
    // The text with each bracketed command name replaced by the name of its key; anything else
    // in brackets stays as it is.
    std::string fillInKeys(std::string const& text) const;
    void nextTip();
    int getCurrentTip() const { return currentTip; }

    std::vector<std::string> tips;
    std::shared_ptr<InputMap> menuInputMap;
    bool showTipBox = false;
    bool showTipsTicked = true;
    bool busy = false;
    int disconnectReason = 0; // a kick reason of the last ended connection; 0 for none
    std::string welcomeName;  // the account name while logged in
    bool menuMuted = false;
    int lastButton = 0;
    bool hoverNotePending = false;
    float hoverPitch = 1.0f;

private:
    // The tip box under the button column at `position`, or beside the column (right of
    // `menuRight`) when the screen is too short for it to fit below.
    void renderTip(ImVec2 position, float width, float menuRight);
    void renderMuteButton(ImGuiViewport const* viewport);
    void renderDisconnectPopup();

    int currentTip = -1;
    std::mt19937 tipRandom;
    std::string connectionNote;
    int loadTotal = 0, loadDone = 0;
    int hoveredButton = -1;
    // Every tip's wrapped height at the width last drawn, sorted, and the previous frame's
    // height of the tip box.
    std::vector<float> tipHeights;
    float tipHeightsWidth = -1;
    float tipBoxHeight = 0;
};

} // namespace qvl::ui
