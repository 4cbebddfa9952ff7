/*
 * Builds the help text from a State alone, in independent blocks that each add at most one line,
 * so several tools can show hints together. The order of the blocks is the order of the lines.
 * Inside a block the first matching branch wins and hides the others.
 */
#include "client/ToolHints.h"

#include "bricks/Brick.h"

namespace qvl::client {

void ToolHints::build(State const& state, std::vector<std::string>& lines) {
    lines.clear();
    if (state.physicsView)
        lines.push_back("Debug physics view ON (" + state.debugViewKey + " toggles)");
    if (state.ghostBrickOut) {
        std::string material;
        // The range check keeps the index inside the name table. The space belongs to the
        // material's word, so a brick without one leaves no gap before the colon.
        if (state.material > 0 && state.material <= bricks::maxBrickMaterial)
            material = std::string(" ") + bricks::brickMaterialNames[state.material];
        // A special type shows its name in place of a size, and its line leaves out the Left Shift
        // resize hint that a basic brick gets.
        if (!state.specialTypeName.empty())
            lines.push_back("Ghost brick " + state.specialTypeName + material +
                            ": IJKL move, . , up/down, U rotate, Left Alt super shift, Enter plant, / put away, "
                            "Ctrl+Z undo");
        else
            lines.push_back("Ghost brick " + std::to_string(state.width) + "x" + std::to_string(state.height) + "x" +
                            std::to_string(state.length) + material +
                            ": IJKL move, . , up/down, U rotate, Left Shift resize, Left Alt super shift, Enter "
                            "plant, / put away, Ctrl+Z undo");
    } else if (state.ghostAwaitsAim) {
        lines.push_back("No ghost brick yet: look at the ground or a brick and left click to place it, / puts it away");
    }
    // Waiting is tested first, so the extents stay hidden until the first click is done, even if a
    // placed box is also reported.
    if (state.selectionWaiting)
        lines.push_back("Selecting bricks for a vehicle: click where the vehicle is, Escape cancels");
    else if (state.selectionPlaced)
        lines.push_back("Vehicle selection " + std::to_string(state.selectionX) + "x" +
                        std::to_string(state.selectionZ) + " studs, " + std::to_string(state.selectionPlates) +
                        " plates tall: drag its faces, Enter slices every brick touching it into a vehicle, "
                        "Escape cancels");
    if (state.vehicleGhostActive)
        lines.push_back("Placing " + state.vehicleGhostName +
                        (state.vehicleGhostAsVehicle ? " as a vehicle" : " as bricks") +
                        ": aim with the crosshair, left click places it, Escape cancels");
    if (state.freeCamera)
        lines.push_back("Free camera: the walking keys fly it, " + state.dropPlayerKey +
                        " drops your player here. Your player stays where you left it, and a yellow light shows "
                        "everyone where the camera is");
    // Driving is tested before riding, so a driver gets the controls and not the passenger's line
    // below, even with both set.
    if (state.driving != Driving::none) {
        std::string line;
        switch (state.driving) {
        case Driving::flying:
            line = "Flying: W/S throttle, A/D roll, it turns its nose toward where you look, right click gets out";
            break;
        case Driving::rowing:
            line = "Rowing: W/S rows it along, A/D turns it, right click gets out. It only goes anywhere in the water";
            break;
        case Driving::riding:
            line = "Riding: W/S push, A/D steer, jump brakes, right click gets off";
            break;
        // Stands for Driving::driving, since none was ruled out above; a new kind of vehicle
        // without its own case would also get this text.
        default:
            line = "Driving: W/S drive, A/D steer, jump brakes, left click honks, right click gets out";
            break;
        }
        // Added after the switch so that whichever text was chosen can carry the headlight hint.
        if (state.drivenHasHeadlight)
            line += ", " + state.headlightKey + " switches its headlight";
        lines.push_back(std::move(line));
    } else if (state.riding) {
        lines.push_back("Riding: right click gets off");
    }
}

} // namespace qvl::client
