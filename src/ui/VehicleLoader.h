#pragma once

#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl::ui {

// "Saved Vehicles": the vehicle files in "Saves/Vehicles" to pick one from and load it as a
// vehicle or as plain bricks. It reads no file itself: the client loop takes the choice.
class VehicleLoader : public Window {
public:
    VehicleLoader() : Window("Saved Vehicles") {}

    void render() override;

    // Rebuilds the list and opens the window.
    void openLoader();
    // Lists the ".qvl" files (any case) of "Saves/Vehicles", sorted by their lower-cased names,
    // keeping the selection on the same name.
    void refresh();
    // Once after a load button: the chosen file's path ("Saves/Vehicles/" and its own file name)
    // and whether it loads as a vehicle. False while nothing is asked or the selection is gone.
    bool takeRequest(std::string& path, bool& asVehicle);

    // The files' names without their extension, and their whole names in the folder.
    std::vector<std::string> names;
    std::vector<std::string> fileNames;
    int selectedIndex = -1;
    bool requestPending = false;
    bool loadAsVehicle = true;
};

} // namespace qvl::ui
