// The decal array texture: allocation, layers from files and from pixels, per-layer mips.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "GraphicsTestSupport.h"
#include "graphics/DecalPixels.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;
using Pixels = std::vector<unsigned char>;

// Members are destroyed in reverse order, so textures goes first, while the gl member still
// exists. Keep gl declared ahead of it, because deleting textures needs a current context.
class DecalArrayTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls GL without a
    // context.
    void SetUp() override { ASSERT_TRUE(gl.valid()); }
    test::GlTestContext gl;
    test::GameFolder folder;
    TextureManager textures;
};

// A 64 pixel array gets six levels, 64, 32, 16, 8, 4 and 2: the chain stops at 2 x 2, not at 1 x
// 1. Layer 0 is the clear one and counts as used, which is why decalCount starts at 1.
TEST_F(DecalArrayTest, AllocationClearsLayerZeroAndCanBeRepeated) {
    textures.allocateForDecals(64, 8);
    ASSERT_NE(textures.decals, nullptr);
    Texture const* decals = textures.decals.get();
    EXPECT_EQ(decals->name, "decals");
    EXPECT_EQ(decals->layers, 8u);
    // The array isn't valid until finalizeDecals has run.
    EXPECT_FALSE(decals->valid);
    EXPECT_EQ(textures.decalCount, 1);
    EXPECT_EQ(test::textureParameter(decals, GL_TEXTURE_IMMUTABLE_LEVELS), 6);
    EXPECT_EQ(test::textureParameter(decals, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(test::readLayer(decals, 0, 0), Pixels(64 * 64 * 4, 0));
    EXPECT_TRUE(textures.textures.empty()) << "the array is not one of the counted textures";

    // A count other than 1 shows that allocating again resets it. The handle is copied now because
    // the old Texture is gone after the next call, and with it what the local pointer decals
    // points to.
    textures.decalCount = 5;
    GLuint oldHandle = decals->handle;
    textures.allocateForDecals(32, 4);
    EXPECT_EQ(textures.decalCount, 1);
    EXPECT_EQ(textures.decals->width, 32);
    // A new shape needs a new texture, as immutable storage can't be resized; the old one has to
    // be deleted, not left behind.
    EXPECT_FALSE(glIsTexture(oldHandle));

    textures.cleanupDecals();
    EXPECT_EQ(textures.decals, nullptr);
    // After cleanup the count is 0, not 1, because there is no clear layer any more.
    EXPECT_EQ(textures.decalCount, 0);
}

// A rebuild of the same shape keeps the storage, yet starts as clear as a new array: nothing of
// the old layers shows, and finalizing builds the mips again.
TEST_F(DecalArrayTest, ARebuildOfTheSameShapeStartsClear) {
    Pixels green;
    for (int i = 0; i < 16 * 16; i++)
        green.insert(green.end(), {0, 255, 0, 255});
    textures.allocateForDecals(16, 4);
    // Fills the first and the last layer, so that a clear that misses either end of the array
    // would show.
    for (int layer : {0, 3})
        ASSERT_TRUE(textures.setDecalPixels(green, 16, 16, layer, false));
    textures.finalizeDecals();
    ASSERT_TRUE(textures.decals->valid);
    // The handle is what tells reused storage from a new texture further down.
    GLuint handle = textures.decals->handle;

    textures.allocateForDecals(16, 4);
    ASSERT_NE(textures.decals, nullptr);
    EXPECT_EQ(textures.decals->handle, handle);
    EXPECT_FALSE(textures.decals->valid);
    EXPECT_EQ(textures.decalCount, 1);
    for (int layer : {0, 3})
        EXPECT_EQ(test::readLayer(textures.decals.get(), 0, layer), Pixels(16 * 16 * 4, 0)) << "layer " << layer;

    // Only layer 1 gets pixels after the rebuild. Layer 3 had green mips from the first finalize,
    // so its smallest level shows whether they were really replaced.
    ASSERT_TRUE(textures.setDecalPixels(green, 16, 16, 1, false));
    textures.finalizeDecals();
    EXPECT_TRUE(textures.decals->valid);
    // The smallest level, 2 x 2: the new layer's colour, and the old layer's none.
    Pixels smallGreen;
    for (int i = 0; i < 4; i++)
        smallGreen.insert(smallGreen.end(), {0, 255, 0, 255});
    EXPECT_EQ(test::readLayer(textures.decals.get(), 3, 1), smallGreen);
    EXPECT_EQ(test::readLayer(textures.decals.get(), 3, 3), Pixels(2 * 2 * 4, 0));
}

// Zero layers and a zero size are refused like the oversized layer. Each of the three calls logs
// one error and leaves decals null.
TEST_F(DecalArrayTest, SizesTheScratchBufferCannotHoldAreRefused) {
    LogCapture log;
    textures.allocateForDecals(4096, 4); // 64 MiB a layer
    textures.allocateForDecals(64, 0);
    textures.allocateForDecals(0, 4);
    EXPECT_EQ(textures.decals, nullptr);
    EXPECT_EQ(log.errors().size(), 3u) << log.dump();
}

TEST_F(DecalArrayTest, LayerOutOfRangeIsRefused) {
    LogCapture log;
    Pixels pixel = {1, 2, 3, 4};
    // With nothing allocated the maximum is 0, so even layer 0 is out of range. With 8 layers the
    // valid numbers are 0 to 7.
    EXPECT_FALSE(textures.setDecalPixels(pixel, 1, 1, 0, false));
    textures.allocateForDecals(16, 8);
    EXPECT_FALSE(textures.setDecalPixels(pixel, 1, 1, 8, false));
    EXPECT_FALSE(textures.setDecalPixels(pixel, 1, 1, -1, false));
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{"Decal ID 0 is beyond max decals 0", "Decal ID 8 is beyond max decals 8",
                                        "Decal ID -1 is beyond max decals 8"}));
    log.clear();
    // The layer is valid from here on, so these calls test the image alone. An empty size or an
    // empty buffer is refused without a log line, unlike the short buffers below.
    EXPECT_FALSE(textures.setDecalPixels(pixel, 0, 1, 2, false));
    EXPECT_FALSE(textures.setDecalPixels({}, 1, 1, 2, false));
    EXPECT_TRUE(log.errors().empty());
    // A buffer shorter than the image it is said to hold is refused before anything is read.
    EXPECT_FALSE(textures.setDecalPixels(pixel, 64, 64, 2, false));
    // A 16 x 16 image needs 16 * 16 * 4 = 1024 bytes; this one has 1023, the closest miss there
    // is.
    Pixels almost(16 * 16 * 4 - 1, 255);
    EXPECT_FALSE(textures.setDecalPixels(almost, 16, 16, 2, true));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Decal image of 64x64 needs 16384 bytes, got 4",
                                                      "Decal image of 16x16 needs 1024 bytes, got 1023"}));
}

TEST_F(DecalArrayTest, FilesFillLayersResampledToTheLayerSize) {
    QVL_REQUIRE_TESTDATA();
    std::string image = (test::testdataDir() / "media/photo_baseline_96x64.jpg").string();
    textures.allocateForDecals(32, 4);
    LogCapture log;
    // A layer filled from a file raises decalCount from 1 to 2; the failed load of the next file
    // must leave it there.
    EXPECT_TRUE(textures.addDecal(image, 1));
    EXPECT_EQ(textures.decalCount, 2);
    EXPECT_FALSE(textures.addDecal((test::testdataDir() / "media/truncated_rgba_48x48.png").string(), 2));
    EXPECT_TRUE(log.contains("Could not load image ")) << log.dump();
    EXPECT_EQ(textures.decalCount, 2);

    int w = 0, h = 0, n = 0;
    // The expected pixels come from the same decoder and resizeRgba, so the test checks that
    // addDecal takes this path and doesn't depend on how a JPEG decoder rounds.
    unsigned char* decoded = stbi_load(image.c_str(), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr);
    Pixels expected;
    resizeRgba(decoded, w, h, 32, 32, expected);
    stbi_image_free(decoded);
    EXPECT_TRUE(test::readLayer(textures.decals.get(), 0, 1) == expected);
}

TEST_F(DecalArrayTest, FinalizingBuildsMipsOnceAndLaterLayersBringTheirOwn) {
    textures.allocateForDecals(16, 3);
    Pixels red;
    for (int i = 0; i < 16 * 16; i++)
        red.insert(red.end(), {255, 0, 0, 255});
    ASSERT_TRUE(textures.setDecalPixels(red, 16, 16, 1, false));
    textures.finalizeDecals();
    ASSERT_TRUE(textures.decals->valid);
    GLint active = 0, bound = 0;
    // Finalizing has to leave unit 0 active and the array bound to unit DecalArray. A binding
    // query answers for the active unit, hence the switch there and back.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    glActiveTexture(GL_TEXTURE0 + DecalArray);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLuint>(bound), textures.decals->handle);
    EXPECT_EQ(test::readLayer(textures.decals.get(), 3, 1),
              (Pixels{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));

    // Written after finalizing without its own mips: a second finalize builds nothing.
    Pixels blue;
    for (int i = 0; i < 16 * 16; i++)
        blue.insert(blue.end(), {0, 0, 255, 255});
    ASSERT_TRUE(textures.setDecalPixels(blue, 16, 16, 1, false));
    textures.finalizeDecals();
    // Level 0 is blue by now, but the first byte of level 1 is its red channel, still 255 from the
    // first finalize.
    EXPECT_EQ(test::readLayer(textures.decals.get(), 1, 1)[0], 255) << "level 1 still red";

    // With its own mips, every level of that layer alone follows.
    Pixels half;
    // Clear and opaque columns alternate, so each 2 x 2 block has two of both. Alpha becomes (510
    // + 2) / 4 = 128, while green stays 200 because clear pixels carry no weight. Further halving
    // changes neither.
    for (int i = 0; i < 16 * 16; i++)
        half.insert(half.end(), {0, 200, 0, static_cast<unsigned char>(i % 2 ? 255 : 0)});
    ASSERT_TRUE(textures.setDecalPixels(half, 16, 16, 2, true));
    Pixels level = test::readLayer(textures.decals.get(), 0, 2), next;
    // Repeats the chain on the CPU, each level made from the one before: sizes 16, 8 and 4 give
    // levels 1, 2 and 3, the last being 2 x 2.
    for (int i = 1, size = 16; i < 4; i++, size /= 2) {
        halveRgba(level.data(), size, next);
        level = next;
        EXPECT_EQ(test::readLayer(textures.decals.get(), i, 2), level) << "level " << i;
    }
    EXPECT_EQ(level[1], 200);
    EXPECT_EQ(level[3], 128);
    EXPECT_EQ(test::readLayer(textures.decals.get(), 1, 1)[0], 255) << "other layers untouched";
}

} // namespace
} // namespace qvl::graphics
