// What the client takes out of an imported scene besides meshes and nodes: materials and the
// keyframes of the one animation track.
#include <cmath>

#include <assimp/scene.h>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "graphics/DtsScene.h"
#include "graphics/Material.h"
#include "graphics/Model.h"
#include "graphics/ModelDescriptor.h"
#include "graphics/Node.h"
#include "graphics/TextureManager.h"

namespace qvl::graphics {

namespace {

// Fills the model's material list from an Assimp scene and copies the scene's animation keys into
// the model's nodes. For each material, makeMaterials prefers an override from the descriptor and
// otherwise collects up to four texture paths, using the table below, whose order matches its
// `paths` array. importAnimationKeys finds its targets by name, so the model's nodes must exist
// before it runs. It also adds the stored keys to `animationWork` and has each node sort its own.
struct TextureKind {
    aiTextureType type;
    char const* tooMany;
};

// Diffuse, normals, shininess, metalness: albedo, normal, roughness, metalness.
TextureKind const textureKinds[4] = {
    {aiTextureType_DIFFUSE, "More than one diffuse texture for material "},
    {aiTextureType_NORMALS, "More than one normal texture for material "},
    {aiTextureType_SHININESS, "More than one roughness texture for material "},
    {aiTextureType_METALNESS, "More than one metalness texture for material "},
};

// Only logs. The invalid material stays in the list, so the positions of later ones do not shift.
void reportInvalid(Material const* material) {
    if (!material->valid)
        error("Material : " + material->name + " was not valid!");
}

bool finite(aiVector3D const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

// Returns false only when a texture path is refused; materials added before that stay in the list.
// Invalid materials and missing textures are logged but do not fail the load.
bool Model::makeMaterials(aiScene const* scene, ModelDescriptor const& descriptor,
                          std::shared_ptr<TextureManager> const& textures) {
    // Flat white, with no texture: needs no OpenGL object of its own.
    defaultMaterial = std::make_unique<Material>("default", "", "", "", "", "", textures, false);
    // One material named by the descriptor stands in for the whole scene list, whose materials are
    // then not read at all.
    if (!descriptor.singleMaterial.empty()) {
        reportInvalid(materials.emplace_back(std::make_unique<Material>(descriptor.singleMaterial, textures)).get());
        debug(std::to_string(materials.size()) + " materials loaded");
        return true;
    }

    bool const dts = isDtsPath(descriptor.file);
    debug("Expected materials: " + std::to_string(scene->mNumMaterials));
    for (unsigned m = 0; m < scene->mNumMaterials && scene->mMaterials != nullptr; m++) {
        aiMaterial const* sceneMaterial = scene->mMaterials[m];
        if (sceneMaterial == nullptr)
            continue;
        std::string name = sceneMaterial->GetName().C_Str();
        debug("Material " + name);

        // An override is looked up by the exact scene name and replaces the material completely,
        // so the scene's own texture paths are neither read nor checked.
        if (auto overridePath = descriptor.materialOverrides.find(name);
            overridePath != descriptor.materialOverrides.end()) {
            debug("Using override for " + name);
            reportInvalid(
                materials.emplace_back(std::make_unique<Material>(descriptor.folder + overridePath->second, textures))
                    .get());
            continue;
        }

        std::string paths[4]; // albedo, normal, roughness, metalness
        for (int kind = 0; kind < 4; kind++) {
            unsigned count = sceneMaterial->GetTextureCount(textureKinds[kind].type);
            // With several textures of one kind none is chosen and the path stays empty. Two
            // diffuse textures and no normal map therefore end up as the flat white material
            // below.
            if (count > 1) {
                error(textureKinds[kind].tooMany + name);
                continue;
            }
            if (count == 0)
                continue;
            aiString texturePath;
            if (sceneMaterial->GetTexture(textureKinds[kind].type, 0, &texturePath) != AI_SUCCESS)
                continue;
            std::string value = texturePath.C_Str();
            // The path is tested as the scene gives it, before the folder is put in front. One
            // refused path ends the whole import, not just this material.
            if (!isPathInsideGameFolder(value)) {
                error("Model file " + descriptor.file + " names a texture outside the game folder: " + value);
                return false;
            }
            paths[kind] = descriptor.folder + value;
        }
        std::string albedo = paths[0], normal = paths[1], roughness = paths[2], metalness = paths[3];
        std::string materialName = dts ? descriptor.folder + name : name;
        // Roughness or metalness alone is not enough: a material with only those also takes this
        // branch, and their paths are dropped.
        if (albedo.empty() && normal.empty()) {
            error("Neither albedo for normal map texture specified for material " + name);
            // Meshes pick their material by the scene's index, so the place is kept, with a
            // flat white material of the same name (which also keeps "blank" meshes colourable).
            materials.push_back(std::make_unique<Material>(materialName, "", "", "", "", "", textures, dts));
            continue;
        }

        debug("Loading material " + name);
        std::string occlusion;
        glm::vec4 flat(1.0f);
        bool singleColour = false;
        // Only DTS materials with an albedo and no normal map are tested for being a single
        // colour, and only if there is a texture manager to ask.
        if (dts && !albedo.empty() && normal.empty() && textures) {
            singleColour = textures->flatColor(albedo, true, flat);
            // The albedo texture is dropped because the colour is set on the material itself
            // further down, and the default DTS maps fill the other slots. A material with its own
            // roughness or metalness keeps its paths.
            if (singleColour && roughness.empty() && metalness.empty()) {
                albedo.clear();
                normal = dtsDefaultNormal;
                roughness = dtsDefaultRoughness;
                occlusion = dtsDefaultOcclusion;
            }
        }
        auto material =
            std::make_unique<Material>(materialName, albedo, normal, roughness, metalness, occlusion, textures, dts);
        // `flat` is copied only when flatColor reported a single colour; other materials keep the
        // albedo their constructor gave them.
        if (singleColour)
            material->albedo = flat;
        reportInvalid(material.get());
        materials.push_back(std::move(material));
    }
    debug(std::to_string(materials.size()) + " materials loaded");
    return true;
}

// Appends keys to nodes that already exist. With no animation, more than one, or too many keys it
// returns early and leaves the nodes as they were.
void Model::importAnimationKeys(aiScene const* scene) {
    if (scene->mNumAnimations > 1) {
        error("More than one animation imported by Assimp for model " + path);
        error("For now animations should all be on the same track, but Qvl animations are then");
        error("defined in script as being certain time slices of the original animation track.");
        return;
    }
    if (scene->mNumAnimations == 0 || scene->mAnimations == nullptr || scene->mAnimations[0] == nullptr)
        return;

    aiAnimation const* animation = scene->mAnimations[0];
    // Every key held is work for each slice registered later; past the model's cap the
    // animation is left out as a whole (a DTS shape was already held to the same cap).
    uint64_t keyCount = 0;
    // Summed in 64 bits because the counts are 32-bit: two channels of 3 billion keys would wrap
    // around. Keys that are later skipped count too.
    for (unsigned c = 0; c < animation->mNumChannels && animation->mChannels != nullptr; c++)
        if (aiNodeAnim const* channel = animation->mChannels[c])
            keyCount += uint64_t(channel->mNumPositionKeys) + channel->mNumRotationKeys;
    if (keyCount > maxModelAnimationWork) {
        error(path + " has animations with too many keys to load (over " + std::to_string(maxModelAnimationWork) + ")");
        return;
    }
    // Assimp splits an FBX node into helper nodes whose names carry this marker, followed by the
    // part of the transform they hold.
    static std::string const marker = "_$AssimpFbx$_";
    for (unsigned c = 0; c < animation->mNumChannels && animation->mChannels != nullptr; c++) {
        aiNodeAnim const* channel = animation->mChannels[c];
        if (channel == nullptr)
            continue;
        std::string nodeName = channel->mNodeName.C_Str();
        std::string target = stripSillyAssimpNodeNames(nodeName);
        size_t at = nodeName.find(marker);
        // "Arm_$AssimpFbx$_Rotation" gives the part "Rotation". A name without the marker gives an
        // empty part, meaning the channel supplies both positions and rotations.
        std::string part = at == std::string::npos ? std::string() : nodeName.substr(at + marker.size());
        bool positions = part.empty() || part == "Translation";
        bool rotations = part.empty() || part == "Rotation";
        // Other helper parts, such as a scaling one, have no place in the node's keys and are
        // skipped.
        if (!positions && !rotations)
            continue;

        Node* node = nullptr;
        // If several nodes share the name, the first one in the list gets the keys.
        for (Node* candidate : nodes) {
            if (candidate->name == target) {
                node = candidate;
                break;
            }
        }
        if (node == nullptr) {
            error("Animation target node " + target + " could not be found");
            continue;
        }

        // Keys that are not finite (a hostile file) are left out, with their times.
        if (positions && channel->mPositionKeys != nullptr) {
            for (unsigned k = 0; k < channel->mNumPositionKeys; k++) {
                aiVector3D value = channel->mPositionKeys[k].mValue;
                // Scale keys are paired by index, not by time, and positions without a partner
                // stay undivided. Position (10, 4, 6) with scale (2, 2, 2) becomes (5, 2, 3). A
                // zero divisor gives a value that is not finite, which the test below drops.
                if (k < channel->mNumScalingKeys && channel->mScalingKeys != nullptr) {
                    aiVector3D const& divisor = channel->mScalingKeys[k].mValue;
                    value = aiVector3D(value.x / divisor.x, value.y / divisor.y, value.z / divisor.z);
                }
                float time = float(channel->mPositionKeys[k].mTime);
                if (!finite(value) || !std::isfinite(time))
                    continue;
                // Value and time are added together, so both lists keep the same length and index
                // k means the same key in each.
                node->positionKeys.emplace_back(value.x, value.y, value.z);
                node->positionTimes.push_back(time);
            }
        }
        if (rotations && channel->mRotationKeys != nullptr) {
            for (unsigned k = 0; k < channel->mNumRotationKeys; k++) {
                aiQuaternion const& q = channel->mRotationKeys[k].mValue;
                float time = float(channel->mRotationKeys[k].mTime);
                if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
                    !std::isfinite(time))
                    continue;
                // glm's quaternion constructor takes w first here, unlike the x, y, z, w order
                // common elsewhere.
                node->rotationKeys.emplace_back(q.w, q.x, q.y, q.z);
                node->rotationTimes.push_back(time);
            }
        }
    }
    // Sorting waits until all channels are read, because several can append to one node, for
    // example separate translation and rotation helpers. The total counts every key a node holds,
    // so a second import would add the earlier keys again.
    for (Node* node : nodes) {
        animationWork += node->positionKeys.size() + node->rotationKeys.size();
        node->sortKeys();
    }
}

} // namespace qvl::graphics
