/*
 * Lists the saved vehicle files of one folder and turns the player's pick into a request that is
 * collected later. A refresh rebuilds two parallel lists, display names and file names, which
 * share their index with the selection. A load button raises the request flag and closes the
 * window; takeRequest then lowers the flag and builds the path from the selection as it stands at
 * that moment.
 */
#include "ui/VehicleLoader.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>

#include <imgui.h>

#include "core/StringFunctions.h"
#include "ui/TextField.h"

namespace qvl::ui {

namespace {

constexpr char const* vehicleFolder = "Saves/Vehicles";

} // namespace

void VehicleLoader::openLoader() {
    refresh();
    open();
}

void VehicleLoader::refresh() {
    // Copied before the lists are cleared, since an index does not survive a change of files: with
    // b selected in a, b, deleting a moves it from 1 to 0.
    std::string kept = selectedIndex >= 0 && selectedIndex < static_cast<int>(names.size()) ? names[selectedIndex] : "";
    bool keeping = selectedIndex >= 0 && selectedIndex < static_cast<int>(names.size());
    std::vector<std::pair<std::string, std::string>> found; // name, file name
    std::error_code error;
    namespace fs = std::filesystem;
    // With the error code a missing folder throws nothing and leaves the list empty; a failed step
    // ends the walk but keeps the entries found so far.
    for (fs::directory_iterator it(vehicleFolder, error), end; !error && it != end; it.increment(error)) {
        // Separate from the loop's error, so an entry whose kind cannot be read is skipped without
        // ending the walk.
        std::error_code kind;
        if (!it->is_regular_file(kind))
            continue;
        fs::path const& path = it->path();
        if (lowercase(path.extension().string()) != ".qvl")
            continue;
        found.emplace_back(path.stem().string(), path.filename().string());
    }
    std::sort(found.begin(), found.end(),
              [](auto const& a, auto const& b) { return lowercase(a.first) < lowercase(b.first); });
    names.clear();
    fileNames.clear();
    selectedIndex = -1;
    for (auto& [name, fileName] : found) {
        // The size before the push is this entry's index; of several equal names the first is
        // selected.
        if (keeping && name == kept && selectedIndex < 0)
            selectedIndex = static_cast<int>(names.size());
        names.push_back(std::move(name));
        fileNames.push_back(std::move(fileName));
    }
}

bool VehicleLoader::takeRequest(std::string& path, bool& asVehicle) {
    // Lowered before the selection is checked, so a request without a valid selection is dropped,
    // not kept for later.
    if (!take(requestPending))
        return false;
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(fileNames.size()))
        return false;
    // The entry's own name, so that a file listed is the file loaded on any file system; a
    // directory entry never leads out of the folder.
    path = std::string(vehicleFolder) + "/" + fileNames[selectedIndex];
    asVehicle = loadAsVehicle;
    return true;
}

void VehicleLoader::render() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::Begin(getName().c_str(), &isOpen,
                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::End();
        return;
    }
    float width = ImGui::GetFontSize() * 20.0f;
    if (names.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextDisabled("No saved vehicles yet. Wrench a vehicle to save it.");
        ImGui::PopTextWrapPos();
    } else {
        // Two names still get 4 lines, and 30 get 12 and scroll.
        int lines = std::clamp(static_cast<int>(names.size()), 4, 12);
        if (ImGui::BeginListBox("##Vehicles", ImVec2(width, ImGui::GetTextLineHeightWithSpacing() * lines))) {
            for (int index = 0; index < static_cast<int>(names.size()); index++) {
                ImGui::PushID(index);
                if (selectableText(names[index], index == selectedIndex))
                    selectedIndex = index;
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }
    }
    ImGui::TextDisabled("Shows it at your crosshair, left click places it");
    // Worked out after the list, so a click on a name enables the buttons in the same frame.
    bool none = selectedIndex < 0 || selectedIndex >= static_cast<int>(names.size());
    auto loadButton = [&](char const* label, bool asVehicle, char const* tooltip) {
        ImGui::BeginDisabled(none);
        if (ImGui::Button(label)) {
            requestPending = true;
            loadAsVehicle = asVehicle;
            close();
        }
        ImGui::EndDisabled();
        hoverTooltip(tooltip);
    };
    loadButton("Load as vehicle", true, "Ready to drive, right click it to get in");
    ImGui::SameLine();
    loadButton("Load as bricks", false,
               "Plain bricks you can change and slice into a vehicle again, Ctrl+Z undoes them");
    ImGui::SameLine();
    if (ImGui::Button("Refresh"))
        refresh();
    ImGui::End();
}

} // namespace qvl::ui
