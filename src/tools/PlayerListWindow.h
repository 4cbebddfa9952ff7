#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::tools {

// One row of the player list as the server sends it.
struct PlayerListEntry {
    int32_t netId = 0;
    bool admin = false;
    uint16_t pingMs = 0;
    std::string name;
    std::string scoreText;
    uint32_t secondsJoined = 0;
};

// "Player List": the players on the server with their admin mark, score text, time on the server
// and ping. Part of the screen rather than a dialog: Escape leaves it and it counts as no open
// window.
class PlayerListWindow : public ui::Window {
public:
    PlayerListWindow() : Window("Player List") {}

    bool alwaysOn() const override { return true; }
    void render() override;

    void setPlayers(std::vector<PlayerListEntry>&& rows) { players = std::move(rows); }
    void clear() { players.clear(); }
    // Opens it and centres it again.
    void show() {
        open();
        justOpened = true;
    }
    void toggle() {
        if (isOpen)
            close();
        else
            show();
    }

    // 59s, 1m, 59m, 1h 0m.
    static std::string formatTime(uint32_t seconds);
    // "Players (2)###Player List": the part after ### keeps the window's identity.
    std::string title() const;

    std::vector<PlayerListEntry> players;
    std::string ownName; // the row drawn highlighted
    bool justOpened = false;

private:
    ui::ClearPlacement placement;
};

} // namespace qvl::tools
