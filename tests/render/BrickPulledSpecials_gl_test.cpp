// Runs of special bricks drawn as plain lists, whose vertex shader reads mesh and brick from
// buffer textures, draw the picture that instances of the meshes draw, pixel for pixel.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "render/InstancedBrickRenderer.h"
#include "saves/BlocklandSaves.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;
namespace fs = std::filesystem;

RenderHarness::Options largePicture() {
    RenderHarness::Options options;
    options.scene.width = 320;
    options.scene.height = 240;
    return options;
}

class BrickPulledSpecials : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.valid()); }
    InstancedBrickRenderer& renderer() { return *harness.scene->renderer; }

    // Loads a save of the shared test data; answers the bounds of its chunks.
    void loadSave(char const* save, glm::vec3& low, glm::vec3& high) {
        fs::path path = test::testdataDir() / "bls" / save;
        ASSERT_TRUE(fs::exists(path)) << path;
        harness.scene->holder->clear();
        ASSERT_GT(saves::loadBlocklandBuild(*harness.scene->holder, harness.scene->types, &harness.scene->prints,
                                            path.string(), {}, 0, 0, 0),
                  0);
        while (!renderer().dirtyChunks.empty())
            renderer().rebuildDirty(1000.0f);
        low = glm::vec3(1e30f);
        high = glm::vec3(-1e30f);
        for (auto const& entry : renderer().chunkList) {
            low = glm::min(low, entry.boundsMin);
            high = glm::max(high, entry.boundsMax);
        }
    }

    // The chunk sets that the camera passes would draw without instances.
    size_t pulledSets() {
        size_t pulled = 0;
        for (auto const& [key, chunk] : renderer().chunks)
            for (int set = 0; set < 2; set++)
                pulled += !chunk->specialRuns[set].empty() &&
                          renderer().cameraSpecialSet(*chunk, set, InstancedBrickRenderer::allFaces).texture != 0;
        return pulled;
    }

    // Pixels whose colour differs between the two pictures, and those of the first picture's
    // corner colour (the sky).
    static void count(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b, size_t& differing,
                      size_t& background) {
        ASSERT_EQ(a.size(), b.size());
        differing = background = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4) {
            differing += std::memcmp(&a[i], &b[i], 3) != 0;
            background += std::memcmp(&a[i], &a[0], 3) == 0;
        }
    }

    RenderHarness harness{largePicture()};
};

// Over a real save with many kinds of special bricks (ramps, round bricks, prints), seen from
// above and from low at its side, with and without the depth pre-pass: the pulled runs draw the
// instanced picture exactly. A chunk whose bricks would not fit the buffer texture keeps the
// instanced draws, with the same picture.
TEST_F(BrickPulledSpecials, PulledRunsDrawTheInstancedPicture) {
    QVL_REQUIRE_TESTDATA();
    glm::vec3 low(0.0f), high(0.0f);
    loadSave("BlocklandImporter/green_castle.bls", low, high);
    ASSERT_FALSE(HasFailure());
    size_t specialChunks = 0;
    for (auto const& [key, chunk] : renderer().chunks)
        specialChunks += !chunk->specialRuns[0].empty() || !chunk->specialRuns[1].empty();
    ASSERT_GT(specialChunks, 0u) << "the save has special bricks";
    ASSERT_GT(pulledSets(), 0u);

    glm::vec3 centre = (low + high) * 0.5f;
    struct View {
        char const* name;
        glm::vec3 eye;
    } const views[] = {{"from_above", {centre.x, high.y + 20.0f, low.z - 10.0f}},
                       {"low_from_the_side", {low.x - 15.0f, low.y + 6.0f, centre.z + 7.0f}}};
    for (View const& view : views)
        for (bool prePass : {true, false}) {
            SCOPED_TRACE(std::string(view.name) + (prePass ? " with the pre-pass" : " without the pre-pass"));
            harness.scene->depthPrePass = prePass;
            harness.placeCamera(view.eye, glm::normalize(centre - view.eye));
            renderer().pullSpecials = false;
            std::vector<unsigned char> instanced = harness.drawFrame(std::string("_instanced_") + view.name);
            renderer().pullSpecials = true;
            renderer().specialDraws = 0;
            std::vector<unsigned char> pulled = harness.drawFrame(std::string("_pulled_") + view.name);
            EXPECT_GT(renderer().specialDraws, 0);
            size_t differing = 0, background = 0;
            count(instanced, pulled, differing, background);
            EXPECT_LT(background, instanced.size() / 4 * 39 / 40) << "the build is in the picture";
            EXPECT_EQ(differing, 0u);
        }

    // Too small a buffer texture for any chunk's bricks: every run is drawn as instances.
    harness.placeCamera(views[0].eye, glm::normalize(centre - views[0].eye));
    harness.scene->depthPrePass = true;
    std::vector<unsigned char> pulled = harness.drawFrame("_pulled_fits");
    int32_t texels = renderer().maxFaceTexels;
    renderer().maxFaceTexels = 3;
    EXPECT_EQ(pulledSets(), 0u);
    std::vector<unsigned char> instanced = harness.drawFrame("_pulled_does_not_fit");
    renderer().maxFaceTexels = texels;
    size_t differing = 0, background = 0;
    count(pulled, instanced, differing, background);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::render
