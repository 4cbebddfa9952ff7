#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// "Log In": the master-server account form.
//
// Least form: the typed fields, the note and busy flag, and the login request.
class LoginWindow : public Window {
public:
    LoginWindow() : Window("Log In") {}

    void openLogin(std::string const& url) {
        baseUrl = url;
        note.clear();
        busy = false;
        accountName.clear();
        password.clear();
        open();
    }
    void forgetPassword() { password.clear(); }
    // The login button was pressed (once), giving the typed name and password.
    bool takeLoginRequest(std::string& name, std::string& typedPassword) {
        if (!take(loginRequested))
            return false;
        name = accountName;
        typedPassword = password;
        return true;
    }

    std::string note;
    bool busy = false; // shows "Logging in..."
    std::string baseUrl;
    std::string accountName;
    std::string password;
    bool loginRequested = false;
};

} // namespace qvl::ui
