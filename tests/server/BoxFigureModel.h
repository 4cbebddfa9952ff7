#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qvl::server::test {

// A model written at test time as glTF, independent of the model loader: one box mesh per name,
// each 1 x 0.5 x 1 and stacked one above another, every mesh on its own node under a root node.
// Its descriptor is "Assets/<folder>/<folder>.txt" in `game`.
inline void writeBoxFigure(std::filesystem::path const& game, std::string const& folder,
                           std::vector<std::string> const& meshNames) {
    std::string bin;
    auto put = [&](void const* data, size_t size) { bin.append(static_cast<char const*>(data), size); };
    // Twelve triangles of a box whose corner bits are x, y, z.
    unsigned short const indices[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    put(indices, sizeof indices);
    std::string nodes, children, meshes,
        views = R"({"buffer": 0, "byteOffset": 0, "byteLength": 72})",
        accessors = R"({"bufferView": 0, "componentType": 5123, "count": 36, "type": "SCALAR"})";
    for (size_t i = 0; i < meshNames.size(); i++) {
        float low = 0.5f * static_cast<float>(i), high = low + 0.5f;
        size_t offset = bin.size();
        for (int corner = 0; corner < 8; corner++) {
            float const vertex[3] = {corner & 1 ? 0.5f : -0.5f, corner & 2 ? high : low, corner & 4 ? 0.5f : -0.5f};
            put(vertex, sizeof vertex);
        }
        std::string const n = std::to_string(i + 1), m = std::to_string(i);
        nodes += R"(, {"name": ")" + meshNames[i] + R"(", "mesh": )" + m + "}";
        children += (i ? ", " : "") + n;
        meshes += std::string(i ? ", " : "") + R"({"name": ")" + meshNames[i] +
                  R"(", "primitives": [{"attributes": {"POSITION": )" + std::to_string(i + 1) + R"(}, "indices": 0}]})";
        views += R"(, {"buffer": 0, "byteOffset": )" + std::to_string(offset) + R"(, "byteLength": 96})";
        accessors += R"(, {"bufferView": )" + std::to_string(i + 1) +
                     R"(, "componentType": 5126, "count": 8, "type": "VEC3", "min": [-0.5, )" + std::to_string(low) +
                     R"(, -0.5], "max": [0.5, )" + std::to_string(high) + R"(, 0.5]})";
    }
    std::string const gltf = R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
"nodes": [{"name": "Figure", "children": [)" +
                             children + "]}" + nodes + R"(],
"meshes": [)" + meshes + R"(],
"buffers": [{"uri": ")" + folder +
                             R"(.bin", "byteLength": )" + std::to_string(bin.size()) + R"(}],
"bufferViews": [)" + views + R"(],
"accessors": [)" + accessors +
                             "]}";
    std::filesystem::path const dir = game / "Assets" / folder;
    std::filesystem::create_directories(dir);
    qvl::test::writeFile(dir / (folder + ".bin"), bin);
    qvl::test::writeFile(dir / (folder + ".gltf"), gltf);
    qvl::test::writeFile(dir / (folder + ".txt"), "file\t" + folder + ".gltf\n");
}

} // namespace qvl::server::test
