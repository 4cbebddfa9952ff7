#include "ui/MainMenu.h"

#include <imgui.h>

namespace qvl::ui {

namespace {

// What a disconnect code means to the player; empty for a code that says nothing more.
char const* disconnectText(int code) {
    switch (code) {
    case 1000:
        return "Disconnected for an unknown reason, the server may have been forcibly stopped.";
    case 1001:
        return "The server has shut down.";
    case 1003:
        return "You were kicked by someone using an add-on.";
    case 1004:
        return "Your account joined that server from somewhere else.";
    case 1005:
        return "The server is full.";
    default:
        return "";
    }
}

} // namespace

void MainMenu::render() {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (!accountName.empty())
        ImGui::Text("Logged in as %s", accountName.c_str());
    if (!connectionNote.empty())
        ImGui::TextWrapped("%s", connectionNote.c_str());
    if (disconnectCode != 0) {
        ImGui::Text("Disconnected (%d)", disconnectCode);
        if (char const* text = disconnectText(disconnectCode); *text)
            ImGui::TextWrapped("%s", text);
    }
    if (expectedTypes > 0) {
        float done = static_cast<float>(receivedTypes) / static_cast<float>(expectedTypes);
        ImGui::ProgressBar(done < 0 ? 0 : (done > 1 ? 1 : done), ImVec2(200, 0));
        ImGui::Text("Loaded %d of %d types", receivedTypes, expectedTypes);
    }
    ImGui::End();
}

} // namespace qvl::ui
