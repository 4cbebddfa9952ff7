// The grass renderer on test terrains: its setting up, density and cover map bookkeeping, the
// mip level coverage of its sprites (larger ones shrunk to 512 x 512), and pictures of
// grass on a flat terrain, beside a brick plate and in a multisampled target.
#include "render/GrassRenderer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "TerrainTestFolder.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "render/GrassSprites.h"
#include "render/TerrainRenderer.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;
using Pixels = std::vector<unsigned char>;
namespace fs = std::filesystem;

// Writes the eight sprite files of a terrain folder: `colour` (RGBA, size x size) for the four
// sprites, flat opaque normal maps for the rest.
void writeSprites(std::string const& name, int size, Pixels const& colour) {
    fs::path folder = fs::path("Add-ons") / name / "grass";
    fs::create_directories(folder);
    Pixels flat(size_t(size) * size * 4, 255);
    for (char const* sprite : simulation::Terrain::grassSpriteNames) {
        stbi_write_png((folder / (std::string(sprite) + ".png")).c_str(), size, size, 4, colour.data(), size * 4);
        stbi_write_png((folder / (std::string(sprite) + "_normal.png")).c_str(), size, size, 4, flat.data(), size * 4);
    }
}

// All levels of one layer of an RGBA array texture, level 0 first.
std::vector<Pixels> readLevels(GLuint texture, int layer) {
    std::vector<Pixels> levels;
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int level = 0;; level++) {
        GLint w = 0, h = 0, d = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, level, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, level, GL_TEXTURE_DEPTH, &d);
        if (w <= 0 || h <= 0)
            break;
        Pixels all(size_t(w) * h * d * 4);
        glGetTexImage(GL_TEXTURE_2D_ARRAY, level, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        size_t bytes = size_t(w) * h * 4;
        levels.emplace_back(all.begin() + long(bytes * layer), all.begin() + long(bytes * (layer + 1)));
        if (w == 1 && h == 1)
            break;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    return levels;
}

// The levels OpenGL itself makes of the image, as a one-layer array with mipmaps.
std::vector<Pixels> generatedLevels(int size, Pixels const& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, size, size, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    std::vector<Pixels> levels = readLevels(texture, 0);
    glDeleteTextures(1, &texture);
    return levels;
}

class GrassTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(test::realHeightmap()))
            GTEST_SKIP() << "no shared test data at " << test::testdataDir();
        ASSERT_TRUE(harness.valid());
    }
    std::unique_ptr<GrassRenderer> make(std::string const& name, std::string const& extra) {
        terrain = test::makeTestTerrain(name, extra);
        return std::make_unique<GrassRenderer>(terrain, harness.scene->shaders, harness.scene->textures);
    }
    RenderHarness harness;
    std::shared_ptr<simulation::Terrain> terrain;
};

TEST_F(GrassTest, AmountDensityAndStats) {
    test::writeGrassSprites("G", 64);
    test::LogCapture log;
    auto grass = make("G", "grass 1.5\n");
    ASSERT_TRUE(grass->ready) << log.dump();
    EXPECT_TRUE(log.has("Grass ready for terrain G")) << log.dump();
    EXPECT_EQ(grass->grassAmount, 1.0f);
    for (int i = 0; i < GrassRenderer::UniformCount; i++)
        EXPECT_NE(grass->locations[i], -1) << "the grass program uses " << GrassRenderer::uniformNames[i];
    EXPECT_EQ(grass->getStats(), "off") << "density 0";
    grass->setDensity(1);
    EXPECT_EQ(grass->getStats(), "2 rings, 7139 clumps out to 48 studs");
    grass->setDensity(7);
    EXPECT_EQ(grass->density, 4);
    EXPECT_EQ(grass->getStats(), "4 rings, 149909 clumps out to 320 studs");
    grass->setDensity(-3);
    EXPECT_EQ(grass->density, 0);

    auto none = make("G", "grass 0\n");
    EXPECT_FALSE(none->ready);
    none->setDensity(2);
    EXPECT_EQ(none->getStats(), "off");
}

TEST_F(GrassTest, CoverMapIsRedrawnOncePerChange) {
    test::writeGrassSprites("G", 64);
    auto grass = make("G", "grass 1\n");
    ASSERT_TRUE(grass->ready);
    grass->setDensity(1);
    EXPECT_FALSE(grass->coverNeedsDrawing(0)) << "no cover map before the first update";
    grass->update({7.9f, 3.0f, -2.0f});
    ASSERT_TRUE(grass->coverMap);
    EXPECT_TRUE(grass->coverNeedsDrawing(0));
    EXPECT_FALSE(grass->coverNeedsDrawing(0)) << "the same counter again";
    grass->update({7.95f, 7.9f, -7.9f});
    EXPECT_FALSE(grass->coverNeedsDrawing(0)) << "within one snapping step";
    grass->update({8.0f, 7.9f, -7.9f});
    EXPECT_TRUE(grass->coverNeedsDrawing(0)) << "x crossed the half step";
    EXPECT_TRUE(grass->coverNeedsDrawing(1)) << "bricks were rebuilt";
    EXPECT_FALSE(grass->coverNeedsDrawing(1));

    graphics::RenderTarget const* kept = grass->coverMap.get();
    grass->setDensity(1);
    EXPECT_EQ(grass->coverMap.get(), kept) << "the same level keeps the cover map";
    grass->setDensity(2);
    EXPECT_FALSE(grass->coverMap);

    grass->update({0, 0, 0});
    glm::mat4 cascades[3]{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    grass->render(harness.scene->shaders, cascades, {0.5f, 0.0f}, false, 12.0f);
    GLuint program = harness.scene->shaders->grass->handle;
    float water = 0.0f;
    glGetUniformfv(program, grass->locations[GrassRenderer::WaterLevel], &water);
    EXPECT_EQ(water, -1e30f);
    EXPECT_EQ(grass->drawCalls, 4) << "three rings and the far pass";

    // The cover map's view over its square of 128 around the snapped camera.
    grass->setDensity(1);
    grass->update({16.2f, 0.1f, -31.9f});
    glm::mat4 view = grass->useCoverMap();
    EXPECT_FLOAT_EQ(view[0][0], 0.015625f);
    EXPECT_FLOAT_EQ(view[1][2], 0.0025f);
    EXPECT_FLOAT_EQ(view[3][0], -0.25f);
    EXPECT_FLOAT_EQ(view[3][1], 0.5f);
    EXPECT_FLOAT_EQ(view[3][2], 0.0f);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), grass->coverMap->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GrassTest, MissingSpritesLeaveNoGrassAndALoadedArrayIsReusedAsItIs) {
    {
        test::LogCapture log;
        auto grass = make("Bare", "grass 1\n");
        EXPECT_FALSE(grass->ready);
        grass->setDensity(1);
        EXPECT_EQ(grass->getStats(), "off");
        EXPECT_TRUE(log.has("Couldn't load the grass sprites in Bare's grass folder, there won't be any grass"))
            << log.dump();
    }
    test::writeGrassSprites("G", 64);
    auto first = make("G", "grass 1\n");
    ASSERT_TRUE(first->ready);
    // Level 1 of the first sprite made faint: an adjustment would raise it again (an empty level
    // could not tell, no scale raises an alpha of 0).
    GLuint texture = first->spriteTexture->handle;
    Pixels faint(32 * 32 * 4, 0);
    for (size_t i = 3; i < faint.size(); i += 4)
        faint[i] = 10;
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 1, 0, 0, 0, 32, 32, 1, GL_RGBA, GL_UNSIGNED_BYTE, faint.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    auto second = make("G", "grass 1\n");
    ASSERT_TRUE(second->ready);
    EXPECT_EQ(second->spriteTexture, first->spriteTexture);
    EXPECT_EQ(readLevels(texture, 0)[1], faint);
}

// A quarter of the texels opaque green, each alone.
Pixels scatteredSprite(int size) {
    Pixels pixels(size_t(size) * size * 4, 0);
    for (int y = 0; y < size; y += 2)
        for (int x = 0; x < size; x += 2) {
            unsigned char* p = &pixels[(size_t(y) * size + x) * 4];
            p[1] = p[3] = 255;
        }
    return pixels;
}

float coverage(Pixels const& level) { return alphaCoverage(level); }

// One red quadrant of the given alpha, the rest transparent: black there as a drawn sprite
// leaves it, or, `hiddenFilled`, red as the loaded sprite has it, so that the smaller levels keep
// the blades' colour rather than darken.
Pixels quadrantSprite(int size, unsigned char alpha, bool hiddenFilled = false) {
    Pixels pixels(size_t(size) * size * 4, 0);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned char* p = &pixels[(size_t(y) * size + x) * 4];
            bool inside = y < size / 2 && x < size / 2;
            p[0] = inside || hiddenFilled ? 200 : 0;
            p[3] = inside ? alpha : 0;
        }
    return pixels;
}

TEST_F(GrassTest, MipLevelsKeepTheSpritesCoverage) {
    int const size = 512;
    writeSprites("Scattered", size, scatteredSprite(size));
    auto grass = make("Scattered", "grass 1\n");
    ASSERT_TRUE(grass->ready);
    std::vector<Pixels> levels = readLevels(grass->spriteTexture->handle, 2);
    ASSERT_EQ(levels.size(), 10u);
    for (size_t level = 0; level < levels.size(); level++)
        EXPECT_GE(coverage(levels[level]), 0.25f) << "level " << level;

    // One opaque quadrant: every level already covers a quarter, except the single texel.
    Pixels quadrant = quadrantSprite(size, 255);
    writeSprites("Quadrant", size, quadrant);
    grass = make("Quadrant", "grass 1\n");
    ASSERT_TRUE(grass->ready);
    levels = readLevels(grass->spriteTexture->handle, 3);
    std::vector<Pixels> generated = generatedLevels(size, quadrantSprite(size, 255, true));
    ASSERT_EQ(levels.size(), generated.size());
    for (size_t level = 1; level <= 8; level++) {
        EXPECT_EQ(levels[level], generated[level]) << "level " << level;
        EXPECT_EQ(coverage(levels[level]), 0.25f) << "level " << level;
    }
    EXPECT_LT(generated[9][3], 128);
    EXPECT_GE(levels[9][3], 128) << "the single texel is raised";

    Pixels clear(size_t(size) * size * 4, 0);
    writeSprites("Clear", size, clear);
    grass = make("Clear", "grass 1\n");
    ASSERT_TRUE(grass->ready);
    for (Pixels const& level : readLevels(grass->spriteTexture->handle, 0))
        for (size_t i = 3; i < level.size(); i += 4)
            ASSERT_EQ(level[i], 0);
}

// Sprites of 2048 x 2048 from a server's terrain folder are shrunk to the 512 x 512 that is drawn
// as they are read (eight would otherwise hold 170 MiB with their mipmaps), averaged, and their
// levels then adjusted as any sprite's.
TEST_F(GrassTest, LargeSpritesAreShrunkToTheDrawnSize) {
    // A quadrant of 2048 averages to the quadrant of 512, whose levels down to 2 x 2 keep their
    // share and are left as generated.
    writeSprites("LargeQuadrant", 2048, quadrantSprite(2048, 200));
    auto grass = make("LargeQuadrant", "grass 1\n");
    ASSERT_TRUE(grass->ready);
    EXPECT_EQ(grass->spriteTexture->width, GrassRenderer::spriteSide);
    EXPECT_EQ(grass->spriteTexture->height, GrassRenderer::spriteSide);
    std::vector<Pixels> levels = readLevels(grass->spriteTexture->handle, 0);
    std::vector<Pixels> generated = generatedLevels(512, quadrantSprite(512, 200, true));
    ASSERT_EQ(levels.size(), generated.size());
    for (size_t level = 0; level <= 8; level++)
        EXPECT_EQ(levels[level], generated[level]) << "level " << level;
    EXPECT_GE(levels[9][3], 128) << "the single texel is raised";
}

// A sprite file decides by its bytes whether it is HDR, whatever its name: a Radiance image named
// as the first sprite is shrunk to the drawn size too, and so sets a 512 x 512 array that the
// other sprites fit (left at its own size it would make the array of all eight that large).
TEST_F(GrassTest, AnHdrSpriteIsShrunkToo) {
    int const size = 1024;
    writeSprites("HdrFirst", size, quadrantSprite(size, 200));
    std::vector<float> grey(size_t(size) * size * 3, 0.5f);
    fs::path first =
        fs::path("Add-ons/HdrFirst/grass") / (std::string(simulation::Terrain::grassSpriteNames[0]) + ".png");
    ASSERT_NE(stbi_write_hdr(first.c_str(), size, size, 3, grey.data()), 0);
    test::LogCapture log;
    auto grass = make("HdrFirst", "grass 1\n");
    ASSERT_TRUE(grass->ready) << log.dump();
    EXPECT_EQ(grass->spriteTexture->width, GrassRenderer::spriteSide);
    EXPECT_EQ(grass->spriteTexture->height, GrassRenderer::spriteSide);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Pictures: a flat terrain (the real heightmap flattened) with grass at density 1.
class GrassPicture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(test::realHeightmap()))
            GTEST_SKIP() << "no shared test data";
        RenderHarness::Options options;
        options.scene.sky = false;
        harness = std::make_unique<RenderHarness>(options);
        ASSERT_TRUE(harness->valid());
        test::writeGrassSprites("Flat", 64, 2);
        auto terrain = test::makeTestTerrain("Flat", "high 0\ngrass 1\n");
        ASSERT_TRUE(terrain);
        auto& scene = *harness->scene;
        scene.terrain = std::make_unique<TerrainRenderer>(terrain, scene.shaders, scene.textures);
        scene.grass = std::make_unique<GrassRenderer>(terrain, scene.shaders, scene.textures);
        ASSERT_TRUE(scene.grass->ready);
        scene.grass->setDensity(1);
    }
    std::unique_ptr<RenderHarness> harness;
};

bool greenish(glm::ivec4 p) { return p.g > p.r + 20 && p.g > p.b + 20; }

TEST_F(GrassPicture, GrassStandsAboveTheGroundNearTheCamera) {
    harness->placeCamera({10.0f, 0.35f, 10.0f}, {1.0f, 0.0f, 0.2f});
    int const horizon = harness->height() / 2;
    auto countAbove = [&](Pixels const& pixels) {
        int n = 0;
        for (int y = 0; y < horizon - 1; y++)
            for (int x = 0; x < harness->width(); x++) {
                glm::ivec4 p = harness->pixel(pixels, x, y);
                n += p.r != 0 || p.g != 0 || p.b != 0;
            }
        return n;
    };
    auto grass = std::move(harness->scene->grass);
    EXPECT_EQ(countAbove(harness->drawFrame("_ground")), 0) << "flat ground stays below the horizon";
    harness->scene->grass = std::move(grass);
    EXPECT_GT(countAbove(harness->drawFrame()), harness->width() * 2) << "blades rise above it";
}

// A plate on the ground, seen from straight above and at a slant: no blade stands on its top, not
// even one of the clumps rooted just beside it whose blades reach in over its edge, and grass
// still grows right around it.
TEST_F(GrassPicture, NoGrassShowsAboveABrickPlate) {
    harness->addBrick(0, 0, 0, 10, 10, 1, {255, 0, 0, 255});
    struct View {
        glm::vec3 position, direction;
        char const* suffix;
    } const views[] = {{{5.0f, 7.0f, 5.0f}, {0.0f, -1.0f, 0.0001f}, "_above"},
                       {{5.0f, 3.0f, -3.0f}, {0.0f, -0.45f, 1.0f}, "_slant"}};
    for (View const& view : views) {
        SCOPED_TRACE(view.suffix);
        harness->placeCamera(view.position, glm::normalize(view.direction));
        Pixels pixels = harness->drawFrame(view.suffix);
        // The plate's top a quarter of a stud inside its edges (grass blades are over a stud wide),
        // as the picture shows it.
        float const in = 0.25f, out = 10.0f - in;
        glm::vec2 corners[4] = {harness->project({in, 0.4f, in}), harness->project({out, 0.4f, in}),
                                harness->project({out, 0.4f, out}), harness->project({in, 0.4f, out})};
        auto inside = [&](glm::vec2 point) {
            int sign = 0;
            for (int i = 0; i < 4; i++) {
                glm::vec2 edge = corners[(i + 1) % 4] - corners[i], to = point - corners[i];
                int side = edge.x * to.y - edge.y * to.x > 0 ? 1 : -1;
                if (sign != 0 && side != sign)
                    return false;
                sign = side;
            }
            return true;
        };
        int onPlate = 0, grassOnPlate = 0, grassBeside = 0;
        for (int y = 0; y < harness->height(); y++)
            for (int x = 0; x < harness->width(); x++) {
                bool plate = inside({float(x) + 0.5f, float(y) + 0.5f});
                glm::ivec4 p = harness->pixel(pixels, x, y);
                if (plate) {
                    onPlate++;
                    grassOnPlate += greenish(p);
                } else {
                    grassBeside += greenish(p);
                }
            }
        ASSERT_GT(onPlate, 100);
        EXPECT_EQ(grassOnPlate, 0);
        EXPECT_GT(grassBeside, 100) << "grass grows around the plate";
    }
}

// A 4-sample colour and depth target and its resolved copy.
class MultisampledTarget {
public:
    MultisampledTarget(int w, int h) : width(w), height(h) {
        glGenFramebuffers(2, framebuffers);
        glGenRenderbuffers(3, buffers);
        glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, buffers[2]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[2]);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~MultisampledTarget() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(2, framebuffers);
        glDeleteRenderbuffers(3, buffers);
    }
    void bindAndClear() const {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    Pixels resolved() const {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
        Pixels pixels(size_t(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        return pixels;
    }
    int width, height;
    GLuint framebuffers[2] = {}, buffers[3] = {};
    bool complete = false;
};

int greenest(Pixels const& pixels) {
    int most = 0;
    for (size_t i = 1; i < pixels.size(); i += 4)
        most = std::max(most, int(pixels[i]));
    return most;
}

TEST_F(GrassPicture, AlphaToCoverageOnlyInAMultisampledTarget) {
    auto& scene = *harness->scene;
    harness->placeCamera({10.0f, 1.5f, 10.0f}, {1.0f, -0.3f, 0.2f});
    harness->drawFrame("_single");
    GLuint program = scene.shaders->grass->handle;
    GLint coverage = -1;
    glGetUniformiv(program, scene.grass->locations[GrassRenderer::AlphaToCoverage], &coverage);
    EXPECT_EQ(coverage, 0);

    MultisampledTarget target(harness->width(), harness->height());
    ASSERT_TRUE(target.complete);
    target.bindAndClear();
    int64_t before = scene.grass->drawCalls;
    scene.grass->render(scene.shaders, scene.lightSpaceMatrices, {0.0f, 0.0f}, false, 0.0f);
    EXPECT_GT(scene.grass->drawCalls, before);
    glGetUniformiv(program, scene.grass->locations[GrassRenderer::AlphaToCoverage], &coverage);
    EXPECT_EQ(coverage, 1);
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE)) << "turned off again after the draw";
    int const opaqueGreen = greenest(target.resolved());
    ASSERT_GT(opaqueGreen, 60);

    // Sprites under a third opaque everywhere: with alpha to coverage on during the draw each blade
    // fills about one sample in four, so no resolved pixel gets near the opaque blades' colour.
    Pixels faint(64 * 64 * 4);
    for (size_t i = 0; i < faint.size(); i += 4) {
        faint[i] = 40;
        faint[i + 1] = 200;
        faint[i + 2] = 30;
        faint[i + 3] = 80;
    }
    writeSprites("Faint", 64, faint);
    auto terrain = test::makeTestTerrain("Faint", "high 0\ngrass 1\n");
    scene.grass = std::make_unique<GrassRenderer>(terrain, scene.shaders, scene.textures);
    ASSERT_TRUE(scene.grass->ready);
    scene.grass->setDensity(1);
    harness->drawFrame();
    target.bindAndClear();
    scene.grass->render(scene.shaders, scene.lightSpaceMatrices, {0.0f, 0.0f}, false, 0.0f);
    int const faintGreen = greenest(target.resolved());
    EXPECT_GT(faintGreen, 0) << "the faint blades are drawn";
    EXPECT_LT(faintGreen, opaqueGreen * 3 / 4) << "a faint blade covers only part of its pixel's samples";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace
} // namespace qvl::render
