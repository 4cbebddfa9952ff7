#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::tools {

// "Wrench Dialog": the settings of a brick or vehicle the wrench hit.
//
// Least form: the save and remove requests of a vehicle.
class WrenchDialog : public ui::Window {
public:
    WrenchDialog() : Window("Wrench Dialog") {}

    // "Save" on a vehicle (once), giving its id and the file name typed.
    bool takeSaveRequest(unsigned& id, std::string& fileName) {
        if (!take(saveRequested))
            return false;
        id = vehicleId;
        fileName = saveFileName;
        return true;
    }
    bool takeRemoveRequest(unsigned& id) {
        if (!take(removeRequested))
            return false;
        id = vehicleId;
        return true;
    }

    unsigned vehicleId = 0;
    std::string saveFileName;
    bool saveRequested = false;
    bool removeRequested = false;
};

} // namespace qvl::tools
