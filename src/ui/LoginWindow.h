#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// "Log In": collects the master-server account name and password. The client takes the request,
// marks the window busy while the answer is outstanding and writes the outcome back. The
// password lives in a fixed buffer that is zeroed as soon as it is not needed.
class LoginWindow : public Window {
public:
    static constexpr size_t bufferBytes = 256;

    LoginWindow() : Window("Log In") {}
    ~LoginWindow() override { forgetPassword(); }

    void render() override;

    // Opens the form idle, with no note and no password; the account stays as typed.
    // `address` is the page "Create an account" opens.
    void openLogin(std::string const& address);
    // The account and password exactly as typed (once).
    bool takeLoginRequest(std::string& name, std::string& typedPassword);
    // Zeroes every byte of the password buffer.
    void forgetPassword();

    std::string note;
    bool busy = false; // logging in: the form is disabled and shows "Logging in..."
    std::string signUpAddress;
    char account[bufferBytes] = {};
    char password[bufferBytes] = {};
    bool loginRequested = false;
};

} // namespace qvl::ui
