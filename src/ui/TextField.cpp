#include "ui/TextField.h"

#include <algorithm>
#include <cstring>

namespace qvl::ui {

bool inputTextField(char const* label, std::string& text, size_t maxBytes, ImGuiInputTextFlags flags,
                    char const* hint) {
    char buffer[256];
    size_t limit = std::min(maxBytes, sizeof buffer - 1);
    size_t length = std::min(text.size(), limit);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
    bool result = hint ? ImGui::InputTextWithHint(label, hint, buffer, limit + 1, flags)
                       : ImGui::InputText(label, buffer, limit + 1, flags);
    // The field writes its buffer back on every edit, also when it reports only Enter.
    if (std::strlen(buffer) != text.size() || text.compare(0, std::string::npos, buffer) != 0)
        text.assign(buffer);
    return result;
}

} // namespace qvl::ui
