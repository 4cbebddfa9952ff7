#include "ui/MainMenu.h"

#include <imgui.h>

namespace qvl::ui {

void MainMenu::render() {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (!accountName.empty())
        ImGui::Text("Logged in as %s", accountName.c_str());
    if (!connectionNote.empty())
        ImGui::TextWrapped("%s", connectionNote.c_str());
    if (disconnectCode != 0)
        ImGui::Text("Disconnected (%d)", disconnectCode);
    if (expectedTypes > 0) {
        float done = static_cast<float>(receivedTypes) / static_cast<float>(expectedTypes);
        ImGui::ProgressBar(done < 0 ? 0 : (done > 1 ? 1 : done), ImVec2(200, 0));
        ImGui::Text("Loaded %d of %d types", receivedTypes, expectedTypes);
    }
    ImGui::End();
}

} // namespace qvl::ui
