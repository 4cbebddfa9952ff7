/*
 * Wraps Dear ImGui's text inputs, selectable rows and check boxes so that they work on
 * std::string. Short fields are copied into a stack buffer each frame and copied back when they
 * differ. Longer ones hand Dear ImGui the string's own storage, and a callback resizes it and
 * enforces the limit. The last two helpers give the widget a hidden label and draw the text
 * themselves.
 */
#include "ui/TextField.h"

#include <algorithm>
#include <cstring>

namespace qvl::ui {

bool inputTextField(char const* label, std::string& text, size_t maxBytes, ImGuiInputTextFlags flags,
                    char const* hint) {
    char buffer[256];
    // One byte stays free for the terminating zero: a maxBytes of 300 gives a limit of 255. A
    // longer text is cut to the limit by the call itself, without an edit.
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

namespace {

struct StringTarget {
    std::string* text;
    size_t maxBytes;
    ImWchar refused;
};

// Grows the string under Dear ImGui's buffer as it asks, and cuts an edit past the limit back
// at a character boundary.
int stringCallback(ImGuiInputTextCallbackData* data) {
    // The target lives on stringField's stack, which is enough because Dear ImGui calls back only
    // inside the InputText call.
    StringTarget* target = static_cast<StringTarget*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter)
        return target->refused != 0 && data->EventChar == target->refused ? 1 : 0;
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        target->text->resize(static_cast<size_t>(data->BufTextLen));
        // Resizing may move the string's storage, so Dear ImGui must be given the new address.
        data->Buf = target->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit &&
               static_cast<size_t>(data->BufTextLen) > target->maxBytes) {
        int keep = static_cast<int>(target->maxBytes);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. With a limit of 4, "abc" and a
        // two-byte letter make 5 bytes: Buf[4] is a continuation, so keep drops to 3 and the whole
        // letter goes.
        while (keep > 0 && (static_cast<unsigned char>(data->Buf[keep]) & 0xC0) == 0x80)
            keep--;
        data->DeleteChars(keep, data->BufTextLen - keep);
    }
    return 0;
}

bool stringField(char const* label, std::string& text, size_t maxBytes, ImVec2 const* size, ImGuiInputTextFlags flags,
                 ImWchar refused = 0) {
    StringTarget target{&text, maxBytes, refused};
    flags |= ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
    if (refused != 0)
        flags |= ImGuiInputTextFlags_CallbackCharFilter;
    // Dear ImGui writes its terminating zero into the capacity past size().
    size_t capacity = text.capacity() + 1;
    if (size)
        return ImGui::InputTextMultiline(label, text.data(), capacity, *size, flags, stringCallback, &target);
    return ImGui::InputText(label, text.data(), capacity, flags, stringCallback, &target);
}

} // namespace

bool inputStringField(char const* label, std::string& text, size_t maxBytes, ImGuiInputTextFlags flags) {
    return stringField(label, text, maxBytes, nullptr, flags);
}

bool inputStringMultiline(char const* label, std::string& text, size_t maxBytes, ImVec2 size, ImGuiInputTextFlags flags,
                          ImWchar refused) {
    return stringField(label, text, maxBytes, &size, flags, refused);
}

bool selectableText(std::string const& text, bool selected) {
    // Taken before the row is submitted, which moves the cursor on.
    ImVec2 const at = ImGui::GetCursorScreenPos();
    bool const pressed = ImGui::Selectable("##text", selected, 0, ImVec2(0, ImGui::GetTextLineHeight()));
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    return pressed;
}

bool checkboxText(std::string const& text, bool* value) {
    bool changed = ImGui::Checkbox("##text", value);
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // Plain text does not react to clicks, so the value is flipped here by hand; the box has
    // already handled its own.
    if (ImGui::IsItemClicked()) {
        *value = !*value;
        changed = true;
    }
    return changed;
}

} // namespace qvl::ui
