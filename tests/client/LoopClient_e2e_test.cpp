// Runs the real client under a display of its own: it must open its window with an OpenGL
// context, build the programs of a shader list, draw and stop cleanly. (What a frame draws is
// read back in ClientProcess_e2e_test.cpp from the screen,
// and in LoopClient_gl_test.cpp in process.)
#include <gtest/gtest.h>

#include "support/ClientProcess.h"

namespace qvl {
namespace {

// The test shader list, whose real programs the client must compile and link, and settings
// changed from the low profile.
test::ClientOptions withTestShaders(std::vector<test::GameSetting> settings = {}) {
    test::ClientOptions options;
    options.shaders = test::ourDataDir() / "shaders";
    options.settings = std::move(settings);
    options.allowedErrors = test::xvfbErrors;
    return options;
}

TEST(LoopClientRun, OpensTheWindowDrawsFramesAndStops) {
    test::ClientProcess client(withTestShaders());
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("OpenGL version: ")) << end.dump();
    EXPECT_FALSE(end.logHas("Error loading shaders")) << end.dump();
    size_t linked = 0;
    for (std::string const& line : end.log)
        linked += line.find("Program created succesfully.") != std::string::npos;
    EXPECT_EQ(linked, 3u) << "model, brick and waterTess\n" << end.dump();
    EXPECT_FALSE(end.logHas("End of initalization")) << "no OpenGL error was left pending\n" << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

TEST(LoopClientRun, DefaultMultisamplingStillStartsOnADriverWithoutIt) {
    // The default asks for 8 samples; Mesa's software renderer offers at most 4.
    auto options = withTestShaders({{"graphics/multisamplebuffers", 1}, {"graphics/multisamplesamples", 8}});
    options.allowedErrors.push_back("Failed to create window with multisampling, trying without.");
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Failed to create window with multisampling, trying without.")) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

TEST(LoopClientRun, NoRenderContextEndsTheProgram) {
    test::ClientProcess client(withTestShaders({{"graphics/startresolutionx", 20000}}));
    ASSERT_EQ(client.start(), test::ClientStart::failed);
    test::ClientEnd end = client.stop();
    EXPECT_NE(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("graphics/startresolutionx invalid value 20000")) << end.dump();
    EXPECT_TRUE(end.logHas("Could not create a valid render context, aborting client startup.")) << end.dump();
    EXPECT_FALSE(end.logHas("Start up complete"));
}

} // namespace
} // namespace qvl
