#pragma once

#include <string>
#include <vector>

namespace qvl::client {

// The lines of help shown at the foot of the screen for whatever the player is holding or
// doing: the ghost brick, the vehicle selection box, the vehicle ghost, the free camera and
// vehicles. The frame fills a State from its tools each frame; the builder knows nothing else.
class ToolHints {
public:
    enum class Driving { none, flying, rowing, riding, driving };

    struct State {
        bool physicsView = false;
        // The ghost brick: out or not, a special type's name (empty for a basic brick), the
        // basic brick's size and its material (0 shows no word).
        bool ghostBrickOut = false;
        std::string specialTypeName;
        int width = 1, height = 1, length = 1;
        int material = 0;
        // A brick is chosen, but its ghost found no surface where the player looked.
        bool ghostAwaitsAim = false;
        // The vehicle selection box: waiting for its first click, or placed with these extents
        // (studs across x and z, plates up y).
        bool selectionWaiting = false;
        bool selectionPlaced = false;
        int selectionX = 0, selectionZ = 0, selectionPlates = 0;
        // The vehicle ghost placing a saved vehicle, as a vehicle or as loose bricks.
        bool vehicleGhostActive = false;
        std::string vehicleGhostName;
        bool vehicleGhostAsVehicle = true;
        bool freeCamera = false;
        Driving driving = Driving::none;
        bool drivenHasHeadlight = false;
        bool riding = false; // sits in a vehicle it does not drive
        // The names of the keys bound to the debug view, dropping the player at the camera and
        // the flashlight (which also switches a vehicle's headlight).
        std::string debugViewKey, dropPlayerKey, headlightKey;
    };

    // Replaces `lines` with the hints for `state`, in their fixed order; the list keeps its
    // capacity, so a frame without hints allocates nothing.
    static void build(State const& state, std::vector<std::string>& lines);
};

} // namespace qvl::client
