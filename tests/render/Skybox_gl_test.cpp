// The sky box under Xvfb: image skies written at test time become cube maps with the right
// orientation, reflection levels and irradiance; refused paths and images leave the slot empty
// with their message; the sky block and the lit scene's sky light.
#include <cmath>
#include <cstring>
#include <regex>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "SkyFolder.h"
#include "SkyTestImages.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "render/FloatImage.h"
#include "render/SimulatedSky.h"
#include "render/Skybox.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using SkyboxTest = SkyFolder;
// The irradiance of a uniform sky of radiance L is pi * L, so L = 0.5 gives this value.
constexpr float halfPi = 1.5707963f;

// Log lines that start with `prefix`.
int countStarting(::qvl::test::LogCapture const& log, std::string const& prefix) {
    // Searching backwards from position 0 can match only at the start, so a prefix in the middle
    // of a message doesn't count.
    int count = 0;
    for (auto const& line : log.lines)
        count += line.text.rfind(prefix, 0) == 0;
    return count;
}

// The centre texel of one face and level of a cube map.
glm::vec3 faceCentre(uint32_t texture, int face, int level) {
    // Works for any level because the size is asked from OpenGL: level 5 of a 512-texel cube is 16
    // wide. The data is requested as RGBA whatever the texture stores, hence four floats a texel.
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    GLint size = 0;
    GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &size);
    std::vector<float> texels(static_cast<size_t>(size) * size * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(target, level, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    // An even size has no exact middle, so this takes the texel just past it: for size 16, (8 * 16
    // + 8) * 4 = 544. A size of 1 gives index 0.
    size_t at = (static_cast<size_t>(size / 2) * size + size / 2) * 4;
    return {texels[at], texels[at + 1], texels[at + 2]};
}

// `level` picks the kind of query. Width belongs to one image, here face +X at level 0, while the
// maximum level belongs to the whole texture; OpenGL refuses a name given to the wrong call.
GLint cubeParameter(uint32_t texture, GLenum name, bool level) {
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    GLint value = 0;
    if (level)
        glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, name, &value);
    else
        glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, name, &value);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return value;
}

TEST_F(SkyboxTest, EverySkyProgramLinks) {
    graphics::ShaderManager& programs = *shaders;
    // The pointer is tested before `compiled`, so a program missing from the list fails the test
    // instead of crashing it.
    for (graphics::Program* program :
         {programs.sky, programs.skyPrefilter, programs.skyLut, programs.cloudNoise, programs.skyClouds,
          programs.cloudResolve, programs.skyIrradiance, programs.brick})
        EXPECT_TRUE(program && program->compiled);
    EXPECT_FALSE(shaderListFailed);
}

TEST_F(SkyboxTest, ConstantPanoramaBlursToItself) {
    ::qvl::test::writePanorama(file("Sky/flat.hdr"), 64, 32, [](int, int) { return glm::vec3(0.5f); });
    ::qvl::test::LogCapture log;
    sky().update("Sky/flat.hdr", "", true);
    auto infos = log.texts('i');
    // Stops the test unless exactly one message exists, since infos[0] is read next.
    ASSERT_EQ(infos.size(), 1u) << log.dump();
    EXPECT_TRUE(
        std::regex_match(infos[0], std::regex("Loaded skybox Sky/flat.hdr with image based lighting in \\d+ ms")))
        << infos[0];
    Skybox::Slot const& slot = sky().slots[0];
    // The tests here tell the kinds apart as 0 for an empty slot, 1 for face images, 2 for a
    // panorama and 3 for the simulated sky.
    EXPECT_EQ(slot.kind, 2);
    EXPECT_TRUE(slot.imageBasedLighting);
    EXPECT_EQ(cubeParameter(slot.texture, GL_TEXTURE_WIDTH, true), 512);
    // Level 0 is the sky itself and levels 1 to 5 are its reflections, with faces 256, 128, 64, 32
    // and 16 texels wide.
    EXPECT_EQ(cubeParameter(slot.texture, GL_TEXTURE_MAX_LEVEL, false), 5);
    // Coefficient 0 is the part of the irradiance that is the same in every direction. For this
    // sky of 0.5 it is the whole of it, pi * 0.5.
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(slot.irradiance[0][c], halfPi, halfPi * 0.01);
    // A constant sky favours no direction, so anything left here would come from uneven weights
    // over the cube's texels.
    for (size_t k = 1; k < 9; k++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(slot.irradiance[k][c], 0.0f, 0.005f) << "coefficient " << k;
    // Blurring a constant must return it on each level and face; filter weights that don't add up
    // to one would brighten or darken the deeper levels.
    for (int level = 0; level <= 5; level++)
        for (int face = 0; face < 6; face++) {
            glm::vec3 texel = faceCentre(slot.texture, face, level);
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(texel[c], 0.5f, 0.01f) << "face " << face << " level " << level;
        }
}

// Orientation of the panorama, the face directions, the solid-angle weights and the basis
// constants in one check.
TEST_F(SkyboxTest, UpperHalfPanoramaLightsFromAbove) {
    ::qvl::test::writePanorama(file("Sky/half.hdr"), 64, 32,
                               [](int, int y) { return glm::vec3(y < 16 ? 1.0f : 0.0f); });
    sky().update("Sky/half.hdr", "", true);
    Skybox::Slot const& slot = sky().slots[0];
    ASSERT_EQ(slot.kind, 2);
    // Rows 0 to 15 of 32 are the half above the horizon. Coefficient 1 is the vertical term:
    // straight up the two add to pi, the full light of a sky of radiance 1, and straight down they
    // cancel to zero. A panorama read upside down would turn coefficient 1 negative. The remaining
    // terms vanish for an evenly lit half.
    for (size_t k = 0; k < 9; k++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(slot.irradiance[k][c], k < 2 ? halfPi : 0.0f, k < 2 ? halfPi * 0.01f : 0.01f)
                << "coefficient " << k;
    EXPECT_NEAR(faceCentre(slot.texture, 2, 0).g, 1.0f, 0.01f) << "+Y";
    EXPECT_NEAR(faceCentre(slot.texture, 3, 0).g, 0.0f, 0.01f) << "-Y";
}

TEST_F(SkyboxTest, FaceSkiesFollowTheFaceRules) {
    // Each channel is 0 or 255, the two values an sRGB conversion leaves unchanged, so the colours
    // can be compared exactly after rounding.
    glm::u8vec3 const colours[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    // "open" gets no image 5, which makes the bottom face fall back to image 0; "closed" gets its
    // own below.
    for (int f = 0; f < 5; f++) {
        ::qvl::test::writeSolidPng(file("Sky/open_" + std::to_string(f) + ".png"), 8, 8, colours[f]);
        ::qvl::test::writeSolidPng(file("Sky/closed_" + std::to_string(f) + ".png"), 8, 8, colours[f]);
    }
    ::qvl::test::writeSolidPng(file("Sky/closed_5.png"), 8, 8, colours[5]);

    // OpenGL's faces +X, -X, +Y, -Y, +Z, -Z take the images' faces 1, 2, 0, 0 or 5, 3, 4.
    struct Case {
        char const* path;
        int bottomImage;
    } const cases[] = {{"Sky/open", 0}, {"Sky/closed", 5}};
    for (Case const& entry : cases) {
        sky().update(entry.path, "", true);
        Skybox::Slot const& slot = sky().slots[0];
        ASSERT_EQ(slot.kind, 1) << entry.path;
        // Indexed by OpenGL's face number. Face 3, the bottom, is image 0 and so red for "open",
        // but image 5 and so magenta for "closed".
        int const image[6] = {1, 2, 0, entry.bottomImage, 3, 4};
        for (int face = 0; face < 6; face++)
            EXPECT_EQ(glm::round(faceCentre(slot.texture, face, 0) * 255.0f), glm::vec3(colours[image[face]]))
                << entry.path << " face " << face;
        // Image-based lighting is asked for, but face skies never get it.
        EXPECT_FALSE(slot.imageBasedLighting);
        // Even at full day the weight must be zero, and the coefficients must not keep values from
        // another sky.
        sky().passUniforms(shaders, 0.0f);
        EXPECT_EQ(shaders->skyUniforms.dayWeight, 0.0f);
        for (glm::vec4 const& coefficient : shaders->skyUniforms.dayIrradiance)
            EXPECT_EQ(coefficient, glm::vec4(0.0f));
    }

    ::qvl::test::writeSolidPng(file("Sky/wide_0.png"), 4096, 16, colours[0]);
    for (int f = 1; f < 5; f++)
        ::qvl::test::writeSolidPng(file("Sky/wide_" + std::to_string(f) + ".png"), 8, 8, colours[f]);
    // The first image is 4096 pixels wide, yet the cube's faces stop at 2048. The images also
    // differ in size, which must not stop the sky from loading.
    sky().update("Sky/wide", "", false);
    EXPECT_EQ(cubeParameter(sky().slots[0].texture, GL_TEXTURE_WIDTH, true), 2048);
}

TEST_F(SkyboxTest, RefusedSkiesLeaveTheSlotEmpty) {
    ::qvl::test::writeSolidPng(file("Sky/cloudy_0.png"), 4, 4, glm::u8vec3{10, 10, 10});
    ::qvl::test::writeSolidPng(file("Sky/cloudy_1.png"), 4, 4, glm::u8vec3{10, 10, 10});
    ::qvl::test::writeFile(file("Sky/bad.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n\x02\x02");
    // A header promising a 40000 x 20000 panorama, a few bytes of it after: refused by its
    // header, before any decoding.
    ::qvl::test::writeFile(file("Sky/huge.hdr"),
                           "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 40000\n" + std::string(64, '\x01'));
    // `decodes` tells how far loading got. A path outside the folder is refused before any file is
    // decoded; "cloudy" decodes faces 0 and 1 and stops at the missing face 2; "bad" has an
    // acceptable header, so its decoding is tried and fails. The line break in the second path
    // must appear escaped, so that the message stays a single log entry.
    struct Case {
        char const* path;
        char const* message;
        int decodes;
    } const cases[] = {
        {"../outside.hdr", "Server sent a skybox path outside the game folder: ../outside.hdr", 0},
        {"../\nLoaded skybox x.hdr", "Server sent a skybox path outside the game folder: ../\\nLoaded skybox x.hdr", 0},
        {"Sky/cloudy", "Could not load skybox face Sky/cloudy_2.png", 2},
        {"Sky/bad.hdr", "Could not load skybox Sky/bad.hdr", 1},
        {"Sky/huge.hdr", "Could not load skybox Sky/huge.hdr", 0},
    };
    for (Case const& entry : cases) {
        ::qvl::test::LogCapture log;
        // decodeCount is a running total shared by all loads, so each case compares it with its
        // own starting value.
        int const decodes = FloatImage::decodeCount;
        sky().update("", entry.path, true);
        // Comparing the whole list also rules out a second error for the same path.
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.message}) << log.dump();
        EXPECT_EQ(FloatImage::decodeCount - decodes, entry.decodes) << entry.path;
        // The second path given to update fills slot 1, the night sky.
        EXPECT_EQ(sky().slots[1].kind, 0) << entry.path;
        EXPECT_EQ(sky().slots[1].texture, 0u) << entry.path;
    }

    // With both paths empty, bind still has to give the shaders a cube map on each sky unit, which
    // is what the fallback is for.
    sky().update("", "", true);
    sky().bind();
    for (GLenum unit : {graphics::SkyDay, graphics::SkyNight}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
        EXPECT_EQ(static_cast<uint32_t>(bound), sky().fallbackTexture) << "unit " << unit;
    }
    // The active unit is context state. The helpers here bind textures without choosing a unit, so
    // unit 0 is put back.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(SkyboxTest, PathsAndSettingDecideWhatLoads) {
    ::qvl::test::writePanorama(file("Sky/day.hdr"), 16, 8, [](int, int) { return glm::vec3(0.2f); });
    for (int f = 0; f < 5; f++)
        ::qvl::test::writeSolidPng(file("Sky/night_" + std::to_string(f) + ".png"), 4, 4, glm::u8vec3{0, 0, 40});
    ::qvl::test::LogCapture log;

    // The keyword matches regardless of the capital, while dayPath keeps the spelling it was
    // given.
    sky().update("Simulated", "", true);
    EXPECT_TRUE(log.has("Using the simulated sky"));
    EXPECT_EQ(sky().dayPath, "Simulated");
    EXPECT_EQ(sky().slots[0].kind, 3);
    ASSERT_NE(sky().simulatedSky, nullptr);

    // Switching the day slot to an image also destroys the simulated sky object.
    sky().update("Sky/day.hdr", "Sky/night", true);
    EXPECT_EQ(sky().simulatedSky, nullptr);
    EXPECT_EQ(countStarting(log, "Loaded skybox Sky/day.hdr"), 1);
    EXPECT_EQ(countStarting(log, "Loaded skybox Sky/night"), 1);
    // Only the lighting flag changes. The panorama must reload because its reflection levels
    // depend on the flag; the face sky never has lighting, so it stays. The log still holds the
    // earlier loads, hence totals of 2 and 1.
    sky().update("Sky/day.hdr", "Sky/night", false);
    EXPECT_EQ(countStarting(log, "Loaded skybox Sky/day.hdr"), 2) << "the HDR sky reloads without lighting";
    EXPECT_FALSE(sky().slots[0].imageBasedLighting);
    EXPECT_EQ(countStarting(log, "Loaded skybox Sky/night"), 1) << "the face sky stays";

    // Clearing the log lets the counts below start at zero.
    log.clear();
    sky().update("Sky/missing.hdr", "Sky/night", false);
    sky().update("Sky/missing.hdr", "Sky/night", false);
    EXPECT_EQ(countStarting(log, "Could not load skybox Sky/missing.hdr"), 1) << "a failed path is not tried again";
    // The remembered failure belongs to that path alone: a different one loads as usual.
    sky().update("Sky/day.hdr", "Sky/night", false);
    EXPECT_EQ(sky().slots[0].kind, 2);
}

// Reads the buffer back from OpenGL rather than the copy in ShaderManager, so the tests see the
// bytes the shaders get.
std::vector<unsigned char> skyBlock(graphics::ShaderManager const& shaders) {
    std::vector<unsigned char> bytes(sizeof(graphics::SkyUniforms));
    glBindBuffer(GL_UNIFORM_BUFFER, shaders.skyBuffer);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return bytes;
}

// Copies the bytes because a cast pointer could break alignment and aliasing rules. The offset
// isn't checked: the value must end within the block.
template <typename T>
T at(std::vector<unsigned char> const& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST_F(SkyboxTest, SkyBlockAfterPassUniforms) {
    ::qvl::test::writePanorama(file("Sky/day.hdr"), 16, 8, [](int, int) { return glm::vec3(0.2f); });
    for (int f = 0; f < 5; f++)
        ::qvl::test::writeSolidPng(file("Sky/night_" + std::to_string(f) + ".png"), 4, 4, glm::u8vec3{0, 0, 40});
    sky().update("Sky/day.hdr", "Sky/night", true);
    sky().passUniforms(shaders, 0.25f);
    auto bytes = skyBlock(*shaders);
    // Two sets of nine vec4 coefficients, 144 bytes each, come first, day at 0 and night at 144.
    // From 288 follow the night amount, the day and night kinds, the day and night lighting
    // weights and the last reflection level. The day weight is 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(at<float>(bytes, 288), 0.25f);
    EXPECT_EQ(at<int32_t>(bytes, 292), 2);
    EXPECT_EQ(at<int32_t>(bytes, 296), 1);
    EXPECT_FLOAT_EQ(at<float>(bytes, 300), 0.75f);
    EXPECT_FLOAT_EQ(at<float>(bytes, 304), 0.0f) << "the face sky has no lighting";
    EXPECT_FLOAT_EQ(at<float>(bytes, 308), 5.0f);
    // A uniform sky of 0.2 has irradiance pi * 0.2, about 0.628.
    EXPECT_NEAR(at<float>(bytes, 0), 0.2f * 2 * halfPi, 0.01f);

    sky().update("simulated", "Sky/night", true);
    sky().passUniforms(shaders, 0.25f);
    bytes = skyBlock(*shaders);
    // The simulated sky covers day and night by itself. The night slot reads as empty although a
    // path was given, the night amount drops to 0 and the day weight rises to 1 despite the 0.25
    // passed in.
    EXPECT_EQ(at<int32_t>(bytes, 292), 3);
    EXPECT_EQ(at<int32_t>(bytes, 296), 0);
    EXPECT_FLOAT_EQ(at<float>(bytes, 300), 1.0f);
    // Walks the 36 floats of the night coefficients, which must not keep anything from the
    // previous sky.
    for (size_t offset = 144; offset < 288; offset += 4)
        EXPECT_EQ(at<float>(bytes, offset), 0.0f) << offset;
    EXPECT_FLOAT_EQ(at<float>(bytes, 288), 0.0f);
}

// An HDR sky's levels below the first hold its blurred reflections, not smaller copies of it: the
// background must show level 0 wherever the sky is drawn smaller than its texels.
TEST(SkyBackground, ShowsTheSkyItselfNotItsReflectionLevels) {
    ::qvl::test::RenderHarness harness;
    ASSERT_TRUE(harness.valid());
    ::qvl::test::writePanorama(harness.folder / "Sky/grey.hdr", 64, 32, [](int, int) { return glm::vec3(0.5f); });
    // Both slots show the same sky, so the time of day cannot change the picture.
    harness.scene->skyDay = harness.scene->skyNight = "Sky/grey.hdr";
    harness.scene->imageBasedLighting = true;
    harness.drawFrame();
    Skybox const& sky = *harness.scene->skybox;
    // Without lighting there would be no reflection levels to paint, and the test would prove
    // nothing.
    ASSERT_TRUE(sky.slots[0].imageBasedLighting);
    // Red reflection levels: any of them in the background turns it red.
    for (Skybox::Slot const& slot : sky.slots) {
        glBindTexture(GL_TEXTURE_CUBE_MAP, slot.texture);
        for (int level = 1; level <= Skybox::reflectionLevels; level++) {
            int size = Skybox::panoramaFaceSize >> level;
            // Starts black and sets every third float, so a texel becomes (0.5, 0, 0): as much red
            // as the grey sky, with green and blue gone.
            std::vector<float> red(static_cast<size_t>(size) * size * 3, 0.0f);
            for (size_t i = 0; i < red.size(); i += 3)
                red[i] = 0.5f;
            for (int face = 0; face < 6; face++)
                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), level, 0, 0, size, size,
                                GL_RGB, GL_FLOAT, red.data());
        }
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    // Paths and setting are unchanged, so this frame draws the painted textures instead of loading
    // the sky again.
    auto pixels = harness.drawFrame();
    // Samples the middle and two opposite corners, because the texture level chosen can vary
    // across the view.
    for (glm::ivec2 at : {glm::ivec2(2, 2), glm::ivec2(harness.width() / 2, harness.height() / 2),
                          glm::ivec2(harness.width() - 3, harness.height() - 3)}) {
        glm::ivec4 colour = harness.pixel(pixels, at.x, at.y);
        // Grey keeps red and green together, while a red level would drive them apart. The check
        // on green below keeps a black picture from passing as grey.
        EXPECT_NEAR(colour.r, colour.g, 8) << at.x << "," << at.y;
        EXPECT_GT(colour.g, 40) << at.x << "," << at.y;
    }
}

// At midnight only the faint moon lights the brick: the sky's irradiance from above, with
// image-based lighting on, makes its top face much brighter than the day cycle's ambient alone.
TEST(SkyLight, BrightensAWhiteBrickAtNight) {
    ::qvl::test::RenderHarness::Options options;
    options.scene.shadowSize = 256; // only the faint moon casts shadows here
    ::qvl::test::RenderHarness harness(options);
    ASSERT_TRUE(harness.valid());
    auto file = [&](std::string const& name) { return harness.folder / name; };
    ::qvl::test::writePanorama(file("Sky/half.hdr"), 64, 32,
                               [](int, int y) { return glm::vec3(y < 16 ? 1.0f : 0.0f); });
    harness.addBrick(0, 0, 0, 4, 4, 3, {255, 255, 255, 255});
    harness.scene->frameBox({0, 0, 0}, {4, 1.2f, 4});
    harness.scene->timeOfDay = 0.0;
    harness.scene->skyDay = harness.scene->skyNight = "Sky/half.hdr";
    float brightness[2];
    // The flag doubles as the index: brightness[0] is without lighting and brightness[1] with it.
    // The scene is otherwise the same.
    for (bool lighting : {false, true}) {
        harness.scene->imageBasedLighting = lighting;
        auto pixels = harness.drawFrame(lighting ? "_on" : "_off");
        // At exactly 1 the day sky has no share left in the picture.
        ASSERT_EQ(harness.scene->environment.nightAmount, 1.0f);
        // The middle of the top face: the brick covers 4 x 4 and its 3 height units make 1.2.
        glm::vec2 top = harness.project({2.0f, 1.2f, 2.0f});
        int x = static_cast<int>(top.x), y = static_cast<int>(top.y);
        // The end coordinates are exclusive, so this averages 5 x 5 pixels around the point.
        glm::vec4 mean = harness.mean(pixels, x - 2, y - 2, x + 3, y + 3);
        brightness[lighting] = (mean.r + mean.g + mean.b) / 3.0f;
    }
    EXPECT_GE(brightness[1], 3.0f * brightness[0]) << brightness[0] << " off, " << brightness[1] << " on";
    // Needed beside the ratio, which two black pictures would also meet, as 0 >= 3 * 0.
    EXPECT_GT(brightness[1], 20.0f);
}

} // namespace
} // namespace qvl::render
