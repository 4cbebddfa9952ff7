// World decals drawn: decal types with their materials and messages, the uploaded geometry,
// and pictures of a decal with a real RGBA image (opaque purple centre, transparent corners)
// on the face of a brick, kept in test-output/render/ of the build folder.
#include "render/WorldDecals.h"

#include <algorithm>
#include <filesystem>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "graphics/ShaderManager.h"
#include "support/LogCapture.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using environment::WorldDecal;
using test::LogCapture;
using Pixels = std::vector<unsigned char>;
namespace fs = std::filesystem;

WorldDecal decalAt(glm::vec3 position, glm::vec3 normal, float size, int brick = -1, uint16_t type = 0) {
    WorldDecal decal;
    decal.type = type;
    decal.position = position;
    decal.normal = normal;
    decal.size = size;
    decal.brick = brick;
    return decal;
}

class WorldDecalsGl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.valid());
        fs::create_directories("Decals");
        test::writeFile("Decals/bad.txt", "albedo spray.png without a tab\n");
    }
    // The real RGBA image as a decal type's albedo; false when the shared test data is absent.
    bool writeSprayMaterial() {
        if (test::testdataDir().empty() || !fs::exists(test::testdataDir() / "media/rgba_64x64.png"))
            return false;
        fs::copy_file(test::testdataDir() / "media/rgba_64x64.png", "Decals/spray.png",
                      fs::copy_options::overwrite_existing);
        test::writeFile("Decals/spray.txt", "albedo\tspray.png\nroughness\t1\n");
        return true;
    }
    // The scene's frame, then the decals over it as the scene pass draws them after the bricks.
    Pixels drawWithDecals(std::string const& suffix) {
        tools::RenderScene& scene = *harness.scene;
        scene.drawFrame();
        decals.update(scene.holder.get());
        decals.render(scene.shaders, scene.lightSpaceMatrices, scene.shadowSoftness, scene.coloredShadows);
        glFinish();
        Pixels pixels = scene.readPixels();
        harness.savePng(pixels, suffix);
        return pixels;
    }
    glm::vec4 around(Pixels const& pixels, glm::vec3 const& world, int half = 2) {
        glm::vec2 at = harness.project(world);
        return harness.mean(pixels, int(at.x) - half, int(at.y) - half, int(at.x) + half + 1, int(at.y) + half + 1);
    }

    test::RenderHarness harness;
    WorldDecals decals;
};

TEST_F(WorldDecalsGl, TypesWithoutAUsableMaterialSayWhyAndKeepTheirDecalsUndrawn) {
    auto textures = harness.scene->textures;
    {
        LogCapture log;
        decals.setType(0, "Spray", "Decals/spray.txt", textures);
        decals.setType(0, "Spray", "../spray.txt", textures);
        decals.setType(2, "Bad", "Decals/bad.txt", textures);
        std::vector<std::string> errors = log.errors();
        for (char const* line : {"No material Decals/spray.txt for decal type Spray, its decals won't be drawn",
                                 "No material ../spray.txt for decal type Spray, its decals won't be drawn",
                                 "Could not load material Decals/bad.txt for decal type Bad"}) {
            EXPECT_EQ(log.count(line), 1) << log.dump();
            EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << line << " is an error line";
        }
    }
    ASSERT_EQ(decals.types.size(), 3u);
    EXPECT_EQ(decals.types[0].name, "Spray");
    EXPECT_EQ(decals.types[1].name, "");
    EXPECT_EQ(decals.types[2].name, "Bad");
    for (auto const& type : decals.types)
        EXPECT_EQ(type.material, nullptr);

    decals.append(decalAt({0, 0, 0}, {0, 1, 0}, 1, -1, 0));
    decals.append(decalAt({5, 0, 0}, {0, 1, 0}, 1, -1, 9)); // a type never defined
    decals.update(harness.scene->holder.get());
    EXPECT_EQ(decals.decals.size(), 2u);
    ASSERT_EQ(decals.typeDraws.size(), 3u);
    for (auto const& draw : decals.typeDraws)
        EXPECT_EQ(draw.count, 0);

    if (!writeSprayMaterial())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    // A material that exists and loads is still refused when its path leaves the game folder.
    std::string outside = fs::absolute("Decals/spray.txt").string();
    {
        LogCapture refused;
        decals.setType(0, "Spray", outside, textures);
        EXPECT_EQ(refused.count("No material " + outside + " for decal type Spray, its decals won't be drawn"), 1)
            << refused.dump();
        EXPECT_EQ(decals.types[0].material, nullptr);
    }
    LogCapture log;
    decals.setType(0, "Spray", "Decals/spray.txt", textures);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    ASSERT_NE(decals.types[0].material, nullptr);
    decals.update(harness.scene->holder.get());
    EXPECT_EQ(decals.typeDraws[0].first, 0);
    EXPECT_EQ(decals.typeDraws[0].count, 6);
    std::vector<float> uploaded = test::bufferFloats(decals.vertexBuffer);
    ASSERT_EQ(uploaded.size(), 6u * WorldDecals::floatsPerVertex);
    std::vector<float> wanted;
    WorldDecals::appendVertices(wanted, decals.decals[0], nullptr);
    EXPECT_EQ(uploaded, wanted);
    // Redefined without a usable material, the type stops drawing again.
    decals.setType(0, "Spray", "Decals/bad.txt", textures);
    decals.update(harness.scene->holder.get());
    EXPECT_EQ(decals.typeDraws[0].count, 0);
}

TEST_F(WorldDecalsGl, TypesDrawInIdOrderEachAsOneRunAndRemovedBricksDropTheirDecals) {
    if (!writeSprayMaterial())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    auto textures = harness.scene->textures;
    decals.setType(1, "One", "Decals/spray.txt", textures);
    decals.setType(0, "Zero", "Decals/spray.txt", textures);
    bricks::Brick* brick = harness.addBrick(0, 0, 0, 4, 4, 3, {255, 255, 255, 255});
    decals.append(decalAt({1, 1.2f, 1}, {0, 1, 0}, 1, static_cast<int>(brick->id), 1));
    decals.append(decalAt({9, 0, 0}, {0, 1, 0}, 1, -1, 0));
    decals.append(decalAt({2, 1.2f, 2}, {0, 1, 0}, 1, static_cast<int>(brick->id), 1));
    decals.update(harness.scene->holder.get());
    ASSERT_EQ(decals.typeDraws.size(), 2u);
    EXPECT_EQ(decals.typeDraws[0].first, 0);
    EXPECT_EQ(decals.typeDraws[0].count, 6);
    EXPECT_EQ(decals.typeDraws[1].first, 6);
    EXPECT_EQ(decals.typeDraws[1].count, 12);
    std::vector<float> uploaded = test::bufferFloats(decals.vertexBuffer);
    ASSERT_EQ(uploaded.size(), 18u * WorldDecals::floatsPerVertex);
    EXPECT_FLOAT_EQ(uploaded[0], 8.5f) << "type 0's decal comes first";
    EXPECT_FLOAT_EQ(uploaded[6 * WorldDecals::floatsPerVertex], 0.5f) << "then type 1's in arrival order";

    harness.scene->holder->remove(brick, false);
    decals.update(harness.scene->holder.get());
    ASSERT_EQ(decals.decals.size(), 1u);
    EXPECT_EQ(decals.decals[0].position.x, 9.0f);
    EXPECT_EQ(decals.typeDraws[1].count, 0);
}

TEST_F(WorldDecalsGl, RealImageOnABrickFaceShowsThroughItsAlphaAndStaysOnTheBrick) {
    if (!writeSprayMaterial())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    decals.setType(0, "Spray", "Decals/spray.txt", harness.scene->textures);
    ASSERT_NE(decals.types[0].material, nullptr);
    ASSERT_TRUE(harness.scene->shaders->decal->compiled);
    bricks::Brick* white = harness.addBrick(0, 0, 0, 4, 4, 3, {255, 255, 255, 255});
    // Looking at the +z face (x 0 to 4, y 0 to 1.2) from in front of it.
    harness.placeCamera({2, 0.6f, 5.2f}, {0, 0, -1});
    glm::vec3 centre(2, 0.6f, 4), corner(2 - 0.47f, 0.6f - 0.47f, 4);
    Pixels bare = drawWithDecals("_bare");

    decals.append(decalAt(centre, {0, 0, 1}, 1, static_cast<int>(white->id)));
    Pixels onWhite = drawWithDecals("_white");
    glm::vec4 middle = around(onWhite, centre), bareMiddle = around(bare, centre);
    // The image's centre (125, 48, 129) over the lit white face: red and blue keep far more of
    // the face's light than green does, whatever colour the light itself has.
    glm::vec3 kept = glm::vec3(middle) / glm::max(glm::vec3(bareMiddle), glm::vec3(1.0f));
    EXPECT_GT(kept.r, 1.6f * kept.g) << "red " << middle.r << " green " << middle.g << " of " << bareMiddle.r << ", "
                                     << bareMiddle.g;
    EXPECT_GT(kept.b, 1.6f * kept.g) << "blue " << middle.b << " green " << middle.g << " of " << bareMiddle.b << ", "
                                     << bareMiddle.g;
    EXPECT_LT(kept.g, 0.5f);
    glm::vec4 cornerDrawn = around(onWhite, corner, 1), cornerBare = around(bare, corner, 1);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(cornerDrawn[c], cornerBare[c], 3.0f) << "channel " << c << " at the transparent corner";

    // Three frames in a row give the same pixels: the decal never fights the face for depth.
    EXPECT_EQ(drawWithDecals("_again"), onWhite);
    EXPECT_EQ(drawWithDecals("_third"), onWhite);

    // On a red brick the decal is tinted by the brick's colour.
    harness.scene->holder->setColor(white, {255, 0, 0, 255});
    glm::vec4 onRed = around(drawWithDecals("_red"), centre);
    EXPECT_LT(onRed.g, middle.g - 10) << "green on red " << onRed.g << " on white " << middle.g;
    EXPECT_LT(onRed.b, middle.b - 10) << "blue on red " << onRed.b << " on white " << middle.b;
    EXPECT_GT(onRed.r, 2.0f * onRed.g);

    // A decal larger than the face is cut at the brick's edge: above the top the picture is the
    // background it was without the decal.
    harness.scene->holder->setColor(white, {255, 255, 255, 255});
    decals.clear();
    decals.append(decalAt({2, 1.0f, 4}, {0, 0, 1}, 2, static_cast<int>(white->id)));
    Pixels overhanging = drawWithDecals("_overhang");
    glm::vec2 top = harness.project({2, 1.2f, 4});
    int changedAbove = 0, changedOnFace = 0;
    for (int y = 0; y < harness.height(); y++)
        for (int x = 0; x < harness.width(); x++) {
            glm::ivec4 a = harness.pixel(overhanging, x, y), b = harness.pixel(bare, x, y);
            bool changed = glm::any(glm::greaterThan(glm::abs(a - b), glm::ivec4(2)));
            if (y < int(top.y) - 1)
                changedAbove += changed;
            else if (y > int(top.y) + 1)
                changedOnFace += changed;
        }
    EXPECT_EQ(changedAbove, 0) << "the decal hangs over the brick's top edge";
    EXPECT_GT(changedOnFace, 200);
}

} // namespace
} // namespace qvl::render
