#pragma once

#include <string>
#include <vector>

#include "online/MasterServer.h"

#include "ui/Window.h"

namespace qvl::ui {

// What the forum asks of the master server: kind 0 to 4, three integers and the texts.
struct ForumRequest {
    int kind = 0;
    int first = 0, second = 0, third = 0;
    std::string title;
    std::string body;
    unsigned tag = 0; // the window's own request number, copied into the result
};

// "Forum": the master server's forum.
//
// Least form: its requests and its unavailable note.
class ForumWindow : public Window {
public:
    ForumWindow() : Window("Forum") {}

    bool takeRequest(ForumRequest& out) {
        if (!take(requestWaiting))
            return false;
        out = request;
        return true;
    }
    // A server link in a post was clicked (once).
    bool takeJoinRequest(std::string& host, int& port) {
        if (!take(joinRequested))
            return false;
        host = joinHost;
        port = joinPort;
        return true;
    }
    bool takeLogInRequest() { return take(logInRequested); }
    void setUnavailable(std::string const& text) { unavailableNote = text; }
    void openForum() { open(); }
    // A forum answer of the master server (kinds 16 to 19), kept until the window shows it.
    void takeResult(online::MasterResult const& result) { results.push_back(result); }

    std::string accountName;
    std::string unavailableNote;
    bool requestWaiting = false;
    ForumRequest request;
    bool joinRequested = false;
    std::string joinHost;
    int joinPort = 0;
    bool logInRequested = false;
    std::vector<online::MasterResult> results;
};

} // namespace qvl::ui
