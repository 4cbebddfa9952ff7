#include "core/StringFunctions.h"

namespace qvl {

std::string lowercase(std::string text, bool filter) {
    if (!filter) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-')
            out += c;
    }
    return out;
}

void removeAllWhitespace(std::string& text) {
    size_t kept = 0;
    for (char c : text)
        if (!isWhitespaceByte(c))
            text[kept++] = c;
    text.resize(kept);
}

std::string leftTrim(std::string const& text) {
    size_t first = 0;
    while (first < text.size() && isWhitespaceByte(text[first]))
        first++;
    return text.substr(first);
}

void replaceAll(std::string& text, std::string const& search, std::string const& replacement) {
    if (search.empty())
        return;
    std::string result;
    result.reserve(text.size());
    size_t read = 0;
    for (size_t found = text.find(search, read); found != std::string::npos; found = text.find(search, read)) {
        result.append(text, read, found - read);
        result += replacement;
        read = found + search.size();
    }
    result.append(text, read, std::string::npos);
    text = std::move(result);
}

std::string GetHexRepresentation(unsigned char const* bytes, size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    if (!bytes)
        return out;
    out.resize(count * 2);
    for (size_t i = 0; i < count; i++) {
        out[i * 2] = digits[bytes[i] >> 4];
        out[i * 2 + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

std::string escapeForLog(std::string_view text, size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    bool const cut = text.size() > limit;
    if (cut)
        text = text.substr(0, limit);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    if (cut)
        out += "...";
    return out;
}

} // namespace qvl
