// Shader stages and programs: reading, compiling, linking, sampler units and uniforms.
#include "graphics/Program.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "graphics/Shader.h"
#include "graphics/TextureLocations.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;

// Each test gets its own context and its own folder of copied shader files. Members are destroyed
// in reverse order, so folder goes before gl, and the shaders and programs local to a test body go
// before both, while the context still exists. Names such as Shaders/plain.vert are relative and
// have to resolve inside folder, because the tests also write and read files there.
class ProgramTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests need not check the
    // context again.
    void SetUp() override {
        ASSERT_TRUE(gl.valid());
        folder.addShaders({"plain.vert", "plain.frag", "blocks.vert", "blocks.frag", "warning.frag", "broken.frag",
                           "unmatched.frag", "uniforms.vert", "uniforms.frag"});
    }
    // The Shader constructor reads and compiles, so a test that wants the messages must create its
    // LogCapture before calling this. Program takes the raw pointer, so the returned owner has to
    // stay alive while the program uses the stage.
    std::unique_ptr<Shader> stage(std::string const& name, GLenum kind) {
        return std::make_unique<Shader>("Shaders/" + name, kind);
    }
    // Asks the driver rather than the Program, so it shows what was really attached. Callers
    // compare the list in order, vertex stage first. The array bounds the answer at 8 handles.
    std::vector<GLuint> attached(Program const& program) {
        GLuint shaders[8] = {};
        GLsizei count = 0;
        glGetAttachedShaders(program.handle, 8, &count, shaders);
        return std::vector<GLuint>(shaders, shaders + count);
    }

    test::GlTestContext gl;
    test::GameFolder folder;
};

TEST_F(ProgramTest, LinksTwoStagesAndAssignsTheFixedSamplerUnits) {
    auto vertex = stage("blocks.vert", GL_VERTEX_SHADER);
    auto fragment = stage("blocks.frag", GL_FRAGMENT_SHADER);
    Program program;
    program.bindShader(vertex.get());
    program.bindShader(fragment.get());
    // Started after both stages exist, so the check for errors at the end sees what linking logs
    // and not what compiling the stages logs.
    LogCapture log;
    program.compile();
    ASSERT_TRUE(program.compiled) << log.dump();
    EXPECT_EQ(attached(program), (std::vector<GLuint>{vertex->handle, fragment->handle}));
    // compile() leaves the program in use, which lets callers set uniforms straight afterwards.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), program.handle);
    for (auto [name, unit] : {std::pair{"PBRArray", 0}, {"DecalArray", 1}, {"SkinMatrices", 30}}) {
        // Starts at -1, which is no valid unit: if the name has no location, the query fails with
        // a GL error, the value stays -1 and the comparison reports it.
        GLint value = -1;
        glGetUniformiv(program.handle, program.getUniformLocation(name), &value);
        EXPECT_EQ(value, unit) << name;
    }
    // A sampler that is not active in these shaders has no location, and compile() must pass over
    // it without logging an error.
    EXPECT_EQ(program.getUniformLocation("ShadowArray"), -1);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(ProgramTest, ProgramWithoutSamplersLinksQuietly) {
    auto vertex = stage("plain.vert", GL_VERTEX_SHADER);
    auto fragment = stage("plain.frag", GL_FRAGMENT_SHADER);
    Program program;
    program.bindShader(vertex.get());
    program.bindShader(fragment.get());
    LogCapture log;
    program.compile();
    EXPECT_TRUE(program.compiled);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    // Setting sampler units for names the program lacks must leave no GL error. The flag is
    // sticky, so this also covers the creation of the two stages.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramTest, LaterStageOfTheSameKindReplacesTheEarlier) {
    auto first = stage("blocks.vert", GL_VERTEX_SHADER);
    auto second = stage("plain.vert", GL_VERTEX_SHADER);
    auto fragment = stage("plain.frag", GL_FRAGMENT_SHADER);
    Program program;
    program.bindShader(first.get());
    program.bindShader(second.get());
    program.bindShader(fragment.get());
    // A program holds one slot per kind, so the second vertex stage takes the place of the first
    // before anything is linked. The attachment list below proves that blocks.vert never reached
    // the driver's program.
    EXPECT_EQ(program.vertexShader, second.get());
    program.compile();
    EXPECT_TRUE(program.compiled);
    EXPECT_EQ(attached(program), (std::vector<GLuint>{second->handle, fragment->handle}));
}

TEST_F(ProgramTest, StageProblemsAreLoggedWithoutStopping) {
    LogCapture log;
    Shader invalidKind("Shaders/plain.vert", 12345);
    // An unknown kind yields no GL object, so the handle stays 0.
    EXPECT_EQ(invalidKind.handle, 0u);
    EXPECT_TRUE(log.has("Invalid shader type requested: 12345"));

    Shader missing("Shaders/none.frag", GL_FRAGMENT_SHADER);
    // The GL object is created even when the file cannot be opened. A handle other than 0
    // therefore does not mean that the stage has source or compiled.
    EXPECT_NE(missing.handle, 0u);
    EXPECT_TRUE(log.has("Could not open Shaders/none.frag"));

    // A file that exists but holds nothing takes a different path from a missing one: it opens,
    // and then its size is refused.
    test::writeFile(folder / "Shaders/empty.frag", "");
    Shader empty("Shaders/empty.frag", GL_FRAGMENT_SHADER);
    EXPECT_TRUE(log.has("Error getting size of shader file."));

    Program program;
    program.bindShader(&invalidKind);
    // This text differs from the message the constructor logged for the same stage, so the earlier
    // line cannot satisfy the check. The vertex slot must stay empty.
    EXPECT_TRUE(log.has("Invalid shader type!"));
    EXPECT_EQ(program.vertexShader, nullptr);
}

TEST_F(ProgramTest, WarningIsReportedWithItsLogFileButStillLinks) {
    LogCapture log;
    auto vertex = stage("plain.vert", GL_VERTEX_SHADER);
    auto fragment = stage("warning.frag", GL_FRAGMENT_SHADER);
    // A driver message for a stage that compiled is logged with the same wording as a failure, so
    // the log line alone does not say whether the stage is usable.
    EXPECT_TRUE(log.has("Error while compiling Shaders/warning.frag see associated error file for more info!"))
        << log.dump();
    // The log file's name starts with a blank after "Logs/".
    std::string written = test::readFile(folder / "Logs/ warning.frag.log");
    EXPECT_NE(written.find("GL_QVL_not_an_extension"), std::string::npos) << written;
    Program program;
    program.bindShader(vertex.get());
    program.bindShader(fragment.get());
    program.compile();
    EXPECT_TRUE(program.compiled);
}

TEST_F(ProgramTest, FailedLinkUnbindsWhenUsedAndKeepsOnlyTheLastLog) {
    auto vertex = stage("plain.vert", GL_VERTEX_SHADER);
    auto good = stage("plain.frag", GL_FRAGMENT_SHADER);
    auto broken = stage("broken.frag", GL_FRAGMENT_SHADER);
    auto unmatched = stage("unmatched.frag", GL_FRAGMENT_SHADER);

    // Linked first so that a valid program is available to be in use later, when the failed one is
    // selected.
    Program working;
    working.bindShader(vertex.get());
    working.bindShader(good.get());
    working.compile();
    ASSERT_TRUE(working.compiled);

    LogCapture log;
    Program first;
    first.bindShader(vertex.get());
    first.bindShader(broken.get());
    first.compile();
    EXPECT_FALSE(first.compiled);
    EXPECT_TRUE(log.has("Could not create program! "));
    // Read before the second link, because both failures write to the same file name and the later
    // one replaces the text.
    std::string firstLog = test::readFile(folder / "Logs/shaderProgram.log");
    EXPECT_FALSE(firstLog.empty());

    auto bonesVertex = stage("uniforms.vert", GL_VERTEX_SHADER);
    Program second;
    second.bindShader(bonesVertex.get());
    second.bindShader(unmatched.get());
    second.compile();
    EXPECT_FALSE(second.compiled);
    std::string secondLog = test::readFile(folder / "Logs/shaderProgram.log");
    // The second log must name the uniform these two stages disagree on, which shows that the file
    // holds the new failure.
    EXPECT_NE(secondLog.find("bones"), std::string::npos) << secondLog;
    EXPECT_NE(secondLog, firstLog);

    // Using a program that failed unbinds the one in use, so what follows draws nothing rather
    // than drawing with another program's shaders.
    working.use();
    second.use(true);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // Empties the error flags left by use(), so that the last check judges getUniformLocation
    // alone. Asking GL for a location in an unlinked program would raise an error, so the -1 has
    // to come without that call.
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_EQ(second.getUniformLocation("bones"), -1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a program that did not link is not asked";
}

TEST_F(ProgramTest, ShaderTextBufferGrowsOnlyPastItsSize) {
    // Writes a valid shader of exactly size bytes by padding its last comment line. The fixed text
    // is 71 bytes, so for 20000 it appends 19928 letters and one newline. The subtraction is
    // unsigned, so size must be at least 72.
    auto padded = [&](std::string const& name, size_t size) {
        std::string text = "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n//";
        text.append(size - text.size() - 1, 'x');
        text += "\n";
        test::writeFile(folder / ("Shaders/" + name), text);
    };
    padded("exact.frag", 20000);
    padded("larger.frag", 20001);
    Shader first("Shaders/plain.frag", GL_FRAGMENT_SHADER); // the buffer exists from here on
    // The buffer is static and shared by all shaders in the process, so its size depends on which
    // tests ran before. The checks only make sense from the starting size of 20000.
    if (Shader::textStorageSize != 20000)
        GTEST_SKIP() << "an earlier test in this process already grew the buffer";
    char const* before = Shader::shaderTextStorage.get();
    Shader exact("Shaders/exact.frag", GL_FRAGMENT_SHADER);
    EXPECT_EQ(Shader::textStorageSize, 20000);
    // The same address shows that a text of exactly the buffer's size is read without a new
    // allocation.
    EXPECT_EQ(Shader::shaderTextStorage.get(), before);
    LogCapture log;
    Shader larger("Shaders/larger.frag", GL_FRAGMENT_SHADER);
    EXPECT_EQ(Shader::textStorageSize, 20001);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(ProgramTest, UniformBlockBindingAndUniformValues) {
    auto vertex = stage("uniforms.vert", GL_VERTEX_SHADER);
    auto fragment = stage("uniforms.frag", GL_FRAGMENT_SHADER);
    Program program;
    program.bindShader(vertex.get());
    program.bindShader(fragment.get());
    program.compile();
    ASSERT_TRUE(program.compiled);

    // A block the program does not declare still puts the buffer on the binding point.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferData(GL_UNIFORM_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
    program.bindUniformBlock("NoSuchBlock", buffer, 3);
    GLint bound = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), buffer);
    glDeleteBuffers(1, &buffer);

    glm::mat4 bones[2] = {glm::mat4(2.0f), glm::mat4(3.0f)};
    UniformMatArray("bones", &program, bones, 2);
    // Each matrix is read back by its element name, such as bones[1]. The two have different
    // diagonals, so an upload that repeated the first or stopped after one would show.
    for (int i = 0; i < 2; i++) {
        glm::mat4 read(0.0f);
        glGetUniformfv(program.handle, program.getUniformLocation("bones[" + std::to_string(i) + "]"),
                       glm::value_ptr(read));
        EXPECT_EQ(read, bones[i]) << i;
    }

    // Registered values come back on use(true) when marked; unmarked ones are left alone.
    int32_t brightness = program.registerUniformFloat("brightness", true, 0.75f);
    int32_t mode = program.registerUniformBool("mode", true, true);
    int32_t tint = program.registerUniformVec3("tint", false, glm::vec3(1, 2, 3));
    int32_t matrix = program.registerUniformMat("colorMatrix", true, glm::mat4(4.0f));
    // A name without a location still takes a slot in the lists, as the fifth entry below shows,
    // so the indexes stay in step across them.
    EXPECT_EQ(program.registerUniformInt("notThere", true, 5), -1);
    ASSERT_EQ(program.uniformKinds,
              (std::vector<UniformType>{UniformFloat, UniformInt, UniformVector3, UniformMatrix, UniformInt}));
    // Every registration adds an entry to each list, with a default where the kind does not match:
    // the float leaves 0 here and an identity matrix below. A bool is kept as an int, so true
    // becomes 1.
    EXPECT_EQ(program.intValues, (std::vector<int32_t>{0, 1, 0, 0, 5}));
    EXPECT_EQ(program.matrixValues[0], glm::mat4(1.0f));
    // These calls write to the program in use, which is still the one compiled above. They change
    // GL's values behind the registered ones, so use(true) has something to restore.
    glUniform1f(brightness, 0.1f);
    glUniform1i(mode, 0);
    glUniform3f(tint, 9, 9, 9);
    UniformMat(matrix, glm::mat4(1.0f));
    program.use(true);
    float readFloat = 0;
    GLint readInt = 0;
    float readVector[3] = {};
    glm::mat4 readMatrix(0.0f);
    glGetUniformfv(program.handle, brightness, &readFloat);
    glGetUniformiv(program.handle, mode, &readInt);
    glGetUniformfv(program.handle, tint, readVector);
    glGetUniformfv(program.handle, matrix, glm::value_ptr(readMatrix));
    EXPECT_FLOAT_EQ(readFloat, 0.75f);
    EXPECT_EQ(readInt, 1);
    // tint was registered unmarked, so it keeps the 9 written directly instead of returning to its
    // registered 1.
    EXPECT_FLOAT_EQ(readVector[0], 9.0f);
    EXPECT_EQ(readMatrix, glm::mat4(4.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::graphics
