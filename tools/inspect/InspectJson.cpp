// qvl-inspect json FILE: the shape of a JSON document as the game's reader sees it.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Inspect.h"
#include "core/Json.h"

namespace {

struct Shape {
    size_t values = 0;
    size_t deepest = 0;
};

void measure(qvl::JsonValue const& value, size_t depth, Shape& shape) {
    shape.values++;
    if (depth > shape.deepest)
        shape.deepest = depth;
    for (qvl::JsonValue const& item : value.items)
        measure(item, depth + 1, shape);
    for (auto const& [key, member] : value.members)
        measure(member, depth + 1, shape);
}

char const* kindName(int32_t kind) {
    static char const* const names[] = {"null", "boolean", "number", "string", "array", "object"};
    return kind >= 0 && kind <= 5 ? names[kind] : "unknown";
}

} // namespace

int inspectJson(std::vector<std::string> const& arguments) {
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: qvl-inspect json FILE\n");
        return 2;
    }
    std::ifstream in(arguments[0], std::ios::binary);
    if (!in) {
        std::printf("error: could not open %s\n", arguments[0].c_str());
        return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();

    qvl::JsonValue document;
    std::string message;
    if (!qvl::parseJson(text, document, message)) {
        std::printf("error: %s\n", message.c_str());
        return 1;
    }
    Shape shape;
    measure(document, 0, shape);
    std::printf("bytes %zu\n", text.size());
    std::printf("top %s\n", kindName(document.kind));
    if (document.kind == qvl::JsonValue::Array)
        std::printf("items %zu\n", document.items.size());
    if (document.kind == qvl::JsonValue::Object)
        std::printf("members %zu\n", document.members.size());
    std::printf("values %zu\n", shape.values);
    std::printf("depth %zu\n", shape.deepest);
    return 0;
}
