// The shader list, the program members and the five shared uniform buffers.
#include "graphics/ShaderManager.h"

#include <cstring>
#include <set>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "graphics/Shader.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;

// Runs a ShaderManager on a real context, with shader lists written by each test into a folder of
// its own. Members are constructed before SetUp, so the manager exists before the shader files are
// added: its constructor must not need them.
class ShaderManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.valid());
        folder.addShaders({"plain.vert", "plain.frag", "blocks.vert", "blocks.frag", "broken.frag", "tessellation.tesc",
                           "tessellation.tese"});
    }
    // Returns what readShaderList returns, where true means failure: tests expect false for a list
    // that builds. The file is written under the test folder but read by its relative path.
    bool readList(std::string const& text) {
        test::writeFile(folder / "Shaders/list.txt", text);
        return shaders.readShaderList("Shaders/list.txt");
    }
    // Counts the stages the driver has attached to the program, which shows a stage that was lost
    // or added to the wrong program.
    static GLint attachedCount(Program const* program) {
        GLint count = 0;
        glGetProgramiv(program->handle, GL_ATTACHED_SHADERS, &count);
        return count;
    }

    // Declared first so that it is constructed before the manager, which makes GL buffers in its
    // constructor, and destroyed after it.
    test::GlTestContext gl;
    test::GameFolder folder;
    ShaderManager shaders;
};

TEST_F(ShaderManagerTest, ConstructorMakesHarmlessProgramsAndFilledBuffers) {
    // These members can be used before a list is read: they point to programs that are not
    // compiled, so callers need no null check. waterTess is the exception and stays null until a
    // list builds it.
    std::vector<Program*> members = {shaders.skyPrefilter, shaders.model,  shaders.brick,
                                     shaders.outline,      shaders.godRay, shaders.water};
    for (Program* program : members) {
        ASSERT_NE(program, nullptr);
        EXPECT_FALSE(program->compiled);
    }
    EXPECT_EQ(shaders.waterTess, nullptr);
    EXPECT_EQ(shaders.member("nonsense"), nullptr);
    // member returns the address of the pointer and not the program itself, so it has to be
    // dereferenced once; for an unknown name it returns null.
    EXPECT_EQ(*shaders.member("godRay"), shaders.godRay);

    // Each buffer holds its block's defaults, at the block's full size.
    struct Block {
        GLuint buffer;
        void const* copy;
        // Written as plain numbers instead of sizeof, so that a change to a struct's size has to
        // be made here on purpose.
        size_t size;
    } const blocks[] = {
        {shaders.basicBuffer, &shaders.basicUniforms, 272},
        {shaders.cameraBuffer, &shaders.cameraUniforms, 224},
        {shaders.environmentBuffer, &shaders.environmentUniforms, 160},
        {shaders.pointLightBuffer, &shaders.pointLightUniforms, 4624},
        {shaders.skyBuffer, &shaders.skyUniforms, 384},
    };
    for (Block const& block : blocks) {
        ASSERT_NE(block.buffer, 0u);
        glBindBuffer(GL_UNIFORM_BUFFER, block.buffer);
        GLint size = 0;
        glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(static_cast<size_t>(size), block.size);
        std::vector<unsigned char> contents(block.size);
        // Reads the buffer back from the driver and compares it byte for byte with the C++ copy,
        // so padding has to match as well.
        glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(block.size), contents.data());
        EXPECT_EQ(std::memcmp(contents.data(), block.copy, block.size), 0);
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    // Spot checks of the defaults themselves; the comparison above only shows that buffer and copy
    // agree, not that the values are right.
    EXPECT_EQ(shaders.basicUniforms.albedo, glm::vec4(1.0f));
    EXPECT_FLOAT_EQ(shaders.basicUniforms.roughness, 0.5f);
    EXPECT_EQ(shaders.basicUniforms.decalArea, glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(shaders.cameraUniforms.direction, glm::vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(shaders.environmentUniforms.fogEnd, 290.0f);
    EXPECT_FLOAT_EQ(shaders.environmentUniforms.fogHeight, 40.0f);
    EXPECT_FLOAT_EQ(shaders.skyUniforms.reflectionLevels, 5.0f);
    EXPECT_EQ(shaders.skyUniforms.moonColor, glm::vec3(0.15f, 0.18f, 0.3f));
}

// Changing a copy has no effect on the GPU until its update method is called.
TEST_F(ShaderManagerTest, UpdateUploadsTheWholeCopy) {
    shaders.cameraUniforms.position = glm::vec3(7, 8, 9);
    shaders.pointLightUniforms.lightCount = 3;
    // Lies far behind lightCount in the block, so an upload that sent only the start of the copy
    // would miss it.
    shaders.pointLightUniforms.lightMatrices[47] = glm::mat4(2.0f);
    shaders.updateCameraUBO();
    shaders.updatePointLightUBO();
    GLint bound = -1;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
    // This is the general binding only. The numbered binding points from which programs read their
    // blocks are separate state and are not changed by binding 0 here.
    EXPECT_EQ(bound, 0) << "an update leaves the uniform-buffer target unbound";
    glBindBuffer(GL_UNIFORM_BUFFER, shaders.cameraBuffer);
    // Filled from the GPU below, so the checks see what was uploaded and not the manager's own
    // copy.
    CameraUniforms camera;
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof camera, &camera);
    EXPECT_EQ(camera.position, glm::vec3(7, 8, 9));
    glBindBuffer(GL_UNIFORM_BUFFER, shaders.pointLightBuffer);
    PointLightUniforms lights;
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof lights, &lights);
    EXPECT_EQ(lights.lightCount, 3);
    EXPECT_EQ(lights.lightMatrices[47], glm::mat4(2.0f));
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// The GLSL blocks and the C++ copies must agree byte for byte: ask the driver where every
// member of the canonical declarations lands.
TEST_F(ShaderManagerTest, GlslBlocksMatchTheCppLayout) {
    ASSERT_FALSE(readList("model\tvert\tblocks.vert\nmodel\tfrag\tblocks.frag\n"));
    GLuint program = shaders.model->handle;
    // Pairs the GLSL name with the C++ member, which may be called something else: flatAlbedo is
    // albedo in BasicUniforms. Only the offsets have to agree. A field inserted on one side alone
    // shifts those behind it and shows up here.
    struct Member {
        char const* name;
        size_t offset;
    } const members[] = {
        {"secondMatrix", offsetof(BasicUniforms, secondMatrix)},
        {"materialLayers", offsetof(BasicUniforms, materialLayers)},
        {"occlusionLayer", offsetof(BasicUniforms, occlusionLayer)},
        {"drawSwitch2", offsetof(BasicUniforms, drawSwitch2)},
        {"decalArea", offsetof(BasicUniforms, decalArea)},
        {"flatAlbedo", offsetof(BasicUniforms, albedo)},
        {"flatRoughness", offsetof(BasicUniforms, roughness)},
        {"basicZero", offsetof(BasicUniforms, zero)},
        {"rotationViewMatrix", offsetof(CameraUniforms, rotationView)},
        {"cameraPosition", offsetof(CameraUniforms, position)},
        {"cameraDirection", offsetof(CameraUniforms, direction)},
        {"fogStart", offsetof(EnvironmentUniforms, fogStart)},
        {"waveParameter", offsetof(EnvironmentUniforms, waveParameter)},
        {"waterHeight", offsetof(EnvironmentUniforms, waterHeight)},
        {"environmentFrameZero", offsetof(EnvironmentUniforms, frameZero)},
        {"lightFade", offsetof(EnvironmentUniforms, lightFade)},
        {"rain", offsetof(EnvironmentUniforms, rain)},
        {"rainMapOrigin", offsetof(EnvironmentUniforms, rainMapOrigin)},
        {"rainMapTexelSize", offsetof(EnvironmentUniforms, rainMapTexelSize)},
        {"snow", offsetof(EnvironmentUniforms, snow)},
        {"cover", offsetof(EnvironmentUniforms, cover)},
        {"fogHeight", offsetof(EnvironmentUniforms, fogHeight)},
        {"shadowTexelScale", offsetof(PointLightUniforms, shadowTexelScale)},
        {"lightPositionRadius[0]", offsetof(PointLightUniforms, positionRadius)},
        {"lightColorShadowSlot[0]", offsetof(PointLightUniforms, colorShadowSlot)},
        {"lightConeDirection[0]", offsetof(PointLightUniforms, coneDirection)},
        {"lightMatrices[0]", offsetof(PointLightUniforms, lightMatrices)},
        {"nightIrradiance[0]", offsetof(SkyUniforms, nightIrradiance)},
        {"skyDayKind", offsetof(SkyUniforms, dayKind)},
        {"skyNightWeight", offsetof(SkyUniforms, nightWeight)},
        {"skyReflectionLevels", offsetof(SkyUniforms, reflectionLevels)},
        {"moonColor", offsetof(SkyUniforms, moonColor)},
        {"cloudCoverage", offsetof(SkyUniforms, cloudCoverage)},
        {"cloudShadeB", offsetof(SkyUniforms, cloudShadeB)},
        {"cloudShadeC", offsetof(SkyUniforms, cloudShadeC)},
    };
    for (Member const& member : members) {
        GLuint index = GL_INVALID_INDEX;
        // Arrays are looked up by their first element, so their names in the table end in [0]. An
        // unknown name yields GL_INVALID_INDEX, which has to stop the test before the index is
        // used.
        glGetUniformIndices(program, 1, &member.name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << member.name;
        // Starts at -1, which becomes a huge size_t in the comparison, so a query that wrote
        // nothing cannot pass as offset 0.
        GLint offset = -1;
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(static_cast<size_t>(offset), member.offset) << member.name;
    }
    // Offsets alone don't prove that data arrives. The block's size, the binding point the program
    // reads it from and the buffer bound at that point must be right too.
    struct Block {
        char const* name;
        size_t size;
        GLuint binding;
    } const blocks[] = {{"BasicUniforms", sizeof(BasicUniforms), 0},
                        {"CameraUniforms", sizeof(CameraUniforms), 1},
                        {"EnvironmentUniforms", sizeof(EnvironmentUniforms), 2},
                        {"PointLightUniforms", sizeof(PointLightUniforms), 3},
                        {"SkyUniforms", sizeof(SkyUniforms), 4}};
    // Ordered by binding point, because it is indexed with it below: entry 4 is skyBuffer, as
    // SkyUniforms has binding 4.
    GLuint const buffers[] = {shaders.basicBuffer, shaders.cameraBuffer, shaders.environmentBuffer,
                              shaders.pointLightBuffer, shaders.skyBuffer};
    for (Block const& block : blocks) {
        GLuint index = glGetUniformBlockIndex(program, block.name);
        ASSERT_NE(index, GL_INVALID_INDEX) << block.name;
        GLint size = 0, binding = -1, bound = 0;
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
        // The indexed query gives the buffer at one numbered binding point; the plain form would
        // give the general binding instead.
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, block.binding, &bound);
        EXPECT_EQ(static_cast<size_t>(size), block.size) << block.name;
        EXPECT_EQ(static_cast<GLuint>(binding), block.binding) << block.name;
        EXPECT_EQ(static_cast<GLuint>(bound), buffers[block.binding]) << block.name;
    }
}

// Lines with the same name that follow each other form one program, which is linked when the name
// changes or the list ends. Comments and blank lines are skipped.
TEST_F(ShaderManagerTest, ListBuildsConsecutiveLinesIntoOneProgram) {
    LogCapture log;
    EXPECT_FALSE(readList("# comment\n\nmodel\tvert\tplain.vert\nmodel\tfrag\tplain.frag\n"
                          "brick\tvert\tblocks.vert\nbrick\tfrag\tblocks.frag"));
    EXPECT_TRUE(shaders.model->compiled);
    EXPECT_TRUE(shaders.brick->compiled) << "the last line has no line feed";
    EXPECT_EQ(attachedCount(shaders.model), 2);
    EXPECT_EQ(attachedCount(shaders.brick), 2);
    EXPECT_EQ(log.count("Program created succesfully."), 2) << "each program is linked exactly once";
    EXPECT_FALSE(shaders.outline->compiled);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// A bad line costs only itself: it is logged and reading goes on. All three fields must be there
// and not empty, then the stage must be known, and then the file must open.
TEST_F(ShaderManagerTest, BadLinesAreLoggedAndSkipped) {
    // The text is taken as it stands, without trimming: the space in "vert " makes it an unknown
    // stage, and a carriage return at the end becomes part of the file name.
    struct Case {
        char const* line;
        char const* message;
    } const cases[] = {
        {"model\tvert", "Malformed shadersList.txt line: model\tvert"},
        {"model\tvert\t", "Malformed shadersList.txt line: model\tvert\t"},
        {"model\t\tplain.vert", "Malformed shadersList.txt line: model\t\tplain.vert"},
        {"\tvert\tplain.vert", "Malformed shadersList.txt line: \tvert\tplain.vert"},
        {"model", "Malformed shadersList.txt line: model"},
        {"model\tcomp\tplain.vert", "Invalid shader type: comp"},
        {"model\tvert \tplain.vert", "Invalid shader type: vert "},
        {"model\tfrag\tplain.frag\r", "Could not open Shaders/plain.frag\r"},
    };
    // The one good line comes first, so model has a vertex stage but never gets a fragment stage,
    // and the read as a whole fails.
    std::string list = "model\tvert\tplain.vert\n";
    for (Case const& c : cases)
        list += std::string(c.line) + "\n";
    LogCapture log;
    EXPECT_TRUE(readList(list)) << "the model program lacks a working fragment stage";
    for (Case const& c : cases)
        EXPECT_TRUE(log.has(c.message)) << c.message << "\n" << log.dump();
    // The good vertex stage is kept in spite of the bad lines after it.
    EXPECT_NE(shaders.model->vertexShader, nullptr);
}

// Both programs use the same fragment file, which compiles only where PROGRAM_brick is defined. So
// the name must reach each stage as a macro, and a file shared by two programs must be compiled
// for each of them.
TEST_F(ShaderManagerTest, EachStageKnowsItsProgramAndKeepsItsLineNumbers) {
    // The #error stands on the file's fourth line, after #version, the output and the #ifndef. If
    // the added macro shifted the numbering, the log would give another line.
    test::writeFile(folder / "Shaders/onlyBrick.frag", "#version 330 core\nout vec4 colour;\n#ifndef PROGRAM_brick\n"
                                                       "#error only for the brick program\n#endif\n"
                                                       "void main() { colour = vec4(1.0); }\n");
    LogCapture log;
    EXPECT_TRUE(readList("model\tvert\tplain.vert\nmodel\tfrag\tonlyBrick.frag\nbrick\tvert\tplain.vert\n"
                         "brick\tfrag\tonlyBrick.frag\n"));
    EXPECT_FALSE(shaders.model->compiled);
    EXPECT_TRUE(shaders.brick->compiled);
    // The wording is that of Mesa's GLSL compiler, so the check depends on the driver in use.
    EXPECT_NE(log.dump().find("0:4(1): preprocessor error: #error only for the brick program"), std::string::npos)
        << "the error on the file's fourth line\n"
        << log.dump();
}

// A name without a member is logged, yet its program is still linked and the read doesn't count as
// failed. The model pointer must be the same as before.
TEST_F(ShaderManagerTest, UnknownNameIsBuiltButReachableByNoMember) {
    LogCapture log;
    Program* model = shaders.model;
    EXPECT_FALSE(readList("nonsense\tvert\tplain.vert\nnonsense\tfrag\tplain.frag\n"));
    EXPECT_TRUE(log.has("Invalid program name nonsense"));
    EXPECT_EQ(log.count("Program created succesfully."), 1);
    EXPECT_EQ(shaders.model, model);
}

// The brick lines end the first model program, so the later model lines start a new one instead of
// adding stages to it.
TEST_F(ShaderManagerTest, ProgramNamedAgainLaterReplacesTheFirst) {
    EXPECT_FALSE(readList("model\tvert\tplain.vert\nmodel\tfrag\tplain.frag\nbrick\tvert\tplain.vert\n"
                          "brick\tfrag\tplain.frag\nmodel\tvert\tblocks.vert\nmodel\tfrag\tblocks.frag\n"));
    EXPECT_TRUE(shaders.model->compiled);
    // The BasicUniforms block comes from the blocks shaders, so finding it shows that member model
    // now refers to the second program.
    EXPECT_NE(glGetUniformBlockIndex(shaders.model->handle, "BasicUniforms"), GL_INVALID_INDEX);
}

// The broken program comes first in the list, so this also shows that a failure doesn't stop the
// programs after it from being built.
TEST_F(ShaderManagerTest, FailedProgramIsReportedAndUnbindsWhenUsed) {
    LogCapture log;
    EXPECT_TRUE(readList("model\tvert\tplain.vert\nmodel\tfrag\tbroken.frag\nbrick\tvert\tplain.vert\n"
                         "brick\tfrag\tplain.frag\n"));
    EXPECT_FALSE(shaders.model->compiled);
    EXPECT_TRUE(shaders.brick->compiled);
    // Using the failed one unbinds the brick program: its draws must not borrow brick shaders.
    shaders.brick->use();
    shaders.model->use(true);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

// The read reports failure by returning true, and the message repeats the path just as it was
// passed.
TEST_F(ShaderManagerTest, MissingListIsAFailure) {
    LogCapture log;
    EXPECT_TRUE(shaders.readShaderList("Shaders/none.txt"));
    EXPECT_TRUE(log.has("Could not open Shaders/none.txt to use as shaders list"));
}

TEST_F(ShaderManagerTest, TessellatedWaterBuildsUnderOpenGl4) {
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    // Without OpenGL 4 the waterTess lines would be left out, so the rest of the test would have
    // nothing to check.
    ASSERT_GE(major, 4);
    LogCapture log;
    EXPECT_FALSE(readList("water\tvert\tplain.vert\nwater\tfrag\tplain.frag\n"
                          "waterTess\tvert\tplain.vert\nwaterTess\ttesc\ttessellation.tesc\n"
                          "waterTess\ttese\ttessellation.tese\nwaterTess\tfrag\tplain.frag\n"));
    ASSERT_NE(shaders.waterTess, nullptr);
    EXPECT_TRUE(shaders.waterTess->compiled) << log.dump();
    // Vertex, tessellation control, tessellation evaluation and fragment stage.
    EXPECT_EQ(attachedCount(shaders.waterTess), 4);
    EXPECT_FALSE(log.has("No OpenGL 4, so the tessellated water shaders are left out"));
}

// Passes 3 as the major version, so the branch for older contexts can be tested on a newer one.
// Leaving the program out is not a failure, so the read still returns false.
TEST_F(ShaderManagerTest, TessellatedWaterIsLeftOutBelowOpenGl4) {
    test::writeFile(folder / "Shaders/list.txt",
                    "water\tvert\tplain.vert\nwater\tfrag\tplain.frag\nwaterTess\tvert\tplain.vert\n"
                    "waterTess\ttesc\ttessellation.tesc\nwaterTess\ttese\ttessellation.tese\n"
                    "brick\tvert\tplain.vert\nbrick\tfrag\tplain.frag\n");
    LogCapture log;
    EXPECT_FALSE(shaders.readShaderList("Shaders/list.txt", 3)) << log.dump();
    // Three waterTess lines are skipped but the message comes once.
    EXPECT_EQ(log.count("No OpenGL 4, so the tessellated water shaders are left out"), 1);
    EXPECT_EQ(shaders.waterTess, nullptr);
    // The skipped lines' files are not even mentioned in the log.
    EXPECT_FALSE(log.contains("tessellation.tesc"));
    // The program before the waterTess lines is linked once the next name comes.
    EXPECT_TRUE(shaders.water->compiled);
    // A skipped vertex or tessellation stage added to the water program by mistake would raise
    // this above 2.
    EXPECT_EQ(attachedCount(shaders.water), 2);
    EXPECT_TRUE(shaders.brick->compiled);
}

// A whole list folder builds: every program it names is compiled and linked, without an error.
// The test list has real programs; the shipped list must build the same way as it ships.
TEST_F(ShaderManagerTest, ShaderListsBuildEveryProgramTheyName) {
    struct Case {
        std::filesystem::path source;
        // Keeps the test from passing on nothing: the test list must name at least 3 programs,
        // while the shipped list may be empty.
        size_t fewestPrograms;
    };
    for (Case const& c : {Case{test::ourDataDir() / "shaders", 3}, Case{test::sourceDir() / "game/Shaders", 0}}) {
        // A new manager for each list, and a folder emptied before the copy, so that neither
        // programs nor files of the first list can make the second one pass.
        ShaderManager manager;
        std::filesystem::remove_all(folder / "Shaders");
        std::filesystem::copy(c.source, folder / "Shaders", std::filesystem::copy_options::recursive);
        LogCapture log;
        EXPECT_FALSE(manager.readShaderList("Shaders/shadersList.txt")) << c.source << log.dump();
        EXPECT_TRUE(log.errors().empty()) << log.dump();
        std::set<std::string> names;
        // Collects the text before the first tab. The set keeps one entry for a program that has
        // several stage lines.
        for (std::string const& line : test::readLines(folder / "Shaders/shadersList.txt"))
            if (!line.empty() && line[0] != '#')
                names.insert(line.substr(0, line.find('\t')));
        EXPECT_GE(names.size(), c.fewestPrograms) << c.source;
        for (std::string const& name : names) {
            Program** program = manager.member(name);
            // A null address means that the list names a program without a member. The check on
            // the pointer behind it catches a program that was never built, as waterTess starts
            // out null.
            ASSERT_NE(program, nullptr) << name;
            ASSERT_NE(*program, nullptr) << name;
            EXPECT_TRUE((*program)->compiled) << name << log.dump();
            GLint linked = 0;
            // Asks the driver for the link result too, so the compiled flag is not taken on its
            // own word.
            glGetProgramiv((*program)->handle, GL_LINK_STATUS, &linked);
            EXPECT_EQ(linked, GL_TRUE) << name;
        }
    }
}

} // namespace
} // namespace qvl::graphics
