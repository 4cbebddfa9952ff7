// The terrain globals on a server's state with a real terrain: a heightmap made by another tool.
#include <filesystem>

#include "HandlerTestSupport.h"
#include "server/ServerTerrain.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Terrain.h"

namespace qvl::server::test {
namespace {

using TerrainGlobals = HandlerFixtureInFolder;

TEST_F(TerrainGlobals, ReadTheChosenTerrain) {
    QVL_REQUIRE_TESTDATA();
    EXPECT_EQ(results("getTerrain()"), "nil") << "no terrain yet";
    std::filesystem::create_directories(game / "Add-ons/Terrain_Dunes");
    std::filesystem::copy_file(qvl::test::testdataDir() / "media/heightmap_129x129_gray16.png",
                               game / "Add-ons/Terrain_Dunes/dunes.png");
    qvl::test::writeFile(game / "Add-ons/Terrain_Dunes/terrain.txt", "heightmap dunes.png\n");
    pd.world = std::make_shared<simulation::PhysicsWorld>();
    ASSERT_TRUE(server::loadServerTerrain(&pd, "Terrain_Dunes")) << log.dump();
    simulation::Terrain const& terrain = *pd.terrain;
    ASSERT_LT(terrain.lowest, terrain.highest) << "the heightmap is not flat";

    EXPECT_EQ(results("getTerrain()"), "Terrain_Dunes");
    // Heights from the heightmap at points between samples and far outside it, where it repeats.
    for (auto [x, z] : {std::pair{3.25f, 7.5f}, std::pair{40.0f, -12.75f}, std::pair{-900.5f, 1234.0f}}) {
        lua_getglobal(L(), "getTerrainHeight");
        lua_pushnumber(L(), x);
        lua_pushnumber(L(), z);
        ASSERT_EQ(lua_pcall(L(), 2, 1, 0), LUA_OK);
        float height = static_cast<float>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        EXPECT_EQ(height, terrain.heightAt(x, z)) << x << ", " << z;
        EXPECT_GE(height, terrain.lowest);
        EXPECT_LE(height, terrain.highest);
    }
    EXPECT_NE(terrain.heightAt(3.25f, 7.5f), terrain.heightAt(40.0f, -12.75f)) << "points chosen on different ground";

    // Wrong arguments give 0 even where the ground is higher.
    log.clear();
    EXPECT_EQ(results("getTerrainHeight(0/0, 7.5), getTerrainHeight('x', 1)"), "0.0,0.0");
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{"Expected getTerrainHeight(x, z)", "Expected getTerrainHeight(x, z)"}));
}

} // namespace
} // namespace qvl::server::test
