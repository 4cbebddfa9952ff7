#pragma once
// A Dear ImGui context for interface frames without a display: the built-in font's atlas built on
// the CPU, a 1920 x 1080 display and 60 frames a second. Declare it before the interface it
// serves, so that the interface goes first.
#include <imgui.h>

namespace qvl::bench {

struct HeadlessInterface {
    HeadlessInterface() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        // The interface turns on keyboard navigation, which
        // needs every key mapped, as the SDL back end does.
        for (int key = 0; key < ImGuiKey_COUNT; key++)
            io.KeyMap[key] = key;
    }
    ~HeadlessInterface() { ImGui::DestroyContext(context); }
    HeadlessInterface(HeadlessInterface const&) = delete;
    HeadlessInterface& operator=(HeadlessInterface const&) = delete;

    ImGuiContext* context = nullptr;
};

} // namespace qvl::bench
