// The client loop in this process: a frame clears the window to the client's background colour,
// read back from the window itself. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "client/LoopClient.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "graphics/GraphicsTestSupport.h"
#include "core/ExecutableArguments.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::client {
namespace {

TEST(LoopClientFrame, ClearsTheWindowToTheBackgroundColour) {
    // Starts SDL's video and Dear ImGui as library start-up would; the client then makes its own
    // window, whose context is current afterwards.
    test::GlTestContext start;
    ASSERT_TRUE(start.valid());
    test::GameFolder game;
    test::LogCapture log;
    char program[] = "quorvale";
    char* argv[] = {program, nullptr};
    ExecutableArguments arguments(1, argv);
    LoopClient client(arguments, test::glTestSettings());
    ASSERT_TRUE(client.started()) << log.dump();
    client.run(16.0f, arguments, test::glTestSettings());
    // Its middle pixel is the clear colour (0.1, 0.12, 0.16) in 8 bits: 26, 31, 41. Mesa's
    // software renderer swaps by copying, so the back buffer still holds the frame.
    unsigned char pixel[4] = {};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_NEAR(pixel[0], 26, 1);
    EXPECT_NEAR(pixel[1], 31, 1);
    EXPECT_NEAR(pixel[2], 41, 1);
    EXPECT_EQ(pixel[3], 255);
}

} // namespace
} // namespace qvl::client
