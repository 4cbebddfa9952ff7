// qvl-inspect model, run as the real tool without a display.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

using test::runProcess;

std::map<std::string, std::string> const noDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

TEST(InspectModel, PrintsTheServersViewOfAModel) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "rigged");
    std::filesystem::copy(test::testdataDir() / "models/gltf/RiggedSimple", dir / "rigged",
                          std::filesystem::copy_options::recursive);
    test::writeFile(dir / "rigged/model.txt", "file\tRiggedSimple.gltf\nhide\tcylinder\n");

    // An absolute path: the tool works from the descriptor's folder.
    auto rigged = runProcess(QVL_INSPECT, {"model", (dir / "rigged/model.txt").string()}, dir.path(), noDisplay);
    EXPECT_EQ(rigged.exitStatus, 0) << rigged.output;
    for (char const* line : {"loaded 1\n", "meshes 1\n", "mesh 0 name=Cylinder vertices=160 hidden=1", "nodes 5\n",
                             "node 0 name=Z_UP parent=-1", "node 3 name=Bone.001 parent=2", "node 4 name=Cylinder parent=1 meshes=0",
                             "materials 2\n", "animations 0\n", "collision center=", "halfextents=(1,4.57508,1)",
                             "eyeoffset (0,8.46389,0)"})
        EXPECT_NE(rigged.output.find(line), std::string::npos) << line << "\n" << rigged.output;

    // A shape named directly, from inside the game folder: its sequences are the animations.
    auto broom = runProcess(QVL_INSPECT, {"model", "res/shapes/pushbroom.dts"},
                            test::testdataDir() / "dts/megadump/Gamemode_Rising_Lava", noDisplay);
    EXPECT_EQ(broom.exitStatus, 0) << broom.output;
    for (char const* line : {"dts 1\n", "animations 2\n", "animation 0 name=fire start=0 end=6", "animation 1 name=ready",
                             "mesh 4 name=Collision vertices=24 hidden=1"})
        EXPECT_NE(broom.output.find(line), std::string::npos) << line << "\n" << broom.output;
}

TEST(InspectModel, RefusedAndBrokenModelsFailCleanly) {
    test::TempDir dir;
    test::writeFile(dir / "escape.txt", "file\t../../etc/passwd\n");
    test::writeFile(dir / "broken.txt", "file\tbroken.obj\n");
    test::writeFile(dir / "broken.obj", std::string("v 1 2\nf 1 2 3 4 5\n\0\xff garbage", 28));
    struct Case {
        char const* file;
        char const* message;
    } const cases[] = {
        {"escape.txt", "names a path outside the game folder: ../../etc/passwd"},
        {"broken.txt", "loaded"},
        {"missing.txt", "Could not open file missing.txt"},
    };
    for (Case const& c : cases) {
        auto result = runProcess(QVL_INSPECT, {"model", c.file}, dir.path(), noDisplay);
        EXPECT_EQ(result.signal, 0) << c.file << "\n" << result.output;
        if (std::string(c.file) != "broken.txt") {
            EXPECT_EQ(result.exitStatus, 1) << c.file << "\n" << result.output;
        }
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.file << "\n" << result.output;
    }
    EXPECT_EQ(runProcess(QVL_INSPECT, {"model"}, dir.path(), noDisplay).exitStatus, 2);
}

TEST(InspectModel, FallbackCube) {
    auto cube = runProcess(QVL_INSPECT, {"model", "Assets/cube/cube.txt"}, test::sourceDir() / "game", noDisplay);
    EXPECT_EQ(cube.exitStatus, 0) << cube.output;
    EXPECT_NE(cube.output.find("collision center=(0,0,0) halfextents=(0.5,0.5,0.5)"), std::string::npos) << cube.output;
}

} // namespace
} // namespace qvl
