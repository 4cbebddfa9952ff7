/*
 * Draws a dialog that explains a failed account check and offers ways to go on. A choice button
 * sets its flag and closes the window without acting itself; the flag waits for the matching take
 * method. Cancel closes it with no flag set, so nothing is left to take.
 */
#include "ui/JoinProblemWindow.h"

#include <imgui.h>

namespace qvl::ui {

void JoinProblemWindow::render() {
    float fontSize = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Begin returns false when the window is collapsed, and End is still required then.
    if (!ImGui::Begin(getName().c_str(), &isOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        return;
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + fontSize * 24);
    ImGui::TextWrapped("%s", message.c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextWrapped("Either the master server couldn't be reached, by us or by that server, or the key this game "
                       "proves who you are with isn't any good any more. Retry gets a new one first.");
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, fontSize * 0.3f));
    // ask may be given an empty address, so the tooltips need a wording without one. The pointer
    // refers into server, which must not change before they are drawn.
    char const* shown = server.empty() ? "that server" : server.c_str();
    if (ImGui::Button("Retry")) {
        retryChosen = true;
        close();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Get a new playing key and try %s again, as yourself", shown);
    ImGui::SameLine();
    if (ImGui::Button("Log in again")) {
        logInAgainChosen = true;
        close();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Log out, type your password in again, and then try %s again", shown);
    ImGui::SameLine();
    if (ImGui::Button("Continue as guest")) {
        guestChosen = true;
        close();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Join without an account. Whatever you build there won't be kept under your name");
    ImGui::SameLine();
    if (ImGui::Button("Cancel"))
        close();
    ImGui::End();
}

} // namespace qvl::ui
