/*
 * Edits the settings of one brick or vehicle in a window and hands the results to a caller that
 * polls for them. openFor loads a working copy, render edits it in place, and the buttons raise
 * flags that the take methods later turn into submissions, save requests or removals. With Copy
 * on, the settings are stashed when the window closes and the fitting ones are laid over the next
 * target. Light angles are kept in degrees beside the stored direction vector, so openFor must
 * derive them afresh for each target.
 */
#include "tools/WrenchDialog.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "saves/BrickSaveList.h"
#include "ui/TextField.h"

namespace qvl::tools {

namespace {

constexpr float toDegrees = 57.29578f;
constexpr float toRadians = 0.017453292f;
ImVec4 const removeColour(0.6f, 0.12f, 0.12f, 1.0f);
ImVec4 const removeHovered(0.78f, 0.18f, 0.18f, 1.0f);
ImVec4 const removePressed(0.9f, 0.24f, 0.24f, 1.0f);

// Refers to the widget drawn last, so it must directly follow it. The "%s" keeps percent signs in
// the text from being read as a format.
void tooltip(char const* text) {
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", text);
}

bool slider(char const* label, float& value, float low, float high, char const* format, bool logarithmic,
            char const* help, bool clamped = false) {
    // Without the clamp flag, a value typed with Ctrl+click may go beyond low and high; those two
    // then limit dragging alone. takeSubmission and getLightPreview run clampValues on their
    // copies afterwards.
    ImGuiSliderFlags flags =
        (logarithmic ? ImGuiSliderFlags_Logarithmic : 0) | (clamped ? ImGuiSliderFlags_AlwaysClamp : 0);
    bool changed = ImGui::SliderFloat(label, &value, low, high, format, flags);
    if (help)
        tooltip(help);
    return changed;
}

void appendMissing(std::vector<std::string>& names, std::string const& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// Red buttons for what cannot be undone.
void pushRemoveColours() {
    // Callers must pop exactly three colours after drawing the button.
    ImGui::PushStyleColor(ImGuiCol_Button, removeColour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, removeHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, removePressed);
}

// A combo of names, "None" first. Names come from the server: shown as text, never as a format.
void nameCombo(char const* label, std::string& name, std::vector<std::string> const& names) {
    // EndCombo may be called only when BeginCombo returned true, so a closed list leaves early.
    if (!ImGui::BeginCombo(label, name.empty() ? "None" : name.c_str()))
        return;
    if (ImGui::Selectable("None", name.empty()))
        name.clear();
    for (size_t i = 0; i < names.size(); i++) {
        // Index ids keep entries with equal text apart, including an offered name that reads
        // "None".
        ImGui::PushID(static_cast<int>(i));
        if (ui::selectableText(names[i], names[i] == name))
            name = names[i];
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

} // namespace

// Trims spaces and tabs at both ends but keeps those inside: "  my car " becomes "my car". Text
// made of blanks alone gives an empty name.
std::string WrenchDialog::trimmedSaveName(std::string const& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

glm::vec3 WrenchDialog::forward() const {
    return vehicleMode() ? settings.vehicleForward : glm::vec3(0.0f, 0.0f, 1.0f);
}

glm::vec3 WrenchDialog::directionFromAngles() const {
    glm::vec3 const f = forward();
    glm::vec3 const up(0.0f, 1.0f, 0.0f);
    // Perpendicular to forward in the horizontal plane: forward (0, 0, 1) gives right (1, 0, 0).
    // openFor uses the same formula, and both must agree for the angles to survive a round trip.
    glm::vec3 const right(f.z, 0.0f, -f.x);
    float yaw = yawDegrees * toRadians;
    float pitch = pitchDegrees * toRadians;
    // Yaw 0 with pitch 0 gives forward itself, and yaw 90 gives right. Positive pitch tilts
    // upward.
    return std::sin(yaw) * std::cos(pitch) * right + std::sin(pitch) * up + std::cos(yaw) * std::cos(pitch) * f;
}

void WrenchDialog::openFor(WrenchSubmission const& given, std::string const& newTitle,
                           std::vector<std::string> const& music, std::vector<std::string> const& emitters,
                           std::vector<std::string> const& sounds, std::vector<std::string> const& spawns,
                           std::vector<ItemChoice> const& items) {
    // The dialog can be opened for another target before render has noticed a close. The old
    // settings must be stashed here, as the next assignment overwrites them.
    if (wasOpen) {
        wasOpen = false;
        if (copyOn)
            stashCopy();
    }
    settings = given;
    // Comes after loading the target, since applyCopy asks what kind it is, and before the lists
    // and angles below, which must reflect the copied values.
    if (copyOn && hasStash)
        applyCopy();
    title = newTitle;
    musicNames = music;
    emitterNames = emitters;
    soundNames = sounds;
    vehicleSpawnNames = spawns;
    itemChoices = items;

    bricks::BrickAttachments& parts = settings.attachments;
    // These marks follow from what the target is, whatever the incoming attachments said. Kind 1
    // gets wheel settings; kind 2 gets steering and a horn.
    if (settings.brickKind == 1) {
        parts.hasWheel = true;
    } else if (settings.brickKind == 2) {
        parts.hasSteering = true;
        parts.hasHorn = true;
    } else if (vehicleMode()) {
        parts.hasHorn = true;
    }
    // Names the server no longer offers are still shown, after the offered ones.
    appendMissing(soundNames, parts.hornSound);
    appendMissing(musicNames, parts.musicSound);
    appendMissing(emitterNames, parts.emitterType);
    appendMissing(vehicleSpawnNames, parts.vehicleSpawn);
    // The stored spawn name doubles as its label when no offered choice has it, so the combo can
    // still show and keep it.
    if (!parts.itemSpawn.empty() && std::none_of(itemChoices.begin(), itemChoices.end(), [&](ItemChoice const& choice) {
            return choice.first == parts.itemSpawn;
        }))
        itemChoices.emplace_back(parts.itemSpawn, parts.itemSpawn);

    glm::vec3 const d = parts.direction;
    glm::vec3 const f = forward();
    glm::vec3 const right(f.z, 0.0f, -f.x);
    // Reverses directionFromAngles: with forward (0, 0, 1), the direction (1, 0, 0) gives pitch 0
    // and yaw 90. The clamp guards asin against a y slightly outside -1..1, which would yield NaN.
    pitchDegrees = std::asin(std::clamp(d.y, -1.0f, 1.0f)) * toDegrees;
    yawDegrees = std::atan2(glm::dot(d, right), glm::dot(d, f)) * toDegrees;
    // A target without a spotlight leaves the remembered angle alone, so ticking Spotlight there
    // reuses the last width seen.
    if (parts.coneAngle > 0)
        lastConeAngle = parts.coneAngle;
    // Clears an uncollected Apply, which would otherwise submit this new target's settings.
    submitted = false;
    placement.show();
    open();
}

void WrenchDialog::stashCopy() {
    stash = settings;
    hasStash = true;
    // applyCopy needs the origin later, because brick-only settings must not be taken from a
    // vehicle.
    stashFromVehicle = settings.vehicleId != WrenchSubmission::noVehicle;
}

// Overlays the stash on the settings just loaded. Ids and kind stay those of the new target; music
// carries over in every case, the rest depends on what both sides have.
void WrenchDialog::applyCopy() {
    bricks::BrickAttachments const& from = stash.attachments;
    bricks::BrickAttachments& to = settings.attachments;
    to.musicSound = from.musicSound;
    to.musicVolume = from.musicVolume;
    to.musicPitch = from.musicPitch;
    // A horn goes to a vehicle or a brick of kind 2, and only from a stash that had one, so a
    // plain brick's empty horn doesn't wipe the target's.
    if (from.hasHorn && (vehicleMode() || settings.brickKind == 2)) {
        to.hasHorn = true;
        to.hornSound = from.hornSound;
    }
    if (vehicleMode()) {
        // Light settings pass from vehicle to vehicle or brick to brick, not across: a vehicle's
        // light is aimed relative to its own forward direction.
        if (stashFromVehicle)
            to.copyLight(from);
        return;
    }
    if (stashFromVehicle)
        return;
    settings.colliding = stash.colliding;
    settings.name = stash.name;
    to.copyLight(from);
    to.emitterType = from.emitterType;
    to.itemSpawn = from.itemSpawn;
    // Part settings are copied only where the target can use them, so the stash may come from a
    // different kind of brick.
    if (settings.vehicleSpawnBrick)
        to.vehicleSpawn = from.vehicleSpawn;
    if (settings.brickKind == 1 && from.hasWheel)
        to.wheel = from.wheel;
    if (settings.brickKind == 2 && from.hasSteering)
        to.steering = from.steering;
}

bool WrenchDialog::takeSubmission(WrenchSubmission& out) {
    if (!take(submitted))
        return false;
    // Trimming and clamping work on the copy handed out; the dialog's own settings stay as the
    // player left them.
    out = settings;
    if (out.name.size() > bricks::BrickAttachments::maxStringBytes)
        out.name.resize(bricks::BrickAttachments::maxStringBytes);
    out.attachments.clampValues();
    return true;
}

bool WrenchDialog::takeSaveRequest(unsigned& vehicleId, std::string& path) {
    if (!take(saveRequested))
        return false;
    path = saves::getVehicleSavePath(trimmedSaveName(saveName));
    vehicleId = static_cast<unsigned>(settings.vehicleId);
    // The request is used up even when this returns false for a missing vehicle or unusable name.
    // Both outputs are written by then, so the result must be checked before using them.
    return settings.vehicleId != WrenchSubmission::noVehicle && !path.empty();
}

bool WrenchDialog::takeRemoveRequest(unsigned& vehicleId) {
    if (!take(removeRequested))
        return false;
    vehicleId = static_cast<unsigned>(settings.vehicleId);
    // A target without a vehicle gives false, although vehicleId has already been written.
    return settings.vehicleId != WrenchSubmission::noVehicle;
}

bool WrenchDialog::getLightPreview(unsigned& brickId, unsigned& vehicleId, unsigned& lightId,
                                   bricks::BrickAttachments& out) const {
    // Lets the caller show the light while it is being edited. It needs an open dialog and either
    // a brick or a vehicle to attach the light to.
    if (!isOpen || (settings.brickId == WrenchSubmission::noBrick && !vehicleMode()))
        return false;
    brickId = settings.brickId;
    vehicleId = static_cast<unsigned>(settings.vehicleId);
    lightId = static_cast<unsigned>(settings.lightId);
    out = settings.attachments;
    out.clampValues();
    return true;
}

// Runs the closing work once, on the first render after the window closed, whether by Apply,
// Cancel, the title bar or other code. wasOpen is what limits it to that one frame.
void WrenchDialog::renderClosed() {
    if (!wasOpen)
        return;
    wasOpen = false;
    if (copyOn)
        stashCopy();
}

void WrenchDialog::render() {
    if (!isOpen) {
        renderClosed();
        return;
    }
    wasOpen = true;
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    placement.beforeBegin();
    bool open = true;
    if (ImGui::Begin("Wrench", &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // Kept on the screen's work area.
        ImVec2 position = ImGui::GetWindowPos();
        ImVec2 size = ImGui::GetWindowSize();
        ImVec2 low = viewport->WorkPos;
        ImVec2 high(viewport->WorkPos.x + viewport->WorkSize.x - size.x,
                    viewport->WorkPos.y + viewport->WorkSize.y - size.y);
        // The min runs before the max, so a window larger than the work area is pinned to its top
        // left corner, where the title bar stays reachable.
        ImVec2 inside(std::max(low.x, std::min(position.x, high.x)), std::max(low.y, std::min(position.y, high.y)));
        if (inside.x != position.x || inside.y != position.y)
            ImGui::SetWindowPos(inside);

        // Remembered before the button can flip copyOn, so the colour pushed here is popped
        // exactly when it was pushed.
        bool wasCopying = copyOn;
        if (wasCopying)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button("Copy")) {
            // Switching Copy off forgets the stash at once; switching it on stores nothing until
            // the window closes or is opened for another target.
            copyOn = !copyOn;
            if (!copyOn)
                hasStash = false;
        }
        if (wasCopying)
            ImGui::PopStyleColor();
        tooltip("Keeps these settings when the window closes, and fills in the next brick you wrench with the ones "
                "that fit it");
        ImGui::SameLine();
        ImGui::TextUnformatted(title.c_str());
        ImGui::Separator();

        float const fontSize = ImGui::GetFontSize();
        ImGuiStyle const& style = ImGui::GetStyle();
        // Sized for the 16-font-size widgets plus the longest slider label, with room for a
        // scrollbar.
        float width = 16.0f * fontSize + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Compression damping").x +
                      style.WindowPadding.x * 2.0f + style.ScrollbarSize;
        float frame = ImGui::GetFrameHeightWithSpacing() * 2.0f + style.WindowPadding.y * 2.0f + fontSize;
        // Leaves space for the rows outside the region. The lower bound equals the clamp's
        // minimum, so the clamp's bounds stay in order on a small screen.
        float most = std::max(6.0f * fontSize, viewport->WorkSize.y * 0.95f - frame);
        // The region grows with what it held last frame (a
        // child cannot size itself to its content).
        float height = std::clamp(settingsHeight, 6.0f * fontSize, most);
        if (ImGui::BeginChild("Settings", ImVec2(width, height), false)) {
            ImGui::PushItemWidth(16.0f * fontSize);
            drawSettings();
            ImGui::PopItemWidth();
            settingsHeight = ImGui::GetCursorPosY() + ImGui::GetScrollY() + style.WindowPadding.y;
        }
        // EndChild is required even when BeginChild returned false; the same holds for End after
        // Begin.
        ImGui::EndChild();
        ImGui::Separator();
        drawButtons();
    }
    ImGui::End();
    if (!open)
        close();
}

void WrenchDialog::drawButtons() {
    // Apply only raises the flag. The settings remain in place after closing, where takeSubmission
    // reads them.
    if (ImGui::Button("Apply")) {
        submitted = true;
        close();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel"))
        close();
    if (!vehicleMode())
        return;
    ImGui::SameLine();
    pushRemoveColours();
    // The click is kept until the colours are popped, so the popup does not inherit the red
    // buttons.
    bool ask = ImGui::Button("Remove vehicle");
    ImGui::PopStyleColor(3);
    if (ask)
        ImGui::OpenPopup("Remove vehicle?");
    // Runs each frame in vehicle mode, not just after the click, since the popup exists only while
    // it is submitted. Its name must match the one given to OpenPopup.
    if (ImGui::BeginPopupModal("Remove vehicle?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(settings.brickVehicle ? "Its bricks won't come back. Save it first to keep a copy."
                                                     : "It won't come back.");
        pushRemoveColours();
        bool remove = ImGui::Button("Remove");
        ImGui::PopStyleColor(3);
        if (remove) {
            // Removal waits for this second click; takeRemoveRequest then reports it along with
            // the vehicle's id.
            removeRequested = true;
            ImGui::CloseCurrentPopup();
            close();
        }
        ImGui::SameLine();
        if (ImGui::Button("Keep it"))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void WrenchDialog::drawSettings() {
    bricks::BrickAttachments& parts = settings.attachments;
    bool atTop = true;
    // Puts a blank line before a section unless it is the first thing in the region. It draws as
    // it is called, so the conditions beside it must be tested first, as the && order does.
    auto header = [&](char const* label) {
        if (!atTop)
            ImGui::NewLine();
        atTop = false;
        return ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen);
    };
    if (!vehicleMode()) {
        // The checkbox below takes the top place, so the next header gets its blank line. In
        // vehicle mode Music comes first and gets none.
        atTop = false;
        ImGui::Checkbox("Colliding", &settings.colliding);
        tooltip("Whether players and objects bump into it. Clicks and raycasts hit it either way");
        ImGui::InputText("Name", &settings.name);
        tooltip("For scripts to find it by");
        if (settings.brickKind == 1 && header("Wheel"))
            drawWheel();
        if (settings.brickKind == 2 && header("Vehicle"))
            drawSteering();
    }
    if (header("Music")) {
        if (musicNames.empty()) {
            ImGui::TextDisabled("The server has no music");
        } else {
            nameCombo("Loop", parts.musicSound, musicNames);
            if (!parts.musicSound.empty()) {
                slider("Volume", parts.musicVolume, 0, 2, "%.2f", false,
                       "1 is the sound as it was recorded, up to 2 for music meant to carry further");
                slider("Pitch##Music", parts.musicPitch, 0.25f, 4, "%.2f", true,
                       "Playback speed. Ctrl+click to type anything from 0.05 to 10");
            } else {
                // The room the two sliders take once a loop is picked: the window keeps its size,
                // so Apply never moves under the pointer that just picked from the list.
                ImGui::Dummy(ImVec2(1.0f, 2.0f * ImGui::GetFrameHeightWithSpacing() - ImGui::GetStyle().ItemSpacing.y));
            }
        }
    }
    // Vehicles have their horn here; a brick of kind 2 has the same setting inside drawSteering.
    if (vehicleMode() && header("Horn")) {
        nameCombo("Sound", parts.hornSound, soundNames);
        tooltip("What the driver honks with left click");
    }
    if (header(vehicleMode() ? "Headlight" : "Light"))
        drawLight();
    // Everything after this return applies to bricks alone. Saving is offered only for vehicles
    // made of bricks.
    if (vehicleMode()) {
        if (settings.brickVehicle && header("Save"))
            drawSave();
        return;
    }
    if (header("Emitter")) {
        if (emitterNames.empty())
            ImGui::TextDisabled("The server has no emitters");
        else
            nameCombo("Type##Emitter", parts.emitterType, emitterNames);
    }
    if (settings.vehicleSpawnBrick && header("Vehicle spawn")) {
        if (vehicleSpawnNames.empty()) {
            ImGui::TextDisabled("The server has no vehicles to spawn");
        } else {
            nameCombo("Vehicle", parts.vehicleSpawn, vehicleSpawnNames);
            tooltip("Spawned above the brick facing the way it does. Another comes once it's destroyed, and "
                    "removing the brick removes it");
        }
    }
    if (header("Item")) {
        if (itemChoices.empty())
            ImGui::TextDisabled("The server has no items");
        else
            drawItemCombo();
    }
}

void WrenchDialog::drawWheel() {
    bricks::WheelSettings& wheel = settings.attachments.wheel;
    ImGui::TextDisabled("Used once its bricks are sliced into a vehicle");
    slider("Engine force", wheel.engineForce, -2000, 2000, "%.0f", false,
           "How hard it drives the vehicle forward. Negative drives it backward, 0 just rolls along");
    slider("Brake force", wheel.brakeForce, 0, 2000, "%.0f", false, "How hard it stops while the driver holds jump");
    // Stored in radians but edited in degrees. Writing back only on a change keeps the repeated
    // conversion from altering an angle nobody touched.
    float degrees = wheel.steerAngle * toDegrees;
    if (slider("Steering", degrees, -90, 90, "%.0f degrees", false,
               "How far it turns while steering. 0 doesn't steer, negative turns the other way, like rear wheel "
               "steering"))
        wheel.steerAngle = degrees * toRadians;
    slider("Suspension length", wheel.suspensionLength, 0.1f, 5, "%.2f studs", false,
           "How far it hangs down from where it's attached when resting");
    // Logarithmic sliders give the low end of a wide range more travel, so 1 to 10 is as easy to
    // set as 100 to 1000.
    slider("Stiffness", wheel.suspensionStiffness, 1, 1000, "%.0f", true,
           "How hard the suspension pushes back. Low is bouncy, high is rigid");
    slider("Compression damping", wheel.dampingCompression, 1, 100, "%.1f", true,
           "How much the suspension resists being pushed in");
    slider("Relaxation damping", wheel.dampingRelaxation, 1, 100, "%.1f", true,
           "How much the suspension resists springing back out");
    slider("Grip", wheel.frictionSlip, 0.1f, 10, "%.2f", true, "How hard it holds the ground before sliding");
    slider("Roll influence", wheel.rollInfluence, 0.1f, 10, "%.2f", true,
           "How much cornering tips the vehicle over. Lower is steadier");
}

void WrenchDialog::drawSteering() {
    // Edits the steering settings and the horn, which sits directly in the attachments and so
    // shares its field with vehicle mode.
    bricks::BrickAttachments& parts = settings.attachments;
    ImGui::TextDisabled("Used once its bricks are sliced into a vehicle");
    slider("Mass", parts.steering.brickMass, 1.5f, 30, "%.1f", false, "How heavy each brick is to turn and tip over");
    slider("Spin damping", parts.steering.angularDamping, 0, 1, "%.2f", false, "How quickly it stops spinning");
    ImGui::Checkbox("Realistic center of mass", &parts.steering.realisticCenterOfMass);
    tooltip("Off, it turns around a point down near its wheels, which keeps it from flipping. On, around the middle "
            "of its bricks");
    nameCombo("Horn", parts.hornSound, soundNames);
    tooltip("What the driver honks with left click");
}

void WrenchDialog::drawLight() {
    bricks::BrickAttachments& parts = settings.attachments;
    bool vehicle = vehicleMode();
    ImGui::Checkbox(vehicle ? "Has headlight" : "Has light", &parts.hasLight);
    if (vehicle)
        tooltip("The driver switches it on and off with their flashlight key. Applying switches it on");
    // An unlit target keeps its other light values; ticking the box again brings them back.
    if (!parts.hasLight)
        return;
    ImGui::SameLine();
    // The sign of brightness carries the mode: negative means a darkness whose size is the radius
    // in studs.
    bool inverted = parts.brightness < 0;
    if (ImGui::Checkbox("Invert", &inverted)) {
        float magnitude = std::fabs(parts.brightness);
        // The radius stops at 500, so inverting a brightness of 2000 gives -500, and inverting
        // back gives 500, not 2000.
        parts.brightness = inverted ? (magnitude > 500 ? -500.0f : -magnitude) : magnitude;
    }
    tooltip("Makes it a darkness, which takes ambient light away. Its color is how much of each color it takes");
    ImGui::SameLine();
    // The checkbox shows the opposite of the stored flag, hence the negation both ways.
    bool noShadows = !parts.shadows;
    if (ImGui::Checkbox("No Shadows", &noShadows))
        parts.shadows = !noShadows;
    tooltip("Casts no shadows, so it reaches through walls, and leaves the shadow slot and the cost of drawing its "
            "shadows to other lights");
    if (settings.brickKind == 2) {
        ImGui::Checkbox("Vehicle's headlight", &parts.vehicleHeadlight);
        tooltip("Once these bricks are sliced into a vehicle, this light is its headlight, which the driver switches "
                "with their flashlight key, rather than a light that stays on");
    }
    // Passing the address of x lets ImGui edit three consecutive floats, so the colour's
    // components must lie side by side; Offset relies on the same.
    ImGui::ColorEdit3("Color", &parts.color.x);
    // Read again because the Invert checkbox may have changed the sign earlier in this frame.
    inverted = parts.brightness < 0;
    float magnitude = std::fabs(parts.brightness);
    bool changed = inverted ? slider("Radius", magnitude, 0, 500, "%.1f studs", true,
                                     "How far the darkness reaches, fading out over its last quarter")
                            : slider("Brightness", magnitude, 0, 100000, "%.0f", true,
                                     "A lamp is around 20 to 100, a floodlight a few thousand. How far it reaches "
                                     "follows from this");
    // The slider works on the magnitude, so the sign is put back when storing: a radius of 20 is
    // stored as -20.
    if (changed)
        parts.brightness = inverted ? -magnitude : magnitude;
    slider("Flicker", parts.flicker, 0, 2, "%.2f studs", true, "How far the light wanders around, like a flame");
    slider(
        "Blink speed", parts.blinkSpeed, 0, 10, "%.2f s", true,
        "Seconds for one full cycle of dimming and brightening again, 0 for no blinking. Ctrl+click to type up to 60");
    // Strength matters only while blinking, so its slider is hidden at speed 0. It is clamped even
    // for typed values, keeping it within 0 to 1.
    if (parts.blinkSpeed > 0)
        slider("Blink strength", parts.blinkStrength, 0, 1, "%.2f", false,
               "How much it dims at the low point of each cycle, 1 goes fully dark", true);
    if (!inverted)
        slider("Corona", parts.coronaWidth, 0, 30, "%.2f studs", true,
               "Width of the glow drawn at the light, 0 for none");
    ImGui::DragFloat3("Offset", &parts.offset.x, 0.05f, -32, 32, "%.2f");
    tooltip(vehicle ? "Where the light is from the middle of the vehicle's front, in studs, along the vehicle's own "
                      "axes. Drag or double click to type"
                    : "Where the light is from the middle of the brick, in studs. Drag or double click to type");
    // A cone angle of 0 means no spotlight, so this one field holds both the switch and the width.
    // Unticking loses the width, and lastConeAngle brings it back.
    bool spotlight = parts.coneAngle > 0;
    if (ImGui::Checkbox("Spotlight", &spotlight))
        parts.coneAngle = spotlight ? lastConeAngle : 0.0f;
    if (!spotlight)
        return;
    // Clamped to at least 1 even when typed, because a 0 here would switch the spotlight off and
    // hide these sliders.
    if (slider("Cone angle", parts.coneAngle, 1, 179, "%.0f degrees", false, "Full width of the beam", true))
        lastConeAngle = parts.coneAngle;
    bool turned = slider("Yaw", yawDegrees, -180, 180, "%.0f degrees", false,
                         vehicle ? "0 points the way the vehicle drives, 180 backward" : nullptr);
    // The non-short-circuiting |= ensures this slider is drawn even when yaw changed in the same
    // frame; with || it would vanish for that frame.
    turned |= slider("Pitch##Light", pitchDegrees, -80, 80, "%.0f degrees", false,
                     "-90 points straight down, 90 straight up");
    // Rebuilt only after a change, so opening the dialog and applying leaves an untouched
    // direction exactly as it came.
    if (turned)
        parts.direction = directionFromAngles();
    slider("Spin", parts.spin, -720, 720, "%.0f degrees/s", false,
           "Turns the beam around the vertical like a lighthouse. Ctrl+click to type up to 3600");
}

void WrenchDialog::drawItemCombo() {
    std::string& spawn = settings.attachments.itemSpawn;
    // A choice pairs the stored name with the label shown. The stored name is the fallback when no
    // choice matches.
    std::string preview = spawn.empty() ? "None" : spawn;
    for (ItemChoice const& choice : itemChoices)
        if (choice.first == spawn)
            preview = choice.second;
    if (ImGui::BeginCombo("Item##Spawn", preview.c_str())) {
        if (ImGui::Selectable("None", spawn.empty()))
            spawn.clear();
        for (size_t i = 0; i < itemChoices.size(); i++) {
            ImGui::PushID(static_cast<int>(i));
            // Compares and stores the first part while showing the second, so two items with the
            // same label remain distinct; the pushed index separates their ids.
            if (ui::selectableText(itemChoices[i].second, itemChoices[i].first == spawn))
                spawn = itemChoices[i].first;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    tooltip("A copy floats over the brick, spinning, for anyone to click and take one of, as long as they have an "
            "empty item slot");
}

void WrenchDialog::drawSave() {
    ImGui::InputText("File name", &saveName);
    tooltip("Saved to Saves/Vehicles on your computer, load it again from the Vehicles window");
    // Uses the same trimming and path lookup as takeSaveRequest, so the button is enabled for just
    // those names that will yield a path there.
    bool usable = !saves::getVehicleSavePath(trimmedSaveName(saveName)).empty();
    ImGui::BeginDisabled(!usable);
    // The dialog stays open after this, so the vehicle can be saved before it is removed.
    if (ImGui::Button("Save to my computer"))
        saveRequested = true;
    ImGui::EndDisabled();
    // An empty field disables the button without showing the hint about forbidden characters.
    if (!usable && !saveName.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("Names can't have / \\ : * ? \" < > |");
    }
}

} // namespace qvl::tools
