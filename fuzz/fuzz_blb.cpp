// libFuzzer target: the ".blb" brick shape reader on arbitrary bytes. The size line, when it is
// one, sizes the occupancy grid as the catalogue would; otherwise a small default size is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "bricks/BlbReader.h"
#include "bricks/BlbShape.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    std::string first, second;
    qvl::bricks::splitBlbHeader(text.substr(0, qvl::bricks::maxBlbHeaderBytes), first, second);
    int sizes[3] = {3, 2, 4};
    qvl::bricks::readBlbSizeLine(first, sizes);

    qvl::bricks::SpecialBrickType type;
    type.width = static_cast<uint8_t>(sizes[0]);
    type.height = static_cast<uint8_t>(sizes[2]);
    type.length = static_cast<uint8_t>(sizes[1]);
    if (qvl::bricks::loadSpecialBlbText(type, text, "fuzz.blb")) {
        // What the renderer and the store rely on after a successful load.
        size_t vertices = type.meshVertices.size() / qvl::bricks::floatsPerBrickVertex;
        size_t counted = 0;
        for (unsigned g = 0; g < qvl::bricks::faceGroupCount; g++) {
            if (type.faceFirstVertex[g] != counted)
                __builtin_trap();
            counted += type.faceVertexCount[g];
        }
        if (counted != vertices || !type.collisionShape)
            __builtin_trap();
        if (!type.occupancy.empty() && type.occupancy.size() != size_t(type.width) * type.height * type.length)
            __builtin_trap();
    }
    return 0;
}
