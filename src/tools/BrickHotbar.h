#pragma once

#include <array>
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

// A brick on the hot bar: its type and size.
struct HotbarBrick {
    std::string typeName;
    int width = 1, height = 1, length = 1;
    bool filled = false;
    bool special = false; // typeName names a special type; otherwise the sizes say it all
    graphics::Texture* icon = nullptr;
};

// "Brick Hot Bar": the ten bricks at hand.
//
// Least form: its slots, the selected one and the change flag; it draws nothing yet.
class BrickHotbar : public ui::Window {
public:
    static constexpr int slotCount = 10;

    BrickHotbar() : Window("Brick Hot Bar") {}

    void pressSlot(int slot) {
        if (slot < 0 || slot >= slotCount)
            return;
        selected = slot;
        changed = true;
    }
    // A wheel step moves the selection while a slot is selected; false (not taken) otherwise.
    bool scroll(int by) {
        if (selected < 0)
            return false;
        selected = ((selected + by) % slotCount + slotCount) % slotCount;
        changed = true;
        return true;
    }
    void putAway() {
        if (selected >= 0)
            changed = true;
        selected = -1;
    }
    bool isBuilding() const { return selected >= 0 && slots[static_cast<size_t>(selected)].filled; }
    bool getSelected(HotbarBrick& brick) const {
        if (!isBuilding())
            return false;
        brick = slots[static_cast<size_t>(selected)];
        return true;
    }
    // Puts the brick into the selected slot, or the first one when none is selected.
    void add(HotbarBrick const& brick) {
        slots[static_cast<size_t>(selected < 0 ? 0 : selected)] = brick;
        changed = true;
    }
    bool takeChange() { return take(changed); }

    // The ten slots under "hotbar/slot1/" to "hotbar/slot10/" of the remembered state; which slot
    // is chosen is not kept. Loading leaves the slots that the settings hold empty as they are.
    void save(std::shared_ptr<SettingManager> const& settings) const;
    void load(std::shared_ptr<SettingManager> const& settings,
              std::function<graphics::Texture*(std::string const&)> const& iconFor);

    std::array<HotbarBrick, slotCount> slots{};
    int selected = -1;
    bool changed = false;
    bool selectorOpen = false;
};

} // namespace qvl::tools
