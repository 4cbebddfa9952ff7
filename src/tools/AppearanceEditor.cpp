/*
 * Holds the player's appearance while it is edited: the chosen face, shirt and hat, and one list
 * of colours indexed by mesh, in which alpha 0 means no colour and hatColorSlot indexes the hat's.
 * prepare fills this state from the settings, loading the model first because saved colours are
 * matched to its meshes. Mouse events then turn, zoom or click the preview, and clicks act on
 * hoveredPart through clickMesh. Changes stay in memory until save writes them back and raises the
 * flag that takeSaved reads.
 */
#include "tools/AppearanceEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/Logger.h"
#include "core/PreferenceNode.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/TextureManager.h"
#include "tools/CustomDecalStore.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

namespace {

bool mouseTakenByInterface() { return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse; }

// Whether a press lands on a window of the interface. Dear ImGui's own answer is from the last
// frame, where the pointer was: a quick hand moves from the model onto a window and presses
// within one frame, and that press is the window's.
bool pressTakenByInterface(int x, int y) {
    if (mouseTakenByInterface())
        return true;
    if (!ImGui::GetCurrentContext())
        return false;
    ImVec2 const at(static_cast<float>(x), static_cast<float>(y));
    // Hidden windows and those that take no mouse input let the press through to the model.
    for (ImGuiWindow const* window : GImGui->Windows)
        if (window->WasActive && !window->Hidden && !(window->Flags & ImGuiWindowFlags_NoMouseInputs) &&
            window->Rect().Contains(at))
            return true;
    return false;
}

} // namespace

int findName(std::vector<std::string> const* list, std::string const& name) {
    if (!list || name.empty())
        return -1;
    auto found = std::find(list->begin(), list->end(), name);
    return found == list->end() ? -1 : static_cast<int>(found - list->begin());
}

// Names and scale are read by key, but part colours are found by walking the bindings, since they
// are named after meshes that are not known here. The hat colour gets alpha 1 when found, which
// marks it as set.
PlayerAppearance AppearanceEditor::loadAppearance(std::shared_ptr<SettingManager> const& settings) {
    PlayerAppearance appearance;
    if (!settings)
        return appearance;
    appearance.face = settings->getString("appearance/face");
    appearance.shirt = settings->getString("appearance/shirt");
    appearance.hat = settings->getString("appearance/hat");
    float scale = settings->getFloat("appearance/hatscale");
    if (scale > 0)
        appearance.hatScale = std::clamp(scale, 0.5f, 1.5f);
    auto clamped = [](float const* color) {
        return glm::vec3(std::clamp(color[0], 0.0f, 1.0f), std::clamp(color[1], 0.0f, 1.0f),
                         std::clamp(color[2], 0.0f, 1.0f));
    };
    settings->startPreferenceBindingSearch();
    std::string group;
    while (PreferencePair* pair = settings->nextPreferenceBinding(group)) {
        if (pair->type != PreferenceType::Color)
            continue;
        if (group == "appearance/colors")
            appearance.partColors.emplace_back(pair->name, clamped(pair->getColorPtr()));
        else if (group == "appearance" && pair->name == "hatcolor")
            appearance.hatColor = glm::vec4(clamped(pair->getColorPtr()), 1.0f);
    }
    return appearance;
}

std::string AppearanceEditor::loadCustomChoice(SettingManager const& settings, int slot) {
    if (slot != 0 && slot != 1)
        return {};
    return settings.getString(customChoiceSettings[static_cast<size_t>(slot)]);
}

// Cuts at the last dot, so "red.cap.txt" becomes "Red.cap". Each separator turns into a space and
// capitalises the next letter; other letters keep their case.
std::string AppearanceEditor::hatLabel(std::string const& name) {
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string label;
    bool capitalise = true;
    for (char letter : stem) {
        if (letter == ' ' || letter == '-' || letter == '_') {
            label += ' ';
            capitalise = true;
        } else {
            label += capitalise ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) : letter;
            capitalise = false;
        }
    }
    return label;
}

std::string AppearanceEditor::partName(int part) const {
    // The second test stops part -1 from passing for the hat while hatColorSlot is still -1.
    if (part == hatColorSlot && hatColorSlot >= 0)
        return "Hat";
    if (part == faceMesh && faceMesh >= 0 && faceMesh != headMesh)
        return "Face";
    if (!playerModel || part < 0 || part >= static_cast<int>(playerModel->meshes.size()))
        return {};
    return meshLabel(playerModel->meshes[static_cast<size_t>(part)]->name);
}

std::string AppearanceEditor::meshLabel(std::string const& mesh) {
    std::string out;
    for (size_t index = 0; index < mesh.size(); index++) {
        char letter = mesh[index];
        // A space goes in where a capital follows a small letter, so "LeftArm" splits, "UVMap"
        // stays whole and "Left_Arm" gets a single space.
        if (index > 0 && std::isupper(static_cast<unsigned char>(letter)) &&
            std::islower(static_cast<unsigned char>(mesh[index - 1])))
            out += ' ';
        out += letter == '_' ? ' ' : letter;
    }
    return out;
}

bool AppearanceEditor::sameColor(int a, int b) const {
    if (a == b)
        return true;
    // Face and head count as one colour in either order, provided both meshes were found.
    return faceMesh >= 0 && headMesh >= 0 && ((a == faceMesh && b == headMesh) || (a == headMesh && b == faceMesh));
}

// The hat slot is handled first because it is not looked up in parts. Any other index has to be in
// parts or the call does nothing. The loop then writes the colour to the part itself and, for the
// face or head, to its twin.
void AppearanceEditor::setColor(int part, glm::vec4 color) {
    if (part >= 0 && part == hatColorSlot) {
        if (static_cast<size_t>(hatColorSlot) < colors.size())
            colors[static_cast<size_t>(hatColorSlot)] = color;
        return;
    }
    if (std::find(parts.begin(), parts.end(), part) == parts.end())
        return;
    for (int other : parts)
        if (sameColor(other, part) && static_cast<size_t>(other) < colors.size())
            colors[static_cast<size_t>(other)] = color;
}

// Must run before anything is edited, as revertColorWindow restores from these copies. A part
// without a valid index records alpha 0, the value for no colour.
void AppearanceEditor::openColorWindow(int part) {
    colorWindowPart = part;
    colorBefore =
        part >= 0 && static_cast<size_t>(part) < colors.size() ? colors[static_cast<size_t>(part)] : glm::vec4(0.0f);
    choicesBefore = {face, shirt, customFace, customShirt, hat, hatScale};
    placeColorWindow = true;
}

// Going through setColor puts the face's or head's twin back too. An old alpha of 0 is restored as
// well, so the part returns to having no colour.
void AppearanceEditor::revertColorWindow() {
    setColor(colorWindowPart, colorBefore);
    face = choicesBefore.face;
    shirt = choicesBefore.shirt;
    customFace = choicesBefore.customFace;
    customShirt = choicesBefore.customShirt;
    hat = choicesBefore.hat;
    hatScale = choicesBefore.hatScale;
}

// One press undoes one thing. Paint mode is looked at when no colour window is open; clickMesh
// closes that window when it starts painting.
bool AppearanceEditor::handleEscape() {
    if (!pendingDrop.empty()) {
        pendingDrop.clear();
        return true;
    }
    if (colorWindowPart < 0) {
        if (!painting)
            return false;
        painting = false;
        return true;
    }
    revertColorWindow();
    colorWindowPart = -1;
    return true;
}

void AppearanceEditor::clickMesh(int button, int part) {
    if (button == SDL_BUTTON_RIGHT) {
        if (part < 0) {
            painting = false;
            return;
        }
        if (static_cast<size_t>(part) < colors.size()) {
            glm::vec4 picked = colors[static_cast<size_t>(part)];
            // A part at alpha 0 has no colour to pick up, so painting starts with white.
            paintColor = picked.a > 0.0f ? glm::vec3(picked) : glm::vec3(1.0f);
        }
        painting = true;
        colorWindowPart = -1;
        return;
    }
    if (button != SDL_BUTTON_LEFT)
        return;
    if (part < 0) {
        // Closing by a click on empty space keeps the edits, unlike Escape, which reverts them.
        colorWindowPart = -1;
        return;
    }
    if (painting)
        setColor(part, glm::vec4(paintColor, 1.0f));
    else
        openColorWindow(part);
}

void AppearanceEditor::handleInput(SDL_Event& event, std::shared_ptr<ui::InputMap> const&) {
    if (!isOpen) {
        heldButton = 0;
        return;
    }
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        // A second button pressed during a drag is ignored, so the first one alone decides how it
        // ends.
        if ((event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_RIGHT) &&
            !pressTakenByInterface(event.button.x, event.button.y) && heldButton == 0) {
            heldButton = event.button.button;
            dragDistance = 0.0f;
        }
        break;
    case SDL_MOUSEMOTION:
        if (heldButton != 0) {
            // Adds up the path, not the distance from the start: 3 pixels right and 3 back make 6,
            // which is past clickSlop and no longer a click.
            dragDistance += static_cast<float>(std::abs(event.motion.xrel) + std::abs(event.motion.yrel));
            if (dragDistance > clickSlop) {
                yaw += static_cast<float>(event.motion.xrel) * 0.01f;
                // 100 pixels turn the model by 1.0; pitch stops at 1.2 either way, while yaw is
                // not limited.
                pitch = std::clamp(pitch + static_cast<float>(event.motion.yrel) * 0.01f, -maxPitch, maxPitch);
            }
        }
        break;
    case SDL_MOUSEWHEEL:
        if (!mouseTakenByInterface()) {
            float amount = static_cast<float>(event.wheel.y);
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                amount = -amount;
            // One notch takes zoom from 1.0 to 0.88, and the opposite notch divides by 0.88. An
            // extreme negative amount can overflow to infinity, and the fallback then picks the
            // limit in the wheel's direction, maxZoom.
            float next = zoom * std::pow(0.88f, amount);
            zoom = std::isfinite(next) ? std::clamp(next, minZoom, maxZoom) : (amount > 0 ? minZoom : maxZoom);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (heldButton != 0 && event.button.button == heldButton) {
            // hoveredPart is read at release, so the click goes to the part last found under the
            // mouse, or to empty space when it is -1.
            if (dragDistance <= clickSlop)
                clickMesh(heldButton, hoveredPart);
            heldButton = 0;
        }
        break;
    default:
        break;
    }
}

void AppearanceEditor::save() {
    if (!settings)
        return;
    // Without the model the editor holds no colours; the stored ones are kept, not lost.
    PlayerAppearance const stored = playerModel ? PlayerAppearance() : loadAppearance(settings);
    // Clearing the group first drops colours that are no longer set. The stored appearance has to
    // be read before this, while the group still exists.
    settings->remove("appearance");
    settings->addString("appearance/face", face, true, "");
    settings->addString("appearance/shirt", shirt, true, "");
    settings->addString("appearance/hat", hat, true, "");
    settings->addString(customChoiceSettings[0], customFace, true, "");
    settings->addString(customChoiceSettings[1], customShirt, true, "");
    settings->addFloat("appearance/hatscale", hatScale, true, "", 0.5f, 1.5f);
    if (playerModel) {
        for (int part : parts) {
            glm::vec4 const& color = colors[static_cast<size_t>(part)];
            // Parts at alpha 0 are left out, so they load again without a colour. The lower-case
            // key still finds its mesh, since loadSaved matches names ignoring case.
            if (color.a > 0.0f)
                settings->addColor("appearance/colors/" +
                                       lowercase(playerModel->meshes[static_cast<size_t>(part)]->name),
                                   glm::vec4(glm::vec3(color), 1.0f), true, "");
        }
        if (hatColorSlot >= 0 && static_cast<size_t>(hatColorSlot) < colors.size() &&
            colors[static_cast<size_t>(hatColorSlot)].a > 0.0f)
            settings->addColor("appearance/hatcolor",
                               glm::vec4(glm::vec3(colors[static_cast<size_t>(hatColorSlot)]), 1.0f), true, "");
    } else {
        for (auto const& [mesh, color] : stored.partColors)
            settings->addColor("appearance/colors/" + mesh, glm::vec4(color, 1.0f), true, "");
        if (stored.hatColor.a > 0.0f)
            settings->addColor("appearance/hatcolor", stored.hatColor, true, "");
    }
    if (!settings->exportToFile(settingsPath)) {
        error(std::string("Couldn't save ") + settingsPath);
        if (owner)
            owner->popupText = std::string("Couldn't save ") + settingsPath + ", see the error log.";
    }
    // Sent all the same: the settings in memory hold the appearance.
    saved = true;
}

void AppearanceEditor::loadSaved() {
    PlayerAppearance const appearance = loadAppearance(settings);
    face = appearance.face;
    shirt = appearance.shirt;
    hat = appearance.hat;
    hatScale = appearance.hatScale;
    customFace = settings ? loadCustomChoice(*settings, CustomDecal::face) : std::string();
    customShirt = settings ? loadCustomChoice(*settings, CustomDecal::shirt) : std::string();
    // Filling keeps the list's size, so colors must have been sized before; parts with no saved
    // colour end at alpha 0.
    std::fill(colors.begin(), colors.end(), glm::vec4(0.0f));
    if (!playerModel)
        return;
    for (auto const& [name, color] : appearance.partColors) {
        int mesh = playerModel->getMeshIdxIgnoringCase(name);
        if (mesh >= 0 && static_cast<size_t>(mesh) < colors.size())
            colors[static_cast<size_t>(mesh)] = glm::vec4(color, 1.0f);
    }
    if (hatColorSlot >= 0 && static_cast<size_t>(hatColorSlot) < colors.size())
        colors[static_cast<size_t>(hatColorSlot)] = appearance.hatColor;
}

void AppearanceEditor::listCustomImages() {
    customFaces = CustomDecal::listImages(CustomDecal::face);
    customShirts = CustomDecal::listImages(CustomDecal::shirt);
}

int AppearanceEditor::hatIndex() const { return findName(hatNames, hat); }

// An own image wins over the stock face; when the store gives no layer for it (-1), the stock
// choice is used instead.
int AppearanceEditor::faceDecal() {
    if (!customFace.empty() && customDecals) {
        int layer = customDecals->previewLayer(CustomDecal::face, customFace);
        if (layer != -1)
            return layer;
    }
    return findName(faceNames, face);
}

// Stock shirts are numbered after the stock faces, so with 10 faces the shirt at index 2 becomes
// 12. A custom layer is returned without this shift, and -1 for no shirt must stay unshifted too.
int AppearanceEditor::shirtDecal() {
    if (!customShirt.empty() && customDecals) {
        int layer = customDecals->previewLayer(CustomDecal::shirt, customShirt);
        if (layer != -1)
            return layer;
    }
    int index = findName(shirtNames, shirt);
    if (index >= 0 && faceNames)
        index += static_cast<int>(faceNames->size());
    return index;
}

// renderClosed clears prepared, so this runs again on reopening and replaces edits that were not
// saved.
void AppearanceEditor::prepare() {
    if (prepared)
        return;
    prepared = true;
    if (!modelLoaded)
        loadModel();
    // The stock icons, once per editor; one that does not load shows as "?".
    auto loadIcons = [&](std::vector<graphics::Texture*>& icons, std::vector<std::string> const* names,
                         std::string const& folder) {
        if (!names || !textureManager)
            return;
        // Starting at icons.size() means a reopening adds no icon twice. A name gets its entry
        // even if the texture failed, which keeps icon and name indices equal.
        for (size_t index = icons.size(); index < names->size(); index++)
            icons.push_back(textureManager->createTexture(folder + (*names)[index], true));
    };
    loadIcons(faceIcons, faceNames, "Assets/faces/");
    loadIcons(shirtIcons, shirtNames, "Assets/shirts/");
    listCustomImages();
    loadSaved();
    yaw = 0.0f;
    pitch = 0.0f;
    zoom = 1.0f;
    hoveredPart = -1;
    heldButton = 0;
    dragDistance = 0.0f;
    painting = false;
    colorWindowPart = -1;
    pendingDrop.clear();
    statusText.clear();
}

} // namespace qvl::tools
