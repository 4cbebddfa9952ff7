// The hint lines at the foot of the screen, over the states of the tools that show them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ToolHints.h"

namespace qvl::client {
namespace {

using State = ToolHints::State;

// Builds a State for each situation, passes it to ToolHints::build and compares the lines that
// come back word for word. The states with a brick out come from the helper below; the others
// start from a default State with only the fields of their tool set. The first test expects one
// line per tool, the second goes through the ways of driving and then turns several tools on
// together. Each test hands the same vector to build again and again, so the checks hold only if
// build drops the lines of the call before.
State ghost(int w, int h, int l, int material, std::string special = {}) {
    State state;
    state.ghostBrickOut = true;
    // The hint prints the size as width, height, length: ghost(2, 3, 4, 0) reads "2x3x4".
    state.width = w;
    state.height = h;
    state.length = l;
    state.material = material;
    // A special name takes the place of the size in the line, and the resize key is no longer
    // offered.
    state.specialTypeName = std::move(special);
    return state;
}

TEST(ToolHints, OneLinePerTool) {
    State selection;
    selection.selectionPlaced = true;
    selection.selectionX = 4;
    selection.selectionZ = 6;
    selection.selectionPlates = 3;
    State waiting;
    waiting.selectionWaiting = true;
    State freeCamera;
    freeCamera.freeCamera = true;
    freeCamera.dropPlayerKey = "F8";
    State placing;
    placing.vehicleGhostActive = true;
    placing.vehicleGhostName = "Jeep";
    // False picks the "as bricks" wording of the placing line.
    placing.vehicleGhostAsVehicle = false;
    State debug;
    debug.physicsView = true;
    debug.debugViewKey = "F3";
    State riding;
    riding.riding = true;
    State unplaced;
    // Set without ghostBrickOut: a brick is chosen, but there is no ghost to move yet.
    unplaced.ghostAwaitsAim = true;
    std::string const moves = ": IJKL move, . , up/down, U rotate, ";
    struct Case {
        char const* name;
        State state;
        std::string line;
    } const cases[] = {
        {"basic ghost, material 0", ghost(2, 3, 4, 0),
         "Ghost brick 2x3x4" + moves + "Left Shift resize, Left Alt super shift, Enter plant, / put away, Ctrl+Z undo"},
        {"basic ghost with a material", ghost(1, 1, 3, 7),
         "Ghost brick 1x1x3 Glow" + moves +
             "Left Shift resize, Left Alt super shift, Enter plant, / put away, Ctrl+Z undo"},
        {"special ghost", ghost(2, 3, 4, 0, "Ramp 45"),
         "Ghost brick Ramp 45" + moves + "Left Alt super shift, Enter plant, / put away, Ctrl+Z undo"},
        {"placed selection", selection,
         "Vehicle selection 4x6 studs, 3 plates tall: drag its faces, Enter slices every brick touching it into a "
         "vehicle, Escape cancels"},
        {"selection waiting", waiting, "Selecting bricks for a vehicle: click where the vehicle is, Escape cancels"},
        {"free camera", freeCamera,
         "Free camera: the walking keys fly it, F8 drops your player here. Your player stays where you left it, and "
         "a yellow light shows everyone where the camera is"},
        {"vehicle ghost as bricks", placing,
         "Placing Jeep as bricks: aim with the crosshair, left click places it, Escape cancels"},
        {"physics view", debug, "Debug physics view ON (F3 toggles)"},
        {"riding", riding, "Riding: right click gets off"},
        {"brick chosen, no ghost yet", unplaced,
         "No ghost brick yet: look at the ground or a brick and left click to place it, / puts it away"},
    };
    std::vector<std::string> lines;
    for (Case const& c : cases) {
        ToolHints::build(c.state, lines);
        // Comparing the whole vector also fails when a state yields an extra line, not just a
        // wrong one.
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
    }
    // The vector still holds the last case's line here, so an empty result shows that build clears
    // it even when there is nothing to say.
    ToolHints::build(State{}, lines);
    EXPECT_TRUE(lines.empty());
}

TEST(ToolHints, DrivingLinesAndTheirOrder) {
    struct Case {
        ToolHints::Driving driving;
        bool headlight;
        std::string line;
    } const cases[] = {
        {ToolHints::Driving::flying, false,
         "Flying: W/S throttle, A/D roll, it turns its nose toward where you look, right click gets out"},
        {ToolHints::Driving::rowing, false,
         "Rowing: W/S rows it along, A/D turns it, right click gets out. It only goes anywhere in the water"},
        {ToolHints::Driving::riding, false, "Riding: W/S push, A/D steer, jump brakes, right click gets off"},
        {ToolHints::Driving::driving, true,
         "Driving: W/S drive, A/D steer, jump brakes, left click honks, right click gets out, F switches its "
         "headlight"},
    };
    std::vector<std::string> lines;
    for (Case const& c : cases) {
        State state;
        state.driving = c.driving;
        state.drivenHasHeadlight = c.headlight;
        // Every row gets the key, but only the row whose vehicle has a headlight may mention it.
        state.headlightKey = "F";
        state.riding = true; // driving hides the passenger's line
        ToolHints::build(state, lines);
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }

    // Several at once keep the table's order.
    State all = ghost(1, 1, 1, 0);
    // The flags are set in another order than the lines are expected in, so the order must come
    // from build.
    all.physicsView = true;
    all.freeCamera = true;
    all.selectionWaiting = true;
    ToolHints::build(all, lines);
    // Stops the test here on a wrong count, since the checks below index up to lines[3].
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(lines[0].rfind("Debug physics view", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Ghost brick 1x1x1:", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Selecting bricks", 0), 0u);
    EXPECT_EQ(lines[3].rfind("Free camera", 0), 0u);
}

} // namespace
} // namespace qvl::client
