/*
 * Turns the length of the server's silence, handed in through setSilence, into a banner that
 * render draws straight into the foreground draw list in every frame where shown() holds.
 */
#include "ui/ServerSilenceNotice.h"

#include <cmath>

#include <imgui.h>

namespace qvl::ui {

bool ServerSilenceNotice::setSilence(double milliseconds) {
    bool const before = shown();
    // NaN, infinity and negative values count as no silence, so render never hands text() a number
    // that has no whole seconds.
    silentMs = std::isfinite(milliseconds) && milliseconds > 0 ? milliseconds : 0;
    return shown() != before;
}

std::string ServerSilenceNotice::text(double milliseconds) {
    // Rounded down, so 5999 ms still reads as 5 s.
    long const seconds = static_cast<long>(std::floor(std::fmax(milliseconds, 0.0) / 1000.0));
    return "The server is not answering (" + std::to_string(seconds) + " s)";
}

void ServerSilenceNotice::render() {
    if (!shown())
        return;
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    ImFont* font = ImGui::GetFont();
    float const size = ImGui::GetFontSize();
    std::string const line = text(silentMs);
    ImVec2 const textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, line.c_str(), line.c_str() + line.size());
    // Over every window, below the frame counter's line: the player cannot miss it.
    float const padX = size, padY = size * 0.5f;
    // Never wider than the viewport, so the banner's left edge stays on the screen even when the
    // text is too long.
    float const width = std::fmin(textSize.x + 2 * padX, viewport->Size.x);
    ImVec2 const topLeft(viewport->Pos.x + (viewport->Size.x - width) / 2, viewport->Pos.y + size * 2);
    ImVec2 const bottomRight(topLeft.x + width, topLeft.y + textSize.y + 2 * padY);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(topLeft, bottomRight, IM_COL32(red, green, blue, 255), size * 0.25f);
    list->AddText(font, size, ImVec2(topLeft.x + padX, topLeft.y + padY), IM_COL32(255, 255, 255, 255), line.c_str(),
                  line.c_str() + line.size());
}

} // namespace qvl::ui
