// The terrain renderer on test terrains made from a real heightmap: its setting up and fallbacks,
// the heights it draws into a depth pass, and a picture of the ground from above it.
#include "render/TerrainRenderer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "TerrainTestFolder.h"
#include "graphics/Material.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;

// The harness is a member, so it is built before SetUp runs and outlives everything a test body
// makes. A skip or failed assertion in SetUp keeps the body from running, so the tests can use
// harness.scene without checking it again.
class TerrainRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(test::realHeightmap()))
            GTEST_SKIP() << "no shared test data at " << test::testdataDir();
        ASSERT_TRUE(harness.valid());
    }
    // Rewrites Add-ons/T on every call, with `extra` added after the heightmap line of
    // terrain.txt. Each extra line must therefore end in its own newline. A terrain that does not
    // load arrives here as null, so callers check `ready` before drawing.
    std::unique_ptr<TerrainRenderer> make(std::string const& extra = "") {
        auto terrain = test::makeTestTerrain("T", extra);
        return std::make_unique<TerrainRenderer>(terrain, harness.scene->shaders, harness.scene->textures);
    }
    RenderHarness harness;
};

TEST_F(TerrainRendererTest, ReadyWithItsMaterialOrTheGrassAndHeightsWithoutATerrain) {
    {
        test::LogCapture log;
        auto renderer = make();
        EXPECT_TRUE(renderer->ready);
        EXPECT_TRUE(log.has("Terrain T ready to draw, heights 129x129")) << log.dump();
        EXPECT_TRUE(log.errors().empty()) << log.dump();
        // One tile's grid is 32 x 32 cells of two triangles: 32 * 32 * 2 * 3 = 6144 indices.
        EXPECT_EQ(renderer->gridIndexCount, 6144);
        EXPECT_FLOAT_EQ(renderer->heightAt(37.0f, -11.0f), renderer->terrain->heightAt(37.0f, -11.0f));
    }
    {
        test::LogCapture log;
        // The path is relative to the terrain's own folder: from Add-ons/T, two steps up lead to
        // Assets/missing.txt, the form the message names.
        auto renderer = make("material ../../Assets/missing.txt\n");
        EXPECT_TRUE(log.has("Couldn't load Assets/missing.txt for terrain T, it gets the grass instead")) << log.dump();
        ASSERT_TRUE(renderer->ready);
        EXPECT_EQ(renderer->material->name, "grass");
    }
    // Without a terrain there is nothing to fall back on, so even the grass does not make it
    // ready, and the ground counts as flat at height 0.
    TerrainRenderer none(nullptr, harness.scene->shaders, harness.scene->textures);
    EXPECT_FALSE(none.ready);
    EXPECT_EQ(none.heightAt(10.0f, 10.0f), 0.0f);
}

// Not built on the fixture, because its harness comes with the default options and this test needs
// one without the ground assets. The named material and the grass that would replace it are then
// both missing.
TEST(TerrainRendererAlone, WithoutTheGroundMaterialEitherItIsNotReadyAndDrawsNothing) {
    if (!std::filesystem::exists(test::realHeightmap()))
        GTEST_SKIP() << "no shared test data";
    RenderHarness::Options options;
    options.groundAssets = false;
    RenderHarness harness(options);
    ASSERT_TRUE(harness.valid());
    auto renderer = std::make_unique<TerrainRenderer>(test::makeTestTerrain("T", "material ../../Assets/missing.txt\n"),
                                                      harness.scene->shaders, harness.scene->textures);
    EXPECT_FALSE(renderer->ready);
    // A distance of 300 would choose tiles for a ready renderer, so the empty set shows that
    // update itself stops when it is not ready.
    renderer->update({0, 10, 0}, 300.0f);
    EXPECT_TRUE(renderer->tileSet.tiles.empty());
    glm::mat4 cascades[3]{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    renderer->render(harness.scene->shaders, cascades, 0, false);
    renderer->renderDepth(harness.scene->shaders, glm::mat4(1.0f));
    EXPECT_EQ(renderer->drawCalls, 0);
}

TEST_F(TerrainRendererTest, NegativeDistanceSetsTheUniformsButDrawsNothing) {
    auto renderer = make();
    ASSERT_TRUE(renderer->ready);
    // A negative distance leaves the tile set empty while the renderer stays ready, which tells
    // "nothing to draw" apart from "not able to draw".
    renderer->update({0, 10, 0}, -1.0f);
    EXPECT_TRUE(renderer->tileSet.tiles.empty());
    glm::mat4 cascades[3]{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    renderer->render(harness.scene->shaders, cascades, 0, false);
    // Starts at zero, so a uniform that was never set, or a query that fails, cannot pass for 129.
    GLint size[2] = {};
    glGetUniformiv(harness.scene->shaders->terrain->handle, renderer->terrainSizeLocation, size);
    EXPECT_EQ(size[0], 129);
    EXPECT_EQ(size[1], 129);
    EXPECT_EQ(renderer->drawCalls, 0);
    // The same renderer draws again once the distance is positive, so an empty set is not a
    // lasting state.
    renderer->update({0, 10, 0}, 300.0f);
    renderer->render(harness.scene->shaders, cascades, 0, false);
    EXPECT_EQ(renderer->drawCalls, 1) << "one instanced draw for the whole terrain";
}

// A 64 x 64 float depth target seen from straight above: pixel (i, j) is centred on world
// (x0 + i, z0 + j), depth 0 at y = -10 and 1 at y = 90.
class TopDown {
public:
    // Needs a current GL context. There is no colour attachment, so the draw and read buffers are
    // set to none, which older GL versions require before they call the framebuffer complete. The
    // check is an EXPECT because a fatal assertion returns, which a constructor does not allow.
    TopDown() {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, size, size);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    // Also needs the context, so a target must go before the harness does. It leaves the default
    // framebuffer bound.
    ~TopDown() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &depth);
    }
    // Built by column, as m[column][row]. World x goes to clip x, world z to clip y and height to
    // depth. For x = x0 + i the first row gives (2i + 1) / 64 - 1, the centre of pixel i. Height
    // 25 gives 0.02 * 25 - 0.8 = -0.3, which is stored as depth 0.35.
    glm::mat4 view(float x0, float z0) const {
        glm::mat4 m(0.0f);
        float side = float(size);
        m[0][0] = 2.0f / side;
        m[3][0] = -2.0f * (x0 - 0.5f) / side - 1.0f;
        m[2][1] = 2.0f / side;
        m[3][1] = -2.0f * (z0 - 0.5f) / side - 1.0f;
        m[1][2] = 2.0f / 100.0f;
        m[3][2] = 2.0f * 10.0f / 100.0f - 1.0f;
        m[3][3] = 1.0f;
        return m;
    }
    // Sets all the depth state it relies on, since earlier drawing may have left it otherwise. The
    // depth mask must be on before the clear, because glClear obeys it. Pixels that nothing covers
    // keep depth 1 and read back as height 90.
    void draw(TerrainRenderer const& renderer, std::shared_ptr<graphics::ShaderManager> shaders, glm::mat4 const& m) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, size, size);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        renderer.renderDepth(shaders, m);
        glFinish();
    }
    // Undoes the depth mapping of view(): a stored 0.35 gives -10 + 35 = 25. It reads what the
    // last draw() left, so a new draw() replaces the earlier heights.
    float heightAt(int i, int j) const {
        float value = 0.0f;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glReadPixels(i, j, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
        return -10.0f + value * 100.0f;
    }
    static constexpr int size = 64;
    GLuint framebuffer = 0, depth = 0;
};

// Draws the same 64 x 64 window twice, at the origin and one whole terrain width further along x,
// with the camera moved by the same amount. Both must match the heights of the unshifted cells.
// The spacing is asserted first because the i / 2 below holds only for a spacing of 2.
TEST_F(TerrainRendererTest, DepthPassPutsEveryNearVertexAtItsHeightAndTheMapRepeats) {
    auto renderer = make();
    ASSERT_TRUE(renderer->ready);
    auto const& terrain = *renderer->terrain;
    ASSERT_EQ(terrain.spacing, 2.0f);
    float const width = float(terrain.width) * terrain.spacing;
    TopDown target;
    // Vertices at even world coordinates: pixel 2k is vertex k of the grid.
    std::vector<float> near;
    // The unshifted pass must come first: it fills `near`, which the second pass compares with.
    for (float shift : {0.0f, width}) {
        renderer->update({21.0f + shift, 60.0f, 17.0f}, 300.0f);
        target.draw(*renderer, harness.scene->shaders, target.view(shift, 0.0f));
        for (int j = 4; j < TopDown::size; j += 6)
            for (int i = 4; i < TopDown::size; i += 6) {
                // Only even pixels lie on a vertex; odd ones would show a height interpolated
                // between two. Starting at 4 and stepping by 6 keeps both even, and the index into
                // `near` counts on no sample being skipped.
                if ((i | j) & 1)
                    continue;
                float expected = terrain.sampleHeight(i / 2, j / 2);
                float drawn = target.heightAt(i, j);
                EXPECT_NEAR(drawn, expected, 0.01f) << "cell " << i / 2 << "," << j / 2 << " shifted by " << shift;
                if (shift == 0.0f)
                    near.push_back(drawn);
                else
                    EXPECT_NEAR(drawn, near[(size_t(j - 4) / 6) * 10 + size_t(i - 4) / 6], 0.01f);
            }
    }
}

TEST(TerrainRendererPicture, GroundFillsThePictureBelowTheHorizonAtNoon) {
    if (!std::filesystem::exists(test::realHeightmap()))
        GTEST_SKIP() << "no shared test data";
    RenderHarness::Options options;
    // With no sky drawn, pixels without ground keep the black clear colour, which is how the loop
    // below tells the two apart.
    options.scene.sky = false;
    RenderHarness harness(options);
    ASSERT_TRUE(harness.valid());
    auto terrain = test::makeTestTerrain("T", "");
    harness.scene->terrain =
        std::make_unique<TerrainRenderer>(terrain, harness.scene->shaders, harness.scene->textures);
    ASSERT_TRUE(harness.scene->terrain->ready);
    harness.scene->timeOfDay = 500.0;
    // The eye is above the highest point and looks level, so no ground can rise past the middle
    // row.
    float eye = terrain->highest + 20.0f;
    harness.placeCamera({40.0f, eye, 30.0f}, {1.0f, 0.0f, 0.3f});
    auto pixels = harness.drawFrame();
    int const middle = harness.height() / 2;
    int ground = 0, belowRows = 0, sky = 0, aboveRows = 0;
    for (int y = 0; y < harness.height(); y++)
        for (int x = 0; x < harness.width(); x++) {
            glm::ivec4 p = harness.pixel(pixels, x, y);
            bool clear = p.r == 0 && p.g == 0 && p.b == 0;
            // Rows middle - 1 to middle + 8 are counted on neither side: ground at a finite
            // distance below the eye ends somewhat under the horizon, not exactly on it.
            if (y < middle - 1) {
                aboveRows++;
                sky += clear;
            } else if (y > middle + 8) {
                belowRows++;
                ground += !clear;
            }
        }
    EXPECT_EQ(sky, aboveRows) << "only the clear colour above the horizon";
    EXPECT_EQ(ground, belowRows) << "ground everywhere below it";
    glm::vec4 mean = harness.mean(pixels, 0, middle + 8, harness.width(), harness.height());
    EXPECT_GT(mean.g, mean.b) << "the grass material is green";
}

} // namespace
} // namespace qvl::render
