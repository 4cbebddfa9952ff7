#include "ui/EscapeMenu.h"

#include <imgui.h>

namespace qvl::ui {

void EscapeMenu::render() {
    if (!isOpen)
        return;
    // In the middle of the screen, clear of the main menu's title and column and of the chat.
    float const font = ImGui::GetFontSize();
    placement.beforeBegin(owner, name.c_str(), ImGui::GetMainViewport()->GetCenter(), ImVec2(0.5f, 0.5f),
                          ImVec2(12 * font, 20 * font));
    if (!ImGui::Begin(name.c_str(), &isOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        return;
    }
    // A click closes the menu at once; the rest of the column is still drawn this frame.
    auto button = [this](char const* label, int code) {
        if (ImGui::Button(label)) {
            lastButton = code;
            isOpen = false;
        }
    };
    if (inServer) {
        button("Player List (F2)", 10);
        button("Save / Load Bricks", 9);
        button("Load Saved Vehicle", 7);
    } else {
        button("Join Server", 6);
    }
    button("Appearance", 8);
    button("Forum", 11);
    button("Open Settings (o)", 5);
    button("Open Debug Menu (`)", 4);
    ImGui::Dummy(ImVec2(0, 0.6f * ImGui::GetFontSize()));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.6f, 0.12f, 0.12f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.78f, 0.18f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.9f, 0.24f, 0.24f, 1.0f));
    if (inServer)
        button("Leave Server", 1);
    button("Exit Quorvale", 2);
    ImGui::PopStyleColor(3);
    ImGui::End();
}

} // namespace qvl::ui
