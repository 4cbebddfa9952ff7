#pragma once
// Pieces shared by the model tests: outside sample models copied into a temporary game folder,
// descriptors, and small scenes made in code for the record-level checks.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <assimp/scene.h>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/Node.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::test {

// Copies one folder of the outside sample models (e.g. "gltf/Box") into `target` inside the game
// folder, so that the models are opened through game-folder paths as the game does.
inline void copyModelFolder(std::string const& sample, std::filesystem::path const& target) {
    std::filesystem::create_directories(target);
    std::filesystem::copy(testdataDir() / "models" / sample, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

inline void copyDtsFolder(std::string const& sample, std::filesystem::path const& target) {
    std::filesystem::create_directories(target);
    std::filesystem::copy(testdataDir() / "dts" / "megadump" / sample, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// An axis-aligned box of 8 corners and 12 triangles.
inline aiMesh* boxMesh(std::string const& name, glm::vec3 min, glm::vec3 max) {
    auto* mesh = new aiMesh();
    mesh->mName = aiString(name);
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 8;
    mesh->mVertices = new aiVector3D[8];
    for (unsigned i = 0; i < 8; i++)
        mesh->mVertices[i] = aiVector3D((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
    static unsigned const triangles[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                              {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    mesh->mNumFaces = 12;
    mesh->mFaces = new aiFace[12];
    for (unsigned f = 0; f < 12; f++) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{triangles[f][0], triangles[f][1], triangles[f][2]};
    }
    return mesh;
}

inline aiNode* sceneNode(std::string const& name, std::initializer_list<unsigned> meshes = {},
                         aiMatrix4x4 const& transform = aiMatrix4x4()) {
    auto* node = new aiNode(name);
    node->mTransformation = transform;
    node->mNumMeshes = unsigned(meshes.size());
    if (meshes.size() != 0) {
        node->mMeshes = new unsigned[meshes.size()];
        std::copy(meshes.begin(), meshes.end(), node->mMeshes);
    }
    return node;
}

inline aiNode* withChildren(aiNode* parent, std::initializer_list<aiNode*> children) {
    std::vector<aiNode*> list(children);
    parent->addChildren(unsigned(list.size()), list.data());
    return parent;
}

// A scene that owns the meshes and the node tree given to it.
inline std::unique_ptr<aiScene> makeScene(std::vector<aiMesh*> meshes, aiNode* root) {
    auto scene = std::make_unique<aiScene>();
    scene->mNumMeshes = unsigned(meshes.size());
    scene->mMeshes = new aiMesh*[meshes.size() + 1];
    std::copy(meshes.begin(), meshes.end(), scene->mMeshes);
    scene->mRootNode = root;
    return scene;
}

// A server-side model record filled from a scene made in code, in the loader's order (meshes,
// node tree, bounds, collision box). The constructor is handed a path that does not exist, so
// the record starts out empty and not loaded.
inline std::unique_ptr<graphics::Model> modelFromScene(aiScene const* scene, bool dts = false,
                                                       glm::vec3 scale = glm::vec3(1.0f)) {
    LogCapture quiet;
    auto model = std::make_unique<graphics::Model>("no such model.txt", true, scale);
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        auto mesh = std::make_unique<graphics::Mesh>(scene->mMeshes[i], model.get(), true);
        mesh->index = int64_t(i);
        model->meshes.push_back(std::move(mesh));
    }
    model->isDts = dts;
    model->rootNode = std::make_unique<graphics::Node>(scene->mRootNode, model.get());
    model->calculateMeshBounds(scene);
    model->calculateCollisionBox(scene);
    return model;
}

inline aiMatrix4x4 translation(float x, float y, float z) {
    aiMatrix4x4 matrix;
    aiMatrix4x4::Translation(aiVector3D(x, y, z), matrix);
    return matrix;
}

} // namespace qvl::test
