#include "tools/CustomDecalStore.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::tools {
namespace {

constexpr char const* noLayerLine =
    "No decal array layers left for another custom face or shirt, it shows as the one it stands in for";

std::vector<unsigned char> pixels(uint32_t width, uint32_t height) {
    return std::vector<unsigned char>(size_t(width) * height * 4, 200);
}

void addImage(CustomDecalStore& store, uint32_t id, std::string const& fallback = "smile.png", bool own = false) {
    store.add(id, 4, 4, pixels(4, 4), fallback, own);
}

struct Resolved {
    bool custom = false;
    int layer = -7;
    std::string fallback = "untouched";
};

Resolved resolve(CustomDecalStore const& store, std::string const& name) {
    Resolved out;
    out.custom = store.resolve(name, out.layer, out.fallback);
    return out;
}

TEST(CustomDecalStore, ResolvesNamesToLayersOrTheirFallback) {
    CustomDecalStore store;
    store.setLayers(100, 6); // images in 102 to 105
    addImage(store, 5, "smile.png", false);
    addImage(store, 9, "grin.png", true);
    addImage(store, 11, "custom:5", false);
    store.add(12, 0, 0, {}, "wink.png", false); // did not unpack: no layer

    struct Case {
        bool showOthers;
        char const* name;
        bool custom;
        int layer;
        char const* fallback;
    } const cases[] = {
        {true, "smile.png", false, -7, "untouched"}, // an ordinary decal: left alone
        {true, "custom:5", true, 102, ""},           {true, "custom:9", true, 103, ""},
        {true, "custom:12", true, -1, "wink.png"},   {true, "custom:77", true, -1, ""},  // not (or no longer) received
        {false, "custom:5", true, -1, "smile.png"},  {false, "custom:9", true, 103, ""}, // the player's own still shows
        {false, "custom:11", true, -1, ""}, // a fallback naming another image is never given
    };
    for (Case const& test : cases) {
        store.showOthers = test.showOthers;
        Resolved got = resolve(store, test.name);
        EXPECT_EQ(got.custom, test.custom) << test.name << " show " << test.showOthers;
        EXPECT_EQ(got.layer, test.layer) << test.name << " show " << test.showOthers;
        EXPECT_EQ(got.fallback, test.fallback) << test.name << " show " << test.showOthers;
    }
}

TEST(CustomDecalStore, WithOnlyThePreviewLayersEveryImageShowsAsItsFallback) {
    test::LogCapture log;
    CustomDecalStore store;
    store.setLayers(40, 2);
    addImage(store, 1, "smile.png");
    addImage(store, 2, "star.png");
    EXPECT_EQ(resolve(store, "custom:1").layer, -1);
    EXPECT_EQ(resolve(store, "custom:1").fallback, "smile.png");
    EXPECT_EQ(resolve(store, "custom:2").fallback, "star.png");
    EXPECT_EQ(log.count(noLayerLine), 2);
}

TEST(CustomDecalStore, RemovedLayersAreTakenLowestFirstAndSetLayersPlacesAgainByid) {
    CustomDecalStore store;
    store.setLayers(10, 5); // image layers 12, 13, 14
    addImage(store, 3);
    addImage(store, 4);
    addImage(store, 6);
    uint32_t version = store.version;
    store.remove(3);
    EXPECT_GT(store.version, version);
    EXPECT_EQ(store.entries.count(3), 0u);
    addImage(store, 8);
    EXPECT_EQ(store.entries.at(8).layer, 12);
    store.remove(99);   // unknown: nothing changes
    addImage(store, 9); // the range is full
    EXPECT_EQ(store.entries.at(9).layer, -1);

    // A smaller range: the lowest ids get the layers again, the rest lose theirs.
    store.setLayers(20, 4); // image layers 22, 23
    EXPECT_EQ(store.entries.at(4).layer, 22);
    EXPECT_EQ(store.entries.at(6).layer, 23);
    EXPECT_EQ(store.entries.at(8).layer, -1);
    EXPECT_EQ(store.entries.at(9).layer, -1);
    store.remove(4);
    addImage(store, 10);
    EXPECT_EQ(store.entries.at(10).layer, 22);

    store.allowed = true;
    store.clear();
    EXPECT_TRUE(store.entries.empty());
    EXPECT_FALSE(store.allowed);
    addImage(store, 11);
    EXPECT_EQ(store.entries.at(11).layer, 22);
}

// A server may send endless new images, each up to 128 by 128. The store keeps no more than its
// widest range of 64 layers can show (62 besides the previews), says so once per server, and
// keeps showing the images it already had; a freed place takes a new image again.
TEST(CustomDecalStore, EndlessNewImagesKeepNoMoreThanTheLayersShow) {
    constexpr char const* droppedLine =
        "The server sent more custom faces and shirts than can be shown at once, the rest are dropped";
    test::LogCapture log;
    CustomDecalStore store;
    store.setLayers(0, 64);
    for (uint32_t id = 1; id <= 5000; id++)
        store.add(id, 128, 128, pixels(128, 128), "smile.png", false);
    size_t heldBytes = 0;
    for (auto const& [id, entry] : store.entries)
        heldBytes += entry.pixels.size();
    EXPECT_LE(store.entries.size(), 62u);
    EXPECT_LE(heldBytes, 62u * 128 * 128 * 4);
    EXPECT_EQ(log.count(droppedLine), 1) << log.dump();
    EXPECT_EQ(log.count(noLayerLine), 0) << log.dump();
    for (uint32_t id = 1; id <= 62; id++)
        EXPECT_EQ(resolve(store, "custom:" + std::to_string(id)).layer, int(id) + 1) << id;

    store.remove(7);
    addImage(store, 9000);
    EXPECT_EQ(resolve(store, "custom:9000").layer, 8);
    addImage(store, 62); // an image already kept is replaced, not dropped
    EXPECT_EQ(store.entries.at(62).width, 4u);

    store.clear();
    for (uint32_t id = 1; id <= 100; id++)
        addImage(store, id);
    EXPECT_EQ(log.count(droppedLine), 2) << "a new server's excess is reported again";
}

TEST(CustomDecalStore, APreviewThatFailsIsTriedAndLoggedOnce) {
    test::TempDir folder;
    test::ScopedCurrentPath inside(folder.path());
    std::filesystem::create_directories("Custom/faces");
    test::writeFile("Custom/faces/broken.png", "\x89PNG\r\n\x1a\n and then nothing an image needs");
    test::LogCapture log;
    CustomDecalStore store;
    store.setLayers(30, 4);
    EXPECT_EQ(store.previewLayer(0, "broken.png"), -1);
    EXPECT_EQ(store.previewLayer(0, "broken.png"), -1);
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
    EXPECT_TRUE(log.contains("Couldn't load Custom/faces/broken.png: ")) << log.dump();
    EXPECT_EQ(store.previewLayer(2, "broken.png"), -1); // not a slot
    EXPECT_EQ(store.previewLayer(1, ""), -1);
    // Setting the layers again forgets what was loaded, so the file is tried once more.
    store.setLayers(30, 4);
    EXPECT_EQ(store.previewLayer(0, "broken.png"), -1);
    EXPECT_EQ(log.errors().size(), 2u) << log.dump();
    CustomDecalStore small;
    small.setLayers(30, 1);
    EXPECT_EQ(small.previewLayer(1, "broken.png"), -1); // the shirt's layer is not in the range
}

TEST(CustomDecalStore, APreviewOfARealPictureTakesTheSlotsLayer) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir folder;
    test::ScopedCurrentPath inside(folder.path());
    std::filesystem::create_directories("Custom/shirts");
    std::filesystem::copy_file(test::testdataDir() / "media/rgba_64x64.png", "Custom/shirts/rgba.png");
    CustomDecalStore store;
    store.setLayers(30, 4);
    EXPECT_EQ(store.previewLayer(1, "rgba.png"), 31);
    EXPECT_EQ(store.previewLayer(1, "rgba.png"), 31);
}

} // namespace
} // namespace qvl::tools
