/*
 * Turns a DTS shape into an assimp scene. Both loaders fill a local DtsShapeData, from a path or
 * from bytes, and hand it to buildScene, which makes its checks on the shape before it allocates
 * the scene. The node tree depends on an order: treeParents removes loops, treeDepth relies on
 * that and limits the nesting, and makeNodeTree then links the nodes by the same parent list.
 * Arrays and objects placed in the scene come from plain `new` because assimp's destructors delete
 * them. Until the final release a unique_ptr holds the scene, so an early return frees it.
 */
#include "graphics/DtsScene.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include <assimp/scene.h>

#include "core/ContentPath.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/DtsSceneMeshes.h"
#include "graphics/DtsShape.h"

namespace qvl::graphics {

namespace {

// The level that is drawn: the greatest size, the earliest on a tie.
size_t drawnDetail(DtsShapeData const& shape) {
    // Needs at least one detail level, which buildScene checks first. Sizes 10, 40, 40 choose
    // level 1, because only a strictly greater size replaces the choice.
    size_t chosen = 0;
    for (size_t i = 1; i < shape.details.size(); i++)
        if (shape.details[i].size > shape.details[chosen].size)
            chosen = i;
    return chosen;
}

// The first invisible level whose name starts with "col", or -1.
int collisionDetail(DtsShapeData const& shape) {
    for (size_t i = 0; i < shape.details.size(); i++) {
        std::string name = lowercase(shape.nameOf(shape.details[i].name));
        if (shape.details[i].size < 0 && name.size() >= 3 && name.compare(0, 3, "col") == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void addMaterials(DtsShapeData const& shape, std::string const& path, aiScene& scene) {
    std::string folder = getFolderFromPath(path);
    // A shape downloaded from the server finds the textures downloaded beside it.
    std::string downloadFolder = contentFolder(folder);
    // Materials are added in the shape's own order, so a material number in the shape is also its
    // index in the scene.
    std::vector<std::string> names = shape.materials;
    // Meshes without a material use index 0, so there must be one.
    bool fallback = names.empty();
    if (fallback)
        names.push_back("DefaultMaterial");
    scene.mMaterials = new aiMaterial*[names.size()];
    for (std::string const& name : names) {
        auto material = std::make_unique<aiMaterial>();
        aiString value;
        setAiName(value, name);
        material->AddProperty(&value, AI_MATKEY_NAME);
        // The default material stands for no named one, so no texture is looked for and none is
        // reported missing.
        if (!fallback) {
            std::string texture = findTexture(folder, name);
            if (texture.empty() && downloadFolder != folder)
                texture = findTexture(downloadFolder, name);
            if (!texture.empty()) {
                // Only the file name is stored, without the folder, whichever of the two folders
                // the texture was found in.
                setAiName(value, getFileFromPath(texture));
                material->AddProperty(&value, AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
            } else {
                // A missing texture is logged but does not stop the load: the material stays,
                // without a diffuse texture.
                error("No texture next to " + path + " for material " + name);
            }
        }
        // The count grows with each stored pointer, so it covers exactly the entries that are
        // filled.
        scene.mMaterials[scene.mNumMaterials++] = material.release();
    }
}

// Each node's parent when it is a real other node, else -1. A loop of parents would make the
// node tree a cycle that no walk from the root reaches: its lowest node hangs from the root.
std::vector<int32_t> treeParents(DtsShapeData const& shape, std::string const& path) {
    size_t const count = shape.nodes.size();
    std::vector<int32_t> parents(count, -1);
    for (size_t k = 0; k < count; k++) {
        int32_t parent = shape.nodes[k].parent;
        // A parent that is out of range, or the node itself, leaves the node at the top level.
        if (parent >= 0 && static_cast<size_t>(parent) < count && static_cast<size_t>(parent) != k)
            parents[k] = parent;
    }
    // `walking` marks nodes on the current way up and `done` those settled by an earlier one.
    // Meeting a walking node means a loop, while a done node leads to the root. Each node is
    // walked once, so the work stays linear.
    enum : uint8_t { unseen, walking, done };
    std::vector<uint8_t> state(count, unseen);
    std::vector<int32_t> walk;
    for (size_t k = 0; k < count; k++) {
        walk.clear();
        int32_t node = static_cast<int32_t>(k);
        while (node >= 0 && state[node] == unseen) {
            state[node] = walking;
            walk.push_back(node);
            node = parents[node];
        }
        // The way up came back to `node`, so the loop is the end of `walk` from `node` on. With
        // parents 0→2, 2→1 and 1→2, the walk is 0, 2, 1 and stops at 2; going back compares 1 and
        // 2, and node 1 is cut loose. Node 0 has a lower number but only leads into the loop, so
        // it keeps its parent.
        if (node >= 0 && state[node] == walking) {
            int32_t lowest = node;
            for (auto it = walk.rbegin(); it != walk.rend() && *it != node; ++it)
                lowest = std::min(lowest, *it);
            parents[lowest] = -1;
            debug(path + " has a loop of node parents; node " + std::to_string(lowest) + " hangs from the root");
        }
        for (int32_t walked : walk)
            state[walked] = done;
    }
    return parents;
}

// The deepest nesting of the node tree (1 for top-level nodes only); parents have no loops.
size_t treeDepth(std::vector<int32_t> const& parents) {
    // 0 means not known yet, as real depths start at 1.
    std::vector<size_t> depth(parents.size(), 0);
    std::vector<int32_t> chain;
    size_t deepest = 0;
    for (size_t k = 0; k < parents.size(); k++) {
        chain.clear();
        // Climbs to the root or to the first ancestor of known depth, then fills in the depths
        // from the top down. It uses a list rather than recursion, because the depth has not been
        // limited yet. A loop of parents would keep this climb from ending.
        for (int32_t up = static_cast<int32_t>(k); up >= 0 && depth[up] == 0; up = parents[up])
            chain.push_back(up);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            depth[*it] = parents[*it] < 0 ? 1 : depth[parents[*it]] + 1;
        deepest = std::max(deepest, depth[k]);
    }
    return deepest;
}

// Works in passes: make the nodes and count their children, allocate each child array at its exact
// size, then link. `parents` must be free of loops, or the nodes of a loop would never hang from
// the root and nothing would own them. The numbers in nodeMeshes and rootMeshes are indices into
// the scene's mesh array.
std::unique_ptr<aiNode> makeNodeTree(DtsShapeData const& shape, std::vector<int32_t> const& parents,
                                     std::vector<std::vector<unsigned>> const& nodeMeshes,
                                     std::vector<unsigned> const& rootMeshes) {
    auto root = std::make_unique<aiNode>();
    root->mName.Set("DtsShape");
    // Shapes are z-up, the game is y-up: (x, y, z) becomes (x, z, -y).
    root->mTransformation = aiMatrix4x4(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);

    size_t const count = shape.nodes.size();
    std::vector<std::unique_ptr<aiNode>> nodes(count);
    std::vector<unsigned> childCount(count + 1, 0); // the last entry counts the root's children
    for (size_t k = 0; k < count; k++) {
        auto node = std::make_unique<aiNode>();
        setAiName(node->mName, shape.nameOf(shape.nodes[k].name));
        node->mTransformation = dtsLocalTransform(shape.nodes[k]);
        if (!nodeMeshes[k].empty()) {
            node->mMeshes = new unsigned[nodeMeshes[k].size()];
            for (unsigned mesh : nodeMeshes[k])
                node->mMeshes[node->mNumMeshes++] = mesh;
        }
        childCount[parents[k] < 0 ? count : static_cast<size_t>(parents[k])]++;
        nodes[k] = std::move(node);
    }
    if (!rootMeshes.empty()) {
        root->mMeshes = new unsigned[rootMeshes.size()];
        for (unsigned mesh : rootMeshes)
            root->mMeshes[root->mNumMeshes++] = mesh;
    }
    for (size_t k = 0; k <= count; k++) {
        // Index `count` stands for the root, matching the last entry of childCount.
        aiNode* parent = k == count ? root.get() : nodes[k].get();
        if (childCount[k] > 0)
            parent->mChildren = new aiNode*[childCount[k]];
    }
    // Children in node order. Every node has an acyclic way up, so each ends up owned.
    std::vector<aiNode*> raw(count);
    // Releasing a node below empties its unique_ptr, yet its children may come later and still
    // need its address, so the plain pointers are copied first.
    for (size_t k = 0; k < count; k++)
        raw[k] = nodes[k].get();
    for (size_t k = 0; k < count; k++) {
        aiNode* parent = parents[k] < 0 ? root.get() : raw[parents[k]];
        // Ownership passes from the unique_ptr to the parent's child array. mNumChildren starts at
        // 0 and serves as the next free place, ending at the counted number.
        aiNode* child = nodes[k].release();
        child->mParent = parent;
        parent->mChildren[parent->mNumChildren++] = child;
    }
    return root;
}

} // namespace

bool isDtsPath(std::string const& path) {
    // The length is tested first, since size() - 4 would wrap around for a shorter path and make
    // substr throw.
    return path.size() >= 4 && lowercase(path.substr(path.size() - 4)) == ".dts";
}

void setAiName(aiString& target, std::string const& name) {
    if (name.size() > MAXLEN - 1)
        target.Set("");
    else
        target.Set(name);
}

std::string findTexture(std::string const& folder, std::string const& materialName) {
    static std::array<char const*, 4> const extensions = {".png", ".jpg", ".jpeg", ".bmp"};
    std::string const want = lowercase(materialName);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
                                           ec);
    if (ec)
        return {};
    std::string fallback;
    // A bare match or one with a listed extension returns at once, so if several exist the first
    // one listed wins, and directory order is unspecified.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code kindError;
        // Follows links, so a link to a regular file counts as one.
        if (!it->is_regular_file(kindError))
            continue;
        std::string file = it->path().filename().string();
        std::string low = lowercase(file);
        // Covers material names that already carry their extension, such as "wall.png".
        if (low == want)
            return folder + file;
        for (char const* extension : extensions)
            if (low == want + extension)
                return folder + file;
        // For material "wall", "wall.tga" is remembered but "wallpaper.png" is not, because the
        // dot must follow the name. The search goes on, so a "wall.png" listed later is still
        // preferred.
        if (fallback.empty() && low.size() > want.size() && low.compare(0, want.size() + 1, want + ".") == 0)
            fallback = folder + file;
    }
    return fallback;
}

namespace {

// Everything after reading: the checks, then the scene.
aiScene* buildScene(DtsShapeData const& shape, std::string const& path, std::vector<DtsSequence>* sequences) {
    // Comes first because drawnDetail reads level 0 without checking that there is one.
    if (shape.details.empty() || shape.nodes.empty()) {
        error(path + " has no detail levels or no nodes");
        return nullptr;
    }
    DtsDetail const& drawn = shape.details[drawnDetail(shape)];
    // subShape comes from the file and may be negative, so its sign is tested before the cast.
    if (drawn.subShape < 0 || static_cast<size_t>(drawn.subShape) >= shape.subShapeFirstObject.size()) {
        error(path + " has a detail level pointing at a sub shape that isn't there");
        return nullptr;
    }
    if (!dtsTrackFits(shape, path))
        return nullptr;
    std::vector<int32_t> parents = treeParents(shape, path);
    // Whoever walks the tree (its own destructor too) recurses once per level.
    if (treeDepth(parents) > maxDtsNodeDepth) {
        error(path + " has nodes nested too deeply (over " + std::to_string(maxDtsNodeDepth) + " levels)");
        return nullptr;
    }

    int collision = collisionDetail(shape);
    DtsSceneMeshes meshes(shape, path);
    // Points into shape.details, which does not change while the scene is built.
    DtsDetail const* collisionLevel = collision >= 0 ? &shape.details[collision] : nullptr;
    if (!meshes.fits(drawn, collisionLevel))
        return nullptr;

    auto scene = std::make_unique<aiScene>();
    addMaterials(shape, path, *scene);
    meshes.addDrawn(drawn);
    // Tested before the collision meshes are added, so a shape with nothing but collision geometry
    // is refused instead of loading with nothing to draw.
    if (meshes.count() == 0) {
        error(path + " has no meshes that could be drawn");
        return nullptr;
    }
    if (collisionLevel) {
        meshes.addCollision(*collisionLevel, parents);
        if (meshes.hasCollision())
            debug(path + " collides as its " + shape.nameOf(collisionLevel->name) + " detail level");
    }

    // The order is kept, because the node lists passed to makeNodeTree refer to meshes by their
    // position here.
    std::vector<std::unique_ptr<aiMesh>> made = meshes.take();
    scene->mMeshes = new aiMesh*[made.size()];
    for (auto& mesh : made)
        scene->mMeshes[scene->mNumMeshes++] = mesh.release();
    scene->mRootNode = makeNodeTree(shape, parents, meshes.nodeMeshes(), meshes.rootMeshes()).release();

    // Collected separately and then appended, so records the caller already has in `sequences`
    // stay in front. With a null `sequences` the animation is still built, only without records.
    std::vector<DtsSequence> records;
    buildDtsAnimation(shape, *scene, sequences ? &records : nullptr);
    if (sequences)
        sequences->insert(sequences->end(), records.begin(), records.end());

    debug("Loaded DTS shape " + path + " with " + std::to_string(scene->mNumMeshes) + " meshes, " +
          std::to_string(shape.nodes.size()) + " nodes, " + std::to_string(scene->mNumMaterials) + " materials, and " +
          std::to_string(shape.sequences.size()) + " sequences");
    // From here on the caller owns the scene.
    return scene.release();
}

} // namespace

aiScene* loadDtsScene(std::string const& path, std::vector<DtsSequence>* sequences) {
    LogScope scope("loadDtsScene");
    DtsShapeData shape;
    if (!readShape(path, shape))
        return nullptr;
    // The scene is built from the shape's data but does not own it; `shape` ends with this call.
    return buildScene(shape, path, sequences);
}

aiScene* loadDtsSceneFromBytes(std::span<unsigned char const> bytes, std::string const& path,
                               std::vector<DtsSequence>* sequences) {
    LogScope scope("loadDtsScene");
    DtsShapeData shape;
    if (!readShapeBytes(bytes, path, shape))
        return nullptr;
    // From here on both loaders share one way: `path` serves for messages and for finding
    // textures, and the shape itself is not read from it.
    return buildScene(shape, path, sequences);
}

} // namespace qvl::graphics
