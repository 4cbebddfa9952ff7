#include "ui/DebugMenu.h"

#include <imgui.h>

namespace qvl::ui {

void DebugMenu::render() {
    ImGui::SetNextWindowPos(ImVec2(10, 200), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(420, 300), ImGuiCond_FirstUseEver);
    ImGui::Begin(name.c_str(), &isOpen, ImGuiWindowFlags_NoCollapse);
    ImGui::Text("Camera: %.2f %.2f %.2f, looking %.2f %.2f %.2f", cameraPosition.x, cameraPosition.y, cameraPosition.z,
                cameraDirection.x, cameraDirection.y, cameraDirection.z);
    ImGui::Text("Ping: %.0f ms, in %.2f, out %.2f", netInfo.roundTripMs, netInfo.incoming, netInfo.outgoing);
    ImGui::Text("Server tick: worst %.2f ms, mean %.2f ms", netInfo.serverTickMaxMs, netInfo.serverTickMeanMs);
    for (std::string const& line : detailLines)
        ImGui::TextUnformatted(line.c_str());
    ImGui::Checkbox("Show pass timings", &showPassTimings);
    if (showPassTimings)
        for (std::string const& line : passTimings)
            ImGui::TextUnformatted(line.c_str());
    ImGui::End();
}

} // namespace qvl::ui
