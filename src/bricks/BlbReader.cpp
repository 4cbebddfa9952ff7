/*
 * Walks a text line by line through a single byte offset, skipping blank lines, and parses short
 * rows of numbers leniently. Number reading is built on take, so it uses up its line whether or
 * not it succeeds.
 */
#include "bricks/BlbReader.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace qvl::bricks {

namespace {

bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string BlbReader::take() {
    while (next < text.size()) {
        size_t end = text.find('\n', next);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(next, end - next);
        // Steps over the line feed. After a last line without one this is one past the text's
        // size, which the loops here and in atEnd treat as the end.
        next = end + 1;
        while (!line.empty() && isLineBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isLineBlank(line.back()))
            line.remove_suffix(1);
        if (!line.empty())
            return std::string(line);
    }
    return {};
}

bool BlbReader::atEnd() const {
    for (uint64_t i = next; i < text.size(); i++)
        if (!isLineBlank(text[i]))
            return false;
    return true;
}

bool BlbReader::takeFloats(unsigned count, float* values) {
    std::string line = take();
    size_t cursor = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    for (unsigned i = 0; i < count; i++) {
        values[i] = 0;
        while (cursor < line.size() && isBlank(line[cursor]))
            cursor++;
        if (cursor >= line.size())
            continue;
        size_t wordEnd = cursor;
        while (wordEnd < line.size() && !isBlank(line[wordEnd]))
            wordEnd++;
        std::string word = line.substr(cursor, wordEnd - cursor);
        cursor = wordEnd;

        char* end = nullptr;
        // Only the start of the word has to be a number: "0.5x" reads as 0.5, and the rest is
        // dropped because the cursor is already past it.
        double value = std::strtod(word.c_str(), &end);
        if (end == word.c_str()) {
            if (i == 0)
                return false;
            continue;
        }
        // A double beyond the float range would turn infinite when narrowed: refused like any
        // other non-finite value.
        if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max())
            values[i] = static_cast<float>(value);
    }
    return true;
}

// The length limit keeps the value at 99999 or less, so callers can pass the text to std::stoul
// without it throwing.
bool isBlbCountLine(std::string const& line) {
    if (line.empty() || line.size() > 5)
        return false;
    for (char c : line)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace qvl::bricks
