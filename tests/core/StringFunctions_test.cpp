/*
 * Pins down the text helpers for lowercasing, trimming, replacing, hex output and log escaping.
 * Each test calls one or two of them with fixed input and compares the whole result. Some helpers
 * return a new string, while removeAllWhitespace and replaceAll change the string they are given.
 */
#include "core/StringFunctions.h"

#include <gtest/gtest.h>

namespace qvl {
namespace {

TEST(StringFunctions, LowercaseMapsOnlyAsciiCapitals) {
    // The literal is split because a hex escape takes every hex digit that follows: "\x84B" would
    // be read as one number.
    std::string text = "Brick_Name-2 \xC3\x84"
                       "B";
    EXPECT_EQ(lowercase(text), "brick_name-2 \xC3\x84"
                               "b");
    // With true, more is dropped than the case: the underscore and both non-ASCII bytes go, while
    // the hyphen, digit and space stay.
    EXPECT_EQ(lowercase(text, true), "brickname-2 b");
    EXPECT_EQ(lowercase("A\tZ./_", true), "az");
}

TEST(StringFunctions, TrimAndWhitespace) {
    std::string original = "\t\t x ";
    EXPECT_EQ(leftTrim(original), "x ");
    EXPECT_EQ(original, "\t\t x ");
    EXPECT_EQ(leftTrim(" \r\n"), "");
    std::string text = "a b\tc\r\n\v\f";
    removeAllWhitespace(text);
    EXPECT_EQ(text, "abc");
}

// The search goes on behind each inserted text. Otherwise "[" would be found again inside "\["
// without end, and "aaaa" would shrink to "a" instead of "aa". An empty search text leaves the
// string unchanged.
TEST(StringFunctions, ReplaceAllDoesNotRescanReplacements) {
    struct Case {
        std::string text, search, replacement, expected;
    } const cases[] = {
        {"a[b[[c", "[", "\\[", "a\\[b\\[\\[c"},
        {"aaaa", "aa", "a", "aa"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"xx", "x", "xx", "xxxx"},
    };
    for (Case const& c : cases) {
        std::string text = c.text;
        replaceAll(text, c.search, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(StringFunctions, HexRepresentation) {
    unsigned char const bytes[] = {0x00, 0x0a, 0xff, 0x5c};
    EXPECT_EQ(GetHexRepresentation(bytes, 4), "000aff5c");
    EXPECT_EQ(GetHexRepresentation(bytes, 0), "");
}

TEST(StringFunctions, EscapeForLogKeepsEveryLineItsOwn) {
    struct Case {
        std::string text, expected;
    } const cases[] = {
        {"Blockhead", "Blockhead"},
        {"x\n[12:00:00] Admin has logged into the eval console",
         "x\\n[12:00:00] Admin has logged into the eval console"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Malformed UTF-8, byte by byte: stray continuation, lead without its continuation (at
        // the end and before ASCII), bytes that never occur, overlong, surrogate, past U+10FFFF.
        {"a\x80z", "a\\x80z"},
        {"caf\xC3", "caf\\xc3"},
        {"\xE2\x82(", "\\xe2\\x82("},
        {"\xFF\xFE\xC1\xBF", "\\xff\\xfe\\xc1\\xbf"},
        {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(escapeForLog(c.text), c.expected) << c.expected;
    EXPECT_EQ(escapeForLog(std::string(600, 'a'), 4), "aaaa...");
    // The limit matches a count of input bytes, not of the longer escaped text: one line feed fits
    // and is written as two characters. In the next check the third byte would split the second
    // character, so the cut moves back to two bytes.
    EXPECT_EQ(escapeForLog("\n\n", 1), "\\n...");
    EXPECT_EQ(escapeForLog("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9..."); // a character is not cut in two
}

} // namespace
} // namespace qvl
