#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvl {

// One node of a parsed JSON document; a plain value type with deep copies. Every node carries
// all fields; only the ones of its kind are filled.
struct JsonValue {
    enum Kind : int32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    int32_t kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;                         // UTF-8, escapes decoded
    std::vector<JsonValue> items;             // array elements in document order
    std::map<std::string, JsonValue> members; // object members, the last of equal keys wins

    // The member with exactly this key; `nullValue` when this is no object or has no such member.
    JsonValue const& get(std::string const& key) const;
    // The element at `index`; `nullValue` when this is no array or the index is too large.
    JsonValue const& at(uint64_t index) const;
    // `text` of a string; a shared empty string for every other kind.
    std::string const& asString() const;
};

// The shared null that `get` and `at` hand out for anything missing. Never changed.
extern JsonValue const nullValue;

// Arrays and objects nested deeper than this are refused ("Too deeply nested"), so that a
// hostile document cannot exhaust the stack of the reader or of the tree's destructor.
constexpr int jsonMaxDepth = 512;

// Reads a whole JSON document. True with `out` filled and `error` untouched; false with `out`
// set to null and `error` replaced by the message, mostly followed by " at character " and
// the byte index where the reading stopped. Keeps no state; safe on any thread.
bool parseJson(std::string_view text, JsonValue& out, std::string& error);

// The text as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

} // namespace qvl
