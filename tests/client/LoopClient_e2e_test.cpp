// Runs the real client under the display: it must open its window with an OpenGL context,
// build the programs of a shader list, draw a few frames and stop cleanly. (What a frame draws
// is read back in LoopClient_gl_test.cpp, in process.)
#include <cstdlib>
#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/GlTestContext.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

using test::anyLineHas;

class LoopClientRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }

    // A game folder holding the test settings with one change, and the test shader list, whose
    // real programs the client must compile and link (the shipped list has none yet).
    test::ProcessResult run(std::map<std::string, int> const& changes = {}) {
        auto settings = test::glTestSettings();
        for (auto const& [path, value] : changes) {
            PreferencePair* preference = settings->getPreference(path);
            EXPECT_NE(preference, nullptr) << path;
            preference->valueText = std::to_string(value);
            preference->intValue = value;
        }
        fs::create_directories(game / "Config");
        EXPECT_TRUE(settings->exportToFile((game / "Config/settings.txt").string()));
        fs::copy(test::ourDataDir() / "shaders", game / "Shaders", fs::copy_options::recursive);
        std::map<std::string, std::string> environment = {{"HOME", game.str()},
                                                          {"XDG_DATA_HOME", (game / "share").string()},
                                                          {"ALSOFT_DRIVERS", "null"},
                                                          {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                          {"QVL_STUB_FRAMES", "5"}};
        return test::runProcess(QVL_EXECUTABLE, {"singleplayer", "folder", game.str()}, fs::temp_directory_path(),
                                environment);
    }

    test::TempDir game;
};

TEST_F(LoopClientRun, OpensTheWindowDrawsFramesAndStops) {
    test::ProcessResult result = run();
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    auto log = test::readLines(game / "Logs/log.txt");
    EXPECT_TRUE(anyLineHas(log, "OpenGL version: ")) << result.output;
    EXPECT_TRUE(anyLineHas(log, "Start up complete")) << result.output;
    EXPECT_FALSE(anyLineHas(log, "Error loading shaders")) << result.output;
    size_t linked = 0;
    for (std::string const& line : log)
        linked += line.find("Program created succesfully.") != std::string::npos;
    EXPECT_EQ(linked, 3u) << "model, brick and waterTess\n" << result.output;
    EXPECT_FALSE(anyLineHas(log, "End of initalization")) << "no OpenGL error was left pending\n" << result.output;
}

TEST_F(LoopClientRun, DefaultMultisamplingStillStartsOnADriverWithoutIt) {
    // The default asks for 8 samples; Mesa's software renderer offers at most 4.
    test::ProcessResult result = run({{"graphics/multisamplebuffers", 1}, {"graphics/multisamplesamples", 8}});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    auto log = test::readLines(game / "Logs/log.txt");
    EXPECT_TRUE(anyLineHas(log, "Failed to create window with multisampling, trying without.")) << result.output;
    EXPECT_TRUE(anyLineHas(log, "Start up complete")) << result.output;
}

TEST_F(LoopClientRun, NoRenderContextEndsTheProgram) {
    test::ProcessResult result = run({{"graphics/startresolutionx", 20000}});
    EXPECT_NE(result.exitStatus, 0) << result.output;
    auto log = test::readLines(game / "Logs/log.txt");
    EXPECT_TRUE(anyLineHas(log, "graphics/startresolutionx invalid value 20000")) << result.output;
    EXPECT_TRUE(anyLineHas(log, "Could not create a valid render context, aborting client startup."))
        << result.output;
    EXPECT_FALSE(anyLineHas(log, "Start up complete"));
}

} // namespace
} // namespace qvl
