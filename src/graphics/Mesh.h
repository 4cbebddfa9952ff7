#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

struct aiMesh;

namespace qvl::graphics {

class Material;
class Model;
class ModelInstance;
class ShaderManager;

// A buffer of a mesh and, equally, the vertex attribute location that reads it.
enum LayoutSlot : uint32_t {
    Position = 0,
    Normal = 1,
    Tangent = 2,
    Bitangent = 3,
    TexCoord = 4,
    InstanceColor = 5,
    InstanceFlags = 6,
    InstanceMatrix = 7, // locations 7 to 10 read its four columns
    HighlightColor = 11,
    HighlightAmount = 12,
    SmoothNormal = 13,
    BoneIds = 14,
    BoneWeights = 15,
};
constexpr int layoutSlotCount = 16;

// Bits of an instance's per-mesh flags word.
constexpr uint32_t decalIndexShift = 9; // bits 9-16: decal layer
constexpr uint32_t decalIndexMask = 0xFFu << 9;
constexpr uint32_t hasDecalBit = 1u << 17;
constexpr uint32_t hiddenInstanceBit = 1u << 18; // added at upload, never stored
constexpr uint32_t faceMeshBit = 1u << 19;

// One drawable piece of a model: its geometry in OpenGL buffers, its material, skinning data and
// the per-instance buffers that hold, slot by slot, every instance of its model, drawn with one
// instanced call. A server-side mesh keeps only its name and hidden flag and has no OpenGL
// objects at all.
class Mesh {
public:
    // Import problems are logged and leave a mesh that draws what it has.
    Mesh(aiMesh const* mesh, Model const* model, bool serverSide);
    ~Mesh();
    Mesh(Mesh const&) = delete;
    Mesh& operator=(Mesh const&) = delete;

    // Uploads a per-vertex float attribute into the buffer of `slot` on the bound vertex array.
    void fillBuffer(LayoutSlot slot, void const* data, int bytes, int components);

    // Rewrites the five per-instance buffers from every instance's state, culling by distance
    // (not when drawDistance <= 0), then the skin texture.
    void recompileInstances(glm::vec3 const& cameraPosition, float drawDistance);
    // Recomputes and uploads the bone matrices of every instance.
    void uploadSkins();

    // Prepares the bound program for a skinned draw; the location of "SkinBones", or -1.
    int beginSkinnedDraw(unsigned instanceBase) const;
    void endSkinnedDraw(int location) const;

    void render(std::shared_ptr<ShaderManager> shaders, bool useMaterial) const;
    void renderOnce(std::shared_ptr<ShaderManager> shaders) const;
    void renderSingleInstance(unsigned slot) const;

    bool isSkinned() const { return skinTexture != 0 && !boneNodes.empty(); }

    bool hidden = false;
    bool fixedColor = false;
    bool buffersCreated = false;
    uint32_t instanceCapacity = 0;
    std::vector<ModelInstance*> instances;
    Material* material = nullptr;
    bool hasNormals = false;
    bool hasTangents = false;
    bool ready = false;
    uint32_t indexCount = 0;
    // GL_UNSIGNED_SHORT, or GL_UNSIGNED_INT for a mesh of more than 65,536 vertices, whose
    // indices would not fit in 16 bits.
    uint32_t indexType = 0x1403;
    int64_t index = 0;
    std::string name;
    glm::vec3 center{0.0f};
    glm::vec3 min{0.0f};
    glm::vec3 boundsMin{1.0f};
    glm::vec3 boundsMax{-1.0f};
    glm::vec4 decalArea{0.0f, 0.0f, 1.0f, 1.0f};
    uint32_t vao = 0;
    uint32_t buffers[layoutSlotCount] = {};
    uint32_t indexBuffer = 0;
    std::vector<std::string> boneNames;
    std::vector<int32_t> boneNodes;
    std::vector<glm::mat4> boneOffsets;
    uint32_t skinTexture = 0;
    uint32_t skinTextureCapacity = 0;
    uint32_t vertexCount = 0; // vertices of the imported mesh, also kept on the server

private:
    void createInstanceBuffers();
    // Points the per-instance attributes of the bound vertex array at the records of instance
    // `firstInstance` on: 0 for every draw, another slot to draw one instance on a context
    // without base-instance draws.
    void pointInstanceAttributes(unsigned firstInstance) const;
    void createSkin(aiMesh const* mesh);
    void uploadIndices(aiMesh const* mesh);
    void drawElements(unsigned instances, unsigned baseInstance, bool instanced) const;
};

} // namespace qvl::graphics
