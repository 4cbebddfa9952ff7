#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "bricks/BrickAttachments.h"

#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::tools {

// The wrench dialog's settings: a brick's (vehicleId -1) or a vehicle's (brickId all bits set).
struct WrenchSubmission {
    static constexpr uint32_t noBrick = 0xffffffffu;
    static constexpr int32_t noVehicle = -1;

    uint32_t brickId = noBrick;
    bool colliding = true;
    std::string name; // cut to 255 bytes when taken
    bricks::BrickAttachments attachments;
    uint8_t brickKind = 0; // the brick's special type: 1 wheel, 2 steering, 0 anything else
    int32_t vehicleId = noVehicle;
    glm::vec3 vehicleForward{0.0f, 0.0f, 1.0f}; // the frame of a vehicle's headlight direction
    bool brickVehicle = true;                   // built of bricks, so it can be saved
    int32_t lightId = -1;                       // the live light object being edited, -1 for none
    bool vehicleSpawnBrick = false;
};

// "Wrench Dialog" (titled "Wrench"): edits what the server opened it on, a brick's name,
// collision and attachments or a vehicle's music, horn and headlight, and saves or removes a
// vehicle. Passive: the client loop takes what the player chose once a frame. "Copy" keeps the
// settings of one dialog and fills in the next one with those that fit it.
class WrenchDialog : public ui::Window {
public:
    using ItemChoice = std::pair<std::string, std::string>; // script name, shown name

    WrenchDialog() : Window("Wrench Dialog") {}

    void openFor(WrenchSubmission const& settings, std::string const& title, std::vector<std::string> const& musicNames,
                 std::vector<std::string> const& emitterNames, std::vector<std::string> const& soundNames,
                 std::vector<std::string> const& vehicleSpawnNames, std::vector<ItemChoice> const& itemChoices);

    void render() override;
    void renderClosed() override;

    // "Apply", once: the settings with the name cut to 255 bytes and the attachments clamped.
    bool takeSubmission(WrenchSubmission& out);
    // "Save to my computer", once, on a vehicle: its id and "Saves/Vehicles/<name>.qvl".
    bool takeSaveRequest(unsigned& vehicleId, std::string& path);
    // "Remove" in the confirmation, once, on a vehicle.
    bool takeRemoveRequest(unsigned& vehicleId);
    // The light being edited, clamped, while the dialog is open on a brick or a vehicle.
    bool getLightPreview(unsigned& brickId, unsigned& vehicleId, unsigned& lightId,
                         bricks::BrickAttachments& out) const;

    // The save name without its leading and trailing blanks and tabs.
    static std::string trimmedSaveName(std::string const& text);
    // The light's direction from the spotlight sliders, in the dialog's frame.
    glm::vec3 directionFromAngles() const;

    void stashCopy();
    void applyCopy();

    WrenchSubmission settings;
    std::string title;
    std::vector<std::string> musicNames, emitterNames, soundNames, vehicleSpawnNames;
    std::vector<ItemChoice> itemChoices;
    float yawDegrees = 0;
    float pitchDegrees = 0;
    float lastConeAngle = 60;
    bool submitted = false;
    bool copyOn = false;
    bool hasStash = false;
    bool stashFromVehicle = false;
    WrenchSubmission stash;
    bool wasOpen = false;
    std::string saveName;
    bool saveRequested = false;
    bool removeRequested = false;
    ui::CentredPlacement placement;
    float settingsHeight = 0; // what the settings region held last frame

private:
    bool vehicleMode() const { return settings.vehicleId != WrenchSubmission::noVehicle; }
    glm::vec3 forward() const;
    void drawSettings();
    void drawLight();
    void drawWheel();
    void drawSteering();
    void drawItemCombo();
    void drawSave();
    void drawButtons();
};

} // namespace qvl::tools
