/*
 * Draws the player list as a table and highlights the rows that bear the player's own name.
 * render() settles placement and size before the window begins, then makes one table row from each
 * entry in `players`, using formatTime() for the time column. Closing is noted during the frame
 * and acted on after the window has ended.
 */
#include "tools/PlayerListWindow.h"

#include <imgui.h>

namespace qvl::tools {

// Drops the smaller units instead of rounding: 59 gives "59s", 3599 gives "59m" and 7325 gives "2h
// 2m". Hours run on past 24, as there is no unit for days.
std::string PlayerListWindow::formatTime(uint32_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + "s";
    if (seconds >= 3600)
        return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
    return std::to_string(seconds / 60) + "m";
}

// ImGui takes the window's identity from the part after "###", so the count can change without the
// window losing its position and size.
std::string PlayerListWindow::title() const { return "Players (" + std::to_string(players.size()) + ")###Player List"; }

void PlayerListWindow::render() {
    if (!isOpen || !ImGui::GetCurrentContext())
        return;
    // Centred as it opens, or as near the centre as leaves the chat window uncovered: opened
    // under the chat window, the list's close box and last columns would lie beneath it.
    ImVec2 const firstSize(680, 380);
    std::string const windowTitle = title();
    // The request to place the window again must come before beforeBegin(), and clearing the flag
    // makes it happen once per opening, so the player can then move the window.
    if (justOpened)
        placement.placeAgain();
    justOpened = false;
    placement.beforeBegin(owner, windowTitle.c_str(), ImGui::GetMainViewport()->GetCenter(), ImVec2(0.5f, 0.5f),
                          firstSize);
    // Applies only when ImGui has no size stored for this window, so a size the player chose is
    // kept.
    ImGui::SetNextWindowSize(firstSize, ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin(windowTitle.c_str(), &open, ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav)) {
        ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
        if (ImGui::BeginTable("players", 4, flags)) {
            // Keeps the header row in sight while the rows scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn("Score", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            // Time and ping get the width of a long sample text, and name and score share the rest
            // equally.
            ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("99h 59m").x);
            ImGui::TableSetupColumn("Ping", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("9999 ms").x);
            ImGui::TableHeadersRow();
            ImVec4 own = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
            // Partly see-through, so the highlight tints the row; it goes on the second background
            // layer, above the alternating stripes.
            own.w = 0.6f;
            ImU32 const ownColour = ImGui::GetColorU32(own);
            for (PlayerListEntry const& row : players) {
                ImGui::TableNextRow();
                // Rows are matched by name alone, so two entries with the same name would both be
                // highlighted.
                bool const ownRow = row.name == ownName;
                if (ownRow)
                    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ownColour);
                // Names and score texts come from players and scripts: text, never a format.
                ImGui::TableSetColumnIndex(0);
                // Passing the end pointer prints the string by its length, without a search for a
                // terminator.
                ImGui::TextUnformatted(row.name.data(), row.name.data() + row.name.size());
                if (row.admin) {
                    ImGui::SameLine();
                    // The disabled grey is unreadable on the own row's highlight.
                    if (ownRow)
                        ImGui::TextUnformatted("(admin)");
                    else
                        ImGui::TextDisabled("(admin)");
                }
                ImGui::TableSetColumnIndex(1);
                ImGui::TextUnformatted(row.scoreText.data(), row.scoreText.data() + row.scoreText.size());
                ImGui::TableSetColumnIndex(2);
                ImGui::TextUnformatted(formatTime(row.secondsJoined).c_str());
                ImGui::TableSetColumnIndex(3);
                ImGui::Text("%u ms", static_cast<unsigned>(row.pingMs));
            }
            // EndTable() may be called only when BeginTable() returned true, whereas End() below
            // must run either way.
            ImGui::EndTable();
        }
    }
    ImGui::End();
    // `open` turns false when the close box is clicked; close() waits until the window and table
    // calls are balanced.
    if (!open)
        close();
}

} // namespace qvl::tools
