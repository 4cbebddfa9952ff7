// The camera and environment blocks as the camera and the day cycle fill them, read back from
// their GL buffers.
#include <cstring>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "graphics/ShaderManager.h"
#include "render/Camera.h"
#include "render/Environment.h"
#include "support/GlTestContext.h"

namespace qvl::render {
namespace {

// Fills the camera and environment uniform blocks through Camera and Environment, copies the GL
// buffers back as bytes and compares fixed offsets with the fields they came from. Both tests
// create the GL context before the ShaderManager, whose buffers live in it. The camera test reads
// the block after a normal render and again after the reflection upload. The environment test
// first floods the CPU copy with a marker byte, so bytes that were left alone can be told from
// written ones.
std::vector<unsigned char> readBuffer(uint32_t buffer, size_t bytes) {
    std::vector<unsigned char> data(bytes);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return data;
}

// Copies instead of casting the pointer, because an offset into a byte vector need not suit T's
// alignment. The caller keeps offset + sizeof(T) within the bytes read.
template <typename T>
T at(std::vector<unsigned char> const& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(CameraBlocks, CameraAndReflectionBlocks) {
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    auto shaders = std::make_shared<graphics::ShaderManager>();
    Camera camera(1.5f, 90.0f, 0.5f, 1000.0f);
    camera.setPosition({1, 5, 3});
    camera.setDirection(glm::normalize(glm::vec3(0.2f, -0.4f, 1)));
    camera.render(shaders, 16, nullptr);
    // The same checks run on the GL buffer and on the CPU struct behind it. The 224 bytes are
    // three 64-byte matrices at 0, 64 and 128, then two vec3s in 16-byte slots at 192 and 208.
    for (auto const& bytes : {readBuffer(shaders->cameraBuffer, 224), [&] {
                                  std::vector<unsigned char> copy(224);
                                  std::memcpy(copy.data(), &shaders->cameraUniforms, 224);
                                  return copy;
                              }()}) {
        EXPECT_EQ(at<glm::mat4>(bytes, 0), camera.projection);
        EXPECT_EQ(at<glm::mat4>(bytes, 64), camera.view);
        EXPECT_EQ(at<glm::mat4>(bytes, 128), camera.skyView);
        EXPECT_EQ(at<glm::vec3>(bytes, 192), camera.position);
        EXPECT_EQ(at<glm::vec3>(bytes, 208), camera.direction);
        // Column 3 of a glm matrix is its translation; a sky view that kept it would let the sky
        // shift as the camera moves.
        EXPECT_EQ(glm::vec3(at<glm::mat4>(bytes, 128)[3]), glm::vec3(0)) << "no translation";
    }

    glm::vec3 position = camera.position, direction = camera.direction;
    glm::mat4 view = camera.view;
    camera.uploadReflectionUniforms(shaders, 2);
    auto mirrored = readBuffer(shaders->cameraBuffer, 224);
    // Mirrored in the plane y = 2: 2 * 2 - 5 = -1, with x and z kept.
    EXPECT_EQ(at<glm::vec3>(mirrored, 192), glm::vec3(1, -1, 3));
    EXPECT_EQ(at<glm::vec3>(mirrored, 208), glm::vec3(direction.x, -direction.y, direction.z));
    EXPECT_EQ(at<glm::mat4>(mirrored, 0), camera.projection);
    EXPECT_EQ(camera.position, position);
    EXPECT_EQ(camera.direction, direction);
    EXPECT_EQ(camera.view, view);
}

TEST(CameraBlocks, EnvironmentWritesOnlyItsBytes) {
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    auto shaders = std::make_shared<graphics::ShaderManager>();
    std::memset(static_cast<void*>(&shaders->environmentUniforms), 0xAB, sizeof shaders->environmentUniforms);
    Environment environment;
    environment.calc(400, 200);
    environment.passUniforms(shaders);
    shaders->updateEnvironmentUBO();
    auto bytes = readBuffer(shaders->environmentBuffer, 160);
    EXPECT_EQ(at<glm::vec3>(bytes, 0), environment.sunDirection);
    EXPECT_EQ(at<float>(bytes, 12), environment.fogStart);
    EXPECT_EQ(at<glm::vec3>(bytes, 16), environment.lightDirection);
    EXPECT_EQ(at<float>(bytes, 28), environment.fogEnd);
    EXPECT_EQ(at<glm::vec3>(bytes, 32), environment.lightColor);
    EXPECT_EQ(at<glm::vec3>(bytes, 48), environment.skyColor);
    EXPECT_EQ(at<glm::vec3>(bytes, 64), environment.fogColor);
    EXPECT_EQ(at<glm::vec3>(bytes, 96), environment.ambientColor);
    EXPECT_EQ(at<float>(bytes, 108), environment.lightStrength);
    EXPECT_EQ(at<float>(bytes, 144), environment.fogHeight);
    // Every other byte is as it was.
    std::vector<bool> written(160, false);
    // Neighbouring fields are merged: 0 to 31 is two vec3s, each followed by a float, and 96 to
    // 111 is one such pair. The vec3s at 32, 48 and 64 leave the four bytes after them alone, so
    // 44 to 47 must still hold the marker.
    for (auto [offset, size] : {std::pair{0, 32}, {32, 12}, {48, 12}, {64, 12}, {96, 16}, {144, 4}})
        for (int i = 0; i < size; i++)
            written[static_cast<size_t>(offset + i)] = true;
    for (size_t i = 0; i < 160; i++)
        if (!written[i]) {
            EXPECT_EQ(bytes[i], 0xAB) << "byte " << i;
        }
}

} // namespace
} // namespace qvl::render
