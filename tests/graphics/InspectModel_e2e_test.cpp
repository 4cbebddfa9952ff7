// qvl-inspect model, run as the real tool without a display.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

using test::runProcess;

// Blank variables keep the tool from finding an X11 or Wayland display, so a successful run shows
// that it needs neither.
std::map<std::string, std::string> const noDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

TEST(InspectModel, PrintsTheServersViewOfAModel) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "rigged");
    // The model is copied so that a descriptor can be written beside it without touching the
    // shared test data.
    std::filesystem::copy(test::testdataDir() / "models/gltf/RiggedSimple", dir / "rigged",
                          std::filesystem::copy_options::recursive);
    // A tab separates key and value. The hide line says cylinder in lower case while the mesh is
    // called Cylinder, and the hidden=1 expected below shows that the two still match.
    test::writeFile(dir / "rigged/model.txt", "file\tRiggedSimple.gltf\nhide\tcylinder\n");

    // An absolute path: the tool works from the descriptor's folder.
    auto rigged = runProcess(QVL_INSPECT, {"model", (dir / "rigged/model.txt").string()}, dir.path(), noDisplay);
    EXPECT_EQ(rigged.exitStatus, 0) << rigged.output;
    for (char const* line :
         {"source descriptor\n", "loaded 1\n", "meshes 1\n", "mesh 0 name=Cylinder vertices=160 hidden=1", "nodes 5\n",
          "node 0 name=Z_UP parent=-1", "node 3 name=Bone.001 parent=2", "node 4 name=Cylinder parent=1 meshes=0",
          "materials 2\n", "animations 0\n", "collision center=", "halfextents=(1,4.57508,1)",
          "eyeoffset (0,8.46389,0)"})
        EXPECT_NE(rigged.output.find(line), std::string::npos) << line << "\n" << rigged.output;

    // A shape named directly, from inside the game folder: its sequences are the animations.
    auto broom = runProcess(QVL_INSPECT, {"model", "res/shapes/pushbroom.dts"},
                            test::testdataDir() / "dts/megadump/Gamemode_Rising_Lava", noDisplay);
    EXPECT_EQ(broom.exitStatus, 0) << broom.output;
    // No descriptor is involved here, yet the Collision mesh is expected to be hidden: the shape's
    // own mesh name is enough.
    for (char const* line : {"dts 1\n", "animations 2\n", "animation 0 name=fire start=0 end=6",
                             "animation 1 name=ready", "mesh 4 name=Collision vertices=24 hidden=1"})
        EXPECT_NE(broom.output.find(line), std::string::npos) << line << "\n" << broom.output;
}

// A model file named directly reads as if a descriptor held only its "file" line: the counts
// of known files, whichever the format.
TEST(InspectModel, ModelFilesNamedDirectly) {
    QVL_REQUIRE_TESTDATA();
    struct Case {
        // Each run starts in the model's own folder, so the bare file name resolves, as do the
        // files that the model refers to by relative path.
        std::filesystem::path folder; // the tool runs here
        std::string file;
        std::vector<std::string> lines;
    } const cases[] = {
        {test::testdataDir() / "models/gltf/RiggedSimple",
         "RiggedSimple.gltf",
         {"meshes 1\n", "mesh 0 name=Cylinder vertices=160 hidden=0", "nodes 5\n", "materials 2\n"}},
        {test::testdataDir() / "models/obj/cube_usemtl",
         "cube_usemtl.obj",
         {"meshes 4\n", "nodes 2\n", "materials 4\n"}},
        {test::testdataDir() / "models/dae",
         "box_nested_animation.dae",
         {"meshes 1\n", "nodes 4\n", "node 3 name=Cube parent=1 meshes=0", "materials 1\n"}},
        {test::testdataDir() / "dts/megadump/Gamemode_Rising_Lava/res/shapes",
         "pushbroom.dts",
         {"dts 1\n", "meshes 5\n", "nodes 6\n", "materials 4\n", "animations 2\n"}},
    };
    // The counts are those of the loaded model and not of the raw file: pushbroom.dts has six
    // nodes here, while the dts command prints five for the same shape.
    for (Case const& c : cases) {
        auto result = runProcess(QVL_INSPECT, {"model", c.file}, c.folder, noDisplay);
        EXPECT_EQ(result.exitStatus, 0) << c.file << "\n" << result.output;
        for (std::string const& line : c.lines)
            EXPECT_NE(result.output.find(line), std::string::npos) << c.file << ": " << line << "\n" << result.output;
        // Both lines are searched for as one string, so they must be adjacent and in this order.
        EXPECT_NE(result.output.find("source file\nloaded 1\n"), std::string::npos) << result.output;
    }
}

TEST(InspectModel, RefusedAndBrokenModelsFailCleanly) {
    test::TempDir dir;
    // The path climbs two levels above the working folder, and the message must repeat it as
    // written.
    test::writeFile(dir / "escape.txt", "file\t../../etc/passwd\n");
    test::writeFile(dir / "broken.txt", "file\tbroken.obj\n");
    // The length of 28 is given because the text contains a zero byte, which would otherwise end
    // it after the face line. The vertex lacks its third coordinate, and the face refers to
    // vertices 2 to 5, which do not exist.
    test::writeFile(dir / "broken.obj", std::string("v 1 2\nf 1 2 3 4 5\n\0\xff garbage", 28));
    struct Case {
        char const* file;
        char const* message;
    } const cases[] = {
        {"escape.txt", "names a path outside the game folder: ../../etc/passwd"},
        {"broken.txt", "Problem loaded model file broken.obj"},
        {"missing.txt", "Could not open file missing.txt"},
    };
    for (Case const& c : cases) {
        auto result = runProcess(QVL_INSPECT, {"model", c.file}, dir.path(), noDisplay);
        // A crash would end the process with a signal. A refusal has to be an ordinary exit with
        // status 1, so both values are checked.
        EXPECT_EQ(result.signal, 0) << c.file << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, 1) << c.file << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.file << "\n" << result.output;
        // The search text has no number, so even a listing of zero meshes would fail here.
        EXPECT_EQ(result.output.find("meshes "), std::string::npos) << "nothing loaded, nothing counted";
    }
    // Leaving out the model is a usage error, reported with 2 instead of the 1 for a model that
    // fails to load.
    EXPECT_EQ(runProcess(QVL_INSPECT, {"model"}, dir.path(), noDisplay).exitStatus, 2);
}

// Runs in the source tree's game folder and so checks the cube that is kept there, not a copy made
// for the test. Half extents of 0.5 around the origin make a cube with sides of one unit.
TEST(InspectModel, FallbackCube) {
    auto cube = runProcess(QVL_INSPECT, {"model", "Assets/cube/cube.txt"}, test::sourceDir() / "game", noDisplay);
    EXPECT_EQ(cube.exitStatus, 0) << cube.output;
    EXPECT_NE(cube.output.find("collision center=(0,0,0) halfextents=(0.5,0.5,0.5)"), std::string::npos) << cube.output;
}

} // namespace
} // namespace qvl
