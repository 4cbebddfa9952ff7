#pragma once

#include <string>

#include <imgui.h>

namespace qvl::ui {

// A Dear ImGui text field on a string that never grows past `maxBytes` (at most 255): typing
// stops at the limit, as in a fixed buffer. Gives what ImGui::InputText gives (Enter with
// ImGuiInputTextFlags_EnterReturnsTrue).
bool inputTextField(char const* label, std::string& text, size_t maxBytes, ImGuiInputTextFlags flags = 0,
                    char const* hint = nullptr);

} // namespace qvl::ui
