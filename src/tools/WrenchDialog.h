#pragma once

#include <cstdint>
#include <string>

#include "bricks/BrickAttachments.h"

#include "ui/Window.h"

namespace qvl::tools {

// What "Apply" in the wrench dialog asks for: a brick's name, collision and attachments, or a
// vehicle's attachments (vehicleId not all bits set).
struct WrenchSubmission {
    static constexpr uint32_t noVehicle = 0xffffffffu;
    uint32_t brickId = 0;
    uint32_t vehicleId = noVehicle;
    bool colliding = true;
    std::string name;
    bricks::BrickAttachments attachments;
};

// "Wrench Dialog": the settings of a brick or vehicle the wrench hit.
//
// Least form: the save and remove requests of a vehicle.
class WrenchDialog : public ui::Window {
public:
    WrenchDialog() : Window("Wrench Dialog") {}

    // "Apply" was pressed (once), giving what was set.
    bool takeSubmission(WrenchSubmission& out) {
        if (!take(submitted))
            return false;
        out = submission;
        return true;
    }
    WrenchSubmission submission;
    bool submitted = false;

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

    // The light being edited, for the client's preview: the brick and the vehicle (all bits set
    // when not used), the real light's id (all bits set while it has none) and the settings.
    // False, writing nothing, unless a light is being edited on a brick or a vehicle.
    bool getLightPreview(unsigned& brickId, unsigned& vehicleId, unsigned& lightId,
                         bricks::BrickAttachments const*& settings) const {
        if (!previewingLight || (previewBrickId == ~0u && previewVehicleId == ~0u))
            return false;
        brickId = previewBrickId;
        vehicleId = previewVehicleId;
        lightId = previewLightId;
        settings = &previewSettings;
        return true;
    }
    bool previewingLight = false;
    unsigned previewBrickId = ~0u;
    unsigned previewVehicleId = ~0u;
    unsigned previewLightId = ~0u;
    bricks::BrickAttachments previewSettings;
};

} // namespace qvl::tools
