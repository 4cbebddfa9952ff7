// One program taking another's uniform values: shared names of the same type only, array
// elements as far as both reach, samplers never.
#include "graphics/UniformMirror.h"

#include <fstream>

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "graphics/Program.h"
#include "graphics/Shader.h"
#include "support/GlTestContext.h"

namespace qvl::graphics {
namespace {

// Each uniform feeds gl_Position, because a linker may drop one that has no effect and its
// location would then be -1. Against toSource, bones has one element more, clash is a float
// instead of an int, and onlyHere has no counterpart.
constexpr char fromSource[] = R"(#version 330 core
uniform mat4 bones[3];
uniform vec3 tint;
uniform int mode;
uniform bool flag;
uniform float clash;
uniform float onlyHere;
uniform sampler2D Picture;
void main() {
    vec4 p = bones[0] * bones[1] * bones[2] * vec4(tint * float(mode) * clash * onlyHere, flag ? 1.0 : 2.0);
    gl_Position = p + texture(Picture, p.xy);
}
)";

constexpr char toSource[] = R"(#version 330 core
uniform mat4 bones[2];
uniform vec3 tint;
uniform int mode;
uniform bool flag;
uniform int clash;
uniform sampler2D Picture;
void main() {
    vec4 p = bones[0] * bones[1] * vec4(tint * float(mode + clash), flag ? 1.0 : 2.0);
    gl_Position = p + texture(Picture, p.xy);
}
)";

constexpr char fragmentSource[] = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); }
)";

class UniformMirrorTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no GL call there runs
    // without a valid context.
    void SetUp() override { ASSERT_TRUE(gl.valid()); }

    void link(Program& program, char const* vertexSource, std::string const& name) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the Shader below is given its path.
        std::ofstream(folder / ("Shaders/" + name)) << vertexSource;
        std::ofstream(folder / "Shaders/plain.frag") << fragmentSource;
        stages.push_back(std::make_unique<Shader>("Shaders/" + name, GL_VERTEX_SHADER));
        program.bindShader(stages.back().get());
        stages.push_back(std::make_unique<Shader>("Shaders/plain.frag", GL_FRAGMENT_SHADER));
        program.bindShader(stages.back().get());
        program.compile();
        // The assertion returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_TRUE(program.compiled) << name;
    }

    // Members are destroyed in reverse order, so the shaders in stages go before the context.
    // Programs local to a test body go before both.
    test::GlTestContext gl;
    test::GameFolder folder;
    // Programs are handed raw pointers to these shaders; holding them by unique_ptr keeps the
    // addresses valid when the vector grows.
    std::vector<std::unique_ptr<Shader>> stages;
};

TEST_F(UniformMirrorTest, CopiesSharedPlainUniformsOfTheSameType) {
    Program from, to;
    link(from, fromSource, "from.vert");
    link(to, toSource, "to.vert");
    UniformMirror mirror(from, to);

    // glUniform calls write to the program in use, so this must precede them.
    from.use();
    glm::mat4 bones[3] = {glm::mat4(2.0f), glm::mat4(3.0f), glm::mat4(4.0f)};
    // Fills the fourth column, making the matrix asymmetric: a transposed copy would not compare
    // equal.
    bones[1][3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    glUniformMatrix4fv(from.getUniformLocation("bones"), 3, GL_FALSE, glm::value_ptr(bones[0]));
    glUniform3f(from.getUniformLocation("tint"), 0.25f, 0.5f, 0.75f);
    glUniform1i(from.getUniformLocation("mode"), 7);
    glUniform1i(from.getUniformLocation("flag"), 1);
    glUniform1f(from.getUniformLocation("clash"), 9.5f);
    glUniform1i(from.getUniformLocation("Picture"), 5);

    to.use();
    mirror.copy();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Elements 0 and 1 are all that toSource declares; the third matrix has no place to go.
    for (int i = 0; i < 2; i++) {
        glm::mat4 got(0.0f);
        glGetUniformfv(to.handle, to.getUniformLocation("bones[" + std::to_string(i) + "]"), glm::value_ptr(got));
        EXPECT_EQ(got, bones[i]) << i;
    }
    float tint[3] = {};
    glGetUniformfv(to.handle, to.getUniformLocation("tint"), tint);
    EXPECT_EQ(tint[0], 0.25f);
    EXPECT_EQ(tint[2], 0.75f);
    // Linking sets uniforms to 0, so starting clash and picture at -1 shows that the zeros
    // expected below were really read back.
    GLint mode = 0, flag = 0, clash = -1, picture = -1;
    glGetUniformiv(to.handle, to.getUniformLocation("mode"), &mode);
    glGetUniformiv(to.handle, to.getUniformLocation("flag"), &flag);
    glGetUniformiv(to.handle, to.getUniformLocation("clash"), &clash);
    glGetUniformiv(to.handle, to.getUniformLocation("Picture"), &picture);
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(clash, 0) << "a float is not read as an int";
    EXPECT_EQ(picture, 0) << "sampler units stay as linked";
}

TEST_F(UniformMirrorTest, ProgramThatDidNotLinkMirrorsNothing) {
    Program from, unlinked;
    link(from, fromSource, "from.vert");
    // Empties the queue of GL errors left by linking, so the check at the end sees only what
    // building the mirror raises.
    while (glGetError() != GL_NO_ERROR) {
    }
    UniformMirror mirror(from, unlinked);
    EXPECT_TRUE(mirror.entries.empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the program without one is not asked";
}

} // namespace
} // namespace qvl::graphics
