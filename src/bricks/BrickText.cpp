// The text helpers that the catalogue's readers and the save readers share.
#include "bricks/BrickTypes.h"

namespace qvl::bricks {

// Text that already has the form of UTF-8 comes back unchanged; anything else is taken as one
// character per byte. The decision covers the whole string, so one stray byte makes every byte
// above 0x7F be converted singly.
std::string blocklandTextToUtf8(std::string const& text) {
    if (text.empty())
        return text;
    bool wellFormed = true;
    for (size_t i = 0; i < text.size() && wellFormed;) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t continuation;
        if (byte < 0x80)
            continuation = 0;
        else if ((byte & 0xE0) == 0xC0)
            continuation = 1;
        else if ((byte & 0xF0) == 0xE0)
            continuation = 2;
        else if ((byte & 0xF8) == 0xF0)
            continuation = 3;
        else {
            wellFormed = false;
            break;
        }
        // The lead byte is at i, so size - i - 1 bytes follow it. A sequence cut off by the end
        // fails here, which keeps text[i + k] in range below.
        if (continuation >= text.size() - i) {
            wellFormed = false;
            break;
        }
        for (size_t k = 1; k <= continuation; k++)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                wellFormed = false;
        i += continuation + 1;
    }
    if (wellFormed)
        return text;

    std::string converted;
    converted.reserve(text.size() * 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            converted.push_back(c);
        } else {
            // Code points 0x80 to 0xFF take two bytes: 0xE9 becomes 0xC3 0xA9.
            converted.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            converted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return converted;
}

std::string trim(std::string const& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0;
    while (first < text.size() && blank(text[first]))
        first++;
    size_t last = text.size();
    while (last > first && blank(text[last - 1]))
        last--;
    // For a string of blanks first equals size(), which substr accepts, giving an empty string.
    return text.substr(first, last - first);
}

} // namespace qvl::bricks
