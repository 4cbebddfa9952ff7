// The server's terrain choice offers the terrain's files to joining players.
#include "server/ServerTerrain.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "content/ContentFile.h"
#include "core/FileFunctions.h"
#include "server/ServerProgramData.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::server {
namespace {

namespace fs = std::filesystem;

// The heightmap is a real one; the ground material named by default is missing from this game
// folder, so that one file cannot be offered and the terrain is used all the same.
TEST(ServerTerrain, OffersItsFilesAndIsUsedWhenOneCannotBe) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir game;
    test::ScopedCurrentPath inGame{game.path()};
    test::LogCapture log;
    fs::create_directories(game.path() / "Add-ons/Terrain_Hills");
    fs::copy_file(test::testdataDir() / "media/heightmap_129x129_gray8.png",
                  game.path() / "Add-ons/Terrain_Hills/hills.png");
    test::writeFile(game.path() / "Add-ons/Terrain_Hills/terrain.txt", "heightmap hills.png\n");
    server::ServerProgramData pd;
    pd.world = std::make_shared<simulation::PhysicsWorld>();

    ASSERT_TRUE(loadServerTerrain(&pd, "Terrain_Hills")) << log.dump();
    EXPECT_NE(pd.terrain, nullptr);
    ASSERT_EQ(pd.offeredFiles.size(), 2u) << log.dump();
    struct Expected {
        char const* path;
        content::ContentFileKind kind;
    } const expected[] = {
        {"Add-ons/Terrain_Hills/terrain.txt", content::ContentFileKind::descriptor},
        {"Add-ons/Terrain_Hills/hills.png", content::ContentFileKind::texture},
    };
    for (size_t index = 0; index < 2; index++) {
        content::ContentFile const& offer = pd.offeredFiles[index];
        EXPECT_EQ(offer.id, index);
        EXPECT_EQ(offer.path, expected[index].path);
        EXPECT_EQ(offer.kind, uint8_t(expected[index].kind));
        std::string bytes = test::readFile(game.path() / offer.path);
        EXPECT_EQ(offer.size, bytes.size());
        EXPECT_EQ(offer.crc, getBufferChecksum(bytes.data(), bytes.size()));
    }
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_EQ(errors[0].rfind("Terrain Terrain_Hills needs ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(", which players can't be sent: no such file"), std::string::npos) << errors[0];
    EXPECT_TRUE(log.contains("Terrain: Terrain_Hills, 129x129 heights, ")) << log.dump();
}

} // namespace
} // namespace qvl::server
