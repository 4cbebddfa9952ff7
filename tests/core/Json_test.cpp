/*
 * Parses texts held in memory and compares the resulting value, or the exact error wording and
 * position, with what is expected. Two helpers carry most of the checks: parseError takes texts
 * that must be refused and returns the message, parsed takes texts that must be accepted and
 * returns the value, and both also check what parseJson leaves in its output arguments. The writer
 * is tested by feeding its literals back through parsed. The last test runs over a folder of
 * sample files and judges acceptance by the prefix of the file name.
 */
#include "core/Json.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

// Value and error both start out dirty, so a refusal passes only if parseJson resets the value to
// an empty null and replaces the old error text instead of adding to it.
std::string parseError(std::string const& text) {
    JsonValue value;
    value.kind = JsonValue::Number;
    std::string error = "earlier text";
    EXPECT_FALSE(parseJson(text, value, error)) << text;
    EXPECT_EQ(value.kind, JsonValue::Null) << text;
    EXPECT_TRUE(value.items.empty() && value.members.empty()) << text;
    return error;
}

// On success the error argument must keep what the caller had in it, so callers have to go by the
// return value and not by an empty error.
JsonValue parsed(std::string const& text) {
    JsonValue value;
    std::string error = "untouched";
    EXPECT_TRUE(parseJson(text, value, error)) << text << ": " << error;
    EXPECT_EQ(error, "untouched");
    return value;
}

// Positions count bytes from 0. A bad literal or a lone minus is reported where it starts, a
// missing digit where it should have stood, and an unknown escape just past its letter: in "a\x"
// the x is character 3 and the message says 4. White space is skipped before a missing comma is
// reported, so [1 2] gives 3, not 2. A number ends after a leading 0, which makes the 1 of 01
// trailing text, and that message carries no position.
TEST(Json, EveryMessageWithItsPosition) {
    struct Case {
        std::string text, message;
    } const cases[] = {
        {"", "Ran out of text at character 0"},
        {"  ", "Ran out of text at character 2"},
        {"[", "Ran out of text at character 1"},
        {"[1,", "Ran out of text at character 3"},
        {"{\"a\":", "Ran out of text at character 5"},
        {"[1,]", "Unexpected character at character 3"},
        {"+1", "Unexpected character at character 0"},
        {".5", "Unexpected character at character 0"},
        {"[\x01]", "Unexpected character at character 1"},
        {"\f1", "Unexpected character at character 0"},
        {"NaN", "Unexpected character at character 0"},
        {"\xEF\xBB\xBF{}", "Unexpected character at character 0"},
        {"-", "Expected a number at character 0"},
        {"[-x]", "Expected a number at character 1"},
        {"-Infinity", "Expected a number at character 0"},
        {"1.", "Expected a digit at character 2"},
        {"[1.e5]", "Expected a digit at character 3"},
        {"1e", "Expected a digit at character 2"},
        {"1E+", "Expected a digit at character 3"},
        {"tru", "Expected true at character 0"},
        {"[fals]", "Expected false at character 1"},
        {"nul", "Expected null at character 0"},
        {"[1 2]", "Expected , or ] at character 3"},
        {"[1", "Expected , or ] at character 2"},
        {"{\"a\":1 \"b\":2}", "Expected , or } at character 7"},
        {"{\"a\":1", "Expected , or } at character 6"},
        {"{\"a\" 1}", "Expected : at character 5"},
        {"{\"a\"", "Expected : at character 4"},
        {"{1:2}", "Expected a string at character 1"},
        {"{\"a\":1,}", "Expected a string at character 7"},
        {"{", "Expected a string at character 1"},
        {"\"abc", "Unterminated string at character 4"},
        {"\"ab\\", "Unterminated string at character 4"},
        {"\"a\\x\"", "Unknown escape at character 4"},
        {std::string("\"\\\0\"", 4), "Unknown escape at character 3"},
        {"\"\\u12\"", "Truncated \\u escape at character 3"},
        {"\"\\uqqqq\"", "Bad \\u escape at character 3"},
        {"\"\\u12x4\"", "Bad \\u escape at character 3"},
        {"\"a\tb\"", "Control character in a string at character 2"},
        {"[\"\n\"]", "Control character in a string at character 2"},
        {"1 2", "Unexpected text after the end of the document"},
        {"[] x", "Unexpected text after the end of the document"},
        {"trueabc", "Unexpected text after the end of the document"},
        {"0x10", "Unexpected text after the end of the document"},
        {"01", "Unexpected text after the end of the document"},
        {std::string("1\0", 2), "Unexpected text after the end of the document"},
        {std::string(513, '['), "Too deeply nested at character 512"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(parseError(c.text), c.message) << c.text;

    // Each opening {"k": is 5 characters long, so the 513th object, the first one too deep, starts
    // at character 512 * 5 = 2560.
    std::string objects;
    for (int i = 0; i < 513; i++)
        objects += "{\"k\":";
    EXPECT_EQ(parseError(objects), "Too deeply nested at character " + std::to_string(512 * 5));
}

TEST(Json, ValuesOfEveryKind) {
    // The numbers cover the edges of a double: -0 keeps its sign, and 1e400 overflows to infinity
    // without being refused. The repeated "dup" is accepted too; the later value wins and the key
    // is stored once, leaving five members.
    JsonValue doc = parsed(" {\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"n\":[-0, 1.5e3, 1E-2, 12, 1e400],"
                           "\"b\":[true,false,null], \"o\":{\"x\":{\"y\":[\"deep\"]}}, \"dup\":1, \"dup\":2}\r\n");
    ASSERT_EQ(doc.kind, JsonValue::Object);
    EXPECT_EQ(doc.get("s").asString(), "a\"\\/\b\f\n\r\t");
    JsonValue const& numbers = doc.get("n");
    ASSERT_EQ(numbers.items.size(), 5u);
    EXPECT_TRUE(std::signbit(numbers.at(0).number));
    EXPECT_EQ(numbers.at(1).number, 1500.0);
    EXPECT_EQ(numbers.at(2).number, 0.01);
    EXPECT_EQ(numbers.at(3).number, 12.0);
    EXPECT_TRUE(std::isinf(numbers.at(4).number));
    EXPECT_EQ(doc.get("b").at(0).kind, JsonValue::Boolean);
    EXPECT_TRUE(doc.get("b").at(0).boolean);
    EXPECT_FALSE(doc.get("b").at(1).boolean);
    EXPECT_EQ(doc.get("b").at(2).kind, JsonValue::Null);
    EXPECT_EQ(doc.get("o").get("x").get("y").at(0).asString(), "deep");
    EXPECT_EQ(doc.get("dup").number, 2.0);
    EXPECT_EQ(doc.members.count("dup"), 1u);
    EXPECT_EQ(doc.members.size(), 5u);

    // Missing things come back as the one shared null, never as an error.
    EXPECT_EQ(&doc.get("missing"), &nullValue);
    // Asking a value of the wrong kind is treated like a missing key: get on an array or a string,
    // and at on an object, give the shared null too.
    EXPECT_EQ(&doc.get("n").get("x"), &nullValue);
    EXPECT_EQ(&doc.get("s").get("x"), &nullValue);
    EXPECT_EQ(&doc.get("n").at(5), &nullValue);
    EXPECT_EQ(&doc.at(0), &nullValue);
    // The shared null answers get and at with itself, so a long chain of lookups needs no check
    // between its steps.
    EXPECT_EQ(doc.get("missing").at(3).get("x").asString(), "");
    EXPECT_EQ(doc.get("n").asString(), "");

    // Clearing the original shows that a copy owns its whole tree and shares no nested values with
    // it.
    JsonValue copy = doc;
    doc.members.clear();
    EXPECT_EQ(copy.get("o").get("x").get("y").at(0).asString(), "deep");
}

// A high surrogate followed directly by a low one joins into one character: D83D and DE00 give
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes. One without its partner, or a pair in the
// wrong order, is not refused but written as three bytes for each half. Raw bytes pass through
// unchecked, even \xFF, which is not valid UTF-8.
TEST(Json, UnicodeEscapes) {
    struct Case {
        std::string text, bytes;
    } const cases[] = {
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\"", "\xED\xA0\xBD"},
        {"\"\\uD83Dx\"", "\xED\xA0\xBDx"},
        {"\"\\uD83D\\u0041\"", "\xED\xA0\xBD"
                               "A"},
        {"\"\\uDE00\\uD83D\"", "\xED\xB8\x80\xED\xA0\xBD"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\u007F\\u0080\\u07ff\\u0800\\uffff\"", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\"caf\xC3\xA9 \xFF\"", "caf\xC3\xA9 \xFF"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(parsed(c.text).asString(), c.bytes) << c.text;
}

TEST(Json, NestingUpToTheLimit) {
    // Exactly the limit must parse; one bracket more is refused in the test of the messages.
    std::string deep = std::string(jsonMaxDepth, '[') + std::string(jsonMaxDepth, ']');
    JsonValue value = parsed(deep);
    int depth = 0;
    // The innermost array is empty, so its at(0) gives the shared null, whose kind ends the walk.
    for (JsonValue const* node = &value; node->kind == JsonValue::Array; node = &node->at(0))
        depth++;
    EXPECT_EQ(depth, jsonMaxDepth);
}

TEST(Json, StringWriter) {
    struct Case {
        std::string text, literal;
    } const cases[] = {
        {std::string("\"\\\t\x01\x7F", 5), "\"\\\"\\\\\\t\\u0001\x7F\""},
        {"\b\f\n\r\x1f/", "\"\\b\\f\\n\\r\\u001f/\""},
        {std::string("\0\xC3\xA9", 3), "\"\\u0000\xC3\xA9\""},
        {"", "\"\""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(jsonString(c.text), c.literal);
        EXPECT_EQ(parsed(jsonString(c.text)).asString(), c.text);
    }
}

// JSONTestSuite: y_ must parse, n_ must be refused, i_ may go either way without crashing.
TEST(Json, ConformanceSuite) {
    QVL_REQUIRE_TESTDATA();
    std::filesystem::path folder = test::testdataDir() / "json" / "test_parsing";
    int seen = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        JsonValue value;
        std::string error;
        bool ok = parseJson(test::readFile(entry.path()), value, error);
        // Files with neither prefix may be accepted or refused, but a refusal has to come with a
        // message.
        if (name.starts_with("y_"))
            EXPECT_TRUE(ok) << name << ": " << error;
        else if (name.starts_with("n_"))
            EXPECT_FALSE(ok) << name;
        else
            EXPECT_TRUE(ok || !error.empty()) << name;
        seen++;
    }
    // Without a lower bound, an empty or half-copied folder would pass with nothing tested.
    EXPECT_GE(seen, 300);
}

} // namespace
} // namespace qvl
