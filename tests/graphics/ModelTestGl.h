/*
 * Draws geometry as plain white on black and turns the picture into a covered-or-not mask, so a
 * test can check where something landed rather than how it looked. A test makes the program and
 * the target, sets the view projection, clears, draws and then reads the mask. Both constructors
 * leave their object bound in the current OpenGL context, and the later calls act on whatever is
 * bound, so the context must outlive them and nothing may rebind in between. The helpers at the
 * end read a buffer's size or one matrix back.
 */
#pragma once
// A tiny program and an offscreen target for the model drawing tests: the program reads the mesh
// attribute layout (position, instance matrix, bone ids and weights) and the skin texture, and
// paints every covered pixel white.

#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/mat4x4.hpp>
#include <gtest/gtest.h>

#include "graphics/TextureLocations.h"

namespace qvl::test {

// A failed compile records a test failure with the driver's log but does not stop the test; the
// shader is still returned and the caller goes on to link it.
inline GLuint compileStage(GLenum stage, char const* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
    }
    return shader;
}

class SkinProgram {
public:
    SkinProgram() {
        // A bone matrix is four texels side by side, one per column: bone 3 takes x = 12 to 15.
        // Each instance has its own row. gl_InstanceID counts from 0 even when a draw starts at a
        // later instance, so SkinInstanceBase has to supply the first row.
        static char const* vertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 7) in mat4 instanceMatrix;
layout(location = 14) in uvec4 boneIds;
layout(location = 15) in vec4 boneWeights;
uniform sampler2DArray SkinMatrices;
uniform int SkinBones;
uniform int SkinInstanceBase;
uniform mat4 viewProjection;
mat4 bone(int row, uint j) {
    int x = int(j) * 4;
    return mat4(texelFetch(SkinMatrices, ivec3(x, row, 0), 0), texelFetch(SkinMatrices, ivec3(x + 1, row, 0), 0),
                texelFetch(SkinMatrices, ivec3(x + 2, row, 0), 0), texelFetch(SkinMatrices, ivec3(x + 3, row, 0), 0));
}
void main() {
    mat4 skin = mat4(1.0);
    if (SkinBones > 0) {
        int row = SkinInstanceBase + gl_InstanceID;
        skin = boneWeights.x * bone(row, boneIds.x) + boneWeights.y * bone(row, boneIds.y) +
               boneWeights.z * bone(row, boneIds.z) + boneWeights.w * bone(row, boneIds.w);
    }
    gl_Position = viewProjection * instanceMatrix * skin * vec4(position, 1.0);
})";
        static char const* fragment = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); })";
        GLuint v = compileStage(GL_VERTEX_SHADER, vertex), f = compileStage(GL_FRAGMENT_SHADER, fragment);
        handle = glCreateProgram();
        glAttachShader(handle, v);
        glAttachShader(handle, f);
        glLinkProgram(handle);
        // Deleting an attached shader only marks it; it goes away with the program.
        glDeleteShader(v);
        glDeleteShader(f);
        GLint ok = 0;
        glGetProgramiv(handle, GL_LINK_STATUS, &ok);
        EXPECT_TRUE(ok);
        glUseProgram(handle);
        // Uniforms are written to the program in use, so glUseProgram has to come first. With
        // SkinBones at 0 the skin matrix stays the identity.
        glUniform1i(glGetUniformLocation(handle, "SkinMatrices"), graphics::SkinMatrices);
        glUniform1i(glGetUniformLocation(handle, "SkinBones"), 0);
    }
    ~SkinProgram() {
        glUseProgram(0);
        glDeleteProgram(handle);
    }
    void setViewProjection(glm::mat4 const& matrix) const {
        // Needs this program to be the one in use.
        glUniformMatrix4fv(glGetUniformLocation(handle, "viewProjection"), 1, GL_FALSE, &matrix[0][0]);
    }
    GLuint handle = 0;
};

// A square colour and depth target, bound while it lives.
class Offscreen {
public:
    explicit Offscreen(int size) : size(size) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(2, renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size, size);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, size, size);
        // Without culling, a triangle counts as covered whichever way it is wound.
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
    }
    ~Offscreen() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(2, renderbuffers);
    }
    void clear() const {
        glClearColor(0, 0, 0, 1);
        // Depth left from an earlier draw would reject the same geometry drawn again at equal
        // depth.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The white pixels, row by row from the bottom.
    std::vector<bool> covered() const {
        // Pixel (x, y) has index y * size + x: in a target of 64, (3, 2) is entry 131 and its red
        // byte is at 524. Red alone decides, as pixels are black or white.
        std::vector<unsigned char> pixels(size_t(size) * size * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<bool> mask(size_t(size) * size);
        for (size_t i = 0; i < mask.size(); i++)
            mask[i] = pixels[i * 4] > 127;
        return mask;
    }
    static size_t count(std::vector<bool> const& mask) {
        size_t n = 0;
        for (bool on : mask)
            n += on;
        return n;
    }
    bool at(int x, int y) const {
        unsigned char pixel[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return pixel[0] > 127;
    }

    int size;
    GLuint framebuffer = 0;
    GLuint renderbuffers[2] = {};
};

inline GLint bufferSize(GLuint buffer) {
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    return size;
}

// A matrix is 16 floats, or 64 bytes, so slot 2 starts at byte 128. A slot past the buffer's end
// raises an OpenGL error and leaves the result all zero.
inline glm::mat4 readMatrix(GLuint buffer, unsigned slot) {
    glm::mat4 matrix(0.0f);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(slot) * 64, 64, &matrix[0][0]);
    return matrix;
}

} // namespace qvl::test
