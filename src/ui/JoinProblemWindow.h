#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// "Couldn't check your login": asks what to do when a server could not check the account.
//
// Least form: the question and its three answers, each taken once.
class JoinProblemWindow : public Window {
public:
    JoinProblemWindow() : Window("Couldn't check your login") {}

    void ask(std::string const& text, std::string const& serverAddress) {
        question = text;
        address = serverAddress;
        retryChosen = logInAgainChosen = guestChosen = false;
        open();
    }
    bool takeRetry() { return take(retryChosen); }
    bool takeLogInAgain() { return take(logInAgainChosen); }
    bool takeGuest() { return take(guestChosen); }

    std::string question;
    std::string address;
    bool retryChosen = false;
    bool logInAgainChosen = false;
    bool guestChosen = false;
};

} // namespace qvl::ui
