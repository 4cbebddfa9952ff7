#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "graphics/Animation.h"
#include "graphics/DtsSequence.h"

#include <assimp/matrix4x4.h>
#include <assimp/vector3.h>

struct aiNode;
struct aiScene;

namespace qvl::graphics {

class Material;
class Mesh;
class ModelDescriptor;
class ModelInstance;
class Node;
class ShaderManager;
class TextureManager;

// One loaded shape, named by a model descriptor file: its meshes, materials, node tree, named
// animation slices, bounds and collision box. The client builds it with OpenGL meshes and
// materials; the server builds the same record without any OpenGL object. `loaded` tells
// whether it can be used; a caller that needs a model in any case then loads the cube
// descriptor "Assets/cube/cube.txt" instead. Every ModelInstance of a model must be destroyed
// before it. Main thread only.
class Model {
public:
    // Client: meshes with buffers, materials, bone links, keyframes, head pivot, blank meshes.
    Model(std::string path, std::shared_ptr<TextureManager> textures, glm::vec3 scale);
    // Server (pass true): meshes, nodes, bounds, collision box and DTS slices, no OpenGL at all.
    // With `pathIsModelFile` the path names a model file itself (glTF, OBJ, COLLADA...), read as
    // if a descriptor held only its "file" line; the inspection tool uses this.
    Model(std::string path, bool serverSide, glm::vec3 scale, bool pathIsModelFile = false);
    ~Model();
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;

    // Bounds, collision box and lookups.
    void calculateMeshBounds(aiScene const* scene);
    void calculateCollisionBox(aiScene const* scene);
    int getMeshIdx(std::string const& name) const;
    int getMeshIdxIgnoringCase(std::string const& name) const;
    int getShirtMeshIdx() const;
    int getFaceMeshIdx() const;
    bool getNodePosition(std::string const& name, glm::vec3& out) const;
    static bool findNodePosition(Node const* node, std::string const& lowerName, glm::mat4 const& parent,
                                 glm::vec3& out);
    int getAnimationID(std::string const& name) const;
    int getMeshAtPoint(glm::vec3 const& point) const;
    bool getDrawnBounds(glm::vec3& min, glm::vec3& max) const;
    bool getMeshBounds(std::string const& name, glm::vec3& min, glm::vec3& max) const;
    // True when the key is one of the attach keys; a bad value is then logged and ignored.
    bool parseAttachLine(std::string const& key, std::string const& value);
    void findBlankMeshes();
    void printHierarchy(Node* node = nullptr, int depth = 0) const;

    // Node tree and animation slices.
    void findBoneNodes();
    // Registers a slice (id < 0: the next free id) and works out which nodes it moves; the
    // record is moved into `animations`, whose elements never move afterwards.
    void addAnimation(Animation& animation, int id);
    void setDefaultFrame(float time);
    // The node tree of a usable `scene` (rootNode and nodes, which must be empty) with, when
    // `withKeys`, the bone links, keyframes and head pivot of the client, then one slice per DTS
    // sequence: the part of loading that needs no OpenGL. Meshes, if any, are made before.
    void buildNodeTree(aiScene const* scene, bool dts, bool withKeys, std::vector<DtsSequence> const& sequences);

    // Drawing (client).
    void updateAll(float milliseconds, glm::vec3 const& cameraPosition, float drawDistance);
    void render(std::shared_ptr<ShaderManager> shaders, bool useMaterials) const;
    void renderMesh(std::shared_ptr<ShaderManager> shaders, int mesh) const;
    void renderMeshOnce(std::shared_ptr<ShaderManager> shaders, int mesh) const;
    void renderSingleInstance(unsigned slot) const;
    glm::mat4 getAttachTransform(float scale) const;

    std::vector<ModelInstance*> instances;
    std::vector<std::unique_ptr<Mesh>> meshes;
    // Every node of the tree under rootNode, by id; the tree owns them.
    std::vector<Node*> nodes;
    std::vector<std::unique_ptr<Material>> materials;
    // Given, on the client, to a mesh whose material index the model has no material for, so
    // that it never draws with whatever material was used before it.
    std::unique_ptr<Material> defaultMaterial;
    std::vector<uint32_t> blankMeshes;
    std::unique_ptr<Node> rootNode;
    bool hasRotationPivots = false;
    bool isDts = false;
    glm::vec4 shapeAxis{0.0f, 1.0f, 0.0f, 0.0f};
    int32_t headNodeId = -1;
    glm::vec3 collisionHalfExtents{1.0f};
    glm::vec3 drawnHalfExtents{1.0f};
    glm::vec3 collisionCenter{0.0f};
    bool serverSide = false;
    glm::vec3 eyeOffset{0.0f, 1.0f, 0.0f};
    bool loaded = false;
    std::string attachNode;
    glm::vec3 attachOffset{0.0f};
    glm::quat attachRotation{1.0f, 0.0f, 0.0f, 0.0f};
    // A deque, so that a playback's pointer to its slice survives slices added later.
    std::deque<Animation> animations;
    std::string path;
    glm::vec3 scale{1.0f};
    // Names of the materials the model file defines, in its order; kept on both sides so that
    // tools can show them without a display.
    std::vector<std::string> materialNames;
    // Keys held plus key samples taken so far, against maxModelAnimationWork; the error of
    // running out is logged once per model.
    uint64_t animationWork = 0;
    bool animationWorkReported = false;

private:
    void load(std::shared_ptr<TextureManager> const& textures);
    bool readDescriptor(ModelDescriptor& descriptor);
    bool pathIsModelFile = false;
    // False when a scene texture path could lead out of the game folder.
    bool makeMaterials(aiScene const* scene, ModelDescriptor const& descriptor,
                       std::shared_ptr<TextureManager> const& textures);
    void makeMeshes(aiScene const* scene, ModelDescriptor& descriptor);
    void importAnimationKeys(aiScene const* scene);
    void findHeadPivot();
    void addDtsSequences(std::vector<DtsSequence> const& sequences);
    void setCollisionBox(aiVector3D const& min, aiVector3D const& max);
};

// The box grown by the placed vertices of every scene mesh under `node` that is not in `skip`.
void growToMeshes(aiScene const* scene, aiNode const* node, aiMatrix4x4 transform, aiVector3D& min, aiVector3D& max,
                  std::set<unsigned> const& skip);
// True when a node under `node` holds a mesh whose lower-cased name contains "collision";
// `transform` then becomes that node's placement.
bool getCollisionTransformMatrix(aiScene const* scene, aiNode const* node, aiMatrix4x4& transform);

// The three textures given to plain-coloured DTS materials.
extern std::string const dtsDefaultNormal;
extern std::string const dtsDefaultRoughness;
extern std::string const dtsDefaultOcclusion;

} // namespace qvl::graphics
