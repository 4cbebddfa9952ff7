/*
 * Checks the quad's vertex data and the logging of pending errors against a real OpenGL context,
 * which each test creates for itself before its first GL call. The quad is never drawn: its
 * attribute state and buffer contents are read back from the driver and compared with known
 * values. The logging test raises one GL error on purpose and compares the captured lines.
 */
#include "graphics/GraphicsHelpers.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

TEST(GraphicsHelpersGl, QuadHasTheMeshAttributes) {
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    GLuint vao = createQuadVAO();
    ASSERT_NE(vao, 0u);
    glBindVertexArray(vao);
    struct Attribute {
        GLuint index;
        GLint size;
        std::vector<float> firstVertex;
    } const attributes[] = {
        {0, 3, {-1, 0, -1}}, {4, 2, {0, 0}}, {1, 3, {0, 1, 0}}, {2, 3, {1, 0, 0}}, {3, 3, {0, 0, -1}},
    };
    for (Attribute const& attribute : attributes) {
        SCOPED_TRACE(attribute.index);
        GLint enabled = 0, size = 0, buffer = 0, bytes = 0;
        glGetVertexAttribiv(attribute.index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(attribute.index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(attribute.index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        EXPECT_EQ(enabled, 1);
        EXPECT_EQ(size, attribute.size);
        // Zero would mean that the attribute has no buffer behind it, and the size query and
        // read-back below would then have nothing to work on.
        ASSERT_NE(buffer, 0);
        // The queries below act on whatever is bound to GL_ARRAY_BUFFER. Binding the vertex array
        // does not restore that binding, so the attribute's own buffer is bound first.
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        // Six vertices without an index buffer: 6 * 3 * 4 = 72 bytes for a three-component
        // attribute, 6 * 2 * 4 = 48 for the texture coordinates.
        EXPECT_EQ(bytes, 6 * attribute.size * static_cast<GLint>(sizeof(float)));
        std::vector<float> first(static_cast<size_t>(attribute.size));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(first.size() * sizeof(float)), first.data());
        EXPECT_EQ(first, attribute.firstVertex);
    }
    // Vertices 2 and 4 share a position but not a texture coordinate.
    GLint uvBuffer = 0;
    glGetVertexAttribiv(4, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &uvBuffer);
    float uvs[12] = {};
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(uvBuffer));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof uvs, uvs);
    EXPECT_EQ(std::vector<float>(uvs, uvs + 12), (std::vector<float>{0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0}));
    glBindVertexArray(0);
}

TEST(GraphicsHelpersGl, PendingErrorsAreLoggedWithTheSdlText) {
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    test::LogCapture log;
    printAllGraphicsErrors("Nothing");
    EXPECT_TRUE(log.lines.empty());
    SDL_SetError("last sdl words");
    glEnable(0x1234); // not a capability: GL_INVALID_ENUM
    printAllGraphicsErrors("Here");
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Here OpenGL error: " + std::to_string(GL_INVALID_ENUM),
                                                      "Here Last SDL error string: last sdl words"}));
    // The error queue must be drained by the call, or the same error would be reported again by a
    // later check.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::graphics
