#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ui/Window.h"

namespace qvl::graphics {
class Texture;
}

namespace qvl::tools {

// "Item Hot Bar": the player's five inventory slots as a column at the right edge of the screen,
// sliding in while the items are out. It draws straight into the background draw list. `isOpen`
// is whether the items are out (shown); the client loop tells the server whenever that or the
// selected slot changes.
class ItemHotbar : public ui::Window {
public:
    static constexpr int slotCount = 5;
    static constexpr float slideMs = 150.0f;

    // Where the bar and its slots are drawn, in pixels, for a display and a slide progress `k`
    // (0 out of sight, 1 fully in).
    struct Layout {
        float textSize = 0;
        float left = 0, top = 0, height = 0;
        float slotLeft(int) const { return left + 12.0f; }
        float slotTop(int slot) const { return top + textSize + 9.0f + 105.0f * static_cast<float>(slot); }
    };
    static Layout layoutFor(float displayWidth, float displayHeight, float fontSize, float k);

    ItemHotbar() : Window("Item Hot Bar") {}

    // Fills one slot; an index outside 0..4 is ignored. `iconFlipped`: the icon image is stored
    // upside down (a drawn 3D icon). Does not count as a change.
    void setSlot(int slot, bool filled, std::string const& itemName, graphics::Texture* icon, bool iconFlipped);
    // The wheel, while the items are out: `steps` up moves the selection up (towards slot 0,
    // wrapping). Taken whenever the bar is shown, even for 0 steps.
    bool scroll(int steps);
    void toggle() {
        isOpen = !isOpen;
        changed = true;
    }
    void putAway() {
        if (!isOpen)
            return;
        isOpen = false;
        changed = true;
    }
    bool takeChange() { return take(changed); }

    void render() override;
    bool alwaysOn() const override { return true; }

    std::array<std::string, slotCount> names{};
    std::array<bool, slotCount> filledSlots{};
    std::array<graphics::Texture*, slotCount> icons{};
    std::array<bool, slotCount> renderedIcons{}; // drawn 3D icons, stored upside down
    int selected = 0;
    bool changed = false;
    bool animShown = false;
    uint32_t animStartMs = 0;

private:
    uint32_t now() const;
};

} // namespace qvl::tools
