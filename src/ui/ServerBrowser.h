#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl::ui {

class MainMenu;

// One server of the master server's list.
struct ServerListEntry {
    int id = 0;
    std::string name;
    std::string address;
    int port = 0;
    int players = 0;
    int maxPlayers = 0;
    bool passworded = false;
    bool dedicated = false;
    long uptimeSeconds = 0;
    std::vector<std::string> playerNames;
    std::string thumbnailUrl;
    std::string thumbnail; // the picture's JPEG bytes, once fetched
};

// "Join Game": the list of servers and the direct-join fields.
//
// Least form: the fields, the list and its requests, the join name and links; it draws only a
// small window with the server it joins and the main menu's note about that join (which it
// hides while open), so that a join that failed says why.
class ServerBrowser : public Window {
public:
    // The longest text a field holds.
    static constexpr size_t maxFieldBytes = 255;
    static constexpr int defaultPort = 8765;

    ServerBrowser() : Window("Join Game") {}

    void render() override;

    // Keeps the main menu, whose logged-in account name is the join name when set.
    void init() override;

    // Pre-fills the direct-join fields (each text cut to 255 bytes).
    void passDefaultSettings(std::string defaultAddress, int defaultPort, std::string defaultName);
    void setServerList(std::vector<ServerListEntry> rows, std::string const& status) {
        servers = std::move(rows);
        statusText = status;
        selectedRow = -1;
    }
    // A server's details arrived: the rows with that id get the player names.
    void setServerPlayers(int id, std::vector<std::string> const& names) {
        for (ServerListEntry& row : servers)
            if (row.id == id)
                row.playerNames = names;
    }
    void setServerThumbnail(int id, std::string const& jpeg) {
        for (ServerListEntry& row : servers)
            if (row.id == id)
                row.thumbnail = jpeg;
    }
    bool takeRefreshRequest() { return take(refreshRequested); }
    bool takeSelectionChange(int& id) {
        id = selectedId;
        return take(selectionChanged);
    }
    // The join fields, the name being joinName(); clears the join request.
    void getServerData(std::string& joinAddress, int& joinPort, std::string& joinAs, std::string& joinPassword);
    // The logged-in account name when there is one, else the player name field.
    std::string joinName() const;
    // A server link asks to join: the address takes the host (cut to 255 bytes), the port the
    // port, the password is emptied, nothing is selected and the window opens. The join is
    // requested when the join name has 1 to 64 bytes.
    void joinFromLink(std::string const& host, int linkPort);

    // Checks a "qvl://host[:port][/]" link and splits it; `host` and `port` are written only when
    // it is one. The scheme matches in any case; the host is 1 to 253 letters, digits, '-' or
    // '.'; the port 1 to 65535 in at most five digits, 8765 when left out.
    static bool parseServerLink(std::string const& link, std::string& host, int& port);

    std::string address = "localhost";
    int port = defaultPort;
    std::string name = "Guest";
    std::string password;
    bool joinRequested = false;
    bool refreshRequested = false;
    bool selectionChanged = false;
    int selectedId = -1;
    int selectedRow = -1;
    std::vector<ServerListEntry> servers;
    std::string statusText;
    std::shared_ptr<MainMenu> mainMenu;
};

} // namespace qvl::ui
