#pragma once

#include <string>

#include <imgui.h>

namespace qvl::ui {

// A Dear ImGui text field on a string that never grows past `maxBytes` (at most 255): typing
// stops at the limit, as in a fixed buffer. Gives what ImGui::InputText gives (Enter with
// ImGuiInputTextFlags_EnterReturnsTrue).
bool inputTextField(char const* label, std::string& text, size_t maxBytes, ImGuiInputTextFlags flags = 0,
                    char const* hint = nullptr);

// A text field that edits `text` itself, growing it as typed up to `maxBytes` (any length), so
// a value longer than a fixed buffer is shown and kept whole, and `text` changes only when the
// player edits it. Multi-line when `size` is given (a zero size is the default one line high).
// Gives what ImGui::InputText gives.
bool inputStringField(char const* label, std::string& text, size_t maxBytes, ImGuiInputTextFlags flags = 0);
// `refused`, when not 0, is a character the field never takes (the key of a command typed while
// it has the keyboard).
bool inputStringMultiline(char const* label, std::string& text, size_t maxBytes, ImVec2 size,
                          ImGuiInputTextFlags flags = 0, ImWchar refused = 0);

// A selectable row and a check box showing `text` whole: a name from outside (a file, an add-on,
// a server) may hold "##", after which a widget's label is not drawn. Call them inside an id of
// their own (PushID); they give what ImGui::Selectable and ImGui::Checkbox give, and clicking the
// check box's text flips it too.
bool selectableText(std::string const& text, bool selected);
bool checkboxText(std::string const& text, bool* value);

} // namespace qvl::ui
