/*
 * Draws the update dialog as a small state machine: the client moves it on through offer,
 * setProgress, setReady and setFailed, and render shows the body for the current state. The
 * buttons start no work themselves; they raise flags that the client collects with the take
 * methods. An offer has to come first, since the later states reuse its version name.
 */
#include "ui/UpdateWindow.h"

#include <imgui.h>

#include "ui/RichText.h"

namespace qvl::ui {

void UpdateWindow::offer(std::string const& name, int offeredVersion, int thisVersion, std::string const& notes) {
    state = offered;
    versionName = name;
    newVersion = offeredVersion;
    runningVersion = thisVersion;
    notesAddress = notes;
    failureReason.clear();
    open();
}

void UpdateWindow::setProgress(int done, int total, long long bytes) {
    // Unlike offer, this does not open the window, so one the player has closed stays closed while
    // files arrive.
    state = fetching;
    filesDone = done;
    filesTotal = total;
    totalBytes = bytes;
}

void UpdateWindow::setFailed(std::string const& reason) {
    state = failed;
    failureReason = reason;
}

void UpdateWindow::render() {
    if (state == nothing)
        return;
    float fontSize = ImGui::GetFontSize();
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    // The pivot centres the window sideways and puts its top edge 12% down, at 120 on a viewport
    // 1000 high. It applies only on appearing, so the player can drag it afterwards.
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.12f),
        ImGuiCond_Appearing, ImVec2(0.5f, 0));
    if (!ImGui::Begin(getName().c_str(), &isOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Dear ImGui wants End for every Begin, also when Begin returns false for a collapsed
        // window.
        ImGui::End();
        return;
    }
    switch (state) {
    case offered:
        ImGui::Text("Quorvale %s is out. This is version %d.", versionName.c_str(), runningVersion);
        ImGui::TextDisabled("Only the files that changed are fetched.");
        ImGui::Dummy(ImVec2(0, fontSize / 4));
        if (ImGui::Button("Update"))
            updateRequested = true;
        ImGui::SameLine();
        if (ImGui::Button("Not now"))
            close();
        // The address comes from the master server: only a web page is offered.
        if (RichText::isWebLink(notesAddress)) {
            ImGui::SameLine();
            if (ImGui::Button("What's new"))
                RichText::openWebLink(notesAddress);
        }
        break;
    case fetching:
        ImGui::Text("Fetching Quorvale %s...", versionName.c_str());
        // Guards the division while no total is known; 3 of 12 files fill a quarter of the bar.
        if (filesTotal > 0) {
            ImGui::ProgressBar(static_cast<float>(filesDone) / static_cast<float>(filesTotal),
                               ImVec2(fontSize * 16, 0));
            ImGui::Text("%d of %d files, %.1f MB in all", filesDone, filesTotal,
                        static_cast<double>(totalBytes) / 1048576.0);
        }
        break;
    case ready:
        ImGui::Text("Quorvale %s is ready.", versionName.c_str());
        ImGui::TextDisabled("It goes in when the game starts again.");
        ImGui::Dummy(ImVec2(0, fontSize / 4));
        if (ImGui::Button("Restart now"))
            restartRequested = true;
        ImGui::SameLine();
        if (ImGui::Button("Later"))
            close();
        break;
    default:
        // An auto-sized window has no fixed width to wrap at, so a long reason needs this explicit
        // edge.
        ImGui::PushTextWrapPos(fontSize * 24);
        ImGui::TextWrapped("The update didn't work: %s", failureReason.c_str());
        ImGui::PopTextWrapPos();
        ImGui::TextDisabled("Nothing was changed. It can be tried again next time.");
        if (ImGui::Button("Close"))
            close();
        break;
    }
    ImGui::End();
}

} // namespace qvl::ui
