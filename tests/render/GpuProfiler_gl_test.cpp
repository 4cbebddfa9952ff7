// The GPU profiler on a real driver (llvmpipe under Xvfb): a zone around instanced drawing reads
// a GPU time once a window has closed.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "render/GpuProfiler.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::render {
namespace {

// 1,000 boxes of 36 vertices each, drawn instanced from gl_VertexID and gl_InstanceID alone.
class InstancedBoxes {
public:
    // Needs a current GL context. A failed compile shows up through the link status in valid,
    // which the caller checks before drawing.
    InstancedBoxes() {
        // The three low bits of the corner number pick x, y and z: corner 5 gives (1, 0, 1) *
        // 0.05. Instances fill 40 columns and 25 rows, so instance 41 starts at x = -0.95, y =
        // -0.92.
        char const* vertexSource = R"(#version 330 core
            void main() {
                int corner = gl_VertexID % 8;
                vec3 p = vec3(corner & 1, (corner >> 1) & 1, (corner >> 2) & 1) * 0.05;
                float x = float(gl_InstanceID % 40) / 20.0 - 1.0;
                float y = float(gl_InstanceID / 40) / 12.5 - 1.0;
                gl_Position = vec4(p + vec3(x, y, 0.0), 1.0);
            })";
        char const* fragmentSource = R"(#version 330 core
            out vec4 colour;
            void main() { colour = vec4(1.0, 0.5, 0.25, 1.0); })";
        program = glCreateProgram();
        for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vertexSource}, {GL_FRAGMENT_SHADER, fragmentSource}}) {
            GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            // An attached shader is just marked for deletion here and goes when the program does.
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        valid = linked != 0;
        // The core profile requires a bound vertex array for drawing, even with no attributes.
        glGenVertexArrays(1, &vertexArray);
    }
    ~InstancedBoxes() {
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteProgram(program);
    }
    // A copy would delete the same GL names a second time.
    InstancedBoxes(InstancedBoxes const&) = delete;
    InstancedBoxes& operator=(InstancedBoxes const&) = delete;

    void draw() const {
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glDrawArraysInstanced(GL_TRIANGLES, 0, 36, 1000);
        glBindVertexArray(0);
        glUseProgram(0);
    }

    bool valid = false;

private:
    GLuint program = 0;
    GLuint vertexArray = 0;
};

TEST(GpuProfilerGl, ZoneAroundInstancedBoxesReadsGpuTime) {
    test::GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    test::LogCapture log;
    {
        // The boxes and the profiler end with this block, while the context is still alive, so the
        // GL error check below covers their cleanup too.
        InstancedBoxes boxes;
        ASSERT_TRUE(boxes.valid);
        GpuProfiler profiler;
        profiler.setEnabled(true);
        ASSERT_TRUE(profiler.supported) << log.dump();
        // The frame cap turns a window that stays open into a failed assertion instead of an
        // endless loop.
        for (int frame = 0; frame < 60 && profiler.windowCount == 0; frame++) {
            profiler.beginFrame(10);
            profiler.begin("Whole frame");
            glClear(GL_COLOR_BUFFER_BIT);
            // Begun inside the outer zone, which gives it depth 1 and the second place in the
            // results. Both zones are ended before endFrame.
            profiler.begin("Boxes");
            boxes.draw();
            profiler.end();
            profiler.end();
            profiler.endFrame();
            // Waits for the GPU to finish the frame, so its timings do not lag behind a queue of
            // later frames.
            glFinish();
        }
        ASSERT_EQ(profiler.windowCount, 1);
        auto results = profiler.getResults();
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[1].name, "Boxes");
        EXPECT_EQ(results[1].depth, 1);
        EXPECT_GT(results[1].gpuAvg, 0.0f);
        EXPECT_GE(results[1].gpuWorst, results[1].gpuAvg);
        EXPECT_GT(results[0].cpuAvg, 0.0f);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::render
