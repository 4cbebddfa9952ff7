// The decal array the client builds from its face and shirt folders and its prints, and the mesh
// decals of dynamics that name its layers. Needs a display: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/Mesh.h"
#include "graphics/ModelInstance.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tools/CustomDecal.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// A client whose game folder has no shipped faces or shirts: each test puts in its own.
class ClientDecalArray : public ::testing::Test {
protected:
    // The last list names the asset folders to leave out of the game folder, so the layer numbers
    // in the tests depend only on the files they put in.
    void SetUp() override {
        QVL_REQUIRE_TESTDATA();
        game = std::make_unique<test::InProcessClient>(test::ClientProfile::low, std::vector<test::GameSetting>{},
                                                       std::vector<test::GameSetting>{},
                                                       std::vector<std::string>{"faces", "shirts"});
        ASSERT_TRUE(game->started()) << log.dump();
    }
    ClientProgramData& data() { return game->programData(); }
    static fs::path media(std::string const& name) { return test::testdataDir() / "media" / name; }
    // Copies a test image to a path relative to the game folder under any name, so the extension
    // need not match the contents. Missing folders are made and an existing file is replaced.
    void put(std::string const& file, std::string const& name) {
        fs::path to = game->folder() / file;
        fs::create_directories(to.parent_path());
        fs::copy_file(media(name), to, fs::copy_options::overwrite_existing);
    }
    // `count` prints, every one showing the real PNG.
    void setPrints(int count) {
        data().printTypes.prints.clear();
        for (int i = 0; i < count; i++) {
            bricks::PrintType print;
            print.name = "test/print" + std::to_string(i);
            print.imagePath = media("rgba_64x64.png").string();
            data().printTypes.prints.push_back(print);
        }
    }
    void load() { game->client().loadDecalArray(*game->settings()); }
    // Counts the layers of the array last built, or 0 when there is none.
    int arrayLayers() {
        auto const& decals = data().textureManager->decals;
        return decals ? static_cast<int>(decals->layers) : 0;
    }

    // Declared before the game, so it is created first and destroyed last and also catches what
    // the client logs while starting and closing.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
};

// Faces come first, then shirts, then prints, within 256 layers; own images get what remains, at
// most 64. With 10 faces, 5 shirts and 200 prints they start at 215 and get 256 - 215 = 41. With
// 250 prints only 256 - 15 = 241 fit and none are left for own images.
TEST_F(ClientDecalArray, LayersAreSharedOutInOrderWithRoomForOwnImages) {
    struct Case {
        int faces, shirts, prints;
        int expectedFaces, expectedShirts, expectedPrints;
        int ownFirst, ownCount;
        char const* printError; // empty when every print fits
    };
    Case const cases[] = {
        {300, 3, 7, 256, 0, 0, 256, 0, "Only 0 of 7 prints fit in the decal array, the rest will look plain"},
        {10, 5, 200, 10, 5, 200, 215, 41, ""},
        {10, 5, 20, 10, 5, 20, 35, 64, ""},
        {0, 0, 0, 0, 0, 0, 0, 64, ""},
        {10, 5, 250, 10, 5, 241, 256, 0, "Only 241 of 250 prints fit in the decal array, the rest will look plain"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("faces " + std::to_string(c.faces) + ", shirts " + std::to_string(c.shirts) + ", prints " +
                     std::to_string(c.prints));
        // Files from the previous case would otherwise be counted again.
        fs::remove_all(game->folder() / "Assets/faces");
        fs::remove_all(game->folder() / "Assets/shirts");
        // Names that differ in case, so that byte order and lower-cased order disagree.
        std::vector<std::string> faceNames;
        for (int i = 0; i < c.faces; i++) {
            char name[32];
            // Gives face000, Face001, face002 and so on. Byte order would put every capital F
            // first, while ignoring case keeps the order of the numbers, which is what the test
            // expects.
            std::snprintf(name, sizeof name, "%cace%03d.png", i % 2 ? 'F' : 'f', i);
            faceNames.push_back(name);
            put("Assets/faces/" + faceNames.back(), "rgba_64x64.png");
        }
        for (int i = 0; i < c.shirts; i++)
            put("Assets/shirts/shirt" + std::to_string(i) + ".png", "palette_trns_32x32.png");
        setPrints(c.prints);
        // Only messages from the load below may count as this case's errors.
        log.clear();

        load();

        // When there are too many faces the first ones in order are kept: of 300 names, face000 to
        // Face255.
        faceNames.resize(static_cast<size_t>(c.expectedFaces));
        EXPECT_EQ(data().faceDecalNames, faceNames);
        EXPECT_EQ(static_cast<int>(data().shirtDecalNames.size()), c.expectedShirts);
        int given = 0;
        for (size_t i = 0; i < data().printTypes.prints.size(); i++) {
            int layer = data().printTypes.prints[i].layer;
            if (static_cast<int>(i) < c.expectedPrints)
                EXPECT_EQ(layer, c.expectedFaces + c.expectedShirts + static_cast<int>(i)) << "print " << i;
            else
                EXPECT_EQ(layer, -1) << "print " << i << " should look plain";
            // Counts the prints that got a layer, as a second check on the number that fit.
            given += layer != -1;
        }
        EXPECT_EQ(given, c.expectedPrints);
        EXPECT_EQ(data().customDecalStore->firstLayer, c.ownFirst);
        EXPECT_EQ(data().customDecalStore->layerCount, c.ownCount);
        // The array also holds the layers kept free for own images: 35 used ones and 64 more make
        // 99, and with no files at all it still has 64.
        EXPECT_EQ(arrayLayers(), c.ownFirst + c.ownCount);
        if (*c.printError)
            EXPECT_EQ(log.errors(), std::vector<std::string>{c.printError}) << log.dump();
        else
            EXPECT_TRUE(log.errors().empty()) << log.dump();
        // Faces and shirts are named by their layers.
        if (c.expectedShirts > 0) {
            // The first shirt comes right after the last face, so with 10 faces it is layer 10 and
            // the last face is 9.
            EXPECT_EQ(data().getDecal("shirt0.png"), c.expectedFaces);
        }
        if (c.expectedFaces > 0) {
            EXPECT_EQ(data().getDecal(faceNames.back()), c.expectedFaces - 1);
        }
    }
}

TEST_F(ClientDecalArray, TheGameFolderHidesDownloadedCopiesAndOnlyPngAndJpgAreTaken) {
    // The downloaded copy differs from this name only in case and is still hidden by it, while
    // zed.png has no counterpart here and is taken.
    put("Assets/faces/Smile.PNG", "rgba_64x64.png");
    put("Downloads/Assets/faces/smile.png", "palette_trns_32x32.png");
    put("Downloads/Assets/faces/zed.png", "palette_trns_32x32.png");
    put("Assets/faces/Beta.JPG", "photo_baseline_96x64.jpg");
    // Neither the .jpeg ending nor .txt is accepted, even though both files hold real images; the
    // folder below is passed over despite its .png name.
    put("Assets/faces/alpha.jpeg", "photo_baseline_96x64.jpg");
    put("Assets/faces/notes.txt", "rgba_64x64.png");
    fs::create_directories(game->folder() / "Assets/faces/folder.png");
    // A shirt folder that is a file is passed over.
    test::writeFile(game->folder() / "Assets/shirts", "not a folder");
    // The unusable shirt path in the game folder must not stop the downloaded shirts from being
    // read.
    put("Downloads/Assets/shirts/tie.png", "rgba_64x64.png");
    setPrints(0);

    load();

    EXPECT_EQ(data().faceDecalNames, (std::vector<std::string>{"Beta.JPG", "Smile.PNG", "zed.png"}));
    EXPECT_EQ(data().shirtDecalNames, std::vector<std::string>{"tie.png"});
    // Names are looked up exactly as spelled on disk.
    EXPECT_EQ(data().getDecal("Smile.PNG"), 1);
    // Hiding copies ignores case but the lookup does not, so the hidden spelling gives -1.
    EXPECT_EQ(data().getDecal("smile.png"), -1);
    // Three faces take layers 0 to 2, which puts the only shirt at 3.
    EXPECT_EQ(data().getDecal("tie.png"), 3);
}

// The truncated PNG sits between good files of other kinds: it must lose its name without shifting
// the names and layers of the others apart.
TEST_F(ClientDecalArray, RealImagesFillTheirLayersAndABrokenOneTakesNone) {
    put("Assets/faces/rgba_64x64.png", "rgba_64x64.png");
    put("Assets/faces/photo_baseline_96x64.jpg", "photo_baseline_96x64.jpg");
    put("Assets/faces/truncated_rgba_48x48.png", "truncated_rgba_48x48.png");
    put("Assets/shirts/palette_trns_32x32.png", "palette_trns_32x32.png");
    setPrints(0);

    load();

    EXPECT_EQ(data().faceDecalNames, (std::vector<std::string>{"photo_baseline_96x64.jpg", "rgba_64x64.png"}));
    EXPECT_EQ(data().shirtDecalNames, std::vector<std::string>{"palette_trns_32x32.png"});
    // Layers are counted by the files found: the broken face's layer goes unused at the end.
    EXPECT_EQ(data().getDecal("palette_trns_32x32.png"), 2);
    // Three face files and one shirt file make 4, although only three images decode. The decoded
    // ones fill layers 0 to 2, and layer 3 stays unused before the own images.
    EXPECT_EQ(data().customDecalStore->firstLayer, 4);
    EXPECT_EQ(arrayLayers(), 4 + 64);

    // Layer 1 holds the PNG, scaled up four times: each source pixel covers a 4 x 4 block.
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels gives RGBA whatever the file holds, matching the format read back from
    // the texture.
    stbi_uc* source = stbi_load(media("rgba_64x64.png").c_str(), &width, &height, &channels, 4);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(width, 64);
    // The read-back returns every layer at once, 68 x 256 x 256 x 4 bytes here, so the buffer must
    // hold the whole array.
    std::vector<unsigned char> layers(size_t(arrayLayers()) * 256 * 256 * 4);
    glBindTexture(GL_TEXTURE_2D_ARRAY, data().textureManager->decals->handle);
    // Rows are read without padding, as the offsets below assume; afterwards the GL default of 4
    // is put back for later reads.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, layers.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Skips layer 0, the photo, which sorts before the PNG.
    unsigned char const* layer1 = layers.data() + size_t(256) * 256 * 4;
    int compared = 0, worst = 0;
    // Starting at 2 lands inside a 4 x 4 block, away from its edge, where scaling blends
    // neighbours. Steps of 8 take every second source pixel: x = 10 reads source column 2.
    for (int y = 2; y < 256; y += 8)
        for (int x = 2; x < 256; x += 8) {
            unsigned char const* from = source + (size_t(y / 4) * 64 + size_t(x / 4)) * 4;
            unsigned char const* got = layer1 + (size_t(y) * 256 + size_t(x)) * 4;
            // Alpha is compared for nearly clear pixels too, before their colour is skipped.
            worst = std::max(worst, std::abs(int(from[3]) - int(got[3])));
            if (from[3] < 128)
                continue; // the colour of a nearly clear pixel is weighted by its neighbours'
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(int(from[c]) - int(got[c])));
            compared++;
        }
    stbi_image_free(source);
    // Up to 32 x 32 = 1024 samples are possible; this makes sure enough of them were opaque for
    // the colour check to mean something.
    EXPECT_GT(compared, 150);
    EXPECT_LE(worst, 12);
}

TEST_F(ClientDecalArray, HidingPlayersImagesReResolvesMeshDecalsOnce) {
    put("Assets/faces/grin.png", "rgba_64x64.png");
    put("Assets/faces/smile.png", "palette_trns_32x32.png");
    setPrints(0);
    load();
    ASSERT_EQ(data().getDecal("smile.png"), 1);

    // The body is created in this world through the registry, so both have to exist before it.
    data().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    game->world().buildRegistries();
    auto type = std::make_shared<simulation::DynamicType>();
    type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    auto body = game->world().dynamics->createWithID(4, data().physicsWorld, type, btVector3(0, 5, 0),
                                                     btQuaternion(0, 0, 0, 1));
    ASSERT_TRUE(body->modelInstance);
    // Another player's own face, shown as "smile.png" when own images are hidden.
    tools::CustomDecalStore& store = *data().customDecalStore;
    // Image 9 is 2 x 2 pixels of four bytes, 16 in all, opaque white.
    store.add(9, 2, 2, std::vector<unsigned char>(16, 255), "smile.png", false);
    int ownLayer = store.entries.at(9).layer;
    ASSERT_GE(ownLayer, store.firstLayer);
    // Only the name is stored here, with no layer set on the mesh, so the first refresh has to
    // find the layer itself.
    body->meshDecals[0] = tools::CustomDecal::makeName(9);
    // Reads the layer back out of the flags of mesh 0, or -1 when the decal bit is off and the
    // index bits mean nothing.
    auto shownLayer = [&] {
        uint32_t flags = body->modelInstance->meshFlags.at(0);
        return (flags & graphics::hasDecalBit) ? int((flags & graphics::decalIndexMask) >> graphics::decalIndexShift)
                                               : -1;
    };
    // Changes the setting and then runs the client's refresh, which compares it with what was last
    // applied.
    auto refresh = [&](bool show) {
        game->settings()->addBool("network/showcustomdecals", show, true, "Show Custom Faces And Shirts");
        game->client().refreshMeshDecals(*game->settings());
    };

    refresh(true);
    EXPECT_EQ(shownLayer(), ownLayer);
    refresh(false);
    EXPECT_EQ(shownLayer(), 1) << "the hidden face shows its fallback";
    EXPECT_FALSE(store.showOthers);
    // Nothing changed since: the next frames leave the meshes alone.
    body->setMeshDecal(0, 30);
    // Layer 30 belongs to no name in use, so it serves as a marker: resolving the names again
    // would turn it back to 1. It must survive until the setting changes.
    refresh(false);
    refresh(false);
    EXPECT_EQ(shownLayer(), 30);
    refresh(true);
    EXPECT_EQ(shownLayer(), ownLayer);

    // Lets the registry of bodies go before the fixture takes down the game and its physics world.
    game->world().dynamics.reset();
}

} // namespace
} // namespace qvl::client
