#pragma once

#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl::ui {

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
};

// "Join Game": the list of servers and the direct-join fields.
//
// Least form: the fields, the list and its requests; it draws nothing yet.
class ServerBrowser : public Window {
public:
    ServerBrowser() : Window("Join Game") {}

    // Pre-fills the direct-join fields.
    void passDefaultSettings(std::string defaultAddress, int defaultPort, std::string defaultName) {
        address = std::move(defaultAddress);
        port = defaultPort;
        name = std::move(defaultName);
    }
    void setServerList(std::vector<ServerListEntry> rows, std::string const& status) {
        servers = std::move(rows);
        statusText = status;
    }
    bool takeRefreshRequest() { return take(refreshRequested); }
    bool takeSelectionChange(int& id) {
        id = selectedId;
        return take(selectionChanged);
    }
    // The join fields; clears the join request.
    void getServerData(std::string& joinAddress, int& joinPort, std::string& joinAs, std::string& joinPassword) {
        joinAddress = address;
        joinPort = port;
        joinAs = name;
        joinPassword = password;
        joinRequested = false;
    }
    std::string const& joinName() const { return name; }
    // A server link asks to join: the fields take its host and port and the join is requested.
    void joinFromLink(std::string const& host, int linkPort) {
        address = host;
        port = linkPort;
        joinRequested = true;
    }

    std::string address;
    int port = 0;
    std::string name;
    std::string password;
    bool joinRequested = false;
    bool refreshRequested = false;
    bool selectionChanged = false;
    int selectedId = -1;
    std::vector<ServerListEntry> servers;
    std::string statusText;
};

} // namespace qvl::ui
