/*
 * Uploads the ground's vertices once, on construction, and works out separately how far to shift
 * them for a camera. The two fit together through groundTileSize: the texture coordinates grow by
 * one per tile, so a shift by whole tiles leaves the pattern in place.
 */
#include "client/SceneVertexArrays.h"

#include <array>
#include <cmath>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

namespace qvl::client {

glm::mat4 SceneVertexArrays::groundTransform(glm::vec3 camera) {
    if (!std::isfinite(camera.x) || !std::isfinite(camera.z))
        return glm::mat4(1.0f);
    // Rounds down, also below zero: 35 gives 32 and -5 gives -16, so tiles keep the same width
    // across the origin.
    float const x = std::floor(camera.x / groundTileSize) * groundTileSize;
    float const z = std::floor(camera.z / groundTileSize) * groundTileSize;
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, z));
}

SceneVertexArrays::SceneVertexArrays() {
    // 14 floats a vertex: position, normal (up), tangent (+x), bitangent (+z), texture coordinates.
    constexpr float h = groundHalfSize, u = groundHalfSize / groundTileSize;
    std::array<float, 14 * groundVertexCount> vertices{};
    // Each corner is x, z and its two texture coordinates. Both triangles run counter-clockwise
    // seen from above, matching the upward normal.
    std::array<std::array<float, 4>, groundVertexCount> const corners{
        {{-h, -h, -u, -u}, {-h, h, -u, u}, {h, h, u, u}, {-h, -h, -u, -u}, {h, h, u, u}, {h, -h, u, -u}}};
    for (size_t i = 0; i < corners.size(); i++) {
        float* v = &vertices[i * 14];
        auto const& c = corners[i];
        float const values[14] = {c[0], 0, c[1], 0, 1, 0, 1, 0, 0, 0, 0, 1, c[2], c[3]};
        for (int k = 0; k < 14; k++)
            v[k] = values[k];
    }
    glGenVertexArrays(1, &quadVao);
    glGenBuffers(1, &quadBuffer);
    glBindVertexArray(quadVao);
    glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(vertices)), vertices.data(), GL_STATIC_DRAW);
    GLsizei const stride = 14 * sizeof(float);
    GLint const sizes[5] = {3, 3, 3, 3, 2};
    // Counted in floats: the attributes start at 0, 3, 6, 9 and 12, and the sizes must add up to
    // the 14 of the stride.
    size_t offset = 0;
    for (GLuint attribute = 0; attribute < 5; attribute++) {
        glEnableVertexAttribArray(attribute);
        glVertexAttribPointer(attribute, sizes[attribute], GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void const*>(offset * sizeof(float)));
        offset += static_cast<size_t>(sizes[attribute]);
    }
    glBindVertexArray(0);
    // The vertex array keeps its own reference to the buffer from glVertexAttribPointer, so
    // clearing this binding does not detach it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

SceneVertexArrays::~SceneVertexArrays() {
    glDeleteBuffers(1, &quadBuffer);
    glDeleteVertexArrays(1, &quadVao);
}

} // namespace qvl::client
