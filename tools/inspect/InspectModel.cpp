// qvl-inspect model FILE: what the server-side model loader makes of a model descriptor, or of a
// model file named directly (glTF, OBJ, COLLADA, DTS...; anything but a ".txt" descriptor), read
// as if a descriptor held only its "file" line: meshes, nodes, materials, animations and the
// collision box.
// Needs no display: the server constructor creates no OpenGL object.
#include <cstdio>
#include <filesystem>
#include <functional>

#include "Inspect.h"
#include "core/FileFunctions.h"
#include "core/StringFunctions.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/Node.h"

namespace {

using qvl::graphics::Model;
using qvl::graphics::Node;

std::string vec(glm::vec3 const& v) {
    char text[128];
    std::snprintf(text, sizeof text, "(%g,%g,%g)", double(v.x), double(v.y), double(v.z));
    return text;
}

void printNodes(Node const* node, int64_t parent) {
    std::string meshList;
    for (auto const* mesh : node->meshes)
        meshList += (meshList.empty() ? "" : ",") + std::to_string(mesh->index);
    std::printf("node %lld name=%s parent=%lld meshes=%s keys=%zu/%zu\n", (long long)node->id, node->name.c_str(),
                (long long)parent, meshList.c_str(), node->positionKeys.size(), node->rotationKeys.size());
    for (auto const& child : node->children)
        printNodes(child.get(), node->id);
}

} // namespace

int inspectModel(std::vector<std::string> const& arguments) {
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: qvl-inspect model FILE\n");
        return 2;
    }
    // Models only open paths inside the game folder; for a file elsewhere, its folder serves.
    std::string path = arguments[0];
    if (!qvl::isPathInsideGameFolder(path)) {
        std::filesystem::path file(path);
        std::error_code ec;
        std::filesystem::current_path(file.has_parent_path() ? file.parent_path() : ".", ec);
        if (ec) {
            std::printf("error: cannot go to the folder of %s: %s\n", path.c_str(), ec.message().c_str());
            return 1;
        }
        path = file.filename().string();
    }

    std::string extension = qvl::lowercase(std::filesystem::path(path).extension().string());
    bool modelFile = extension != ".txt";
    Model model(path, true, glm::vec3(1.0f), modelFile);
    std::printf("model %s\n", arguments[0].c_str());
    std::printf("source %s\n", modelFile ? "file" : "descriptor");
    std::printf("loaded %d\n", model.loaded ? 1 : 0);
    if (!model.loaded)
        return 1;

    std::printf("dts %d\n", model.isDts ? 1 : 0);
    std::printf("meshes %zu\n", model.meshes.size());
    for (auto const& mesh : model.meshes)
        std::printf("mesh %lld name=%s vertices=%u hidden=%d fixedcolor=%d bounds=%s..%s\n", (long long)mesh->index,
                    mesh->name.c_str(), mesh->vertexCount, mesh->hidden ? 1 : 0, mesh->fixedColor ? 1 : 0,
                    vec(mesh->boundsMin).c_str(), vec(mesh->boundsMax).c_str());
    std::printf("nodes %zu\n", model.nodes.size());
    if (model.rootNode != nullptr)
        printNodes(model.rootNode.get(), -1);
    std::printf("materials %zu\n", model.materialNames.size());
    for (size_t i = 0; i < model.materialNames.size(); i++)
        std::printf("material %zu name=%s\n", i, model.materialNames[i].c_str());
    std::printf("animations %zu\n", model.animations.size());
    for (auto const& animation : model.animations)
        std::printf("animation %d name=%s start=%g end=%g rate=%g\n", animation.id, animation.name.c_str(),
                    double(animation.start), double(animation.end), double(animation.rate));
    std::printf("collision center=%s halfextents=%s\n", vec(model.collisionCenter).c_str(),
                vec(model.collisionHalfExtents).c_str());
    std::printf("drawn halfextents=%s\n", vec(model.drawnHalfExtents).c_str());
    std::printf("eyeoffset %s\n", vec(model.eyeOffset).c_str());
    if (!model.attachNode.empty())
        std::printf("attach %s offset=%s\n", model.attachNode.c_str(), vec(model.attachOffset).c_str());
    return 0;
}
