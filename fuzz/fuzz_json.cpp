// libFuzzer target: the JSON reader on any bytes, then the string writer on what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Json.h"

namespace {

void walk(qvl::JsonValue const& value) {
    if (value.kind == qvl::JsonValue::String) {
        // What the writer makes must read back to the same bytes.
        qvl::JsonValue again;
        std::string error;
        if (!qvl::parseJson(qvl::jsonString(value.text), again, error) || again.text != value.text)
            std::abort();
    }
    for (qvl::JsonValue const& item : value.items)
        walk(item);
    for (auto const& [key, member] : value.members)
        walk(member);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string text(reinterpret_cast<char const*>(data), size);
    qvl::JsonValue value;
    std::string error;
    if (qvl::parseJson(text, value, error)) {
        if (!error.empty())
            std::abort();
        walk(value);
        (void)value.get("a").at(0).asString();
    } else if (error.empty() || value.kind != qvl::JsonValue::Null) {
        std::abort();
    }
    return 0;
}
