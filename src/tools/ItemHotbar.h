#pragma once

#include <array>
#include <string>

namespace qvl::graphics {
class Texture;
}

#include "ui/Window.h"

namespace qvl::tools {

// "Item Hot Bar": the five items the player carries.
//
// Least form: the slots, the selected one and the change flag.
class ItemHotbar : public ui::Window {
public:
    static constexpr int slotCount = 5;

    ItemHotbar() : Window("Item Hot Bar") {}

    void setSlot(int slot, bool filled, std::string const& itemName) {
        if (slot < 0 || slot >= slotCount)
            return;
        names[static_cast<size_t>(slot)] = filled ? itemName : std::string();
    }
    // A wheel step moves the selection while the bar is open; false (not taken) otherwise.
    bool scroll(int by) {
        if (!isOpen)
            return false;
        selected = ((selected + by) % slotCount + slotCount) % slotCount;
        changed = true;
        return true;
    }
    void toggle() {
        isOpen = !isOpen;
        changed = true;
    }
    void putAway() {
        if (isOpen)
            changed = true;
        isOpen = false;
    }
    // A slot with its icon: a drawn 3D icon when `rendered`, else the flat image (null for none).
    void setSlot(int slot, bool filled, std::string const& itemName, graphics::Texture* icon, bool rendered) {
        if (slot < 0 || slot >= slotCount)
            return;
        setSlot(slot, filled, itemName);
        filledSlots[static_cast<size_t>(slot)] = filled;
        icons[static_cast<size_t>(slot)] = icon;
        renderedIcons[static_cast<size_t>(slot)] = rendered;
    }
    bool takeChange() { return take(changed); }

    std::array<std::string, slotCount> names{};
    int selected = 0;
    bool changed = false;
    std::array<bool, slotCount> filledSlots{};
    std::array<graphics::Texture*, slotCount> icons{};
    std::array<bool, slotCount> renderedIcons{};
};

} // namespace qvl::tools
