#include "ui/Window.h"

#include <imgui.h>

namespace qvl::ui {

void Window::hoverTooltip(char const* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", text);
}

} // namespace qvl::ui
