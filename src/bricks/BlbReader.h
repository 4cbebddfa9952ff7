#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvl::bricks {

// A forward-only line cursor over one ".blb" file held in memory by the caller, which keeps the
// text alive while the cursor is used. Lines end at line feeds; the cursor walks the text itself
// rather than a copy of its lines, so a file of millions of blank lines costs nothing beyond it.
class BlbReader {
public:
    explicit BlbReader(std::string_view text) : text(text) {}

    // The next non-empty line, trimmed of blanks, tabs, carriage returns and line feeds; an empty
    // string when no line is left.
    std::string take();

    // Reads `count` numbers (at most 4) from the next line into `values`. Each value starts at 0;
    // a word that does not begin with a number fails the read when it is the first word and
    // leaves 0 otherwise; a value that is not finite (also after narrowing to float) reads as 0.
    // Missing words leave 0, so an empty line (end of file) succeeds with zeros. False only when
    // the first word failed.
    bool takeFloats(unsigned count, float* values);

    // True when no non-empty line is left to take.
    bool atEnd() const;

    // Look-ahead support: save the position, take, and restore it.
    uint64_t position() const { return next; }
    void restore(uint64_t position) { next = position; }

private:
    std::string_view text;
    uint64_t next = 0; // the byte where the next line starts
};

// True when the text is 1 to 5 decimal digits and nothing else.
bool isBlbCountLine(std::string const& line);

} // namespace qvl::bricks
