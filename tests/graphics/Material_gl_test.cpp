// Materials from files and explicit paths: parsing, the shared PBR array, and drawing with one.
#include "graphics/Material.h"

#include <chrono>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;
using Pixels = std::vector<unsigned char>;

// Gives each test its own GL context, temporary game folder and texture manager. The member order
// matters: the context exists before the manager is made, and since members are destroyed in
// reverse, it also outlives the manager. Materials made in a test body are gone before either.
class MaterialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // context.
        ASSERT_TRUE(gl.valid());
        // Each single-channel image has a grey value of its own, so a texel read back tells which
        // file it came from. All images are 4 x 4 except small.png, which is there to provoke a
        // size mismatch.
        test::writeSolidPng(folder / "Materials/red.png", 4, 4, {200, 10, 10, 255});
        test::writeSolidPng(folder / "Materials/rough.png", 4, 4, {150});
        test::writeSolidPng(folder / "Materials/metal.png", 4, 4, {60});
        test::writeSolidPng(folder / "Materials/occlusion.png", 4, 4, {90});
        test::writeSolidPng(folder / "Materials/normal.png", 4, 4, {128, 128, 255});
        test::writeSolidPng(folder / "Materials/grey.png", 4, 4, {70});
        test::writeSolidPng(folder / "Materials/small.png", 2, 2, {33});
    }
    // Writes the text as a material file and loads it at once. The path given to the material is
    // relative and resolves because the folder member is the working directory; log messages and
    // texture names are expected to quote it in this form.
    std::unique_ptr<Material> fromFile(std::string const& name, std::string const& text) {
        test::writeFile(folder / ("Materials/" + name), text);
        return std::make_unique<Material>("Materials/" + name, textures);
    }

    test::GlTestContext gl;
    test::GameFolder folder;
    std::shared_ptr<TextureManager> textures = std::make_shared<TextureManager>();
};

TEST_F(MaterialTest, FileValuesNumbersAndErrors) {
    std::string const path = "Materials/values.txt";
    LogCapture log;
    // One file holds good and faulty lines side by side. A faulty line is reported and skipped
    // without ending the parse, which is why the messages for the later lines are expected too.
    auto material =
        fromFile("values.txt", "# a comment\n\nname\tBrick Red\nmetalness\t0.25\nocclusion\t0.5\nocclusion\t1 0\n"
                               "bogus\tx\n\tvalue\nnormal\t\nroughness\t0.8x\n");
    EXPECT_EQ(material->name, "Brick Red");
    EXPECT_FLOAT_EQ(material->metalness, 0.25f);
    EXPECT_FLOAT_EQ(material->occlusion, 0.5f) << "the wrong count keeps the earlier value";
    // The trailing letter makes 0.8x a file name and not the number 0.8, and one image that cannot
    // be loaded makes the whole material invalid.
    EXPECT_FALSE(material->valid) << "the roughness image Materials/0.8x does not exist";
    for (std::string message :
         {"occlusion in " + path + " needs one number, not 2 numbers",
          "Invalid material texture type: bogus file: " + path, "No texture type specified " + path,
          "Invalid path specified " + path, std::string("Could not load texture Materials/0.8x")})
        EXPECT_TRUE(log.has(message)) << message << "\n" << log.dump();
}

TEST_F(MaterialTest, AlbedoValues) {
    struct Case {
        char const* value;
        // A single number fills red, green and blue, and alpha stays 1, so 0.5 becomes (0.5, 0.5,
        // 0.5, 1).
        glm::vec4 albedo;
        char const* albedoPath;
    } const cases[] = {
        {"0.5", {0.5f, 0.5f, 0.5f, 1.0f}, ""},
        {"1 0 0", {1, 0, 0, 1}, ""},
        {"1 0", {0.2f, 0.2f, 0.2f, 1.0f}, ""},                // wrong count: the earlier shade stays
        {"nan", {0.2f, 0.2f, 0.2f, 1.0f}, ""},                // not finite: refused
        {"1e50", {0.2f, 0.2f, 0.2f, 1.0f}, "Materials/1e50"}, // out of range: a file name
        {"red.png", {0.2f, 0.2f, 0.2f, 1.0f}, "Materials/red.png"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        // The first line sets a shade of 0.2, so a refused second value can be told from one that
        // resets the colour to some default.
        auto material = fromFile("albedo.txt", std::string("albedo\t0.2\nalbedo\t") + c.value + "\n");
        EXPECT_EQ(material->albedo, c.albedo);
        EXPECT_EQ(material->albedoPath, c.albedoPath);
        // Without a name line the material is called after its file, with the folder left out.
        EXPECT_EQ(material->name, "albedo.txt");
    }
    LogCapture log;
    fromFile("count.txt", "albedo\t1 0\n");
    EXPECT_TRUE(
        log.has("albedo in Materials/count.txt needs one number for a shade or three for a colour, not 2 numbers"));
    fromFile("normal.txt", "normal\t1\n");
    EXPECT_TRUE(log.has("Could not load texture Materials/1")) << "a normal value is always a file name";
}

// Material files come with downloaded content: an image outside the game folder is refused, and
// an image or material file that is a named pipe does not block the client.
TEST_F(MaterialTest, ImagesOutsideTheGameFolderAndPipesAreRefused) {
    test::TempDir outside;
    test::writeSolidPng(outside / "secret.png", 4, 4, {1, 2, 3, 255});
    // The path is taken relative to Materials because image names are resolved from the material
    // file's folder. It leads to an image that really exists, so the refusal cannot be mistaken
    // for a missing file.
    std::filesystem::path relative = std::filesystem::relative(outside / "secret.png", folder.dir.path() / "Materials");
    LogCapture log;
    auto escaping = fromFile("escape.txt", "albedo\t" + relative.string() + "\nroughness\t" + relative.string() + "\n");
    EXPECT_EQ(escaping->albedoLayer, -1);
    EXPECT_EQ(escaping->roughnessLayer, -1);
    EXPECT_EQ(escaping->texture, nullptr) << "nothing outside the game folder was loaded";
    // The complete list of errors is compared, so an additional message about a failed load would
    // also fail the test.
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{
                  "albedo in Materials/escape.txt names an image outside the game folder: " + relative.string(),
                  "roughness in Materials/escape.txt names an image outside the game folder: " + relative.string()}));

    // Opening a named pipe for reading normally blocks until a writer appears, and none ever does
    // here. One pipe stands in for an image, the other for the material file itself.
    ASSERT_EQ(mkfifo((folder / "Materials/pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder / "Materials/pipe.txt").c_str(), 0600), 0);
    log.clear();
    // Created before the first load and alive until the end of the test, so it covers both the
    // piped image and the piped material file.
    test::Watchdog guard(std::chrono::seconds(30), "loading a material that names a pipe");
    auto piped = fromFile("piped.txt", "albedo\tpipe.png\n");
    EXPECT_FALSE(piped->valid);
    EXPECT_TRUE(log.has("Could not load texture Materials/pipe.png")) << log.dump();
    Material pipeFile("Materials/pipe.txt", textures);
    EXPECT_FALSE(pipeFile.valid);
    EXPECT_TRUE(log.has("Could not open Materials/pipe.txt")) << log.dump();
}

TEST_F(MaterialTest, LineWithoutTabAbandonsTheFile) {
    LogCapture log;
    // The line without a tab stands between two good ones, and neither of them may take effect:
    // roughness stays at 0.5 instead of becoming 0.3, and red.png gives no texture.
    auto material = fromFile("notab.txt", "albedo\tred.png\nthis line has no tab\nroughness\t0.3\n");
    EXPECT_TRUE(log.has("Invalid line in file Materials/notab.txt"));
    EXPECT_FALSE(material->valid);
    EXPECT_EQ(material->texture, nullptr);
    EXPECT_FLOAT_EQ(material->roughness, 0.5f);
    // Not even the image named ahead of the bad line leaves an entry in the manager.
    EXPECT_TRUE(textures->textures.empty());
    auto missing = std::make_unique<Material>("Materials/none.txt", textures);
    EXPECT_TRUE(log.has("Could not open Materials/none.txt"));
    EXPECT_FALSE(missing->valid);
}

TEST_F(MaterialTest, AlbedoAndRoughnessMakeTwoLayers) {
    // Written on Windows: CR LF line ends.
    auto material = fromFile("two.txt", "albedo\tred.png\r\nroughness\trough.png\r\n");
    ASSERT_TRUE(material->valid);
    // Albedo has a layer to itself, and the packed maps share a later one. A layer of -1 means
    // that the material has no image for that map.
    EXPECT_EQ(material->albedoLayer, 0);
    EXPECT_EQ(material->roughnessLayer, 1);
    EXPECT_EQ(material->normalLayer, -1);
    EXPECT_EQ(material->metalnessLayer, -1);
    EXPECT_EQ(material->occlusionLayer, -1);
    Texture const* texture = material->texture;
    EXPECT_EQ(texture->layers, 2u);
    EXPECT_EQ(texture->channels, 4);
    // The name joins five image paths with bars: albedo first, metalness third, roughness last. A
    // map without an image leaves its place empty, so four bars in a row stand for three absent
    // maps. The constructor takes its paths in a different order, with roughness ahead of
    // metalness.
    EXPECT_EQ(texture->name, "Materials/red.png||||Materials/rough.png");
    EXPECT_EQ(test::textureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(test::readLayer(texture, 0, 0)[0], 200);
    EXPECT_EQ(test::readLayer(texture, 0, 1)[2], 150) << "roughness is the packed layer's blue";
}

TEST_F(MaterialTest, PackedLayerAloneTakesEachMapsChannel) {
    LogCapture log;
    Material material("packed", "", "", "Materials/rough.png", "Materials/metal.png", "Materials/occlusion.png",
                      textures, false);
    ASSERT_TRUE(material.valid) << log.dump();
    // With neither albedo nor normal image the packed layer moves up to layer 0, and all three
    // maps point to it.
    EXPECT_EQ(material.metalnessLayer, 0);
    EXPECT_EQ(material.occlusionLayer, 0);
    EXPECT_EQ(material.roughnessLayer, 0);
    EXPECT_EQ(material.texture->channels, 3);
    Pixels texel = test::readTexture(material.texture, 0, GL_RGB, 3);
    // Metalness goes into red, occlusion into green and roughness into blue, which puts 60, 90 and
    // 150 from the three files into one texel.
    EXPECT_EQ(Pixels(texel.begin(), texel.begin() + 3), (Pixels{60, 90, 150}));
    EXPECT_TRUE(log.has("1 layers expected for packed"));
}

TEST_F(MaterialTest, GreyAlbedoDrawsGreyAndLeavesRoomForThePackedLayer) {
    Material material("grey", "Materials/grey.png", "Materials/normal.png", "", "Materials/metal.png", "", textures,
                      false);
    ASSERT_TRUE(material.valid);
    // All layers of an array texture share one format. The grey albedo alone would fit in one
    // channel, but the normal and packed layers need three.
    EXPECT_EQ(material.texture->channels, 3);
    EXPECT_EQ(material.normalLayer, 1);
    EXPECT_EQ(material.metalnessLayer, 2);
    Pixels albedo = test::readLayer(material.texture, 0, 0);
    // The grey value 70 is repeated in red, green and blue. The array stores no alpha, so reading
    // it as RGBA yields 255 there.
    EXPECT_EQ(Pixels(albedo.begin(), albedo.begin() + 4), (Pixels{70, 70, 70, 255}));
    // The first byte of the packed layer is its red channel, where the 60 from metal.png belongs.
    EXPECT_EQ(test::readLayer(material.texture, 0, 2)[0], 60);
}

TEST_F(MaterialTest, SameImagesShareOneArray) {
    auto first = fromFile("a.txt", "albedo\tred.png\nroughness\trough.png\n");
    LogCapture log;
    // The paths are spelled differently but name the same files. They have to be brought to one
    // form before the lookup, or a second array would be built from the same images.
    auto second = std::make_unique<Material>("second", "./Materials/red.png", "", "Materials//rough.png", "", "",
                                             textures, false);
    ASSERT_TRUE(second->valid);
    EXPECT_EQ(second->texture, first->texture);
    // Each material holds one reference, and the array may be collected only when none is left.
    EXPECT_EQ(first->texture->references, 2);
    EXPECT_EQ(second->roughnessLayer, 1);
    EXPECT_FALSE(log.contains("Loading texture")) << "nothing is read again";

    // The last constructor argument is part of the array's identity: with it set, the same images
    // give a separate array, told apart by the suffix of its name.
    Material flattened("flat", "Materials/red.png", "", "Materials/rough.png", "", "", textures, true);
    EXPECT_NE(flattened.texture, first->texture);
    EXPECT_EQ(flattened.texture->name, first->texture->name + "|flat");

    first.reset();
    second.reset();
    // Releasing the last reference does not remove the array at once. Both arrays stay listed
    // until garbageCollect runs, which then leaves the flattened one because its material is still
    // alive.
    EXPECT_EQ(textures->textures.size(), 2u);
    textures->garbageCollect();
    EXPECT_EQ(textures->textures.size(), 1u) << "the last holder gave the shared array back";
}

TEST_F(MaterialTest, FailedMapLeavesOthersFreeToBuild) {
    LogCapture log;
    // The roughness image is 2 x 2 beside 4 x 4 ones, and layers of different sizes cannot share
    // an array.
    Material broken("broken", "Materials/red.png", "", "Materials/small.png", "Materials/metal.png", "", textures,
                    false);
    EXPECT_FALSE(broken.valid);
    EXPECT_TRUE(log.has("Image Materials/small.png did not have same dimensions as rest of "
                        "Materials/red.png||Materials/metal.png||Materials/small.png"))
        << log.dump();
    // A value of -1 means that no array is under construction. If the failed build stayed marked
    // as current, it would stand in the way of the next one.
    EXPECT_EQ(textures->inProgress, -1);

    Material same("again", "Materials/red.png", "", "Materials/small.png", "Materials/metal.png", "", textures, false);
    EXPECT_FALSE(same.valid) << "a half-built array is not built on again";

    // Two good images in a new combination need an array of their own, so this shows that building
    // still works after the failure.
    Material other("other", "", "", "Materials/rough.png", "Materials/metal.png", "", textures, false);
    EXPECT_TRUE(other.valid) << log.dump();
}

TEST_F(MaterialTest, UseWritesTheBlockAndDraws) {
    folder.addShaders({"blocks.vert", "blocks.frag"});
    test::writeFile(folder / "Shaders/list.txt", "model\tvert\tblocks.vert\nmodel\tfrag\tblocks.frag\n");
    auto shaders = std::make_shared<ShaderManager>();
    // False is the successful result here; the drawing below relies on the model program that the
    // list defines.
    ASSERT_FALSE(shaders->readShaderList("Shaders/list.txt"));

    auto textured = fromFile("textured.txt", "albedo\tred.png\nmetalness\t0.75\nroughness\trough.png\n");
    ASSERT_TRUE(textured->valid);
    // Sets a marker before use() writes its values, so that overwriting this field would be
    // noticed.
    shaders->basicUniforms.unused208 = 1234;
    textured->use(shaders);
    BasicUniforms const& basic = shaders->basicUniforms;
    // Albedo comes first and roughness last. Metalness was given as the number 0.75, so it has no
    // layer and its value travels in the separate metalness field.
    EXPECT_EQ(basic.materialLayers, glm::ivec4(0, -1, -1, 1));
    EXPECT_EQ(basic.occlusionLayer, -1);
    EXPECT_FLOAT_EQ(basic.metalness, 0.75f);
    EXPECT_EQ(basic.unused208, 1234) << "bytes 208 to 211 are not the material's";
    BasicUniforms uploaded;
    glBindBuffer(GL_UNIFORM_BUFFER, shaders->basicBuffer);
    // Reads the block back from the GL buffer, which shows that use() uploads the values and does
    // not merely change the copy in memory.
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uploaded, &uploaded);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(std::memcmp(&uploaded, &basic, sizeof uploaded), 0);

    GLuint quad = createQuadVAO();
    // Clears to opaque black and draws the quad with the given material, then returns one pixel.
    // Because of the clear, the result cannot be left over from an earlier draw.
    auto drawAndRead = [&](Material const& material) {
        gl.context().select();
        gl.context().clear(0, 0, 0, 1, true);
        shaders->model->use();
        material.use(shaders);
        glBindVertexArray(quad);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
        unsigned char pixel[4] = {};
        glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return Pixels(pixel, pixel + 4);
    };
    EXPECT_EQ(drawAndRead(*textured), (Pixels{200, 10, 10, 255}));

    // Every map a number: valid without any texture, drawn with its flat values.
    auto flat = fromFile("flat.txt", "albedo\t0 1 0\nroughness\t0.1\n");
    ASSERT_TRUE(flat->valid);
    EXPECT_EQ(flat->texture, nullptr);
    EXPECT_EQ(drawAndRead(*flat), (Pixels{0, 255, 0, 255}));
    // All layers must go back to -1, since the textured material before it left 0 and 1 there and
    // the shader would otherwise still be told to sample them.
    EXPECT_EQ(shaders->basicUniforms.materialLayers, glm::ivec4(-1));

    // A material that failed changes nothing.
    auto failed = fromFile("failed.txt", "albedo\tnothing.png\n");
    EXPECT_FALSE(failed->valid);
    // The snapshot holds the flat material's values. Comparing the whole block afterwards shows
    // that use() on an invalid material writes no part of it.
    BasicUniforms before = shaders->basicUniforms;
    failed->use(shaders);
    EXPECT_EQ(std::memcmp(&before, &shaders->basicUniforms, sizeof before), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::graphics
