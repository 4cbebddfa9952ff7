/*
 * Draws tooltips whose wrap width scales with the current font: 30 font sizes at 13 pixels wrap
 * the text at 390 pixels.
 */
#include "ui/Window.h"

#include <imgui.h>

namespace qvl::ui {

void wrappedTooltip(char const* text) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(tooltipWidth * ImGui::GetFontSize());
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void Window::hoverTooltip(char const* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        wrappedTooltip(text);
}

} // namespace qvl::ui
