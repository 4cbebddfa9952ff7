#pragma once

#include <array>
#include <string>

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
    bool takeChange() { return take(changed); }

    std::array<std::string, slotCount> names{};
    int selected = 0;
    bool changed = false;
};

} // namespace qvl::tools
