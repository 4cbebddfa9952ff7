#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// "Couldn't check your login": a server refused a join because the master server did not vouch
// for the account. Offers retry with a new playing key, logging in again, joining as a guest or
// giving up; the client takes the choice.
class JoinProblemWindow : public Window {
public:
    JoinProblemWindow() : Window("Couldn't check your login") {}

    void render() override;

    // Replaces the message and server ("host:port", may be
    // empty), clears any untaken choice, opens.
    void ask(std::string const& text, std::string const& serverAddress) {
        message = text;
        server = serverAddress;
        retryChosen = logInAgainChosen = guestChosen = false;
        open();
    }
    bool takeRetry() { return take(retryChosen); }
    bool takeLogInAgain() { return take(logInAgainChosen); }
    bool takeGuest() { return take(guestChosen); }

    std::string message;
    std::string server;
    bool retryChosen = false;
    bool logInAgainChosen = false;
    bool guestChosen = false;
};

} // namespace qvl::ui
