// Model loading: the descriptor, the import and the order in which the record is filled.
#include "graphics/Model.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "core/ContentPath.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/DtsScene.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/ModelDescriptor.h"
#include "graphics/ModelFileSystem.h"
#include "graphics/Node.h"

namespace qvl::graphics {

namespace {

// Deeper node trees than this are refused: the tree builder and the walks recurse once a level.
constexpr unsigned maxNodeDepth = 256;

// Whether the scene can be walked safely: a root, no null meshes, a bounded depth.
bool sceneIsUsable(aiScene const* scene, std::string const& file) {
    if (scene->mRootNode == nullptr) {
        error("Model file " + file + " has no root node");
        return false;
    }
    if (scene->mNumMeshes > 0 && scene->mMeshes == nullptr) {
        error("Model file " + file + " lists meshes it does not have");
        return false;
    }
    // makeMeshes hands each of these pointers to a Mesh without testing it again.
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        if (scene->mMeshes[i] == nullptr) {
            error("Model file " + file + " lists meshes it does not have");
            return false;
        }
    }
    // An explicit stack keeps this check from recursing itself. The root counts as level 1, so a
    // tree of 256 levels passes and one of 257 is refused.
    std::vector<std::pair<aiNode const*, unsigned>> stack{{scene->mRootNode, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > maxNodeDepth) {
            error("Model file " + file + " has a node tree deeper than " + std::to_string(maxNodeDepth) + " levels");
            return false;
        }
        if (node->mNumChildren > 0 && node->mChildren == nullptr)
            return false;
        for (unsigned i = 0; i < node->mNumChildren; i++)
            if (node->mChildren[i] != nullptr)
                stack.emplace_back(node->mChildren[i], depth + 1);
    }
    return true;
}

} // namespace

std::string const dtsDefaultNormal = "Assets/dts/scuffedNormal.png";
std::string const dtsDefaultRoughness = "Assets/dts/scuffedRoughness.png";
std::string const dtsDefaultOcclusion = "Assets/dts/scuffedOcclusion.png";

// Failure does not throw: load returns early and `loaded` stays false, which the caller has to
// check.
Model::Model(std::string modelPath, std::shared_ptr<TextureManager> textures, glm::vec3 modelScale)
    : path(std::move(modelPath)), scale(modelScale) {
    // Set before load, which branches on it.
    serverSide = false;
    LogScope scope("Model::Model");
    load(textures);
}

Model::Model(std::string modelPath, bool server, glm::vec3 modelScale, bool modelFile)
    : path(std::move(modelPath)), scale(modelScale), pathIsModelFile(modelFile) {
    serverSide = server;
    LogScope scope("Model::Model");
    if (!serverSide) {
        error("Server-side constructor called from client possibly?");
        return;
    }
    // No texture manager is needed, since load makes materials only on the client.
    load(nullptr);
}

Model::~Model() {
    // The tree first (its nodes point at meshes), then the meshes (they point at materials).
    nodes.clear();
    rootNode.reset();
    meshes.clear();
    materials.clear();
    defaultMaterial.reset();
}

// A path that names a model file directly goes through the same parser, on descriptor text made up
// for it. Attach lines are handed to parseAttachLine, so reading can also change the model itself.
// False means that the descriptor file could not be opened.
bool Model::readDescriptor(ModelDescriptor& descriptor) {
    auto attach = [this](std::string const& key, std::string const& value) { return parseAttachLine(key, value); };
    if (isDtsPath(path) || pathIsModelFile) {
        std::istringstream in(ModelDescriptor::fileOnlyDescriptorText(path));
        descriptor.read(in, attach);
        return true;
    }
    std::ifstream in(contentPath(path), std::ios::binary);
    if (!in) {
        error("Could not open file " + path);
        return false;
    }
    descriptor.read(in, attach);
    return true;
}

// Works as a chain of checks, each of which logs or returns before the next step relies on it.
// `loaded` is set at the very end, so any early return leaves the model marked unusable, possibly
// with some members already filled.
void Model::load(std::shared_ptr<TextureManager> const& textures) {
    debug("Loading model descriptor file: " + path);
    // The descriptor path often comes from a server; its contents would end up in the log.
    if (!isPathInsideGameFolder(path)) {
        error("Refused model path outside the game folder: " + path);
        return;
    }

    ModelDescriptor descriptor(path, serverSide);
    if (!readDescriptor(descriptor))
        return;
    if (!descriptor.hasFile) {
        error("No 'file' line specified to point to the actual model file!");
        return;
    }
    // The paths named inside the descriptor are checked separately from the descriptor's own path,
    // and before the model file is opened.
    if (std::string unsafe = descriptor.unsafePath(); !unsafe.empty()) {
        error("Model descriptor " + path + " names a path outside the game folder: " + unsafe);
        return;
    }

    debug("Loading model " + path + " with flags " + std::to_string(descriptor.flags));

    // The importer owns the scene it reads and frees it when load returns, as dtsScene does for a
    // DTS shape. Nothing kept in the model may point into the scene.
    Assimp::Importer importer;
    // Has to be set before ReadFile. It is the largest angle, in degrees, across which Assimp
    // smooths the normals it generates.
    importer.SetPropertyFloat("PP_GSN_MAX_SMOOTHING_ANGLE", 80.0f);
    bool const dts = isDtsPath(descriptor.file);
    std::vector<DtsSequence> sequences;
    std::unique_ptr<aiScene> dtsScene;
    aiScene const* scene = nullptr;
    bool refused = false;
    if (dts) {
        dtsScene.reset(loadDtsScene(descriptor.file, &sequences));
        scene = dtsScene.get();
    } else {
        std::string opened = contentPath(descriptor.file);
        auto* files = new ModelFileSystem(opened); // the importer owns it
        importer.SetIOHandler(files);
        scene = importer.ReadFile(opened, descriptor.flags);
        // An import can succeed although a file it asked for was refused, so this is checked apart
        // from the scene pointer. `files` is still valid here because the importer is alive.
        refused = !files->refusedPaths().empty();
    }
    if (scene == nullptr || refused) {
        error("Problem loaded model file " + descriptor.file);
        // The importer has an error text only when its own read failed, not for a DTS shape or a
        // refused path.
        if (!dts && scene == nullptr)
            error(importer.GetErrorString());
        return;
    }
    if (!sceneIsUsable(scene, descriptor.file))
        return;

    // Null entries are skipped, so a name's position matches the scene's material index only if no
    // entry before it is null.
    for (unsigned m = 0; m < scene->mNumMaterials && scene->mMaterials != nullptr; m++)
        if (scene->mMaterials[m] != nullptr)
            materialNames.push_back(scene->mMaterials[m]->GetName().C_Str());
    // Materials come before the meshes, because meshes point at them.
    if (!serverSide) {
        if (!makeMaterials(scene, descriptor, textures))
            return;
    }
    // The meshes must exist before the node tree is built.
    makeMeshes(scene, descriptor);
    buildNodeTree(scene, dts, !serverSide, sequences);
    calculateMeshBounds(scene);
    calculateCollisionBox(scene);
    if (!serverSide)
        findBlankMeshes();
    loaded = true;
}

void Model::buildNodeTree(aiScene const* scene, bool dts, bool withKeys, std::vector<DtsSequence> const& sequences) {
    isDts = dts;
    // The fourth component is 0, so a matrix turns this axis without translating it.
    shapeAxis = dts ? glm::vec4(0.0f, 0.0f, -1.0f, 0.0f) : glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    rootNode = std::make_unique<Node>(scene->mRootNode, this);
    // The tree comes first because the client steps work on its nodes. The DTS slices come last,
    // since addAnimation works out which nodes a slice moves and needs the keys for that.
    if (withKeys) {
        findBoneNodes();
        importAnimationKeys(scene);
        findHeadPivot();
    }
    addDtsSequences(sequences);
}

// With two meshes called "visor" and one hide line for that name, the server hides both while the
// client hides the first. Names are compared in lower case.
void Model::makeMeshes(aiScene const* scene, ModelDescriptor& descriptor) {
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        auto mesh = std::make_unique<Mesh>(scene->mMeshes[i], this, serverSide);
        std::string lowerName = lowercase(mesh->name);
        if (serverSide) {
            // Every mesh of a named kind is marked; nothing is reported for names no mesh has.
            if (descriptor.hideNames.count(lowerName))
                mesh->hidden = true;
            if (descriptor.fixedColorNames.count(lowerName))
                mesh->fixedColor = true;
        } else {
            // A name acts on the first mesh that has it and is then forgotten.
            if (descriptor.hideNames.erase(lowerName))
                mesh->hidden = true;
            if (descriptor.fixedColorNames.erase(lowerName))
                mesh->fixedColor = true;
        }
        // The index equals the mesh's place in `meshes` and also selects its entry in the
        // per-instance arrays, so the vector must not be reordered afterwards.
        mesh->index = int64_t(meshes.size());
        // The pointer stays good while the vector grows, because the vector holds unique_ptrs and
        // the Mesh itself does not move.
        Mesh* added = meshes.emplace_back(std::move(mesh)).get();
        if (!serverSide) {
            if (auto area = descriptor.decalAreas.find(lowerName); area != descriptor.decalAreas.end()) {
                added->decalArea = area->second;
                descriptor.decalAreas.erase(area);
            }
        }
    }
    // The reports below rely on matched names having been erased. The server erases none, so it
    // would report names that did match.
    if (serverSide)
        return;
    std::string const tail = " but " + path + " has no mesh by that name";
    // Whatever is left in the three containers was matched by no mesh.
    for (auto const& [name, area] : descriptor.decalAreas)
        error("decalarea line for " + name + tail);
    for (std::string const& name : descriptor.hideNames)
        error("hide line for " + name + tail);
    for (std::string const& name : descriptor.fixedColorNames)
        error("fixedcolor line for " + name + tail);
}

// Each node starts with its ordinary pivot, and the first one named "head" may get a better one.
// The loop goes on after finding it, because the remaining nodes still need their default.
void Model::findHeadPivot() {
    bool headFound = false;
    for (Node* node : nodes) {
        node->headPivot = node->pivot;
        if (headFound || lowercase(node->name) != "head")
            continue;
        headFound = true;
        headNodeId = int32_t(node->id);
        // The pivot moves to the bottom of the head mesh: a center of (0, 5, 0) with a min.y of 4
        // gives (0, 4, 0). Without a mesh called "head" on the node, headNodeId is still set and
        // the ordinary pivot stays.
        for (Mesh const* mesh : node->meshes) {
            if (lowercase(mesh->name) == "head") {
                node->headPivot = glm::vec3(mesh->center.x, mesh->min.y, mesh->center.z);
                break;
            }
        }
    }
}

// Does nothing for other formats, since load fills `sequences` only for DTS shapes.
void Model::addDtsSequences(std::vector<DtsSequence> const& sequences) {
    for (DtsSequence const& sequence : sequences) {
        // A fresh record each time, because addAnimation moves its contents away. Passing -1 takes
        // the next free id, so the slices are numbered in the order of the sequences.
        Animation animation;
        animation.name = sequence.name;
        animation.start = sequence.start;
        animation.end = sequence.end;
        animation.rate = sequence.rate;
        addAnimation(animation, -1);
    }
}

} // namespace qvl::graphics
