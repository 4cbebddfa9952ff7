// Particles drawn by the "particle" program at 160 x 120 over a plain background, the instance
// buffer they are drawn from, and their textures (the real RGBA test image).
#include <filesystem>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;
using Pixels = std::vector<unsigned char>;
namespace fs = std::filesystem;

// Puts particles at a known point ahead of a fixed camera and checks the colours where that point
// lands in the picture. Particles go straight into the list of type 0 without an emitter; update
// then fills the instance buffer, and only after that can drawOver show them. The same point is
// projected to find the pixel to read, so placing and checking stay in step.
glm::vec3 const eye(0.0f, 10.0f, 0.0f);
glm::vec3 const ahead(0.0f, 10.0f, -6.0f);

struct ParticlePictures : testing::Test {
    RenderHarness harness;
    ParticleSystem* particles = nullptr;

    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        // Replaces the scene's particle system with one of a fixed seed. The scene owns it; the
        // plain pointer is only borrowed and is valid as long as the scene keeps this system.
        harness.scene->particles = std::make_unique<ParticleSystem>(harness.scene->textures, 99u);
        particles = harness.scene->particles.get();
        harness.placeCamera(eye, glm::vec3(0.0f, 0.0f, -1.0f));
    }

    // One particle of a type of that colour and blending in front of the camera.
    void addParticle(glm::vec4 const& colour, bool blended, std::string const& texture = "") {
        simulation::ParticleTypeData type;
        type.name = "Test";
        type.texture = texture;
        type.lifetimeMS = 60000.0f;
        // Equal sizes and equal colours at all keys make the look independent of the particle's
        // age.
        type.size[0] = type.size[1] = type.size[2] = type.size[3] = 3.0f;
        for (glm::vec4& key : type.color)
            key = colour;
        type.useInvAlpha = blended;
        particles->setParticleType(0, type);
        ParticleSystem::Particle particle;
        particle.position = ahead;
        particle.lifetimeMS = 60000.0f;
        particles->particleTypes[0].particles.push_back(particle);
        particles->update(1.0, eye, 500.0f);
    }

    // Draws the frame (which sets the camera block), then the particles alone over `background`.
    Pixels drawOver(glm::vec4 const& background, std::string const& suffix) {
        harness.drawFrame(suffix + "_scene");
        graphics::RenderTarget& target = *harness.scene->target;
        // The background has to be set before the target is put to use, since the checks beside
        // and behind the particle rely on finding this colour there.
        std::copy(&background[0], &background[0] + 4, target.settings.clearColor);
        target.use();
        glEnable(GL_DEPTH_TEST);
        particles->render(harness.scene->shaders, harness.scene->lightSpaceMatrices);
        Pixels pixels = harness.scene->readPixels();
        harness.savePng(pixels, suffix);
        return pixels;
    }

    glm::ivec4 centre(Pixels const& pixels) const {
        glm::vec2 at = harness.project(ahead);
        return harness.pixel(pixels, static_cast<int>(at.x), static_cast<int>(at.y));
    }
};

// White added to a background of 0.05, about 13 of 255, must pass 200. Half transparent red over
// white gives red 0.5 + 0.5 = 1, while green and blue get 0.5 x 1, about 128, hence the range of
// 100 to 160. Adding instead of blending would leave them at 255.
TEST_F(ParticlePictures, AdditiveBrightensAndAlphaBlendsOverTheBackground) {
    addParticle(glm::vec4(1.0f), false);
    Pixels additive = drawOver(glm::vec4(0.05f, 0.05f, 0.05f, 1.0f), "_additive");
    glm::ivec4 lit = centre(additive);
    EXPECT_GT(lit.r, 200);
    EXPECT_GT(lit.g, 200);
    EXPECT_LT(harness.pixel(additive, 2, 2).r, 20) << "the corner keeps the background";

    // Without this the white particle would still be there and be drawn along with the red one.
    particles->clear();
    addParticle(glm::vec4(1.0f, 0.0f, 0.0f, 0.5f), true);
    glm::ivec4 red = centre(drawOver(glm::vec4(1.0f), "_blended"));
    EXPECT_GT(red.r, 240);
    for (int channel : {red.g, red.b}) {
        EXPECT_GT(channel, 100);
        EXPECT_LT(channel, 160);
    }
}

TEST_F(ParticlePictures, AMissingProgramDrawsNothing) {
    addParticle(glm::vec4(1.0f), false);
    // The pointer is put back before the check, so the rest of the test and the teardown find the
    // shaders as they were.
    graphics::Program* kept = harness.scene->shaders->particle;
    harness.scene->shaders->particle = nullptr;
    Pixels pixels = drawOver(glm::vec4(0.05f, 0.05f, 0.05f, 1.0f), "_noProgram");
    harness.scene->shaders->particle = kept;
    EXPECT_LT(centre(pixels).r, 20);
}

TEST_F(ParticlePictures, TheInstanceBufferGrowsToTwiceTheNeed) {
    addParticle(glm::vec4(1.0f), false);
    for (int i = 0; i < 4; i++) {
        ParticleSystem::Particle particle;
        particle.position = ahead + glm::vec3(static_cast<float>(i), 0.0f, 0.0f);
        particle.lifetimeMS = 60000.0f;
        particles->particleTypes[0].particles.push_back(particle);
    }
    particles->update(2.0, eye, 500.0f);
    // Counted in floats: 5 particles of 9 floats need 45, and twice that is 90.
    EXPECT_EQ(particles->bufferCapacity, 5u * 9u * 2u);
    std::vector<float> floats = test::bufferFloats(particles->instanceBuffer);
    // The whole buffer is read, including the unused second half. Instance 1 starts at float 9,
    // and its size follows x, y and z at 9 + 3 = 12.
    ASSERT_EQ(floats.size(), 90u);
    EXPECT_EQ(floats[9], ahead.x) << "the second instance's x";
    EXPECT_EQ(floats[12], 3.0f) << "its size";
    // The same five particles need 45 floats again, which fit, so the capacity must not double
    // once more.
    particles->update(3.0, eye, 500.0f);
    EXPECT_EQ(particles->bufferCapacity, 90u) << "updated in place";
}

TEST_F(ParticlePictures, RealImageTexturesAndTheirReferences) {
    QVL_REQUIRE_TESTDATA();
    fs::copy_file(test::testdataDir() / "media/rgba_64x64.png", "spark.png");
    graphics::Texture* texture = harness.scene->textures->createTexture("spark.png", true);
    ASSERT_NE(texture, nullptr);
    // Counted after the test's own createTexture call, so the difference is what the particle type
    // takes and clear gives back.
    int before = texture->references;
    addParticle(glm::vec4(1.0f), true, "spark.png");
    ASSERT_EQ(particles->particleTypes[0].texture, texture);
    EXPECT_EQ(texture->references, before + 1);
    Pixels pixels = drawOver(glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), "_textured");
    glm::ivec4 middle = centre(pixels);
    EXPECT_GT(middle.r, middle.g) << "the image's opaque centre, not the green background";
    // The image's transparent corners leave the background.
    glm::vec2 at = harness.project(ahead + glm::vec3(-1.45f, 1.45f, 0.0f));
    // Half of the size 3 is 1.5, so an offset of 1.45 lies just inside the corner of the particle.
    glm::ivec4 corner = harness.pixel(pixels, static_cast<int>(at.x) + 1, static_cast<int>(at.y) + 1);
    EXPECT_GT(corner.g, 200);
    EXPECT_LT(corner.r, 60);

    particles->clear();
    EXPECT_EQ(texture->references, before);
}

} // namespace
} // namespace qvl::render
