/*
 * Copies an imported mesh into OpenGL buffers and records how they are read in one vertex array.
 * The constructor does it in order: pick a material, create the buffers, set up the per-instance
 * attributes, upload the vertex data, then the skin, and last the indices. The vertex array stays
 * bound throughout, because the helpers record attributes and the index buffer into whichever one
 * is bound. An early return leaves ready false, while buffersCreated makes sure the destructor
 * still frees what exists. Server-side and collision meshes return before any OpenGL object is
 * made.
 */
#include "graphics/Mesh.h"

#include <GL/glew.h>
#include <glm/glm.hpp>

#include <assimp/mesh.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/MeshGeometry.h"
#include "graphics/Model.h"
#include "graphics/TextureLocations.h"

namespace qvl::graphics {

namespace {

constexpr uint32_t firstInstanceCapacity = 10;
// Buffer sizes are handed to OpenGL as int bytes: 2^24 vertices of 16 bytes, or 2^25 triangles of
// 12 bytes, stay well inside that, and far past any model the game draws.
constexpr uint32_t maxVertices = 1u << 24;
// At this cap there are 3 * 2^25 = 100,663,296 indices, which still fits the 32-bit indexCount.
constexpr uint32_t maxFaces = 1u << 25;

// Reserves room for the first instances without filling it, and makes the attribute advance once
// per instance (divisor 1) instead of once per vertex. Needs the mesh's vertex array bound.
void instanceFloatBuffer(uint32_t buffer, LayoutSlot slot, int components) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(firstInstanceCapacity) * components * sizeof(float), nullptr,
                 GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(slot);
    glVertexAttribPointer(slot, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    glVertexAttribDivisor(slot, 1);
}

// Copies component by component, so the result is tightly packed floats whatever number type
// Assimp was built with. The source must hold at least count vectors.
std::vector<glm::vec3> toVectors(aiVector3D const* source, unsigned count) {
    std::vector<glm::vec3> result(count);
    for (unsigned i = 0; i < count; i++)
        result[i] = glm::vec3(source[i].x, source[i].y, source[i].z);
    return result;
}

} // namespace

Mesh::Mesh(aiMesh const* mesh, Model const* model, bool serverSide) {
    LogScope scope("Mesh::Mesh");
    vertexCount = mesh->mNumVertices;

    // The model isn't read on this path and no OpenGL call is made, so a server needs no context.
    // buffersCreated stays false, which lets the destructor return at once.
    if (serverSide) {
        name = mesh->mName.C_Str();
        hidden = lowercase(name) == "collision";
        return;
    }

    debug(std::string("Loading mesh: ") + mesh->mName.C_Str());

    // A mesh the model has no material for gets the default one, so that it does not draw with
    // whatever material was used before it.
    material = model->defaultMaterial.get();
    // With a single material the mesh's own index is ignored. With several, an index past the end
    // is logged and the default stays.
    if (model->materials.size() == 1) {
        material = model->materials[0].get();
    } else if (model->materials.size() > 1) {
        if (mesh->mMaterialIndex < model->materials.size())
            material = model->materials[mesh->mMaterialIndex].get();
        else
            error("Material index for mesh out of range! Wanted: " + std::to_string(mesh->mMaterialIndex) +
                  " total : " + std::to_string(model->materials.size()));
    }

    name = mesh->mName.C_Str();
    // The name is compared in lower case, so "Collision" counts too. Such a mesh is ready with no
    // buffers and an indexCount of 0.
    if (lowercase(name) == "collision") {
        hidden = true;
        ready = true;
        return;
    }

    glGenVertexArrays(1, &vao);
    glGenBuffers(layoutSlotCount, buffers);
    glGenBuffers(1, &indexBuffer);
    // Set as soon as the objects exist, so that the early returns below don't leak them.
    buffersCreated = true;
    glBindVertexArray(vao);

    createInstanceBuffers();

    // positions[0] further down relies on there being at least one vertex.
    if (mesh->mVertices == nullptr || mesh->mNumVertices == 0) {
        error("Assimp Mesh had no position vertex data!");
        glBindVertexArray(0);
        return;
    }
    // Checked before the byte counts below are cast to int, which a larger mesh could overflow.
    if (mesh->mNumVertices > maxVertices || mesh->mNumFaces > maxFaces) {
        error("Mesh " + name + " has " + std::to_string(mesh->mNumVertices) + " vertices and " +
              std::to_string(mesh->mNumFaces) + " faces, more than the " + std::to_string(maxVertices) + " and " +
              std::to_string(maxFaces) + " a mesh can have, so it's left empty");
        glBindVertexArray(0);
        return;
    }

    std::vector<glm::vec3> positions = finitePositions(mesh);
    glm::vec3 lowest = positions[0], highest = positions[0];
    for (glm::vec3 const& p : positions) {
        lowest = glm::min(lowest, p);
        highest = glm::max(highest, p);
    }
    // The middle of the bounding box, not the average of the vertices: x values of 0, 0 and 4 give
    // 2, where an average would give 1.33.
    center = (lowest + highest) * 0.5f;
    min = lowest;
    fillBuffer(Position, positions.data(), int(positions.size() * sizeof(glm::vec3)), 3);

    {
        // A file without normals (or with broken ones) is lit by its triangles' own.
        std::vector<glm::vec3> normals = usableNormals(mesh, positions);
        fillBuffer(Normal, normals.data(), int(normals.size() * sizeof(glm::vec3)), 3);
        hasNormals = true;
        std::vector<glm::vec3> smooth = smoothNormals(positions, normals);
        fillBuffer(SmoothNormal, smooth.data(), int(smooth.size() * sizeof(glm::vec3)), 3);
    }

    // Both arrays are needed. Otherwise the two attributes stay disabled and hasTangents stays
    // false.
    if (mesh->mTangents != nullptr && mesh->mBitangents != nullptr) {
        std::vector<glm::vec3> tangents = toVectors(mesh->mTangents, mesh->mNumVertices);
        std::vector<glm::vec3> bitangents = toVectors(mesh->mBitangents, mesh->mNumVertices);
        fillBuffer(Tangent, tangents.data(), int(tangents.size() * sizeof(glm::vec3)), 3);
        fillBuffer(Bitangent, bitangents.data(), int(bitangents.size() * sizeof(glm::vec3)), 3);
        hasTangents = true;
        if (mesh->mNormals == nullptr)
            error("A model had tangents and bitangents but not normals somehow.");
    }

    if (mesh->mTextureCoords[0] != nullptr) {
        // With two UV channels neither is uploaded, so the mesh has no texture coordinates at all.
        if (mesh->mTextureCoords[1] != nullptr) {
            error("File has more than one UV channel which is not supported!");
        } else {
            // Assimp keeps three components per coordinate; x and y are packed in pairs, so vertex
            // 3 lands at positions 6 and 7.
            std::vector<float> uvs(size_t(mesh->mNumVertices) * 2);
            for (unsigned i = 0; i < mesh->mNumVertices; i++) {
                uvs[i * 2] = mesh->mTextureCoords[0][i].x;
                uvs[i * 2 + 1] = mesh->mTextureCoords[0][i].y;
            }
            fillBuffer(TexCoord, uvs.data(), int(uvs.size() * sizeof(float)), 2);
        }
    }

    if (mesh->mNumBones > 0 && mesh->mBones != nullptr) {
        // Bone ids are uploaded as single bytes, so the count has to stay within what a byte can
        // number. Past the limit no skin texture is made and isSkinned stays false.
        if (mesh->mNumBones > 255)
            error(name + " has " + std::to_string(mesh->mNumBones) +
                  " bones, more than the 255 a skinned mesh can have, so it's drawn as it was bound");
        else
            createSkin(mesh);
    }

    if (mesh->mNumFaces == 0 || mesh->mFaces == nullptr) {
        error("Model does not have indicies / faces even though it does have position vertices.");
        glBindVertexArray(0);
        return;
    }
    // The vertex array remembers the index buffer bound while it is current, so this has to happen
    // before it is unbound.
    uploadIndices(mesh);
    glBindVertexArray(0);
    ready = true;
}

// Needs the render context current when there are buffers to delete. The skin texture is checked
// separately because only a mesh that went through createSkin has one.
Mesh::~Mesh() {
    if (!buffersCreated)
        return;
    glDeleteBuffers(1, &indexBuffer);
    glDeleteBuffers(layoutSlotCount, buffers);
    glDeleteVertexArrays(1, &vao);
    if (skinTexture != 0)
        glDeleteTextures(1, &skinTexture);
}

// The slot number picks both the buffer and the attribute location. The buffer must be bound
// before glVertexAttribPointer, which records the one bound at that moment. Divisor 0 advances the
// attribute per vertex.
void Mesh::fillBuffer(LayoutSlot slot, void const* data, int bytes, int components) {
    glBindBuffer(GL_ARRAY_BUFFER, buffers[slot]);
    glEnableVertexAttribArray(slot);
    glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
    glVertexAttribDivisor(slot, 0);
    glVertexAttribPointer(slot, components, GL_FLOAT, GL_FALSE, 0, nullptr);
}

void Mesh::createInstanceBuffers() {
    instanceFloatBuffer(buffers[InstanceColor], InstanceColor, 4);

    // The flags are integers, so the float helper doesn't fit. Here they just get storage and a
    // divisor; pointInstanceAttributes sets their format.
    glBindBuffer(GL_ARRAY_BUFFER, buffers[InstanceFlags]);
    glBufferData(GL_ARRAY_BUFFER, firstInstanceCapacity * sizeof(uint32_t), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(InstanceFlags);
    glVertexAttribDivisor(InstanceFlags, 1);

    glBindBuffer(GL_ARRAY_BUFFER, buffers[InstanceMatrix]);
    glBufferData(GL_ARRAY_BUFFER, firstInstanceCapacity * sizeof(glm::mat4), nullptr, GL_DYNAMIC_DRAW);
    // A 4x4 matrix fills four attribute locations, one per column, and each needs enabling and a
    // divisor of its own.
    for (int column = 0; column < 4; column++) {
        glEnableVertexAttribArray(InstanceMatrix + column);
        glVertexAttribDivisor(InstanceMatrix + column, 1);
    }

    instanceFloatBuffer(buffers[HighlightColor], HighlightColor, 4);
    instanceFloatBuffer(buffers[HighlightAmount], HighlightAmount, 1);
    // Gives the flags and matrix attributes their first pointers; until now they were enabled
    // without a source in these buffers.
    pointInstanceAttributes(0);
    instanceCapacity = firstInstanceCapacity;
}

void Mesh::pointInstanceAttributes(unsigned firstInstance) const {
    // With a buffer bound, OpenGL reads the pointer argument as a byte offset. For instance 3,
    // column 2 of the matrix starts at 64 * 3 + 16 * 2 = 224.
    auto at = [firstInstance](size_t record, size_t offset = 0) {
        return reinterpret_cast<void const*>(record * firstInstance + offset);
    };
    glBindBuffer(GL_ARRAY_BUFFER, buffers[InstanceColor]);
    glVertexAttribPointer(InstanceColor, 4, GL_FLOAT, GL_FALSE, 0, at(sizeof(glm::vec4)));
    glBindBuffer(GL_ARRAY_BUFFER, buffers[InstanceFlags]);
    glVertexAttribIPointer(InstanceFlags, 1, GL_UNSIGNED_INT, 0, at(sizeof(uint32_t)));
    glBindBuffer(GL_ARRAY_BUFFER, buffers[InstanceMatrix]);
    // The columns of one matrix lie side by side, so the stride is a whole matrix: 64 bytes lead
    // to the same column of the next instance.
    for (int column = 0; column < 4; column++)
        glVertexAttribPointer(InstanceMatrix + column, 4, GL_FLOAT, GL_FALSE, sizeof(glm::mat4),
                              at(sizeof(glm::mat4), sizeof(glm::vec4) * size_t(column)));
    glBindBuffer(GL_ARRAY_BUFFER, buffers[HighlightColor]);
    glVertexAttribPointer(HighlightColor, 4, GL_FLOAT, GL_FALSE, 0, at(sizeof(glm::vec4)));
    glBindBuffer(GL_ARRAY_BUFFER, buffers[HighlightAmount]);
    glVertexAttribPointer(HighlightAmount, 1, GL_FLOAT, GL_FALSE, 0, at(sizeof(float)));
}

void Mesh::createSkin(aiMesh const* mesh) {
    // A null bone still gets an entry, with an empty name and an identity offset, so that
    // positions in boneNames and boneOffsets keep matching the mesh's bone indices.
    for (unsigned b = 0; b < mesh->mNumBones; b++) {
        aiBone const* bone = mesh->mBones[b];
        glm::mat4 offset(1.0f);
        if (bone != nullptr)
            CopyaiMat(bone->mOffsetMatrix, offset);
        boneNames.push_back(bone != nullptr ? bone->mName.C_Str() : "");
        boneOffsets.push_back(offset);
    }
    BoneInfluences influences = packBoneWeights(mesh);

    glBindBuffer(GL_ARRAY_BUFFER, buffers[BoneIds]);
    glEnableVertexAttribArray(BoneIds);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(influences.ids.size()), influences.ids.data(), GL_STATIC_DRAW);
    glVertexAttribDivisor(BoneIds, 0);
    // fillBuffer sets up floats, so the ids, four bytes per vertex read as integers, are set up by
    // hand.
    glVertexAttribIPointer(BoneIds, 4, GL_UNSIGNED_BYTE, 0, nullptr);
    fillBuffer(BoneWeights, influences.weights.data(), int(influences.weights.size() * sizeof(float)), 4);

    // Binding a texture acts on the active unit. Working on the skin's own unit and then restoring
    // the previous one leaves the caller's bindings and active unit as they were.
    GLint previousUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
    glActiveTexture(GL_TEXTURE0 + SkinMatrices);
    glGenTextures(1, &skinTexture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, skinTexture);
    // The texels are matrix data, so blending neighbours would mix unrelated values. The default
    // minifying filter also expects mipmaps, without which the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GLenum(previousUnit));
}

void Mesh::uploadIndices(aiMesh const* mesh) {
    TriangleIndices triangles = collectTriangles(mesh);
    for (uint32_t i = 0; i < triangles.nonTriangles; i++)
        error("Mesh has non-triangle face, ignoring. Did you know you can specify aiProcess_Triangulate to fix this?");
    if (triangles.outOfRange > 0)
        error("Mesh " + name + " has " + std::to_string(triangles.outOfRange) + " triangles naming a vertex past its " +
              std::to_string(mesh->mNumVertices) + ", leaving them out");

    // Counts indices, not triangles: two triangles give 6. It can be 0 when no triangle was
    // usable.
    indexCount = uint32_t(triangles.indices.size());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    if (triangles.needs32Bit) {
        indexType = GL_UNSIGNED_INT;
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(triangles.indices.size() * sizeof(uint32_t)),
                     triangles.indices.data(), GL_STATIC_DRAW);
    } else {
        indexType = GL_UNSIGNED_SHORT;
        // Narrowing loses nothing as long as needs32Bit is false for indices up to 65,535, and it
        // halves the buffer: 3,000 indices take 6,000 bytes instead of 12,000. indexType must
        // match the width uploaded, or a draw would misread the buffer.
        std::vector<uint16_t> shortIndices(triangles.indices.begin(), triangles.indices.end());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(shortIndices.size() * sizeof(uint16_t)), shortIndices.data(),
                     GL_STATIC_DRAW);
    }
}

} // namespace qvl::graphics
