#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::vehicles {

// "Saved Vehicles": the saved vehicles to place.
//
// Least form: the chosen file waits until taken.
class VehicleLoader : public ui::Window {
public:
    VehicleLoader() : Window("Saved Vehicles") {}

    void openLoader() { open(); }
    // Re-reads the list of saved vehicles; there is no list yet.
    void refresh() {}
    bool takeRequest(std::string& file, bool& vehicle) {
        if (!take(requested))
            return false;
        file = chosenFile;
        vehicle = asVehicle;
        return true;
    }

    std::string chosenFile;
    bool asVehicle = true;
    bool requested = false;
};

} // namespace qvl::vehicles
