// The per-frame half of Mesh: instance buffers, the skin texture and the draw calls.
#include <GL/glew.h>
#include <glm/glm.hpp>

#include "graphics/GlFeatures.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/ModelInstance.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"

namespace qvl::graphics {

namespace {

// Integer division drops the remainder, so adding 9 first rounds up: 1 gives 10, 10 stays 10 and
// 11 gives 20.
uint32_t roundUpToTen(size_t count) { return uint32_t((count + 9) / 10 * 10); }

// Binds the texture on its fixed unit and puts the active unit back afterwards.
void bindSkinTexture(uint32_t texture) {
    // GL_ACTIVE_TEXTURE reads back as the enum itself, not a bare unit number, so it can go
    // straight to glActiveTexture.
    GLint previousUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
    glActiveTexture(GL_TEXTURE0 + SkinMatrices);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glActiveTexture(GLenum(previousUnit));
}

// With `respecify` the buffer gets new storage of exactly this size. Without it the records
// overwrite the start of the existing storage, which must already be large enough.
template <typename T>
void writeInstanceBuffer(uint32_t buffer, std::vector<T> const& records, bool respecify) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    GLsizeiptr bytes = GLsizeiptr(records.size() * sizeof(T));
    if (respecify)
        glBufferData(GL_ARRAY_BUFFER, bytes, records.data(), GL_DYNAMIC_DRAW);
    else
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, records.data());
}

} // namespace

// Slot s of each instance buffer belongs to instances[s]. An instance that is not to be drawn
// therefore keeps its slot with an all-zero matrix instead of being left out, because
// renderSingleInstance uses the same numbering.
void Mesh::recompileInstances(glm::vec3 const& cameraPosition, float drawDistance) {
    if (hidden || instances.empty() || !buffersCreated)
        return;

    size_t count = instances.size();
    std::vector<glm::mat4> matrices(count, glm::mat4(0.0f));
    std::vector<uint32_t> flags(count, 0);
    std::vector<glm::vec4> colors(count, glm::vec4(0.0f));
    std::vector<glm::vec4> highlightColors(count, glm::vec4(0.0f));
    std::vector<float> highlightAmounts(count, 0.0f);
    // Comparing squares saves a square root. With a draw distance of 100 the limit is 10000, so an
    // offset of (60, 80, 0) is just kept; a distance of 0 or less turns culling off.
    float const cullSquared = drawDistance * drawDistance;

    for (size_t s = 0; s < count; s++) {
        ModelInstance const* instance = instances[s];
        size_t i = size_t(index);
        if (i >= instance->meshMatrices.size())
            continue;
        // An instance hidden with hiddenViewOnly keeps its real matrix, yet still gets
        // hiddenInstanceBit in its flags below.
        bool dropped = (instance->hidden && !instance->hiddenViewOnly) || instance->meshHidden[i];
        if (!dropped) {
            glm::mat4 matrix = instance->transform * instance->meshMatrices[i];
            glm::vec3 offset = glm::vec3(matrix[3]) - cameraPosition;
            if (!(drawDistance > 0.0f && glm::dot(offset, offset) > cullSquared))
                matrices[s] = matrix;
        }
        flags[s] = instance->meshFlags[i] | (instance->hidden ? hiddenInstanceBit : 0u);
        colors[s] = instance->meshColors[i];
        highlightColors[s] = instance->highlightColor;
        highlightAmounts[s] = instance->highlightAmount;
    }

    // Growing pads the arrays to the rounded capacity, so glBufferData allocates spare slots: 23
    // instances reserve 30, and 24 to 29 are then plain overwrites. The draw calls stop at
    // instances.size(), so the padding is not drawn.
    bool respecify = count >= instanceCapacity;
    if (respecify) {
        instanceCapacity = roundUpToTen(count);
        matrices.resize(instanceCapacity, glm::mat4(1.0f));
        flags.resize(instanceCapacity, 0);
        colors.resize(instanceCapacity, glm::vec4(0.0f));
        highlightColors.resize(instanceCapacity, glm::vec4(0.0f));
        highlightAmounts.resize(instanceCapacity, 0.0f);
    }
    // All five buffers share instanceCapacity, so they have to be respecified together.
    writeInstanceBuffer(buffers[InstanceColor], colors, respecify);
    writeInstanceBuffer(buffers[InstanceFlags], flags, respecify);
    writeInstanceBuffer(buffers[InstanceMatrix], matrices, respecify);
    writeInstanceBuffer(buffers[HighlightColor], highlightColors, respecify);
    writeInstanceBuffer(buffers[HighlightAmount], highlightAmounts, respecify);

    uploadSkins();
}

void Mesh::uploadSkins() {
    if (skinTexture == 0 || boneNodes.empty() || instances.empty())
        return;

    size_t count = instances.size();
    size_t bones = boneNodes.size();
    // One row per instance and one matrix per bone, with bone j of instance s at s * bones + j.
    // Identity stays wherever the mesh index or the node id is out of range.
    std::vector<glm::mat4> rows(count * bones, glm::mat4(1.0f));
    for (size_t s = 0; s < count; s++) {
        ModelInstance const* instance = instances[s];
        size_t i = size_t(index);
        if (i >= instance->meshMatrices.size())
            continue;
        // The instance matrix already contains meshMatrices[i]. Its inverse here cancels that, so
        // instance matrix times skin matrix comes to transform * node matrix * bone offset.
        glm::mat4 toMesh = glm::inverse(instance->meshMatrices[i]);
        for (size_t j = 0; j < bones; j++) {
            size_t node = size_t(boneNodes[j]);
            if (node < instance->nodeMatrices.size())
                rows[s * bones + j] = toMesh * instance->nodeMatrices[node] * boneOffsets[j];
        }
    }

    GLint previousUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
    glActiveTexture(GL_TEXTURE0 + SkinMatrices);
    glBindTexture(GL_TEXTURE_2D_ARRAY, skinTexture);
    // A matrix fills four RGBA texels, one per column, so 3 bones make a row 12 texels wide.
    GLsizei width = GLsizei(bones * 4);
    // Storage is made again only when the rows outgrow it. The width is not compared, so the bone
    // count must stay the same once the texture exists.
    if (skinTextureCapacity < count) {
        skinTextureCapacity = roundUpToTen(count);
        glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA32F, width, GLsizei(skinTextureCapacity), 1, 0, GL_RGBA, GL_FLOAT,
                     nullptr);
    }
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, width, GLsizei(count), 1, GL_RGBA, GL_FLOAT, rows.data());
    glActiveTexture(GLenum(previousUnit));
}

// Works on whichever program is current and returns the location of SkinBones for endSkinnedDraw,
// or -1 when there is no program or it lacks that uniform.
int Mesh::beginSkinnedDraw(unsigned instanceBase) const {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0)
        return -1;
    GLint bonesLocation = glGetUniformLocation(GLuint(program), "SkinBones");
    if (bonesLocation == -1)
        return -1;
    bindSkinTexture(skinTexture);
    glUniform1i(bonesLocation, GLint(boneNodes.size()));
    // gl_InstanceID starts at 0 whatever the base instance is. When slot 7 is drawn alone, this
    // uniform is what carries the 7 that selects its row of skin matrices.
    GLint baseLocation = glGetUniformLocation(GLuint(program), "SkinInstanceBase");
    if (baseLocation != -1)
        glUniform1i(baseLocation, GLint(instanceBase));
    return bonesLocation;
}

// Sets the bone count back to 0, so that a later unskinned draw with the same program does not
// inherit it. The program must still be the one beginSkinnedDraw saw, since the location belongs
// to it.
void Mesh::endSkinnedDraw(int location) const {
    if (location != -1)
        glUniform1i(location, 0);
}

void Mesh::drawElements(unsigned instanceCount, unsigned baseInstance, bool instanced) const {
    // The vertex array has to be bound before pointInstanceAttributes, because attribute pointers
    // are stored in it.
    glBindVertexArray(vao);
    if (!instanced)
        glDrawElements(GL_TRIANGLES, GLsizei(indexCount), indexType, nullptr);
    else if (baseInstance == 0)
        glDrawElementsInstanced(GL_TRIANGLES, GLsizei(indexCount), indexType, nullptr, GLsizei(instanceCount));
    else if (GlFeatures::baseInstance())
        glDrawElementsInstancedBaseInstance(GL_TRIANGLES, GLsizei(indexCount), indexType, nullptr,
                                            GLsizei(instanceCount), baseInstance);
    else {
        // OpenGL 3.3: start the instance attributes at the slot instead, then put them back.
        pointInstanceAttributes(baseInstance);
        glDrawElementsInstanced(GL_TRIANGLES, GLsizei(indexCount), indexType, nullptr, GLsizei(instanceCount));
        pointInstanceAttributes(0);
    }
    glBindVertexArray(0);
}

void Mesh::render(std::shared_ptr<ShaderManager> shaders, bool useMaterial) const {
    if (hidden || instances.empty() || !ready || !buffersCreated)
        return;
    // The uniform block is shared between meshes, so it is uploaded again only when this mesh's
    // decal area differs from the last one set.
    if (shaders && shaders->basicUniforms.decalArea != decalArea) {
        shaders->basicUniforms.decalArea = decalArea;
        shaders->updateBasicUBO();
    }
    // The material comes before beginSkinnedDraw, which looks up its uniforms in the program
    // current at that moment.
    if (useMaterial && material != nullptr && shaders)
        material->use(shaders);
    int skinLocation = isSkinned() ? beginSkinnedDraw(0) : -1;
    drawElements(unsigned(instances.size()), 0, true);
    endSkinnedDraw(skinLocation);
}

// Needs no instances: it makes one non-instanced draw and leaves the skin uniforms alone.
void Mesh::renderOnce(std::shared_ptr<ShaderManager> shaders) const {
    if (hidden || !ready || !buffersCreated)
        return;
    if (shaders && shaders->basicUniforms.decalArea != decalArea) {
        shaders->basicUniforms.decalArea = decalArea;
        shaders->updateBasicUBO();
    }
    if (material != nullptr && shaders)
        material->use(shaders);
    drawElements(1, 0, false);
}

// Sets no material and no decal area, so the caller's current program and uniforms apply.
void Mesh::renderSingleInstance(unsigned slot) const {
    if (hidden || slot >= instances.size() || !ready || !buffersCreated)
        return;
    int skinLocation = isSkinned() ? beginSkinnedDraw(slot) : -1;
    drawElements(1, slot, true);
    endSkinnedDraw(skinLocation);
}

} // namespace qvl::graphics
