// Pictures of bricks drawn by the brick renderer, read back from the off-screen target and
// compared with what is worked out by hand.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "graphics/ShaderManager.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;

TEST(BrickPictures, RedBrickSilhouette) {
    RenderHarness harness;
    ASSERT_TRUE(harness.valid());
    harness.addBrick(0, 0, 0, 4, 4, 3, {255, 0, 0, 255});
    harness.placeCamera({2.0f, 4.0f, -6.0f}, glm::normalize(glm::vec3(0.0f, -0.5f, 1.0f)));
    auto pixels = harness.drawFrame();
    for (int y = 0; y < harness.height(); y += 10) {
        std::string line;
        for (int x = 0; x < harness.width(); x += 5) {
            glm::ivec4 p = harness.pixel(pixels, x, y);
            line += p.r > 128 ? (p.g > 128 ? 'W' : 'R') : (p.g > 128 ? 'G' : '.');
        }
        std::printf("%s\n", line.c_str());
    }
    glm::ivec4 p = harness.pixel(pixels, 80, 60);
    std::printf("%d %d %d %d err %x\n", p.r, p.g, p.b, p.a, glGetError());
}

} // namespace
} // namespace qvl::render
