#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/AddOns.h"
#include "ui/Window.h"

namespace qvl {
class SettingManager;
}

namespace qvl::ui {

// "Start Game": sets up a game hosted from the client (name, password, port, terrain, listing,
// players' own images and the add-ons with their requirements). It reads its starting values
// itself but starts nothing: the client takes the start request and the environment request.
class HostGameWindow : public Window {
public:
    static constexpr size_t maxFieldBytes = 255;
    static constexpr size_t searchBytes = 128;
    static constexpr int defaultPort = 8765;

    HostGameWindow() : Window("Start Game") {}

    void render() override;

    // Fills the window from the "hosting/" settings, the terrains and the add-ons, and opens it.
    void openHost(std::shared_ptr<SettingManager> settings, std::string const& account, std::string const& url);
    // "Start Game" was pressed with a valid name and port (once), with the window's choices.
    bool takeStartRequest(std::string& serverName, int& serverPort, std::string& serverPassword, bool& isListed,
                          bool& allowCustomDecals, std::string& terrainName,
                          std::vector<content::AddOnListing>& chosen);

    bool matchesFilter(std::string const& addOnName) const;
    std::string addOnTooltip(content::AddOnListing const& listing) const;
    void addOnsTurnedOn(std::vector<std::string> const& names);
    void addOnsTurnedOff(std::vector<std::string> const& names);
    std::string listingNote() const;
    bool portValid() const { return port >= 1024 && port <= 65535; }

    // Set by the client while a hosting key is asked for: nothing can be edited or closed.
    bool busy = false;
    // The start error, set by the client.
    std::string note;
    bool skyRequested = false;
    bool startRequested = false;
    std::string name;
    std::string password;
    int port = defaultPort;
    bool listed = true;
    bool customDecals = true;
    std::vector<std::string> terrains;
    int terrainChoice = -1;
    std::vector<content::AddOnListing> addOns;
    char addOnSearch[searchBytes] = {};
    float addOnColumnHeight = 0;
    std::string requirementsNote;
    std::string missingNote;
    std::string accountName;
    bool hasHostingKey = false;
    std::string masterServerAddress;

private:
    bool canAdvertise() const { return !masterServerAddress.empty() && (hasHostingKey || !accountName.empty()); }
    void renderAddOns(float width);
};

} // namespace qvl::ui
