// The client's records: the decal lookup and a fresh world's values.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "tools/CustomDecal.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {
namespace {

TEST(ClientState, DecalLookup) {
    ClientProgramData data;
    data.faceDecalNames = {"a.png", "b.png", ""};
    data.shirtDecalNames = {"c.png", "d.png", "e.png", "b.png"};
    struct Case {
        std::string name;
        int layer;
    } const plain[] = {
        {"", -1},                       // even with a face named ""
        {"a.png", 0},     {"d.png", 4}, // the shirts follow the three faces
        {"b.png", 1},                   // a face and a shirt: the face's layer
        {"B.png", -1},                  // case matters
        {"custom:7", -1},
    };
    for (auto const& c : plain)
        EXPECT_EQ(data.getDecal(c.name), c.layer) << c.name;
    data.faceDecalNames = {"a.png", "b.png"};
    data.shirtDecalNames = {"c.png", "d.png", "e.png"};
    EXPECT_EQ(data.getDecal("d.png"), 3);

    // Players' own images: found in their layer, or their fallback among the ordinary decals.
    auto store = std::make_shared<tools::CustomDecalStore>();
    data.customDecalStore = store;
    store->setLayers(10, 6); // images in layers 12 to 15
    store->add(7, 1, 1, {1, 2, 3, 4}, "b.png", false);
    store->add(8, 1, 1, {1, 2, 3, 4}, "custom:9", false);
    store->add(9, 1, 1, {1, 2, 3, 4}, "custom:8", false);
    store->add(10, 1, 1, {1, 2, 3, 4}, "", true);
    struct StoreCase {
        std::string name;
        bool showOthers;
        int layer;
    } const images[] = {
        {"custom:7", true, 12},  {"custom:007", true, 12}, {"custom:6", true, -1}, // missing
        {"custom:7", false, 1},                                                    // hidden: its fallback "b.png"
        {"custom:8", false, -1},                           // a fallback that names an image is never followed
        {"custom:9", false, -1}, {"custom:10", false, 15}, // the player's own image is always shown
        {"b.png", false, 1},
    };
    for (auto const& c : images) {
        store->showOthers = c.showOthers;
        EXPECT_EQ(data.getDecal(c.name), c.layer) << c.name << " shown " << c.showOthers;
    }
    // Hidden images whose fallbacks name each other resolve without going round.
    store->setLayers(10, 2); // no room: no image has a layer
    store->showOthers = true;
    EXPECT_EQ(data.getDecal("custom:8"), -1);
    EXPECT_EQ(data.getDecal("custom:7"), 1);
    int layer = 5;
    std::string fallback = "x";
    EXPECT_TRUE(store->resolve("custom:8", layer, fallback));
    EXPECT_EQ(layer, -1);
    EXPECT_EQ(fallback, "");
    EXPECT_FALSE(store->resolve("b.png", layer, fallback));
    EXPECT_EQ(fallback, ""); // left alone
}

TEST(ClientState, ImageNames) {
    uint32_t id = 99;
    for (auto const& [name, good, value] : std::vector<std::tuple<std::string, bool, uint32_t>>{
             {"custom:0", true, 0},
             {"custom:007", true, 7},
             {"custom:4294967295", true, 4294967295u},
             {"custom:4294967296", false, 0},
             {"custom:00000000001", false, 0}, // 11 digits
             {"custom:", false, 0},
             {"custom:-1", false, 0},
             {"custom: 1", false, 0},
             {"Custom:1", false, 0},
         }) {
        id = 99;
        EXPECT_EQ(tools::CustomDecal::parseName(name, id), good) << name;
        EXPECT_EQ(id, good ? value : 99u) << name;
    }
    EXPECT_EQ(tools::CustomDecal::makeName(12), "custom:12");
}

TEST(ClientState, FreshWorld) {
    Simulation world;
    EXPECT_EQ(world.timeOfDay, 500);
    EXPECT_EQ(world.timeScale, 1);
    EXPECT_EQ(world.fogStart, 150);
    EXPECT_EQ(world.fogEnd, 290);
    EXPECT_EQ(world.fogHeight, 40);
    EXPECT_EQ(world.dayPhases[2].sun, (Simulation::Colour{15, 10.5f, 7.5f}));
    EXPECT_EQ(world.dayPhases[0].ambient, (Simulation::Colour{0.015f, 0.018f, 0.03f}));
    EXPECT_EQ(world.dayPhases[1].fog, (Simulation::Colour{0.95f, 0.6f, 0.35f}));
    EXPECT_EQ(world.dayPhases[3].sky, (Simulation::Colour{0.22f, 0.22f, 0.45f}));
    EXPECT_TRUE(world.canJet);
    EXPECT_TRUE(world.canUseFlashlight);
    EXPECT_FALSE(world.canUseFreeCamera);
    EXPECT_EQ(world.walkSpeedFactor, 1);
    EXPECT_EQ(world.inventory, (std::array<int32_t, 5>{-1, -1, -1, -1, -1}));
    EXPECT_EQ(world.vignetteColor, (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_FALSE(world.worldBuilt());
}

} // namespace
} // namespace qvl::client
