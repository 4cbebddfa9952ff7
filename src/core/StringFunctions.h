#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvl {

// Byte strings throughout: nothing here decodes UTF-8, and only A-Z are case-mapped.
// Stateless and reentrant: safe on worker threads.

// A lower-cased copy. With `filter` set only a-z, 0-9, blank and "-" remain.
std::string lowercase(std::string text, bool filter = false);

// Removes every white-space byte (blank, \t, \n, \v, \f, \r) in place.
void removeAllWhitespace(std::string& text);

// A copy without the leading white space.
std::string leftTrim(std::string const& text);

// Replaces every non-overlapping occurrence of `search`, scanning from the left.
// An empty `search` leaves the text as it is.
void replaceAll(std::string& text, std::string const& search, std::string const& replacement);

// Two lower-case hex digits per byte, no separators.
std::string GetHexRepresentation(unsigned char const* bytes, size_t count);

// A copy that is safe to put into one log line: control bytes (below 0x20 and 0x7F), the
// backslash and nothing else are written as escapes ("\n", "\t", "\r", "\\", "\xHH"), so an
// outside string (a player name, chat text, a server's path) can never start a line of its own
// or hide text behind a carriage return. Well-formed UTF-8 characters pass through, so UTF-8
// names stay readable; every byte of a malformed sequence is written as "\xHH", so the log stays
// valid UTF-8 whatever a player sends. At most `limit` input bytes are kept, never part of a
// character; a longer text ends in "...".
std::string escapeForLog(std::string_view text, size_t limit = 512);

// True for the bytes isspace accepts in the C locale.
inline bool isWhitespaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace qvl
