#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl {
class SettingManager;
}

namespace qvl::ui {

// "Start Game": hosting a game from the menu.
//
// Least form: the typed fields, the busy flag and note, and the start and sky requests.
class HostGameWindow : public Window {
public:
    HostGameWindow() : Window("Start Game") {}

    void openHost(std::shared_ptr<SettingManager> hostSettings, std::string const& account, std::string const& url) {
        settings = std::move(hostSettings);
        accountName = account;
        baseUrl = url;
        note.clear();
        busy = false;
        open();
    }
    // The "Start" button was pressed (once), with the fields.
    bool takeStartRequest(std::string& serverName, int& serverPort, std::string& serverPassword, bool& isListed,
                          bool& allowCustomDecals, std::string& terrainName, std::vector<std::string>& chosenAddOns) {
        if (!take(startRequested))
            return false;
        serverName = name;
        serverPort = port;
        serverPassword = password;
        isListed = listed;
        allowCustomDecals = customDecals;
        terrainName = terrain;
        chosenAddOns = addOns;
        return true;
    }

    bool busy = false; // shows "Asking for a hosting key..."
    std::string note;
    bool skyRequested = false;
    bool startRequested = false;
    std::string name;
    int port = 0;
    std::string password;
    bool listed = false;
    bool customDecals = false;
    std::string terrain;
    std::vector<std::string> addOns;
    std::shared_ptr<SettingManager> settings;
    std::string accountName;
    std::string baseUrl;
};

} // namespace qvl::ui
