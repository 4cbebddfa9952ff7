/*
 * Small conversions and drawing helpers between glm, assimp, SDL and OpenGL. The three matrix
 * getters share one full decomposition and each keep a single part of it, so asking for all three
 * parts repeats the work. The quad is built from separate, tightly packed buffers, one per
 * attribute, while setFloatAttributes describes a single interleaved buffer that the caller has
 * already bound.
 */
#include "graphics/GraphicsHelpers.h"

#include <iostream>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>

#include "core/Logger.h"

namespace qvl::graphics {

namespace {

// The defaults form the identity transform, which is what callers get when a matrix cannot be
// decomposed.
struct Decomposed {
    glm::vec3 scale{1.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 translation{0.0f};
};

// glm writes into locals that are copied only on success, so a decomposition that gives up midway
// cannot leak partial values into the result.
Decomposed decompose(glm::mat4 const& matrix) {
    Decomposed result;
    glm::vec3 scale, translation, skew;
    glm::quat rotation;
    glm::vec4 perspective;
    if (glm::decompose(matrix, scale, rotation, translation, skew, perspective)) {
        result.scale = scale;
        result.rotation = rotation;
        result.translation = translation;
    }
    return result;
}

// Needs the target vertex array bound: glVertexAttribPointer records the buffer bound at that
// moment in it. The stride of 0 means tightly packed, and the buffer's name is not handed back.
void addAttribute(GLuint index, GLint size, float const* data, size_t floats) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats * sizeof(float)), data, GL_STATIC_DRAW);
    glEnableVertexAttribArray(index);
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, 0, nullptr);
}

} // namespace

uint32_t createQuadVAO() {
    // Both triangles run counter-clockwise seen from +y, the side the normals point to. The arrays
    // below follow this vertex order, and each bitangent is the cross product of normal and
    // tangent.
    static constexpr float positions[] = {-1, 0, -1, 1, 0, 1, 1, 0, -1, 1, 0, 1, -1, 0, -1, -1, 0, 1};
    static constexpr float uvs[] = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
    static constexpr float normals[] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    static constexpr float tangents[] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
    static constexpr float bitangents[] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};

    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    addAttribute(0, 3, positions, std::size(positions));
    addAttribute(4, 2, uvs, std::size(uvs));
    addAttribute(1, 3, normals, std::size(normals));
    addAttribute(2, 3, tangents, std::size(tangents));
    addAttribute(3, 3, bitangents, std::size(bitangents));
    // The vertex array is released first; it keeps its attributes' buffers, because the array
    // buffer binding cleared next is not part of its state.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return vao;
}

void printAllGraphicsErrors(std::string const& context) {
    // Each glGetError call returns and clears one flag, and several may be set, hence the loop
    // until none is left.
    for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
        error(context + " OpenGL error: " + std::to_string(static_cast<unsigned>(code)));
        error(context + " Last SDL error string: " + SDL_GetError());
    }
}

glm::quat getRotationFromMatrix(glm::mat4 const& matrix) { return decompose(matrix).rotation; }

glm::vec3 getScaleFromMatrix(glm::mat4 const& matrix) { return decompose(matrix).scale; }

glm::vec3 getTransformFromMatrix(glm::mat4 const& matrix) { return decompose(matrix).translation; }

void CopyaiMat(aiMatrix4x4 const& from, glm::mat4& to) {
    // assimp's rows are a, b, c, d; glm indexes [column][row].
    float const rows[4][4] = {{from.a1, from.a2, from.a3, from.a4},
                              {from.b1, from.b2, from.b3, from.b4},
                              {from.c1, from.c2, from.c3, from.c4},
                              {from.d1, from.d2, from.d3, from.d4}};
    // The indices swap on the way: a4, the x translation, is rows[0][3] and lands in to[3][0].
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            to[column][row] = rows[row][column];
}

glm::vec3 lerp(glm::vec3 const& a, glm::vec3 const& b, float t) { return a * (1.0f - t) + b * t; }

void printVec3(glm::vec3 const& vector) { std::cout << vector.x << "," << vector.y << "," << vector.z << "\n"; }

void printQuat(glm::quat const& quaternion) {
    std::cout << quaternion.w << "," << quaternion.x << "," << quaternion.y << "," << quaternion.z << "\n";
}

// Sizes {3, 2} give a stride of 5 floats (20 bytes), with attribute 0 at byte 0 and attribute 1 at
// byte 12.
void setFloatAttributes(std::initializer_list<int> sizes) {
    int stride = 0;
    // Every attribute shares the full stride, so the sum must be complete before the first pointer
    // is set.
    for (int size : sizes)
        stride += size;
    GLuint location = 0;
    int offset = 0;
    for (int size : sizes) {
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, stride * static_cast<GLsizei>(sizeof(float)),
                              reinterpret_cast<void const*>(static_cast<uintptr_t>(offset) * sizeof(float)));
        offset += size;
        location++;
    }
}

} // namespace qvl::graphics
