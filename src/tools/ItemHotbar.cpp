/*
 * Draws a column of item slots that slides in from the right edge, with the chosen item's name
 * beside it. The setters only store state; render, run once a frame, compares the open flag with
 * the one it last animated, turns the time since that change into a slide share `k`, and places
 * everything from the resulting layout.
 */
#include "tools/ItemHotbar.h"

#include <SDL2/SDL_timer.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "graphics/Texture.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

// `k` is the share slid in: 0 puts the left side at the display's edge, 1 puts it 130 pixels
// inside, which leaves 10 beside the 120 wide panel. A font size of 16 gives text of 24 and a
// height of 561, so on a display 1080 high the top is 259.
ItemHotbar::Layout ItemHotbar::layoutFor(float displayWidth, float displayHeight, float fontSize, float k) {
    Layout layout;
    layout.textSize = fontSize * 1.5f;
    layout.left = displayWidth - k * 130.0f;
    layout.height = 480.0f + layout.textSize + 9.0f + 36.0f + 12.0f;
    layout.top = std::floor((displayHeight - layout.height) / 2.0f);
    return layout;
}

void ItemHotbar::setSlot(int slot, bool filled, std::string const& itemName, graphics::Texture* icon,
                         bool iconFlipped) {
    if (slot < 0 || slot >= slotCount)
        return;
    auto index = static_cast<size_t>(slot);
    filledSlots[index] = filled;
    names[index] = itemName;
    // Only the pointer is kept, and render reads through it, so the texture must live until the
    // slot is set again.
    icons[index] = icon;
    renderedIcons[index] = iconFlipped;
}

bool ItemHotbar::scroll(int steps) {
    if (!isOpen)
        return false;
    if (steps != 0) {
        // Positive steps go to lower slots. The second modulo handles negatives: one step from
        // slot 0 gives -1, which becomes the last slot.
        selected = ((selected - steps) % slotCount + slotCount) % slotCount;
        changed = true;
    }
    return true;
}

uint32_t ItemHotbar::now() const { return owner ? owner->now() : static_cast<uint32_t>(SDL_GetTicks()); }

void ItemHotbar::render() {
    // Returns before the animation state is touched, so an opening or closing made while overlays
    // are hidden slides once they are back.
    if (!ImGui::GetCurrentContext() || (owner && owner->hideOverlays))
        return;
    uint32_t nowMs = now();
    bool shown = isOpen;
    float e = static_cast<float>(nowMs - animStartMs) / slideMs;
    if (shown != animShown) {
        if (e <= 1.0f) {
            // Reversed in mid-slide: it goes back from where it is.
            auto remaining = static_cast<uint32_t>((1.0f - e) * slideMs);
            // Backdates the start so the position doesn't jump: closing at 0.3 of the opening sets
            // `e` to 0.7, which is turned round to 0.3 below.
            animStartMs = nowMs - remaining;
            e = static_cast<float>(remaining) / slideMs;
        } else {
            animStartMs = nowMs;
            e = 0.0f;
        }
        animShown = shown;
    }
    float k;
    if (e > 1.0f) {
        if (!shown)
            return;
        k = 1.0f;
    } else {
        if (!shown)
            e = 1.0f - e;
        if (e <= 0.0f)
            return;
        // Fast at first, then slowing: halfway through the time, three quarters of the way is
        // done. Closing runs the same curve backwards.
        k = 1.0f - (1.0f - e) * (1.0f - e);
    }

    ImGuiIO& io = ImGui::GetIO();
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    ImFont* font = ImGui::GetFont();
    Layout layout = layoutFor(io.DisplaySize.x, io.DisplaySize.y, ImGui::GetFontSize(), k);
    // The chat window sits in the top-right corner too: where it reaches down to the slots, the
    // column slides in to the chat's left instead of behind it.
    if (float left, top, right, bottom;
        owner && owner->chatRect(left, top, right, bottom) && top < layout.top + layout.height && bottom > layout.top) {
        // 130 is the panel's width and a gap of 10: a chat starting at 1500 on a 1920 wide display
        // puts the column at 1370 instead of 1790.
        float shownLeft = std::min(io.DisplaySize.x - 130.0f, left - 130.0f);
        // Nor over the aim mark in the middle (a circle of 6 pixels): on a narrow screen the
        // column then stands left of it.
        float const middle = std::floor(io.DisplaySize.x / 2.0f);
        if (shownLeft < middle + 10.0f && shownLeft + 120.0f > middle - 10.0f)
            shownLeft = middle - 10.0f - 120.0f;
        // The slide covers the whole way from the display's edge to the shifted place, so at `k` 0
        // the column is still fully outside.
        layout.left = io.DisplaySize.x - k * (io.DisplaySize.x - shownLeft);
    }
    float const t = layout.textSize;
    float const x = layout.left;
    float const y = layout.top;
    ImU32 const white = IM_COL32(255, 255, 255, 255);
    ImU32 const orange = IM_COL32(255, 190, 0, 255);
    list.AddRectFilled(ImVec2(x, y), ImVec2(x + 120.0f, y + layout.height), IM_COL32(20, 20, 25, 190), 9.0f);
    char const* title = "Items";
    float titleWidth = font->CalcTextSizeA(t, FLT_MAX, 0.0f, title).x;
    list.AddText(font, t, ImVec2(x + (120.0f - titleWidth) / 2.0f, y + 4.5f), white, title);

    for (int i = 0; i < slotCount; i++) {
        auto index = static_cast<size_t>(i);
        ImVec2 corner(layout.slotLeft(i), layout.slotTop(i));
        ImVec2 far(corner.x + 96.0f, corner.y + 96.0f);
        list.AddRectFilled(corner, far, IM_COL32(60, 60, 70, 200), 6.0f);
        if (filledSlots[index]) {
            graphics::Texture const* icon = icons[index];
            if (icon && icon->valid) {
                // A flipped icon has its vertical texture coordinates swapped, which turns it over
                // when drawn.
                ImVec2 uvTop = renderedIcons[index] ? ImVec2(0, 1) : ImVec2(0, 0);
                ImVec2 uvBottom = renderedIcons[index] ? ImVec2(1, 0) : ImVec2(1, 1);
                list.AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->handle)),
                              ImVec2(corner.x + 6.0f, corner.y + 6.0f), ImVec2(far.x - 6.0f, far.y - 6.0f), uvTop,
                              uvBottom);
            } else {
                // The name is the server's: drawn as text, never as a format.
                std::string const& name = names[index];
                // Starts a text line lower to clear the slot's digit and wraps at 84 pixels, the
                // slot's 96 less 6 on either side.
                list.AddText(font, t, ImVec2(corner.x + 6.0f, corner.y + t + 6.0f), white, name.data(),
                             name.data() + name.size(), 84.0f);
            }
        }
        // One character per slot, so this numbering holds for at most nine slots.
        char digit[2] = {static_cast<char>('1' + i), 0};
        list.AddText(font, t, ImVec2(corner.x + 6.0f, corner.y + 3.0f), orange, digit);
        if (i == selected)
            list.AddRect(corner, far, orange, 6.0f, 0, 4.5f);
        else
            list.AddRect(corner, far, IM_COL32(110, 110, 120, 200), 6.0f, 0, 1.0f);
    }

    if (selected < 0 || selected >= slotCount)
        return;
    auto chosen = static_cast<size_t>(selected);
    bool filled = filledSlots[chosen];
    std::string const label = filled ? names[chosen] : std::string("Empty");
    ImVec2 size = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    float right = x - 6.0f;
    // Centres the label on the slot: with text 16 high the box runs from 36 to 60 below the slot's
    // top, around its middle at 48.
    float bottom = layout.slotTop(selected) + (96.0f + size.y) / 2.0f + 4.0f;
    ImVec2 topLeft(right - size.x - 12.0f, bottom - size.y - 8.0f);
    list.AddRectFilled(topLeft, ImVec2(right, bottom), IM_COL32(20, 20, 25, 190), 4.0f);
    list.AddText(ImVec2(topLeft.x + 6.0f, topLeft.y + 4.0f), filled ? white : IM_COL32(170, 170, 180, 255),
                 label.data(), label.data() + label.size());
}

} // namespace qvl::tools
