/*
 * Draws the login form and passes what was typed to a caller that asks for it. Submitting by Enter
 * or button raises loginRequested, and takeLoginRequest lowers it while copying out both fields.
 * While busy is set the form is disabled and no request can be raised; openLogin returns it to the
 * idle state with an empty password. The password stays in its buffer until forgetPassword wipes
 * it, which taking a request does not do.
 */
#include "ui/LoginWindow.h"

#include <string.h>

#include <imgui.h>

#include "ui/RichText.h"

namespace qvl::ui {

void LoginWindow::openLogin(std::string const& address) {
    signUpAddress = address;
    note.clear();
    busy = false;
    forgetPassword();
    open();
}

bool LoginWindow::takeLoginRequest(std::string& name, std::string& typedPassword) {
    if (!take(loginRequested))
        return false;
    // strnlen stops at the buffer's end, so a missing terminator cannot lead to a read past it.
    name.assign(account, strnlen(account, sizeof account));
    typedPassword.assign(password, strnlen(password, sizeof password));
    return true;
}

void LoginWindow::forgetPassword() {
    // Not optimised away, unlike a plain fill before the buffer dies.
    explicit_bzero(password, sizeof password);
}

void LoginWindow::render() {
    float fontSize = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::Begin(getName().c_str(), &isOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        return;
    }
    float inputWidth = fontSize * 12;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inputWidth * 1.5f);
    ImGui::TextWrapped("An account lets a server know you between visits. Playing without one is always allowed.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, fontSize / 4));
    bool loggingIn = busy;
    ImGui::BeginDisabled(loggingIn);
    ImGui::SetNextItemWidth(inputWidth);
    bool submit = ImGui::InputText("Account", account, sizeof account, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SetNextItemWidth(inputWidth);
    // The |= operator evaluates its right side even when submit is already true, so the password
    // field is drawn in either case.
    submit |= ImGui::InputText("Password", password, sizeof password,
                               ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_Password);
    float buttonWidth = inputWidth / 2 - ImGui::GetStyle().ItemSpacing.x / 2;
    bool filled = account[0] != 0 && password[0] != 0;
    ImGui::BeginDisabled(!filled);
    submit |= ImGui::Button("Log In", ImVec2(buttonWidth, 0));
    ImGui::EndDisabled();
    // Disabling the button does not stop Enter in a text field from submitting, so an incomplete
    // form is rejected here as well.
    if (!filled)
        submit = false;
    ImGui::SameLine();
    // Sits inside the disabled block, so it cannot be pressed while a login is outstanding.
    if (ImGui::Button("Cancel", ImVec2(buttonWidth, 0))) {
        forgetPassword();
        close();
    }
    // Only a web address may leave the game: the address comes from the master server.
    bool linkUsable = RichText::isWebLink(signUpAddress);
    ImGui::BeginDisabled(!linkUsable);
    if (ImGui::Button("Create an account"))
        RichText::openWebLink(signUpAddress);
    if (linkUsable && ImGui::IsItemHovered())
        ImGui::SetTooltip("Opens %s", signUpAddress.c_str());
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    if (loggingIn) {
        ImGui::TextUnformatted("Logging in...");
    } else {
        if (submit)
            loginRequested = true;
        if (!note.empty()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inputWidth * 1.5f);
            ImGui::TextWrapped("%s", note.c_str());
            ImGui::PopTextWrapPos();
        }
    }
    ImGui::End();
}

} // namespace qvl::ui
