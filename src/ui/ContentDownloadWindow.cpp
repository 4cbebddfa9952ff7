/*
 * Lets the player choose which of a server's files to fetch, then shows how far the download has
 * got. show() fills the rows, and renderOffer() draws them with buttons that act on nothing
 * themselves: they raise flags, which takeChoice() and takeCancel() hand over once and lower.
 * takeChoice() is also what raises `downloading`, on which render() switches from the table to the
 * progress bar. The bar's figures come from content::contentFiles(), so the chosen files must be
 * under way there before the next render(), or the window finds nothing to receive and closes.
 */
#include "ui/ContentDownloadWindow.h"

#include <algorithm>

#include <imgui.h>

#include "content/ContentFiles.h"
#include "ui/UserInterface.h"

namespace qvl::ui {

void ContentDownloadWindow::show(std::string const& server, std::vector<content::ContentFile> const& files) {
    entries.clear();
    for (content::ContentFile const& file : files)
        entries.push_back({file.id, file.path, static_cast<uint8_t>(file.kind), file.size, file.crc, true});
    serverName = server;
    offered = true;
    // A press not taken yet belongs to the offer being replaced; left raised, it would answer the
    // new one.
    choiceMade = cancelRequested = downloading = false;
    open();
    // The join those windows started goes on here: the offer stands alone rather than over them,
    // and the main menu comes back with the join's note should the player decline.
    if (owner)
        for (char const* started : {"Join Game", "Start Game"})
            if (std::shared_ptr<Window> window = owner->getWindowByName(started))
                window->close();
}

// `ids` is touched only when there is a choice to take.
bool ContentDownloadWindow::takeChoice(std::vector<uint16_t>& ids) {
    if (!choiceMade)
        return false;
    downloading = true;
    offered = choiceMade = false;
    ids.clear();
    for (Entry const& entry : entries)
        if (entry.wanted)
            ids.push_back(entry.id);
    // With no file wanted nothing will be received, so there is no progress to show. The result is
    // still true: an empty list is an answer too, and differs from no answer yet.
    if (ids.empty()) {
        downloading = false;
        close();
    }
    return true;
}

// Lowers the flags but neither closes the window nor drops the rows; reset() does both.
bool ContentDownloadWindow::takeCancel() {
    if (!cancelRequested)
        return false;
    offered = cancelRequested = downloading = false;
    return true;
}

void ContentDownloadWindow::reset() {
    entries.clear();
    serverName.clear();
    offered = choiceMade = cancelRequested = downloading = false;
    close();
}

uint64_t ContentDownloadWindow::wantedBytes() const {
    uint64_t total = 0;
    for (Entry const& entry : entries)
        if (entry.wanted)
            total += entry.size;
    return total;
}

int ContentDownloadWindow::wantedCount() const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](Entry const& e) { return e.wanted; }));
}

void ContentDownloadWindow::render() {
    if (!isOpen)
        return;
    if (downloading)
        renderProgress();
    else
        renderOffer();
}

void ContentDownloadWindow::renderProgress() {
    content::ContentFiles const& files = content::contentFiles();
    // Done when nothing is left to receive, whatever the bar last showed.
    if (!files.receiving()) {
        downloading = false;
        close();
        return;
    }
    // The pivot of 0.5 puts the window's own middle on the screen's. It is placed only as it
    // appears, so the player can drag it afterwards.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Downloading Content", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    std::string from = "Downloading from " + serverName;
    // The server's name is drawn unformatted, so a "%" in it shows as it is.
    ImGui::TextUnformatted(from.c_str(), from.c_str() + from.size());
    ImGui::ProgressBar(std::clamp(files.getProgress(), 0.0f, 1.0f), ImVec2(20 * ImGui::GetFontSize(), 0));
    std::string done = content::contentFileSizeName(files.getDownloadDone()) + " of " +
                       content::contentFileSizeName(files.getDownloadTotal());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextUnformatted(done.c_str(), done.c_str() + done.size());
    ImGui::PopStyleColor();
    ImGui::End();
}

namespace {

// These two lines are named because renderOffer() uses them twice, to measure the table's width
// and to draw them.
constexpr char const* keptIn = "They're kept in Downloads/, your own copies of anything are left alone.";
constexpr char const* skipNote = "Anything you skip just won't be there: models won't show and sounds won't play.";

} // namespace

void ContentDownloadWindow::renderOffer() {
    float fontSize = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool keepOpen = true;
    // Collapsed to its title bar, the window still owes ImGui an End(), and the check of
    // `keepOpen` after this branch still runs, so the offer can be declined in that state too.
    if (!ImGui::Begin(name.c_str(), &keepOpen, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::End();
    } else {
        std::string wants = serverName + " wants to send you files it uses that you don't have.";
        ImGui::TextUnformatted(wants.c_str(), wants.c_str() + wants.size());
        ImGui::TextDisabled("%s", keptIn);
        ImGui::Separator();

        // Rows hold a check box, so they are a frame high: room for up to 13 of them below the
        // header, and a scroll bar past that.
        ImGuiStyle const& style = ImGui::GetStyle();
        // 2 files get room for 3 rows, 8 get 8, and 40 get 13 and the scroll bar.
        int const rows = std::clamp(static_cast<int>(entries.size()), 3, 13);
        float const header = ImGui::GetTextLineHeight() + 2 * style.CellPadding.y;
        float const row = ImGui::GetFrameHeight() + 2 * style.CellPadding.y;
        // At least 34 font sizes wide, wider for the longest path (up to what the screen holds)
        // and as wide as the lines around the table, so the File column never cuts a path
        // beside room the window has anyway.
        bool const scrolls = entries.size() > 13;
        float longestPath = 0;
        for (Entry const& entry : entries)
            longestPath = std::max(longestPath,
                                   ImGui::CalcTextSize(entry.path.c_str(), entry.path.c_str() + entry.path.size()).x);
        // The fixed columns take 12.5 font sizes, 200 pixels at a font size of 16. Four columns
        // padded on both sides make the 8 paddings.
        float const columns =
            (2.5f + 5 + 5) * fontSize + longestPath + 8 * style.CellPadding.x + 3 + (scrolls ? style.ScrollbarSize : 0);
        float const lines = std::max({ImGui::CalcTextSize(wants.c_str(), wants.c_str() + wants.size()).x,
                                      ImGui::CalcTextSize(keptIn).x, ImGui::CalcTextSize(skipNote).x});
        float const screenRoom = ImGui::GetMainViewport()->WorkSize.x - 2 * style.WindowPadding.x - 2 * fontSize;
        // The lower bound is applied last and wins. At a font size of 16 it is 544 pixels: a wish
        // for 2000 with room for 1200 gives 1200, but with room for only 500 gives 544.
        ImVec2 tableSize(std::max(34 * fontSize, std::min(std::max(columns, lines), screenRoom)),
                         header + static_cast<float>(rows) * row + 1);
        if (ImGui::BeginTable("##Files", 4,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY,
                              tableSize)) {
            // Keeps the header row in view while the files scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableSetupColumn("Get", ImGuiTableColumnFlags_WidthFixed, 2.5f * fontSize);
            ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 5 * fontSize);
            ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 5 * fontSize);
            ImGui::TableHeadersRow();
            for (Entry& entry : entries) {
                // Each row's check box has the same label, so the entry's address tells them
                // apart. It holds as long as `entries` is not refilled, which this loop never
                // does.
                ImGui::PushID(&entry);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Checkbox("##get", &entry.wanted);
                ImGui::TableNextColumn();
                std::string kind = content::contentFileKindName(entry.kind);
                ImGui::TextUnformatted(kind.c_str(), kind.c_str() + kind.size());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(entry.path.c_str(), entry.path.c_str() + entry.path.size());
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s", entry.path.c_str());
                ImGui::TableNextColumn();
                std::string size = content::contentFileSizeName(entry.size);
                ImGui::TextUnformatted(size.c_str(), size.c_str() + size.size());
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        // Counted after the rows, so a box ticked in this frame is already included. "All" and
        // "None" come later and show in the total one frame on.
        std::string total = "Downloading " + std::to_string(wantedCount()) + " of " + std::to_string(entries.size()) +
                            " files, " + content::contentFileSizeName(wantedBytes());
        ImGui::TextUnformatted(total.c_str(), total.c_str() + total.size());
        if (ImGui::Button("All"))
            for (Entry& entry : entries)
                entry.wanted = true;
        ImGui::SameLine();
        if (ImGui::Button("None"))
            for (Entry& entry : entries)
                entry.wanted = false;
        ImGui::SameLine();
        // The ticks are read when takeChoice() runs, not at the press; until then the offer goes
        // on being drawn.
        if (ImGui::Button("Join"))
            choiceMade = true;
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            cancelRequested = true;
        ImGui::TextDisabled("%s", skipNote);
        ImGui::End();
    }
    // Closing the offer by its title bar declines it.
    if (!keepOpen) {
        // `offered` is down once the offer has been answered, so closing the window after that
        // does not ask for a second cancel.
        close();
        if (offered)
            cancelRequested = true;
    }
}

} // namespace qvl::ui
