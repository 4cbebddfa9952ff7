// The ghost brick: where it lands against a surface, how it turns, moves and resizes relative to
// the camera, the key repeat of held keys, and the floor and ground it never goes below.
#include "tools/GhostBrick.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "render/Camera.h"
#include "simulation/SimulationTestSupport.h"
#include "tools/HeldKeys.h"

namespace qvl::tools {
namespace {

using ui::InputCommand;

using Keys = test::HeldKeys;

// Spawning first marks the ghost as shown and placed, which update needs before it will move it.
// The position and angle are then written straight into the brick, so they are exactly as given,
// without the rounding or ground checks of the normal calls.
GhostBrick placed(int width, int height, int length, glm::ivec3 at = {0, 0, 0}, int angle = 0) {
    GhostBrick ghost;
    ghost.select(width, height, length, 0);
    ghost.spawnAt(glm::vec3(0.5f, 0.0f, 0.5f), glm::vec3(0, 1, 0));
    ghost.brick.x = at.x;
    ghost.brick.y = at.y;
    ghost.brick.z = at.z;
    ghost.brick.angle = static_cast<uint8_t>(angle);
    return ghost;
}

// Positions count whole studs across and plates of 0.4 upward. In the first row x is 3.2, cell 3,
// less half the width of 2, giving 2; z is -1.7, cell -2, less half the length of 4, giving -4.
// Against a side face the brick starts at the face or ends at it: 5, or 5 - 2 = 3. Under the
// ceiling at 2.0, plate 5 less a height of 3 gives 2, while the low ceiling would give -2 and is
// held at 0.
TEST(GhostBrick, SpawnsAgainstTheFaceItWasAimedAt) {
    struct Case {
        char const* what;
        int width, height, length;
        glm::vec3 point, normal;
        glm::ivec3 expected;
    };
    for (Case const& c : std::vector<Case>{
             {"on top, centred on the cell", 2, 3, 4, {3.2f, 0.0f, -1.7f}, {0, 1, 0}, {2, 0, -4}},
             {"against a side face", 2, 3, 4, {5.0f, 1.0f, 0.5f}, {1, 0, 0}, {5, 2, -2}},
             {"against the far side", 2, 3, 4, {5.0f, 1.0f, 0.5f}, {-1, 0, 0}, {3, 2, -2}},
             {"under a ceiling", 1, 3, 1, {0.5f, 2.0f, 0.5f}, {0, -1, 0}, {0, 2, 0}},
             {"under a low ceiling stays at the floor", 1, 3, 1, {0.5f, 0.4f, 0.5f}, {0, -1, 0}, {0, 0, 0}},
         }) {
        GhostBrick ghost;
        ghost.select(c.width, c.height, c.length, 0);
        // Selecting a brick is not enough to show it; it must first be spawned somewhere.
        EXPECT_FALSE(ghost.show()) << c.what << ": not placed yet";
        ghost.spawnAt(c.point, c.normal);
        EXPECT_EQ(glm::ivec3(ghost.brick.x, ghost.brick.y, ghost.brick.z), c.expected) << c.what;
        EXPECT_TRUE(ghost.shown && ghost.placed) << c.what;
    }
}

TEST(GhostBrick, TurnsAboutTheFootprintsCentre) {
    GhostBrick ghost = placed(1, 1, 2);
    // The 1 by 2 footprint has its centre at (0.5, 1). Turned, it is 2 by 1, so keeping that
    // centre would put its corner at (-0.5, 0.5), which rounds up to (0, 1).
    ghost.rotate(1);
    EXPECT_EQ(ghost.brick.angle, 1);
    EXPECT_EQ(ghost.brick.x, 0) << "a half-stud centre offset rounds up";
    EXPECT_EQ(ghost.brick.z, 1);
    // Three more quarter turns bring the angle from 1 back to 0. The centre is now (1, 1.5), so
    // the corner falls at (0.5, 0.5) and rounds up to (1, 1). A turn there and back therefore
    // shifts this brick by one stud on both axes.
    ghost.rotate(3);
    EXPECT_EQ(ghost.brick.angle, 0);
    EXPECT_EQ(glm::ivec2(ghost.brick.x, ghost.brick.z), glm::ivec2(1, 1)) << "turning back rounds up again";
}

// A direction as the client's camera holds it once set.
glm::vec3 cameraSet(glm::vec3 direction) {
    render::Camera camera(16.0f / 9.0f, 90.0f, 0.1f, 1000.0f);
    // Reading the direction back matters because the camera does not keep straight down exactly;
    // the small parts left on x and z must not choose the axis of a move.
    camera.setDirection(direction);
    return camera.getDirection();
}

// Each row: the camera direction, the command held for one press and where a 2 x 4 brick at
// (0, 5, 0) then is (position and sizes).
TEST(GhostBrick, OneKeyPressStepsRelativeToTheCamera) {
    struct Case {
        char const* what;
        glm::vec3 camera;
        InputCommand command;
        bool resize, superShift;
        glm::ivec3 at;
        glm::ivec3 sizes; // width, height, length
    };
    // diagonal has equal x and z, so it tests the tie, which goes to z. alongX leans a little
    // toward z, but its larger x decides.
    glm::vec3 const alongZ(0, 0, 1), backZ(0, 0, -1), down(0, -1, 0), diagonal(0.7f, -0.1f, 0.7f), alongX(1, 0, 0.2f);
    // Super shift replaces one step by the brick's own size: forward by the length of 4, down by
    // the height of 3, so y goes from 5 to 2. When resizing, the face opposite the moving one
    // stays: growing toward -z gives z -1 and length 5, and the other end is still at 4.
    for (Case const& c : std::vector<Case>{
             {"looking straight down, forward is -z",
              down,
              InputCommand::moveBrickForward,
              false,
              false,
              {0, 5, -1},
              {2, 3, 4}},
             {"the camera's own straight down (its direction keeps 0.001 on every axis) is -z too",
              cameraSet(down),
              InputCommand::moveBrickForward,
              false,
              false,
              {0, 5, -1},
              {2, 3, 4}},
             {"a diagonal camera goes along z",
              diagonal,
              InputCommand::moveBrickForward,
              false,
              false,
              {0, 5, 1},
              {2, 3, 4}},
             {"looking along x, right is +z", alongX, InputCommand::moveBrickRight, false, false, {0, 5, 1}, {2, 3, 4}},
             {"looking along z, left is +x", alongZ, InputCommand::moveBrickLeft, false, false, {1, 5, 0}, {2, 3, 4}},
             {"super shift goes by the footprint",
              alongZ,
              InputCommand::moveBrickForward,
              false,
              true,
              {0, 5, 4},
              {2, 3, 4}},
             {"super shift goes down by the height",
              alongZ,
              InputCommand::brickDownPlate,
              false,
              true,
              {0, 2, 0},
              {2, 3, 4}},
             {"down 3 plates", alongZ, InputCommand::brickDownThreePlates, false, false, {0, 2, 0}, {2, 3, 4}},
             {"resize forward along +z grows the far face",
              alongZ,
              InputCommand::moveBrickForward,
              true,
              false,
              {0, 5, 0},
              {2, 3, 5}},
             {"resize backward along +z shrinks the far face",
              alongZ,
              InputCommand::moveBrickBackward,
              true,
              false,
              {0, 5, 0},
              {2, 3, 3}},
             {"resize forward along -z grows toward -z",
              backZ,
              InputCommand::moveBrickForward,
              true,
              false,
              {0, 5, -1},
              {2, 3, 5}},
             {"resize up grows the height in place",
              alongZ,
              InputCommand::brickUpThreePlates,
              true,
              false,
              {0, 5, 0},
              {2, 6, 4}},
         }) {
        Keys keys;
        // Starting at plate 5 leaves room for the rows that move down, so the floor does not cut
        // their steps short.
        GhostBrick ghost = placed(2, 3, 4, {0, 5, 0});
        ghost.resizeMode = c.resize;
        ghost.superShift = c.superShift;
        keys.hold(c.command, true);
        // A single short frame with the key newly held gives the step of the press and none from
        // key repeat.
        ghost.update(16, keys.input, c.camera);
        EXPECT_EQ(glm::ivec3(ghost.brick.x, ghost.brick.y, ghost.brick.z), c.at) << c.what;
        EXPECT_EQ(glm::ivec3(ghost.brick.width, ghost.brick.height, ghost.brick.length), c.sizes) << c.what;
        // A resize counts as a move too, even where the position stays the same.
        EXPECT_TRUE(ghost.movedThisFrame) << c.what;
    }
}

TEST(GhostBrick, SizesStayWithinABytesRangeAndARefusedResizeMovesNoFace) {
    GhostBrick ghost = placed(1, 1, 255, {4, 0, 4});
    // The arguments are the axis (0 for x, 2 for z), the side and the change in size. Growing on
    // the negative side would normally also take z from 4 to 3, so the refused growth has to leave
    // both length and position alone.
    ghost.resizeHorizontal(2, -1, 1); // grow past 255 on the negative side
    EXPECT_EQ(ghost.brick.length, 255);
    EXPECT_EQ(ghost.brick.z, 4) << "nothing grew, so the near face stays";
    // The same at the lower limit: a width of 1 cannot shrink, and x must not move to 5 as though
    // it had.
    ghost.resizeHorizontal(0, -1, -1);
    EXPECT_EQ(ghost.brick.width, 1);
    EXPECT_EQ(ghost.brick.x, 4);
    Keys keys;
    ghost.resizeMode = true;
    // Taking three plates from a height of 1 stops at 1 and does not wrap around the byte.
    keys.hold(InputCommand::brickDownThreePlates, true);
    ghost.update(16, keys.input, glm::vec3(0, 0, 1));
    EXPECT_EQ(ghost.brick.height, 1);
}

TEST(GhostBrick, AHeldKeyStepsAtThePressAfterHalfASecondAndThenEverySixthFrame) {
    Keys keys;
    GhostBrick ghost = placed(1, 1, 1, {0, 0, 0});
    keys.hold(InputCommand::moveBrickForward, true);
    std::vector<int> stepFrames;
    // The run ends just before frame 50, where the next repeat would fall. Half a second lies
    // between frame 31 (496 ms) and frame 32 (512 ms), so the first repeat comes at 32.
    for (int frame = 0; frame < 50; frame++) {
        ghost.update(16, keys.input, glm::vec3(0, 0, 1));
        if (ghost.movedThisFrame)
            stepFrames.push_back(frame);
    }
    // Frame 0 is the press; 512 ms have passed at frame 32; then every 96 ms.
    EXPECT_EQ(stepFrames, (std::vector<int>{0, 32, 38, 44}));
    // Four steps of one stud, matching the four frames recorded, so no step went by without its
    // flag.
    EXPECT_EQ(ghost.brick.z, 4);
    keys.hold(InputCommand::moveBrickForward, false);
    ghost.update(16, keys.input, glm::vec3(0, 0, 1));
    EXPECT_FALSE(ghost.movedThisFrame);
}

// At a low frame rate a quick tap comes and goes between two frames: it steps once, and only once.
TEST(GhostBrick, ATapBetweenTwoFramesStepsOnce) {
    Keys keys;
    GhostBrick ghost = placed(1, 1, 1, {0, 0, 0});
    keys.tap(InputCommand::moveBrickForward);
    // One frame of 1000 ms is longer than the half second before repeat starts, yet the tap must
    // still give one step and no repeats.
    ghost.update(1000, keys.input, glm::vec3(0, 0, 1));
    EXPECT_TRUE(ghost.movedThisFrame);
    EXPECT_EQ(ghost.brick.z, 1);
    ghost.update(1000, keys.input, glm::vec3(0, 0, 1));
    EXPECT_FALSE(ghost.movedThisFrame);
    EXPECT_EQ(ghost.brick.z, 1);
}

TEST(GhostBrick, ResizeModeBelongsToBasicBricks) {
    Keys keys;
    GhostBrick ghost = placed(2, 3, 4);
    keys.tap(InputCommand::toggleBrickResize);
    ghost.update(16, keys.input, glm::vec3(0, 0, 1));
    ASSERT_TRUE(ghost.resizeMode);
    // The last argument is the brick type: 0 is the basic brick used elsewhere here, and 3 is a
    // special one.
    ghost.select(1, 1, 1, 3);
    EXPECT_FALSE(ghost.resizeMode) << "a special type ends resize mode";
    keys.tap(InputCommand::toggleBrickResize);
    ghost.update(16, keys.input, glm::vec3(0, 0, 1));
    EXPECT_FALSE(ghost.resizeMode) << "the toggle does nothing for a special type";

    // Super shift flips even while hidden; a hidden ghost does not move.
    ghost.shown = false;
    keys.tap(InputCommand::toggleBrickSuperShift);
    // Held together with the tap, so one update shows both rules: the toggle is handled although
    // the ghost is hidden, and the move is not.
    keys.hold(InputCommand::moveBrickForward, true);
    ghost.update(16, keys.input, glm::vec3(0, 0, 1));
    EXPECT_TRUE(ghost.superShift);
    EXPECT_FALSE(ghost.movedThisFrame);
}

TEST(GhostBrick, AFrameThatMovesAndTurnsCountsBoth) {
    Keys keys;
    GhostBrick ghost = placed(1, 1, 2);
    keys.tap(InputCommand::rotateBrick);
    keys.hold(InputCommand::moveBrickForward, true);
    // Both commands arrive in the same frame, so neither may clear the flag that the other has
    // set.
    ghost.update(16, keys.input, glm::vec3(0, 0, 1));
    EXPECT_TRUE(ghost.rotatedThisFrame);
    EXPECT_TRUE(ghost.movedThisFrame);
}

TEST(GhostBrick, NeverSinksIntoTheTerrain) {
    // Flat at 1.0: the lowest plate above it is ceil(1.0 / 0.4 - 0.001) = 3.
    GhostBrick ghost;
    ghost.terrain = simulation::test::flatTerrain(1.0f);
    ghost.select(1, 1, 1, 0);
    // Aimed at a point below the ground, so spawning itself has to lift the brick. Plate 3 has its
    // underside at 1.2, just above the terrain at 1.0.
    ghost.spawnAt(glm::vec3(2.5f, 0.2f, 2.5f), glm::vec3(0, 1, 0));
    EXPECT_EQ(ghost.brick.y, 3);
    // Would reach plate 0 on flat floor; the terrain brings it back to 3. Moving and turning each
    // have to keep this rule, as both can put the brick over other ground.
    ghost.move(0, -3, 0);
    EXPECT_EQ(ghost.brick.y, 3);
    ghost.rotate(1);
    EXPECT_EQ(ghost.brick.y, 3);

    // A terrain set after the ghost was placed lifts it (the client loop calls keepAboveGround).
    GhostBrick later = placed(1, 1, 1, {2, 0, 2});
    later.terrain = simulation::test::flatTerrain(1.0f);
    later.keepAboveGround();
    EXPECT_EQ(later.brick.y, 3);
    GhostBrick unplaced;
    unplaced.terrain = later.terrain;
    unplaced.keepAboveGround();
    EXPECT_EQ(unplaced.brick.y, 0) << "an unplaced ghost is not in the world";
}

} // namespace
} // namespace qvl::tools
