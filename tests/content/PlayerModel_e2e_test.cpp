// The shipped player figure as qvl-inspect reads it with the game's own model loader: the meshes
// that movement, jets, faces and shirts are found by, and a collision box of the figure's size.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

TEST(PlayerModel, InspectListsTheNamedMeshesAndTheCollisionBox) {
    auto result =
        test::runProcess(QVL_INSPECT, {"model", "Assets/vazovevuv/vazovevuv.txt"}, test::sourceDir() / "game");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    for (char const* mesh :
         {"Head", "Face1", "Torso", "Left_Foot", "Right_Foot", "Left_Arm", "Right_Arm", "Left_Leg", "Right_Leg"})
        EXPECT_NE(result.output.find(std::string("name=") + mesh + " "), std::string::npos) << mesh << "\n"
                                                                                            << result.output;
    // The collision mesh is never drawn; the box runs from the feet (y 0) to the top of the
    // head: 1.8 x 5.2 x 1.2 units at the scale 0.02.
    EXPECT_NE(result.output.find("name=Collision vertices=24 hidden=1"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("collision center=(0,130,0) halfextents=(45,130,30)"), std::string::npos)
        << result.output;
    // The face plate hangs on the head, so it turns with it.
    EXPECT_NE(result.output.find("name=Face1 parent=3"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("node 3 name=Head parent=2"), std::string::npos) << result.output;
}

} // namespace
} // namespace qvl
