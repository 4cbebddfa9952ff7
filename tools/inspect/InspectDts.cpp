// qvl-inspect dts FILE: what the game's DTS shape reader makes of a shape, one fact a line,
// starting with its version.
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include <assimp/scene.h>

#include "Inspect.h"
#include "content/ContentFiles.h"
#include "graphics/DtsScene.h"

namespace {

std::string textureOf(aiMaterial const& material) {
    aiString file;
    if (material.GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS)
        return {};
    return file.C_Str();
}

std::string nameOf(aiMaterial const& material) {
    aiString name;
    if (material.Get(AI_MATKEY_NAME, name) != AI_SUCCESS)
        return {};
    return name.C_Str();
}

std::string meshList(aiNode const& node) {
    std::string meshes;
    for (unsigned i = 0; i < node.mNumMeshes; i++)
        meshes += (i ? "," : "") + std::to_string(node.mMeshes[i]);
    return meshes.empty() ? "-" : meshes;
}

// Depth first, in the tree's order; the reader refuses trees deep enough to hurt the stack.
void printNodes(aiNode const& node, int depth, size_t& index) {
    std::printf("node %zu depth=%d name=\"%s\" parent=\"%s\" children=%u meshes=%s\n", index++, depth,
                node.mName.C_Str(), node.mParent ? node.mParent->mName.C_Str() : "", node.mNumChildren,
                meshList(node).c_str());
    for (unsigned i = 0; i < node.mNumChildren; i++)
        printNodes(*node.mChildren[i], depth + 1, index);
}

size_t countNodes(aiNode const& node) {
    size_t count = 1;
    for (unsigned i = 0; i < node.mNumChildren; i++)
        count += countNodes(*node.mChildren[i]);
    return count;
}

} // namespace

int inspectDts(std::vector<std::string> const& arguments) {
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: qvl-inspect dts FILE\n");
        return 2;
    }
    std::vector<qvl::graphics::DtsSequence> sequences;
    std::unique_ptr<aiScene> scene(qvl::graphics::loadDtsScene(arguments[0], &sequences));
    if (!scene) {
        std::printf("error: %s was refused\n", arguments[0].c_str());
        return 1;
    }
    // The reader accepted the file, so it is a regular file of at least the 16-byte header.
    unsigned char word[4] = {};
    std::ifstream file(qvl::contentPath(arguments[0]), std::ios::binary);
    file.read(reinterpret_cast<char*>(word), 4);
    std::printf("version %u\n", unsigned(word[0]));
    bool collision = false;
    std::printf("meshes %u\n", scene->mNumMeshes);
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        aiMesh const& mesh = *scene->mMeshes[i];
        collision = collision || std::string(mesh.mName.C_Str()) == "Collision";
        std::printf("mesh %u name=\"%s\" vertices=%u faces=%u material=%u uv=%s bones=%u\n", i, mesh.mName.C_Str(),
                    mesh.mNumVertices, mesh.mNumFaces, mesh.mMaterialIndex, mesh.HasTextureCoords(0) ? "yes" : "no",
                    mesh.mNumBones);
    }
    std::printf("collision %s\n", collision ? "yes" : "no");
    aiNode const& root = *scene->mRootNode;
    std::printf("root name=\"%s\" children=%u meshes=%s\n", root.mName.C_Str(), root.mNumChildren,
                meshList(root).c_str());
    std::printf("nodes %zu\n", countNodes(root) - 1);
    size_t index = 0;
    for (unsigned i = 0; i < root.mNumChildren; i++)
        printNodes(*root.mChildren[i], 1, index);
    std::printf("materials %u\n", scene->mNumMaterials);
    for (unsigned i = 0; i < scene->mNumMaterials; i++)
        std::printf("material %u name=\"%s\" texture=\"%s\"\n", i, nameOf(*scene->mMaterials[i]).c_str(),
                    textureOf(*scene->mMaterials[i]).c_str());
    std::printf("sequences %zu\n", sequences.size());
    for (size_t i = 0; i < sequences.size(); i++)
        std::printf("sequence %zu name=\"%s\" start=%g end=%g rate=%g\n", i, sequences[i].name.c_str(),
                    sequences[i].start, sequences[i].end, sequences[i].rate);
    if (scene->mNumAnimations > 0) {
        aiAnimation const& animation = *scene->mAnimations[0];
        std::printf("animation name=\"%s\" duration=%g channels=%u\n", animation.mName.C_Str(), animation.mDuration,
                    animation.mNumChannels);
    } else {
        std::printf("animation none\n");
    }
    return 0;
}
