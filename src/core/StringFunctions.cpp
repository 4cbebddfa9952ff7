/*
 * Text helpers that work on bytes: case folding, trimming, replacement, hex output and escaping
 * for log lines. Case folding changes only ASCII letters. They keep no state, and escapeForLog
 * alone looks at whole UTF-8 characters, through utf8CharacterLength.
 */
#include "core/StringFunctions.h"

#include <algorithm>

namespace qvl {

// With `filter` set only ASCII letters, digits, spaces and hyphens remain, so "Sky_Box-2" becomes
// "skybox-2" and the bytes of other UTF-8 characters are dropped.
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

// `kept` never passes the character being read, so the text can be packed in place and cut
// afterwards.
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
    // For text that is all whitespace `first` equals the size, which substr accepts and answers
    // with an empty string.
    return text.substr(first);
}

// Inserted text is not searched again: "aaa" with "aa" replaced by "b" gives "ba". An empty search
// would match without moving on, hence the early return.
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
        // The high half comes first: 0xAF gives "af".
        out[i * 2] = digits[bytes[i] >> 4];
        out[i * 2 + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 character that begins at `at` (2 to 4 bytes), or 0 for a
// byte that begins none: a stray continuation byte, a lead byte without its continuations, an
// overlong form, a surrogate or a code point past U+10FFFF.
size_t utf8CharacterLength(std::string_view text, size_t at) {
    auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char const lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second byte shuts out overlong forms after E0 and surrogates after ED.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // The length is tested first, so that no byte past the end is read.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t k = 2; k < length; k++)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

// `limit` counts bytes of input, not of output, where one byte can become four characters. A
// closing "..." shows that input was left over.
std::string escapeForLog(std::string_view text, size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), limit) + 8);
    auto escapeByte = [&](unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    size_t at = 0;
    while (at < text.size() && at < limit) {
        char const c = text[at];
        auto const byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            size_t const length = utf8CharacterLength(text, at);
            if (length == 0) {
                // Only this byte is used up, so a readable character right after it is still kept.
                escapeByte(byte);
                at++;
                continue;
            }
            // A character is kept whole or not at all.
            if (at + length > limit)
                break;
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            // Doubled, so that a backslash in the text is not mistaken for the start of an escape.
            out += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F)
                escapeByte(byte);
            else
                out += c;
        }
        at++;
    }
    if (at < text.size())
        out += "...";
    return out;
}

} // namespace qvl
