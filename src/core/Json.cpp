/*
 * Turns JSON text into a tree of JsonValue nodes, and plain text into JSON string literals.
 * parseJson runs a recursive-descent Parser whose readers share one cursor, pos: each consumes its
 * piece and, on success, leaves pos just past it. readValue picks the reader from the first
 * character, and readArray and readObject call it back for their contents. A failure records its
 * message and travels up as false, so reading stops at the first error. Lookups answer a missing
 * node with a shared null, so calls can be chained without checks.
 */
#include "core/Json.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qvl {

JsonValue const nullValue;

namespace {

// asString returns a reference, so its fallback must outlive the call.
std::string const emptyText;

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes both letter cases; -1 marks a character that is no hexadecimal digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The lead byte's high bits give the length of the sequence and each following byte carries six
// bits: 0x20ac becomes e2 82 ac. Four bytes suffice, as a surrogate pair gives at most 0x10ffff.
void appendUtf8(std::string& out, uint32_t code) {
    if (code <= 0x7f) {
        out += static_cast<char>(code);
    } else if (code <= 0x7ff) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code <= 0xffff) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Holds a view, not a copy, so the input must outlive the parser. pos never passes text.size(),
// which the subtractions text.size() - pos rely on.
class Parser {
public:
    explicit Parser(std::string_view input) : text(input) {}

    bool readValue(JsonValue& out, int depth);
    void skipWhitespace() {
        while (pos < text.size() && isJsonWhitespace(text[pos]))
            pos++;
    }
    bool atEnd() const { return pos >= text.size(); }

    std::string_view text;
    size_t pos = 0;
    std::string error;

private:
    bool fail(char const* message, size_t where) {
        if (error.empty())
            error = std::string(message) + " at character " + std::to_string(where);
        return false;
    }
    // substr clamps at the end of the text, so a cut-off "tru" compares unequal instead of being
    // read past its end. What follows the word is left to the caller: in "truex" the x is refused
    // there.
    bool literal(std::string_view word, char const* message) {
        if (text.substr(pos, word.size()) != word)
            return fail(message, pos);
        pos += word.size();
        return true;
    }
    bool readNumber(JsonValue& out);
    bool readString(std::string& out);
    bool readHex4(uint32_t& code);
    bool readArray(JsonValue& out, int depth);
    bool readObject(JsonValue& out, int depth);
};

// Expects a fresh `out`: the false case sets only the kind and relies on boolean starting as
// false. `depth` counts the arrays and objects already open around this value.
bool Parser::readValue(JsonValue& out, int depth) {
    skipWhitespace();
    if (atEnd())
        return fail("Ran out of text", pos);
    char c = text[pos];
    if (c == '"') {
        out.kind = JsonValue::String;
        return readString(out.text);
    }
    if (c == '-' || isDigit(c)) {
        out.kind = JsonValue::Number;
        return readNumber(out);
    }
    switch (c) {
    case 't':
        out.kind = JsonValue::Boolean;
        out.boolean = true;
        return literal("true", "Expected true");
    case 'f':
        out.kind = JsonValue::Boolean;
        return literal("false", "Expected false");
    case 'n':
        out.kind = JsonValue::Null;
        return literal("null", "Expected null");
    case '[':
        return readArray(out, depth + 1);
    case '{':
        return readObject(out, depth + 1);
    default:
        return fail("Unexpected character", pos);
    }
}

// Only the JSON number grammar is taken (no hexadecimal, infinity, NaN or bare "1."), then the
// checked digits are converted; a number too large for a double becomes infinity.
bool Parser::readNumber(JsonValue& out) {
    size_t start = pos;
    size_t at = pos;
    if (text[at] == '-')
        at++;
    if (at >= text.size() || !isDigit(text[at]))
        return fail("Expected a number", start);
    // A leading zero stands alone: "01" stops after the 0, and the caller then refuses the 1.
    if (text[at] == '0')
        at++;
    else
        while (at < text.size() && isDigit(text[at]))
            at++;
    if (at < text.size() && text[at] == '.') {
        at++;
        if (at >= text.size() || !isDigit(text[at]))
            return fail("Expected a digit", at);
        while (at < text.size() && isDigit(text[at]))
            at++;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        at++;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            at++;
        if (at >= text.size() || !isDigit(text[at]))
            return fail("Expected a digit", at);
        while (at < text.size() && isDigit(text[at]))
            at++;
    }
    // strtod needs a terminated string, which a view does not promise.
    std::string digits(text.substr(start, at - start));
    out.number = std::strtod(digits.c_str(), nullptr);
    pos = at;
    return true;
}

// Reads four digits, most significant first: 00e9 gives 0xe9. pos moves only on success, so an
// error names the place of the first digit.
bool Parser::readHex4(uint32_t& code) {
    if (text.size() - pos < 4)
        return fail("Truncated \\u escape", pos);
    code = 0;
    for (size_t i = 0; i < 4; i++) {
        int digit = hexValue(text[pos + i]);
        if (digit < 0)
            return fail("Bad \\u escape", pos);
        code = code * 16 + static_cast<uint32_t>(digit);
    }
    pos += 4;
    return true;
}

// Appends the decoded text to `out`, which the callers pass empty; bytes of 0x80 and up are copied
// unchanged.
bool Parser::readString(std::string& out) {
    if (atEnd() || text[pos] != '"')
        return fail("Expected a string", pos);
    pos++;
    while (true) {
        if (atEnd())
            return fail("Unterminated string", pos);
        char c = text[pos];
        if (c == '"') {
            pos++;
            return true;
        }
        // Raw control bytes are not JSON; they must come escaped.
        if (static_cast<unsigned char>(c) < 0x20)
            return fail("Control character in a string", pos);
        pos++;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (atEnd())
            return fail("Unterminated string", pos);
        char escape = text[pos++];
        switch (escape) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            uint32_t code = 0;
            if (!readHex4(code))
                return false;
            // A high surrogate joins with a following low one; unpaired halves are kept as
            // their own three bytes.
            if (code >= 0xd800 && code <= 0xdbff && text.size() - pos >= 6 && text[pos] == '\\' &&
                text[pos + 1] == 'u') {
                // Looks ahead without moving pos: if the second escape is no low half, the loop
                // reads it again as an escape of its own.
                uint32_t low = 0;
                bool lowOk = true;
                for (size_t i = 0; i < 4 && lowOk; i++) {
                    int digit = hexValue(text[pos + 2 + i]);
                    lowOk = digit >= 0;
                    low = low * 16 + static_cast<uint32_t>(lowOk ? digit : 0);
                }
                if (lowOk && low >= 0xdc00 && low <= 0xdfff) {
                    // Each half carries ten bits: d83d and de00 give 0x10000 + 0x3d * 0x400 +
                    // 0x200 = 0x1f600.
                    code = 0x10000 + (code - 0xd800) * 0x400 + (low - 0xdc00);
                    pos += 6;
                }
            }
            appendUtf8(out, code);
            break;
        }
        default:
            return fail("Unknown escape", pos);
        }
    }
}

// The outermost container has depth 1, so 512 levels are accepted and the 513th is refused before
// its contents are read.
bool Parser::readArray(JsonValue& out, int depth) {
    if (depth > jsonMaxDepth)
        return fail("Too deeply nested", pos);
    pos++;
    out.kind = JsonValue::Array;
    skipWhitespace();
    if (!atEnd() && text[pos] == ']') {
        pos++;
        return true;
    }
    while (true) {
        // A new item each round, since readValue expects default fields. After a comma a value
        // must follow, so "[1,]" fails in readValue at the ].
        JsonValue item;
        if (!readValue(item, depth))
            return false;
        out.items.push_back(std::move(item));
        skipWhitespace();
        if (atEnd() || (text[pos] != ',' && text[pos] != ']'))
            return fail("Expected , or ]", pos);
        if (text[pos++] == ']')
            return true;
    }
}

// Works like readArray, with a key and a colon before each value. readString refuses anything but
// a quote, so an unquoted key and a comma right before } both fail.
bool Parser::readObject(JsonValue& out, int depth) {
    if (depth > jsonMaxDepth)
        return fail("Too deeply nested", pos);
    pos++;
    out.kind = JsonValue::Object;
    skipWhitespace();
    if (!atEnd() && text[pos] == '}') {
        pos++;
        return true;
    }
    while (true) {
        skipWhitespace();
        std::string key;
        if (!readString(key))
            return false;
        skipWhitespace();
        if (atEnd() || text[pos] != ':')
            return fail("Expected :", pos);
        pos++;
        JsonValue value;
        if (!readValue(value, depth))
            return false;
        out.members.insert_or_assign(std::move(key), std::move(value));
        skipWhitespace();
        if (atEnd() || (text[pos] != ',' && text[pos] != '}'))
            return fail("Expected , or }", pos);
        if (text[pos++] == '}')
            return true;
    }
}

} // namespace

JsonValue const& JsonValue::get(std::string const& key) const {
    if (kind != Object)
        return nullValue;
    auto found = members.find(key);
    return found == members.end() ? nullValue : found->second;
}

JsonValue const& JsonValue::at(uint64_t index) const {
    // Compared as 64 bits before the cast, so a huge index cannot shrink into range where size_t
    // is 32 bits wide.
    if (kind != Array || index >= items.size())
        return nullValue;
    return items[static_cast<size_t>(index)];
}

std::string const& JsonValue::asString() const { return kind == String ? text : emptyText; }

// The tree is built in a local and moved out only when the whole text has been read, so a failure
// never leaves half a document in `out`. `text` must not view a string inside `out`, which is
// cleared first.
bool parseJson(std::string_view text, JsonValue& out, std::string& error) {
    out = JsonValue();
    Parser parser(text);
    JsonValue value;
    if (!parser.readValue(value, 0)) {
        error = parser.error;
        return false;
    }
    parser.skipWhitespace();
    // Only whitespace may follow the value: "1 2" is refused.
    if (!parser.atEnd()) {
        error = "Unexpected text after the end of the document";
        return false;
    }
    out = std::move(value);
    return true;
}

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Without the unsigned cast, UTF-8 bytes would be negative where char is signed and be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace qvl
