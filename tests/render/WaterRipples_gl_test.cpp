// The ripple uniforms as the water shader receives them, read back from a small program that
// declares the arrays with room for 16 elements, as the water programs do.
#include "render/WaterRipples.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "graphics/Program.h"
#include "support/GlTestContext.h"

namespace qvl::render {
namespace {

// Nothing is ever drawn with this program, so a constant position is enough to let it link.
char const* const vertexSource = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
// Each uniform feeds the output colour, since the linker may drop an unused one and leave no
// location to read back.
char const* const fragmentSource = R"(#version 330 core
uniform vec4 RippleRings[16];
uniform vec2 RippleWaves[16];
uniform float RippleLift[16];
uniform int RippleCount;
out vec4 colour;
void main() {
    vec4 sum = vec4(0.0);
    for (int i = 0; i < RippleCount; i++)
        sum += RippleRings[i] + vec4(RippleWaves[i], RippleLift[i], 0.0);
    colour = sum;
}
)";

// The compile status is not checked here: a stage that fails to compile makes the link fail, which
// SetUp asserts on.
GLuint stage(GLenum kind, char const* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

class WaterRipplesGl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.valid());
        GLuint vertex = stage(GL_VERTEX_SHADER, vertexSource), fragment = stage(GL_FRAGMENT_SHADER, fragmentSource);
        program.handle = glCreateProgram();
        glAttachShader(program.handle, vertex);
        glAttachShader(program.handle, fragment);
        glLinkProgram(program.handle);
        // Deletion of an attached shader is deferred by GL until it is detached or its program is
        // deleted, so the linked program is unaffected.
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = 0;
        glGetProgramiv(program.handle, GL_LINK_STATUS, &linked);
        ASSERT_EQ(linked, GL_TRUE);
        program.compiled = true;
        // glUniform calls write to the current program, so the test that sets its own marker
        // values depends on this.
        glUseProgram(program.handle);
    }
    // `components` must match the uniform's type, because glGetUniformfv writes as many floats as
    // that type has, whatever the vector's length.
    std::vector<float> read(std::string const& name, int components) {
        std::vector<float> values(static_cast<size_t>(components));
        glGetUniformfv(program.handle, program.getUniformLocation(name), values.data());
        return values;
    }
    int count() {
        // A failed query leaves the value as it was, so -1 can't pass for an empty upload's 0.
        GLint value = -1;
        glGetUniformiv(program.handle, program.getUniformLocation("RippleCount"), &value);
        return value;
    }
    std::string at(char const* array, int j) { return std::string(array) + "[" + std::to_string(j) + "]"; }

    // Declared first and so destroyed last: the context outlives the program and the ripples.
    test::GlTestContext gl;
    graphics::Program program;
    WaterRipples water;
};

TEST_F(WaterRipplesGl, OneRippleUploadsItsRingWaveAndLift) {
    water.add({0, 0}, 1.0f, 4.0f, 0.0f);
    water.update(1.0f);
    water.upload(&program, {0, 30, 0});
    EXPECT_EQ(count(), 1);
    std::vector<float> ring = read("RippleRings[0]", 4), wave = read("RippleWaves[0]", 2),
                       lift = read("RippleLift[0]", 1);
    EXPECT_FLOAT_EQ(ring[0], 0.0f);
    EXPECT_FLOAT_EQ(ring[1], 0.0f);
    // The front starts at the ripple's size and has moved 3 units in the one second: 4 + 3 = 7.
    EXPECT_FLOAT_EQ(ring[2], 7.0f);
    EXPECT_NEAR(ring[3], 5.152f, 1e-5f);
    EXPECT_NEAR(wave[0], 0.3779463f, 1e-6f);
    EXPECT_NEAR(wave[1], 3.4147747f, 1e-5f);
    // Half of 1 / sqrt(3 / 5 + 1) = 0.7905694.
    EXPECT_NEAR(lift[0], 0.3952847f, 1e-6f);

    // Below size 2 a ripple lifts nothing.
    water.ripples.clear();
    // The previous upload left 0.395 in this element, so reading 0 shows that it was written
    // again.
    water.add({1, 1}, 1.0f, 1.9f, 0.0f);
    water.upload(&program, {0, 0, 0});
    EXPECT_EQ(read("RippleLift[0]", 1)[0], 0.0f);
}

TEST_F(WaterRipplesGl, TheSixteenMostImportantGoFirstAndFarOnesStayOut) {
    // Equal ripples at growing distances: importance falls with the gap to the camera.
    for (int i = 0; i < 20; i++)
        water.add({float(19 - i) * 5.0f + 10.0f, 0}, 1.0f, 1.0f, 0.0f);
    water.upload(&program, {0, 500, 0}); // the camera's height does not matter
    EXPECT_EQ(count(), 16);
    for (int j = 0; j < 16; j++)
        EXPECT_FLOAT_EQ(read(at("RippleRings", j), 4)[0], 10.0f + 5.0f * float(j)) << j;

    // A front more than 160 units away (horizontally) is left out; at 160 it is kept.
    water.ripples.clear();
    // The gap runs from the camera to the ripple's front, so the size comes off the distance: 200
    // - 1 = 199.
    water.add({200.0f, 0}, 1.0f, 1.0f, 0.0f);        // gap 199
    water.add({0, 161.0f + 0.3f}, 1.0f, 0.3f, 0.0f); // gap 161
    water.upload(&program, {0, -80, 0});
    EXPECT_EQ(count(), 0);
    // The two far ripples are still listed, so a count of 1 also shows them skipped and this one
    // moved up to element 0.
    water.add({0, -160.5f}, 1.0f, 0.5f, 0.0f); // gap 160
    water.upload(&program, {0, 80, 0});
    EXPECT_EQ(count(), 1);
    EXPECT_FLOAT_EQ(read("RippleRings[0]", 4)[1], -160.5f);
}

TEST_F(WaterRipplesGl, WithNoneInRangeTheCountIsZeroAndTheArraysUntouched) {
    float const marker[4] = {9, 8, 7, 6};
    glUniform4fv(program.getUniformLocation("RippleRings"), 1, marker);
    glUniform1f(program.getUniformLocation("RippleLift"), 4.5f);
    // Starts at 3 so that the 0 read back must come from the upload. Stale array elements do no
    // harm, as the shader's loop stops at the count.
    glUniform1i(program.getUniformLocation("RippleCount"), 3);
    water.add({1000, 0}, 1.0f, 1.0f, 0.0f);
    water.upload(&program, {0, 0, 0});
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(read("RippleRings[0]", 4), (std::vector<float>{9, 8, 7, 6}));
    EXPECT_EQ(read("RippleLift[0]", 1)[0], 4.5f);
}

} // namespace
} // namespace qvl::render
