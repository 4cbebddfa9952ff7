#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"

struct ImGuiTableSortSpecs;

namespace qvl::ui {

class MainMenu;

// One server of the master server's list.
struct ServerListEntry {
    int id = 0; // 0: none
    std::string name;
    std::string address;
    int port = 0;
    int players = 0;
    int maxPlayers = 0; // 0 or less: no limit shown
    bool passworded = false;
    bool dedicated = false;
    long uptimeSeconds = 0;
    std::vector<std::string> playerNames;
    std::string thumbnail; // the picture's encoded bytes, once fetched
};

// "Join Game": a sortable table of the listed servers, the chosen server's picture, address,
// uptime and players, and fields for joining any address directly. It never talks to the
// network: the client pushes results in and takes its one-shot requests once a frame.
class ServerBrowser : public Window {
public:
    // The longest text a field holds.
    static constexpr size_t maxFieldBytes = 255;
    static constexpr int defaultPort = 8765;
    // A picture larger than this on either side is refused before it is decoded.
    static constexpr int largestPictureSide = 1024;
    // The most listings kept from one answer of the master server; the rest are dropped.
    static constexpr size_t mostServers = 2000;

    ServerBrowser() : Window("Join Game") {}
    ~ServerBrowser() override;

    void render() override;

    // Keeps the main menu, whose logged-in account name is the join name when set.
    void init() override;

    // Pre-fills the direct-join fields (each text cut to 255 bytes).
    void passDefaultSettings(std::string defaultAddress, int defaultPort, std::string defaultName);
    // A new list in the order given: nothing selected, no picture.
    void setServerList(std::vector<ServerListEntry> rows, std::string const& status);
    // A server's details arrived: the rows with that id get the player names.
    void setServerPlayers(int id, std::vector<std::string> const& names);
    // A server's picture arrived; the selected row's is remade in the next frame.
    void setServerThumbnail(int id, std::string const& bytes);
    void clearThumbnail();
    bool takeRefreshRequest() { return take(refreshRequested); }
    // The selection changed to a listed server (id not 0): its details are wanted.
    bool takeSelectionChange(int& id);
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
    // "" below a minute, "12m", "3h 4m" or "2d 5h".
    static std::string uptimeText(long seconds);

    // Sorts on the table's first sort spec, keeping the selected server selected.
    void sortServers(ImGuiTableSortSpecs* specs);
    // Makes the selected row's picture when it is not made yet (needs an OpenGL context).
    void updateThumbnail();
    // "Join" may be pressed: port 0 to 65535, a join name
    // of 1 to 64 bytes, an address of 7 or more.
    bool canJoin() const;

    std::string address = "localhost";
    int port = defaultPort;
    std::string name = "Guest";
    std::string password;
    bool joinRequested = false;
    bool refreshRequested = false;
    bool selectionChanged = false;
    int selectedRow = -1;
    bool hidePassworded = false;
    std::vector<ServerListEntry> servers;
    std::string statusText;
    std::shared_ptr<MainMenu> mainMenu;
    unsigned thumbnailTexture = 0;
    int thumbnailRow = -1;

private:
    void renderServerList();
    void renderServerDetails();
    void selectRow(int row);

    std::vector<int> shownRows; // indices into `servers` that the filter lets through, this frame
    // The height the window's content took in the last frame (0 before the first): the window is
    // that high, so the join's note and progress under the buttons are never cut off.
    float contentHeight = 0;
};

} // namespace qvl::ui
