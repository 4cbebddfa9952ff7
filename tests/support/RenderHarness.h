#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "RenderScene.h"
#include "support/GlTestContext.h"
#include "support/TestSupport.h"

namespace qvl::test {

// The rendering tests' world: an OpenGL context under Xvfb, a temporary game folder whose
// "Shaders/" and "Assets/" are the repository's game/ ones (the real shader list, brick
// catalogue and materials), and a RenderScene drawing a client brick store into an off-screen
// 160 x 120 target with the sun cascades and tint maps. Pictures read back are written as PNG
// files into test-output/render/ of the build folder, named after the test.
class RenderHarness {
public:
    struct Options {
        tools::RenderScene::Options scene;
        bool brickAssets = true;  // false: a game folder without "Assets/brick/"
        bool groundAssets = true; // false: a game folder without "Assets/ground/"
        std::shared_ptr<SettingManager> settings;
    };

    RenderHarness() : RenderHarness(Options{}) {}
    explicit RenderHarness(Options const& options);
    ~RenderHarness();

    bool valid() const;

    // Places the camera (no target) at a fixed pose.
    void placeCamera(glm::vec3 const& position, glm::vec3 const& direction);
    // A brick of the store (client side: inserted with the next id, no planting rules).
    bricks::Brick* addBrick(int x, int y, int z, int width, int length, int height, glm::u8vec4 colour,
                            int material = 0, int angle = 0, int type = 0, int print = 0);

    // Draws one frame and reads the picture back; the PNG is written as NAME.png (the test's
    // name followed by `suffix`).
    std::vector<unsigned char> drawFrame(std::string const& suffix = "");
    void savePng(std::vector<unsigned char> const& pixels, std::string const& suffix) const;

    int width() const { return scene->options.width; }
    int height() const { return scene->options.height; }
    glm::ivec4 pixel(std::vector<unsigned char> const& pixels, int x, int y) const;
    // The mean colour of the pixels in [x0, x1) x [y0, y1), rows counted from the top.
    glm::vec4 mean(std::vector<unsigned char> const& pixels, int x0, int y0, int x1, int y1) const;
    // Where a world point lands in the picture (x right, y down, in pixels) by the camera block.
    glm::vec2 project(glm::vec3 const& world) const;
    // Loads a catalogue made of the named ".blb" shapes of the shared test data and uploads their
    // meshes; false when the test data is absent.
    bool loadRealShapes(std::vector<std::string> const& files);

    GlTestContext gl;
    TempDir folder;
    std::unique_ptr<ScopedCurrentPath> cwd;
    std::unique_ptr<tools::RenderScene> scene;
    uint32_t nextId = 1;
};

// The whole contents of an OpenGL array buffer, read back as floats.
std::vector<float> bufferFloats(uint32_t buffer);

} // namespace qvl::test
