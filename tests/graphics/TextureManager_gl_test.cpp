// Textures from files, array textures built from layers and components, blank render-target
// textures, filtering and reference counting.
#include "graphics/TextureManager.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "GraphicsTestSupport.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;
using Pixels = std::vector<unsigned char>;

// Gives each test a current GL context, a game folder and an empty manager. Tests write images
// under folder and then name them by relative paths such as "Assets/a.png", so those paths have to
// resolve inside the game folder. Results are checked in three ways: the fields of the Texture,
// what GL reports for its handle, and the messages held by a LogCapture. The manager owns the
// textures it returns, and the raw pointers stay usable until garbageCollect() removes their
// entry.
class TextureManagerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no GL call of a test runs
    // without a context.
    void SetUp() override { ASSERT_TRUE(gl.valid()); }

    // A copy of a file of shared/testdata/media inside the game folder, by a relative path.
    std::string media(std::string const& name) {
        // copy_file does not create missing parent folders, so Assets has to exist first.
        std::filesystem::create_directories(folder / "Assets");
        std::filesystem::copy_file(test::testdataDir() / "media" / name, folder / ("Assets/" + name),
                                   std::filesystem::copy_options::overwrite_existing);
        return "Assets/" + name;
    }
    // Asks GL itself about level 0 instead of trusting the fields of the Texture. It leaves the
    // texture's target unbound, so a test that goes on with raw GL calls has to bind its texture
    // again.
    static GLint levelParameter(Texture const* texture, GLenum parameter) {
        GLint value = 0;
        glBindTexture(texture->target, texture->handle);
        glGetTexLevelParameteriv(texture->target, 0, parameter, &value);
        glBindTexture(texture->target, 0);
        return value;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The manager goes first, while the context it needs to delete its GL textures is
    // still there.
    test::GlTestContext gl;
    test::GameFolder folder;
    TextureManager textures;
};

// Checks that the channel count follows the content of the file: a palette with transparency
// becomes RGBA, and grey stays a single channel, including the 16-bit PNG and the progressive
// JPEG.
TEST_F(TextureManagerTest, RealImagesLoadWithTheirOwnChannels) {
    QVL_REQUIRE_TESTDATA();
    struct Case {
        char const* file;
        int channels;
        GLint internalFormat;
    } const cases[] = {
        {"rgba_64x64.png", 4, GL_RGBA},
        {"palette_trns_32x32.png", 4, GL_RGBA},
        {"heightmap_129x129_gray8.png", 1, GL_RED},
        {"heightmap_129x129_gray16.png", 1, GL_RED},
        {"photo_baseline_96x64.jpg", 3, GL_RGB},
        {"photo_progressive_gray_80x60.jpg", 1, GL_RED},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = media(c.file);
        LogCapture log;
        Texture* texture = textures.createTexture(path, true);
        ASSERT_NE(texture, nullptr) << log.dump();
        EXPECT_TRUE(texture->valid);
        EXPECT_EQ(texture->channels, c.channels);
        EXPECT_EQ(texture->target, static_cast<uint32_t>(GL_TEXTURE_2D));
        EXPECT_EQ(texture->name, path);
        EXPECT_EQ(texture->references, 1);
        EXPECT_EQ(levelParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
        EXPECT_TRUE(log.errors().empty()) << log.dump();

        // Rows of odd widths (129 grey bytes, 96 x 3 bytes) are not 4-byte aligned: the texels
        // must be the decoded pixels, not rows shifted by padding.
        int w = 0, h = 0, n = 0;
        // Decoding the same file again with stb_image gives the expected bytes. Asking for
        // c.channels makes its layout match the texels read back, at 8 bits a channel for the
        // 16-bit file too.
        unsigned char* decoded = stbi_load(path.c_str(), &w, &h, &n, c.channels);
        ASSERT_NE(decoded, nullptr);
        static constexpr GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
        // The format is picked by channel count minus one, so 3 channels take formats[2], GL_RGB.
        Pixels read = test::readTexture(texture, 0, formats[c.channels - 1], c.channels);
        EXPECT_TRUE(read == Pixels(decoded, decoded + static_cast<size_t>(w) * h * c.channels));
        stbi_image_free(decoded);
    }
}

// Rows of 3 RGB pixels are 9 bytes, not a multiple of 4: every upload path must take them
// exactly as decoded (a 4-byte unpack alignment would shift each row).
TEST_F(TextureManagerTest, OddWidthRgbRowsUploadExactly) {
    int const width = 3, height = 5;
    Pixels rgb, red, green, blue;
    for (int i = 0; i < width * height; i++) {
        // With i from 0 to 14, red covers 10 to 24, green 100 to 114 and blue 200 to 214. The
        // ranges do not overlap and no value repeats, so a swapped channel or a shifted pixel
        // cannot go unnoticed.
        unsigned char r = static_cast<unsigned char>(10 + i), g = static_cast<unsigned char>(100 + i),
                      b = static_cast<unsigned char>(200 + i);
        rgb.insert(rgb.end(), {r, g, b});
        red.push_back(r);
        green.push_back(g);
        blue.push_back(b);
    }
    test::writePng(folder / "Assets/odd.png", width, height, 3, rgb);
    test::writePng(folder / "Assets/red.png", width, height, 1, red);
    test::writePng(folder / "Assets/green.png", width, height, 1, green);
    test::writePng(folder / "Assets/blue.png", width, height, 1, blue);

    Texture* whole = textures.createTexture("Assets/odd.png", false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(test::readTexture(whole, 0, GL_RGB, 3), rgb);

    // The second path: an array texture of one layer, which becomes valid as soon as that layer is
    // uploaded from the file.
    Texture* layered = textures.createTexture(1u, "layered", false);
    layered->addLayer("Assets/odd.png", false);
    ASSERT_TRUE(layered->valid);
    EXPECT_EQ(test::readTexture(layered, 0, GL_RGB, 3), rgb);

    // The third path: three one-channel files are interleaved into a single RGB layer. Their own
    // rows are 3 bytes wide, so they are not 4-byte aligned either.
    Texture* assembled = textures.createTexture(1u, "assembled", false);
    for (char const* file : {"Assets/red.png", "Assets/green.png", "Assets/blue.png"})
        textures.addComponent(assembled, file, 3);
    ASSERT_TRUE(assembled->valid);
    EXPECT_EQ(test::readTexture(assembled, 0, GL_RGB, 3), rgb);
}

// Lookups go by the tidied path, not by the string passed in. The folder x is not created here,
// yet the spelling that passes through it has to reach the same entry. The differing mipmap
// argument does not make a second texture either.
TEST_F(TextureManagerTest, SameFileThroughAnySpellingIsOneTexture) {
    QVL_REQUIRE_TESTDATA();
    std::string path = media("rgba_64x64.png");
    Texture* first = textures.createTexture(path, false);
    ASSERT_NE(first, nullptr);
    for (char const* spelling : {"./Assets/rgba_64x64.png", "Assets//rgba_64x64.png", "Assets/x/../rgba_64x64.png"})
        EXPECT_EQ(textures.createTexture(spelling, true), first) << spelling;
    // One reference from the first load and one from each of the three other spellings.
    EXPECT_EQ(first->references, 4);
    EXPECT_EQ(textures.textures.size(), 1u);
}

TEST_F(TextureManagerTest, BadFilesGiveNullAndLeaveNothingBehind) {
    QVL_REQUIRE_TESTDATA();
    test::writeFile(folder / "Assets/text.png", "not an image");
    // A header claiming 8192 x 8192 RGBA and nothing after it.
    std::string huge = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x20\0\0\0\x20\0\x08\x06\0\0\0", 29);
    huge += std::string("\x5b\x3a\x9c\x3c", 4); // the chunk's CRC need not be right for the header scan
    test::writeFile(folder / "Assets/huge.png", huge);
    Texture* blank = textures.createBlankTexture(4, 4, 4, 1, ""); // unnamed: never found by a lookup
    // The messages tell apart how far a load got: no readable image at all, a good header whose
    // pixel data breaks off, and a header whose size is refused. The empty path takes the same
    // route as a missing file, so its message ends after the space.
    struct Case {
        std::string path;
        std::string message;
    } const cases[] = {
        {"Assets/missing.png", "Could not load texture Assets/missing.png"},
        {"", "Could not load texture "},
        {"Assets/text.png", "Could not load texture Assets/text.png"},
        {media("truncated_rgba_48x48.png"), "Error processing image Assets/truncated_rgba_48x48.png"},
        {"Assets/huge.png", "Texture Assets/huge.png is too large: 8192 x 8192"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(textures.createTexture(c.path, true), nullptr);
        // Comparing the whole list also proves that a failure is reported once, not again by a
        // later step.
        EXPECT_EQ(log.errors(), std::vector<std::string>{c.message});
        // The blank texture made before the loop has to be the sole entry after each case, so a
        // failed load may not leave a half-built texture that a later lookup could find.
        ASSERT_EQ(textures.textures.size(), 1u);
        EXPECT_EQ(textures.textures[0].get(), blank);
    }
}

TEST_F(TextureManagerTest, HdrImagesGetFloatFormatsAndRefuseComponents) {
    // Four RGB pixels. The first one is {0.5, 2, 8}, so two of its channels lie above what a
    // normalised 8-bit format can hold.
    std::vector<float> pixels = {0.5f, 2.0f, 8.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.25f, 4.0f, 3.0f, 3.0f, 3.0f};
    std::filesystem::create_directories(folder / "Assets");
    ASSERT_NE(stbi_write_hdr("Assets/sky.hdr", 2, 2, 3, pixels.data()), 0);
    Texture* texture = textures.createTexture("Assets/sky.hdr", false);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->hdr);
    EXPECT_EQ(levelParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB16F);
    float texel[2 * 2 * 3] = {}; // the whole level: glGetTexImage writes every texel
    glBindTexture(GL_TEXTURE_2D, texture->handle);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, texel);
    // Index 1 is the green of the first pixel, 2.0, which a clamping format would return as 1. The
    // tolerance leaves room for rounding in the HDR file, whose channels share one exponent per
    // pixel.
    EXPECT_NEAR(texel[1], 2.0f, 0.05f) << "values above 1 survive";

    LogCapture log;
    // Both ways of adding a component refuse the texture. The empty one has no file to name, so
    // its message stops after the texture's name.
    textures.addComponent(texture, "Assets/sky.hdr", -1);
    textures.addEmptyComponent(texture);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "This function does not work on HDR textures Name: Assets/sky.hdr File: Assets/sky.hdr",
                                "This function does not work on HDR textures Name: Assets/sky.hdr"}));
}

TEST_F(TextureManagerTest, ArrayTexturesAreSharedByName) {
    LogCapture log;
    // An array texture is found again by its name, so an empty one is refused with null and a
    // message. Blank textures may go unnamed, as shown further down.
    EXPECT_EQ(textures.createTexture(2u, "", true), nullptr);
    EXPECT_TRUE(log.has("Name your textures!"));
    Texture* array = textures.createTexture(2u, "pbr", true);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->target, static_cast<uint32_t>(GL_TEXTURE_2D_ARRAY));
    EXPECT_FALSE(array->valid);
    EXPECT_EQ(textures.createTexture(5u, "pbr", false), array) << "found whatever its layer count";
    EXPECT_EQ(array->references, 2);
    EXPECT_EQ(array->layers, 2u);

    // Two unnamed requests of equal size give two textures: an empty name never matches an
    // existing entry.
    Texture* unnamedA = textures.createBlankTexture(8, 8, 4, 1, "");
    Texture* unnamedB = textures.createBlankTexture(8, 8, 4, 1, "");
    EXPECT_NE(unnamedA, unnamedB);
    Texture* target = textures.createBlankTexture(8, 8, 3, 2, "target");
    // The name alone decides: the texture of 8 x 8 with 3 channels and 2 layers comes back
    // although 16 x 16 with 1 channel and 1 layer was asked for. A caller that needs another size
    // has to use another name.
    EXPECT_EQ(textures.createBlankTexture(16, 16, 1, 1, "target"), target);
    EXPECT_EQ(target->references, 2);
    EXPECT_EQ(target->target, static_cast<uint32_t>(GL_TEXTURE_2D_ARRAY));
    EXPECT_EQ(levelParameter(target, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
    EXPECT_FALSE(target->valid);

    Texture* shadow = textures.createBlankShadow32(64, 64, 1, "shadow");
    EXPECT_EQ(levelParameter(shadow, GL_TEXTURE_INTERNAL_FORMAT), GL_DEPTH_COMPONENT32F);
    EXPECT_EQ(textures.createBlankShadow32(64, 64, 1, "shadow"), shadow);

    // A blank texture becomes valid once a framebuffer holds it.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    unnamedA->addToFramebuffer(GL_COLOR_ATTACHMENT0);
    // The depth attachment is 64 x 64 and the colour attachment 8 x 8. Since OpenGL 3.0
    // attachments of different sizes can still form a complete framebuffer.
    shadow->addToFramebuffer(GL_DEPTH_ATTACHMENT);
    EXPECT_TRUE(unnamedA->valid);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
}

TEST_F(TextureManagerTest, MipLevelsOfAllocatedStorage) {
    // The counts fit the whole part of log2 of the longer side, with a minimum of 1: 300 gives 8,
    // and 1 gives 1 instead of 0. For 300 x 200 the last of the 8 levels is 300 >> 7 by 200 >> 7,
    // or 2 x 1.
    EXPECT_EQ(mipLevelCount(256, 256, true), 8);
    EXPECT_EQ(mipLevelCount(300, 200, true), 8);
    EXPECT_EQ(mipLevelCount(1, 1, true), 1);
    EXPECT_EQ(mipLevelCount(300, 200, false), 1);
    Texture* texture = textures.createTexture(1u, "levels", true);
    // allocateTexture() takes the size and channel count from these fields, so they have to be set
    // before it is called. Immutable storage cannot be resized afterwards.
    texture->width = 300;
    texture->height = 200;
    texture->channels = 4;
    textures.allocateTexture(texture);
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_IMMUTABLE_LEVELS), 8);
}

TEST_F(TextureManagerTest, LayersFromComponentsTakeEachFilesFirstChannel) {
    test::writeSolidPng(folder / "Assets/red.png", 4, 4, {200, 1, 2, 255});
    test::writeSolidPng(folder / "Assets/grey.png", 4, 4, {77});
    Texture* texture = textures.createTexture(2u, "packed", false);
    LogCapture log;
    // Neither call can start the texture: an empty component brings no size, and -1 means "keep
    // the channel count", which has not been set yet. Both are refused with a message, and the
    // texture can still be built below.
    textures.addEmptyComponent(texture);
    EXPECT_TRUE(log.has("Empty component cannot be the first component of the first layer of a texture (array)"));
    textures.addComponent(texture, "Assets/red.png", -1);
    EXPECT_TRUE(log.has("This is the first addition to texture packed please set desired number of channels"));

    // The first component fixes the channel count at 3 and the size at 4 x 4. Later calls pass -1
    // to keep that count.
    textures.addComponent(texture, "Assets/red.png", 3);
    textures.addComponent(texture, "Assets/grey.png", -1);
    // Two of three channels are filled, so no layer is counted yet. Until the third arrives,
    // inProgress holds this texture's index and reserves the scratch buffer for it.
    EXPECT_EQ(texture->layersAdded, 0u);
    EXPECT_EQ(textures.inProgress, static_cast<int32_t>(texture->index));
    // The third component, though empty, completes layer 0. That uploads the layer and resets
    // inProgress to -1.
    textures.addEmptyComponent(texture);
    EXPECT_EQ(texture->layersAdded, 1u);
    EXPECT_EQ(textures.inProgress, -1);
    // The second layer can start with -1, since the channel count belongs to the texture and not
    // to the layer. Its third component makes the texture complete and valid.
    textures.addComponent(texture, "Assets/grey.png", -1);
    textures.addComponent(texture, "Assets/red.png", -1);
    textures.addComponent(texture, "Assets/grey.png", -1);
    EXPECT_TRUE(texture->valid);
    EXPECT_EQ(levelParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
    Pixels read = test::readTexture(texture, 0, GL_RGB, 3);
    EXPECT_EQ(Pixels(read.begin(), read.begin() + 2), (Pixels{200, 77})) << "layer 0: red's and grey's first bytes";
    // A layer is 4 x 4 x 3 = 48 bytes, so byte 48 starts layer 1. Its first texel holds grey, red,
    // grey: 77, 200, 77.
    EXPECT_EQ(Pixels(read.begin() + 48, read.begin() + 51), (Pixels{77, 200, 77}));

    textures.addComponent(texture, "Assets/red.png", -1);
    EXPECT_TRUE(log.has("This is already a complete texture! Name: packed File: Assets/red.png"));
}

TEST_F(TextureManagerTest, OneLayerAtATimeAndFailuresReleaseIt) {
    test::writeSolidPng(folder / "Assets/a.png", 4, 4, {10});
    test::writeSolidPng(folder / "Assets/b.png", 8, 8, {20});
    Texture* first = textures.createTexture(1u, "first", false);
    Texture* second = textures.createTexture(1u, "second", false);
    // One of two channels is filled, which leaves "first" in progress and the manager closed to
    // other textures.
    textures.addComponent(first, "Assets/a.png", 2);
    LogCapture log;
    textures.addComponent(second, "Assets/a.png", 2);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"A different texture is currently being created first"});
    // The refused call must not count as a component, or the later layer of "second" would end one
    // channel short.
    EXPECT_EQ(second->componentsAdded, 0u);

    // A wrong size ends the layer in progress, so others may build.
    textures.addComponent(first, "Assets/b.png", -1);
    EXPECT_TRUE(log.has("Image Assets/b.png did not have same dimensions as rest of first"));
    EXPECT_EQ(textures.inProgress, -1);
    textures.addComponent(second, "Assets/a.png", 2);
    EXPECT_EQ(second->componentsAdded, 1u);

    // A texture collected in the middle of its layer does not block the others for good.
    uint64_t secondIndex = second->index;
    // Gives back the single reference, so the collection deletes the texture while its layer is
    // half done. The pointer dangles from then on, which is why the index was saved before.
    second->markForCleanup();
    textures.garbageCollect();
    EXPECT_EQ(textures.inProgress, -1);
    Texture* third = textures.createTexture(1u, "third", false);
    EXPECT_NE(third->index, secondIndex) << "indices are never handed out twice";
    log.clear();
    // With one channel the first component already completes the layer, so a valid texture proves
    // that the manager is free again.
    textures.addComponent(third, "Assets/a.png", 1);
    EXPECT_TRUE(third->valid) << log.dump();
}

TEST_F(TextureManagerTest, ComponentLayerAfterABigImageLayerFitsTheScratchBuffer) {
    // 2400 x 2400 RGB is 16.5 MiB: more than the first scratch buffer of 16 MiB. BMP files,
    // since they write and read fast at this size.
    int const side = 2400;
    Pixels big(static_cast<size_t>(side) * side * 3, 255);
    std::filesystem::create_directories(folder / "Assets");
    ASSERT_NE(stbi_write_bmp("Assets/big.bmp", side, side, 3, big.data()), 0);
    Pixels grey(static_cast<size_t>(side) * side, 90);
    // Written as grey, but stb_image_write stores BMP pixels as RGB. The component takes the first
    // channel, which is still 90.
    ASSERT_NE(stbi_write_bmp("Assets/bigGrey.bmp", side, side, 1, grey.data()), 0);
    Texture* texture = textures.createTexture(2u, "bigLayers", false);
    // Layer 0 comes from a whole image and sets the size and the 3 channels, which lets the
    // component calls below pass -1. Layer 1 then has to be assembled in the scratch buffer, which
    // needs 2400 x 2400 x 3 = 17,280,000 bytes.
    texture->addLayer("Assets/big.bmp", false);
    ASSERT_EQ(texture->channels, 3);
    textures.addComponent(texture, "Assets/bigGrey.bmp", -1);
    textures.addEmptyComponent(texture);
    textures.addEmptyComponent(texture);
    EXPECT_TRUE(texture->valid);
    EXPECT_GE(textures.scratchSize, static_cast<uint32_t>(side) * side * 3);
    Pixels layer = test::readLayer(texture, 0, 1);
    // readLayer returns four bytes per texel, so this is the red of the last one. It sits at the
    // far end of the layer, where a buffer that is too short would show.
    EXPECT_EQ(layer[layer.size() - 4], 90);
}

// A layer the scratch buffer may not grow to hold is refused, whatever the image caps let through.
TEST_F(TextureManagerTest, LayersPastTheScratchLimitAreRefused) {
    test::writeSolidPng(folder / "Assets/grey.png", 16, 16, {90});
    // One byte less than the 768 that a 16 x 16 layer of 3 channels takes.
    textures.scratchLimit = 16 * 16 * 3 - 1;
    LogCapture log;
    Texture* assembled = textures.createTexture(1u, "assembled", false);
    textures.addComponent(assembled, "Assets/grey.png", 3);
    EXPECT_EQ(assembled->componentsAdded, 0u);
    EXPECT_EQ(textures.inProgress, -1) << "others may build";
    Texture* sized = textures.createTexture(1u, "sized", false);
    // sizeFromFile() applies the same limit, so a texture is refused before storage is allocated
    // for layers that could not be assembled.
    EXPECT_FALSE(textures.sizeFromFile(sized, "Assets/grey.png", 3));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Texture assembled is too large to assemble: 16 x 16",
                                                      "Texture sized is too large to assemble: 16 x 16"}));
    textures.scratchLimit = 16 * 16 * 3;
    Texture* fits = textures.createTexture(1u, "fits", false);
    // The need follows from the channels asked for: 16 x 16 x 1 = 256 bytes, within the limit of
    // 768.
    textures.addComponent(fits, "Assets/grey.png", 1);
    EXPECT_TRUE(fits->valid);
}

TEST_F(TextureManagerTest, SizeFromFileBeforeAnythingIsAdded) {
    test::writeSolidPng(folder / "Assets/m.png", 16, 8, {5});
    Texture* texture = textures.createTexture(1u, "sized", true);
    LogCapture log;
    // Each call fails at a different check: no texture, more than 4 channels, and a file that
    // cannot be read. None of them may fix the size, or the valid call below would be refused.
    EXPECT_FALSE(textures.sizeFromFile(nullptr, "Assets/m.png", 3));
    EXPECT_FALSE(textures.sizeFromFile(texture, "Assets/m.png", 5));
    EXPECT_FALSE(textures.sizeFromFile(texture, "Assets/none.png", 3));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"No texture specified", "A texture can't have 5 channels",
                                                      "Could not load texture Assets/none.png"}));
    EXPECT_TRUE(textures.sizeFromFile(texture, "Assets/m.png", 3));
    EXPECT_EQ(texture->width, 16);
    EXPECT_EQ(texture->height, 8);
    // The longer side is 16, and log2(16) = 4 levels. Storage is therefore allocated by
    // sizeFromFile() itself, before any pixels arrive.
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_IMMUTABLE_LEVELS), 4);
    // Taking the size counts as a first addition, so it works once per texture even though no
    // component has been added.
    EXPECT_FALSE(textures.sizeFromFile(texture, "Assets/m.png", 3));
    EXPECT_TRUE(log.has("Can only take the size of sized before anything is added to it"));
    // With the size known, the first components may be empty.
    textures.addEmptyComponent(texture);
    // The 3 channels were set along with the size, so -1 is enough here. The file must still match
    // the 16 x 8 taken before.
    textures.addComponent(texture, "Assets/m.png", -1);
    textures.addEmptyComponent(texture);
    EXPECT_TRUE(texture->valid);
}

TEST_F(TextureManagerTest, AddLayerChecksAndFlattens) {
    test::writePng(folder / "Assets/rgba.png", 2, 1, 4, {0, 0, 0, 128, 10, 20, 30, 255});
    test::writeSolidPng(folder / "Assets/rgb.png", 2, 1, {1, 2, 3});
    test::writeSolidPng(folder / "Assets/wide.png", 4, 1, {1, 2, 3});
    LogCapture log;
    Texture* flat = textures.createTexture(2u, "flat", false);
    flat->addLayer("Assets/rgba.png", true);
    // The refused layer does not use up a place: rgb.png still fits in as the second of two layers
    // and makes the texture valid.
    flat->addLayer("Assets/wide.png", true);
    EXPECT_TRUE(log.has("Assets/wide.png did not have same dimensions as other textures in array flat"));
    flat->addLayer("Assets/rgb.png", true);
    ASSERT_TRUE(flat->valid) << log.dump();
    EXPECT_EQ(flat->channels, 4);
    // Flattening composites onto white: black at alpha 128 gives 0 x 128/255 + 255 x 127/255 =
    // 127, and alpha becomes 255. The opaque second texel keeps its colour.
    EXPECT_EQ(test::readLayer(flat, 0, 0), (Pixels{127, 127, 127, 255, 10, 20, 30, 255}));
    // The texture has had 4 channels since its first layer, so the RGB file is widened with an
    // alpha of 255.
    EXPECT_EQ(test::readLayer(flat, 0, 1), (Pixels{1, 2, 3, 255, 1, 2, 3, 255}));
    flat->addLayer("Assets/rgb.png", true);
    EXPECT_TRUE(log.has("Adding more layers to a texture than it was constructed for."));

    Texture* rgb = textures.createTexture(1u, "rgbOnly", false);
    rgb->addLayer("Assets/rgb.png", false);
    EXPECT_EQ(rgb->channels, 3);
    // A blank texture with one layer is a plain 2D texture, and addLayer() works on array
    // textures.
    Texture* plain = textures.createBlankTexture(2, 2, 4, 1, "plain2d");
    plain->addLayer("Assets/rgb.png", false);
    EXPECT_TRUE(log.has("This is not an array texture!"));
}

TEST_F(TextureManagerTest, FilteringAndWrapping) {
    Texture* texture = textures.createBlankTexture(4, 4, 4, 1, "noMips");
    LogCapture log;
    texture->setFilter(GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Tried to set mipmap filter for noMips which has none."});
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR) << "unchanged";
    // The magnification filter comes first and the minification filter second, as the two checks
    // below show.
    texture->setFilter(GL_NEAREST, GL_LINEAR);
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    texture->setWrapping(GL_CLAMP_TO_EDGE);
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    // With three arguments the order is S, T, R. The single argument above also reached R.
    texture->setWrapping(GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);

    // Bound every frame, an invalid texture is reported once, not once a bind; each texture once.
    log.clear();
    // No framebuffer holds this blank texture, so it is still invalid and bind() has something to
    // report.
    for (int frame = 0; frame < 5; frame++)
        texture->bind(PBRArray);
    textures.createBlankTexture(4, 4, 4, 1, "other")->bind(PBRArray);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Texture::bind - Invalid texture cannot be used! noMips",
                                                      "Texture::bind - Invalid texture cannot be used! other"}));
}

TEST_F(TextureManagerTest, AnisotropyFollowsTheLevelUpToTheDriver) {
    test::writeSolidPng(folder / "Assets/tile.png", 8, 8, {1, 2, 3});
    Texture* mipmapped = textures.createTexture("Assets/tile.png", true);
    Texture* plain = textures.createBlankTexture(8, 8, 3, 1, "plain");
    GLfloat maximum = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &maximum);
    // The table expects up to 16, which a driver with a lower maximum could not deliver.
    if (maximum < 16.0f)
        GTEST_SKIP() << "the driver's maximum is " << maximum;
    // The level is an exponent: 2 gives 2^2 = 4 and 4 gives 16. Level 7 is held at 16 instead of
    // 128, and -1 counts as 0, which gives 1. Ending on 4 leaves 16 in force for the checks after
    // the loop.
    struct Case {
        int level;
        float wanted;
    } const cases[] = {{2, 4.0f}, {7, 16.0f}, {-1, 1.0f}, {0, 1.0f}, {4, 16.0f}};
    for (Case const& c : cases) {
        textures.setTextureFiltering(c.level);
        EXPECT_EQ(textures.anisotropy, c.wanted) << c.level;
        GLfloat set = 0;
        glBindTexture(GL_TEXTURE_2D, mipmapped->handle);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &set);
        EXPECT_EQ(set, c.wanted) << c.level;
    }
    GLfloat untouched = 0;
    glBindTexture(GL_TEXTURE_2D, plain->handle);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &untouched);
    EXPECT_EQ(untouched, 1.0f) << "textures without mipmaps keep their level";

    // The same level again touches no texture.
    glBindTexture(GL_TEXTURE_2D, mipmapped->handle);
    // Plants a value behind the manager's back. If setting level 4 again wrote to the texture, the
    // 2 would turn back into 16.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, 2.0f);
    textures.setTextureFiltering(4);
    GLfloat kept = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &kept);
    EXPECT_EQ(kept, 2.0f);
    // New mipmapped textures get the level in force.
    test::writeSolidPng(folder / "Assets/tile2.png", 8, 8, {1, 2, 3});
    Texture* later = textures.createTexture("Assets/tile2.png", true);
    glBindTexture(GL_TEXTURE_2D, later->handle);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &kept);
    EXPECT_EQ(kept, 16.0f);
}

TEST_F(TextureManagerTest, ReferencesAndGarbageCollection) {
    test::writeSolidPng(folder / "Assets/one.png", 2, 2, {9, 9, 9});
    Texture* kept = textures.createTexture(1u, "kept", false);
    Texture* file = textures.createTexture("Assets/one.png", false);
    Texture* dropped = textures.createTexture(1u, "dropped", false);
    GLuint droppedHandle = dropped->handle;
    textures.createTexture("Assets/one.png", false);
    // The file was requested twice, so one reference is left and it has to survive the collection.
    file->markForCleanup();
    EXPECT_EQ(file->references, 1);
    LogCapture log;
    dropped->markForCleanup();
    // The first call brings the count from 1 to 0 without a message. The second takes it to -1,
    // which is logged, and the collection still removes the texture.
    dropped->markForCleanup();
    EXPECT_EQ(dropped->references, -1);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Texture dropped somehow has *negative* references now!"});
    EXPECT_EQ(textures.textures.size(), 3u) << "giving references back never deletes";
    textures.garbageCollect();
    ASSERT_EQ(textures.textures.size(), 2u);
    // The survivors keep their order when the entry after them is removed.
    EXPECT_EQ(textures.textures[0].get(), kept);
    EXPECT_EQ(textures.textures[1].get(), file);
    EXPECT_FALSE(glIsTexture(droppedHandle));
}

TEST_F(TextureManagerTest, FlatColorOfOneColourImages) {
    test::writeSolidPng(folder / "Assets/plain.png", 1, 1, {255, 0, 0, 128});
    test::writePng(folder / "Assets/mixed.png", 2, 1, 3, {1, 2, 3, 1, 2, 4});
    glm::vec4 colour(-1.0f);
    EXPECT_TRUE(textures.flatColor("Assets/plain.png", false, colour));
    EXPECT_NEAR(colour.a, 128 / 255.0f, 1e-6f);
    EXPECT_EQ(colour.r, 1.0f);
    // The same file by another spelling, now composited onto white. Red stays 1 x 128/255 +
    // 127/255 = 1, green rises from 0 to 127/255, and the result is opaque.
    EXPECT_TRUE(textures.flatColor("./Assets/plain.png", true, colour));
    EXPECT_NEAR(colour.g, 1.0f - 128 / 255.0f, 1e-6f) << "green 0 composited onto white";
    EXPECT_EQ(colour.a, 1.0f);
    glm::vec4 before = colour;
    // The two pixels differ by one in blue alone, which is enough to refuse the image. On failure,
    // here and for the missing file, the output colour stays as it was.
    EXPECT_FALSE(textures.flatColor("Assets/mixed.png", false, colour));
    EXPECT_FALSE(textures.flatColor("Assets/none.png", false, colour));
    EXPECT_EQ(colour, before);
    // The images are only examined: no call here registers a texture with the manager.
    EXPECT_EQ(textures.textures.size(), 0u);
}

} // namespace
} // namespace qvl::graphics
