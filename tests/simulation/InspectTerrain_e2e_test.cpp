// qvl-inspect terrain, run as the real tool in a game folder.
#include <gtest/gtest.h>

#include "SimulationTestSupport.h"

namespace qvl::simulation {
namespace {

TEST(InspectTool, Terrain) {
    qvl::test::TempDir dir;
    test::writePng(dir / "Add-ons/Terrain_T/h.png", 2, 2, 1, {0, 0, 255, 255});
    // The 2 x 2 heightmap has one black and one white row, so with high 10 the heights must run
    // from 0 to 10. The infinite spacing is there to be refused, which leaves 2.
    qvl::test::writeFile(dir / "Add-ons/Terrain_T/terrain.txt", "heightmap h.png\nhigh 10\nspacing inf\n");
    qvl::test::writeFile(dir / "Add-ons/Terrain_T/bad.txt", "low 2\n");

    // Exit status 0 means the terrain loaded, even with a problem listed; 1 that the file names no
    // heightmap; 2 that the file argument was left out.
    auto good = qvl::test::runProcess(QVL_INSPECT, {"terrain", "Add-ons/Terrain_T/terrain.txt"}, dir.path());
    EXPECT_EQ(good.exitStatus, 0) << good.output;
    for (char const* fact :
         {"problem: Add-ons/Terrain_T/terrain.txt: spacing needs a number, not inf\n", "heightmap: 2 x 2\n",
          "spacing: 2\n", "lowest: 0\nhighest: 10\n", "file: Add-ons/Terrain_T/h.png\n", "tiles: 20 x 20, 1 shapes\n"})
        EXPECT_NE(good.output.find(fact), std::string::npos) << fact << "\n" << good.output;

    auto bad = qvl::test::runProcess(QVL_INSPECT, {"terrain", "Add-ons/Terrain_T/bad.txt"}, dir.path());
    EXPECT_EQ(bad.exitStatus, 1) << bad.output;
    EXPECT_NE(bad.output.find("error: Add-ons/Terrain_T/bad.txt doesn't say which heightmap to use"), std::string::npos)
        << bad.output;
    EXPECT_EQ(qvl::test::runProcess(QVL_INSPECT, {"terrain"}, dir.path()).exitStatus, 2);
}

} // namespace
} // namespace qvl::simulation
