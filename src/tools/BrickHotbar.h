#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/Window.h"

namespace qvl {
class SettingManager;
}
namespace qvl::graphics {
class Texture;
}

namespace qvl::tools {

// One brick choice, passed between the brick selector, the hot bar and the client loop. For a
// special brick `name` is the type's name (looked up when the slot is chosen) and the sizes are
// the type's own.
struct HotbarBrick {
    std::string name;
    int width = 1, height = 1, length = 1;
    bool filled = false;
    bool special = false;
    graphics::Texture* icon = nullptr; // owned by the brick selector
};

// "Brick Hot Bar": the ten brick slots at the bottom of the screen, drawn as an overlay that
// slides up while a slot is chosen or the brick selector is open. Choosing a slot starts
// building with it; choosing it again puts the brick away.
class BrickHotbar : public ui::Window {
public:
    static constexpr int slotCount = 10;
    static constexpr float slideMs = 150.0f;

    BrickHotbar() : Window("Brick Hot Bar") {}

    // Chooses the slot (0..9), even an empty one; the chosen slot again puts the brick away.
    void pressSlot(int slot);
    // Moves the choice by wheel steps while a slot is chosen; empty slots are not skipped.
    void scroll(int steps);
    void putAway();
    // A filled slot is chosen.
    bool isBuilding() const;
    bool getSelected(HotbarBrick& out) const;
    bool takeChange() { return take(changed); }
    // Into the first empty slot; with all ten full the bricks shift right (the last is dropped)
    // and the new one takes slot 0. The choice stays.
    void add(HotbarBrick const& brick);

    // The ten slots under "hotbar/slot1/" to "hotbar/slot10/" of the remembered state; which slot
    // is chosen is not kept. Loading leaves the slots that the settings hold empty as they are.
    void save(std::shared_ptr<SettingManager> const& settings) const;
    void load(std::shared_ptr<SettingManager> const& settings,
              std::function<graphics::Texture*(std::string const&)> const& iconFor);

    // Every filled slot takes its icon anew (after the icons were rebuilt).
    void refreshIcons(std::function<graphics::Texture*(std::string const&)> const& iconFor);

    void render() override;
    bool alwaysOn() const override { return true; }
    // Where the bar was drawn in this or the last frame, for overlays that keep clear of it.
    bool drawnRect(float& left, float& top, float& right) const;

    std::array<HotbarBrick, slotCount> slots{};
    bool active = false;
    int selected = -1;
    bool changed = false;
    bool slideShown = false;
    uint32_t slideStartMs = 0;
    bool selectorOpen = false; // copied from the brick selector by the client loop every frame

private:
    uint32_t now() const;
    int drawnFrame = -10;
    float drawnLeft = 0, drawnTop = 0, drawnRight = 0;
};

} // namespace qvl::tools
