#include "ui/ChatWindow.h"

#include <cstring>

#include <SDL2/SDL.h>
#include <imgui.h>

namespace qvl::ui {

namespace {
constexpr size_t maxLogLines = 200;
}

void ChatWindow::addMessage(std::string const& line) {
    lines.push_back(line);
    if (lines.size() > maxLogLines)
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines.size() - maxLogLines));
}

void ChatWindow::addSuggestion(std::string const& command, std::string const& description) {
    suggestions.emplace_back(command, description);
}

void ChatWindow::startTyping() {
    typing = true;
    focusBox = true;
}

void ChatWindow::stopTyping(bool clearText) {
    typing = false;
    focusBox = false;
    if (clearText)
        typed[0] = '\0';
}

void ChatWindow::submit() {
    std::string line(typed, strnlen(typed, maxMessageBytes));
    stopTyping(true);
    if (line.empty())
        return;
    outgoingMessage = std::move(line);
    messageReady = true;
}

void ChatWindow::handleInput(SDL_Event const& event) {
    if (!typing || event.type != SDL_KEYDOWN)
        return;
    SDL_Scancode key = event.key.keysym.scancode;
    if (key == SDL_SCANCODE_ESCAPE)
        stopTyping(true);
    else if (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER)
        submitPending = true;
}

void ChatWindow::render() {
    // A game opens the chat and leaving closes it, so no line of the old game stays over the
    // menu; a line being typed still shows its box.
    if (!isOpen && !typing)
        return;
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(400, 180), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowBgAlpha(0.35f);
    // The typing box takes the keyboard only inside the focused window.
    if (focusBox)
        ImGui::SetNextWindowFocus();
    ImGui::Begin(name.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar);
    float boxHeight = typing ? ImGui::GetFrameHeightWithSpacing() : 0.0f;
    ImGui::BeginChild("log", ImVec2(0, -boxHeight));
    for (std::string const& line : lines)
        ImGui::TextWrapped("%s", line.c_str());
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    if (typing) {
        if (focusBox)
            ImGui::SetKeyboardFocusHere();
        ImGui::PushItemWidth(-1);
        bool entered = ImGui::InputText("##typing", typed, sizeof typed, ImGuiInputTextFlags_EnterReturnsTrue);
        // Asked again until the box has the keyboard.
        bool active = ImGui::IsItemActive();
        if (active)
            focusBox = false;
        if (entered || (submitPending && active))
            submit();
        ImGui::PopItemWidth();
    }
    if (!typing)
        submitPending = false;
    ImGui::End();
}

} // namespace qvl::ui
