/*
 * Keeps ten brick slots and the choice among them, and draws them as a sliding bar. Key presses,
 * wheel steps, added bricks and putAway alter `slots`, `active` and `selected`, and raise
 * `changed` when the brick being built with may differ; getSelected then gives the chosen brick.
 * save and load store the slots by brick name, and icons are looked up again because they are only
 * pointers to textures. render works out the slide from the clock on each frame and notes where
 * the bar was drawn for drawnRect.
 */
#include "tools/BrickHotbar.h"

#include <SDL2/SDL_timer.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>

#include "core/SettingManager.h"
#include "graphics/Texture.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

namespace {

std::string slotPath(size_t slot) { return "hotbar/slot" + std::to_string(slot + 1) + "/"; }

// Sizes come from a file the player can edit: kept to what a brick can be.
int brickSize(SettingManager const& settings, std::string const& path) {
    int value = settings.getInt(path);
    return value < 1 ? 1 : value > 255 ? 255 : value;
}

} // namespace

void BrickHotbar::save(std::shared_ptr<SettingManager> const& settings) const {
    if (!settings)
        return;
    for (size_t slot = 0; slot < slots.size(); slot++) {
        HotbarBrick const& brick = slots[slot];
        std::string path = slotPath(slot);
        settings->addBool(path + "filled", brick.filled, true, "");
        // An empty slot writes just its flag; load reads the flag first, so sizes and names stored
        // earlier for the slot are not used.
        if (!brick.filled)
            continue;
        settings->addInt(path + "width", brick.width, true, "", 1, 255);
        settings->addInt(path + "height", brick.height, true, "", 1, 255);
        settings->addInt(path + "length", brick.length, true, "", 1, 255);
        settings->addString(path + "name", brick.name, true, "");
        settings->addBool(path + "special", brick.special, true, "");
    }
}

void BrickHotbar::load(std::shared_ptr<SettingManager> const& settings,
                       std::function<graphics::Texture*(std::string const&)> const& iconFor) {
    if (!settings)
        return;
    for (size_t slot = 0; slot < slots.size(); slot++) {
        std::string path = slotPath(slot);
        if (!settings->getBool(path + "filled"))
            continue;
        HotbarBrick& brick = slots[slot];
        brick.filled = true;
        brick.width = brickSize(*settings, path + "width");
        brick.height = brickSize(*settings, path + "height");
        brick.length = brickSize(*settings, path + "length");
        brick.name = settings->getString(path + "name");
        brick.special = settings->getBool(path + "special");
        brick.icon = iconFor ? iconFor(brick.name) : nullptr;
    }
}

void BrickHotbar::pressSlot(int slot) {
    if (slot < 0 || slot >= slotCount)
        return;
    if (active && slot == selected) {
        active = false;
        selected = -1;
    } else {
        active = true;
        selected = slot;
    }
    changed = true;
}

void BrickHotbar::scroll(int steps) {
    if (!active || steps == 0)
        return;
    int from = selected < 0 ? 0 : selected;
    // The remainder of a negative number is negative in C++, so slotCount is added before a second
    // remainder: from slot 0, one step back gives -1, then 9.
    selected = ((from + steps) % slotCount + slotCount) % slotCount;
    changed = true;
}

void BrickHotbar::putAway() {
    if (!active && selected == -1)
        return;
    active = false;
    selected = -1;
    changed = true;
}

bool BrickHotbar::isBuilding() const {
    return active && selected >= 0 && selected < slotCount && slots[static_cast<size_t>(selected)].filled;
}

bool BrickHotbar::getSelected(HotbarBrick& out) const {
    if (!isBuilding())
        return false;
    out = slots[static_cast<size_t>(selected)];
    return true;
}

void BrickHotbar::add(HotbarBrick const& brick) {
    // Copied before anything moves, so the argument may even be one of the slots.
    HotbarBrick filled = brick;
    filled.filled = true;
    for (size_t slot = 0; slot < slots.size(); slot++) {
        if (slots[slot].filled)
            continue;
        slots[slot] = filled;
        // A brick landing in another slot leaves the current choice as it was, so it raises
        // nothing.
        if (active && selected == static_cast<int>(slot))
            changed = true;
        return;
    }
    // Runs from the back, so each brick is copied on before its slot is overwritten.
    for (size_t slot = slots.size() - 1; slot > 0; slot--)
        slots[slot] = slots[slot - 1];
    slots[0] = filled;
    // The shift replaces what the chosen slot holds, whichever slot that is.
    if (active)
        changed = true;
}

void BrickHotbar::refreshIcons(std::function<graphics::Texture*(std::string const&)> const& iconFor) {
    for (HotbarBrick& slot : slots)
        if (slot.filled)
            slot.icon = iconFor ? iconFor(slot.name) : nullptr;
}

uint32_t BrickHotbar::now() const { return owner ? owner->now() : static_cast<uint32_t>(SDL_GetTicks()); }

void BrickHotbar::render() {
    // While overlays are hidden the slide state stands still, and drawnRect soon reports no bar.
    if (!ImGui::GetCurrentContext() || (owner && owner->hideOverlays))
        return;
    uint32_t nowMs = now();
    bool shown = active || selectorOpen;
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    float t = static_cast<float>(nowMs - slideStartMs) / slideMs;
    if (shown != slideShown) {
        if (t > 1.0f) {
            t = 0.0f;
            slideStartMs = nowMs;
        } else {
            // Reversed in mid-slide: it goes back from where it is.
            auto remaining = static_cast<uint32_t>((1.0f - t) * slideMs);
            // Starts the clock in the past so that the way back covers just what was travelled: 60
            // ms into opening t is 0.4, about 90 ms count as gone, t becomes 0.6, and the closing
            // branch below turns that into 0.4 again.
            slideStartMs = nowMs - remaining;
            t = static_cast<float>(remaining) / slideMs;
        }
        slideShown = shown;
    }
    float k;
    if (t > 1.0f) {
        if (!shown)
            return;
        k = 1.0f;
    } else {
        if (!shown)
            t = 1.0f - t;
        if (t <= 0.0f)
            return;
        // Eases out: after half the time the bar has already covered 0.75 of its way up.
        k = 1.0f - (1.0f - t) * (1.0f - t);
    }

    ImGuiIO& io = ImGui::GetIO();
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    float fontSize = ImGui::GetFontSize();
    float barHeight = fontSize + 6.0f + 64.0f + 8.0f;
    // 710 is 8 + 9 * 70 + 64 + 8: ten 64 pixel slots at a pitch of 70, with a margin on both
    // sides.
    float x = std::floor((io.DisplaySize.x - 710.0f) / 2.0f);
    // At k = 0 the bar's top is at the screen's bottom edge; at 1 the bar floats 10 pixels above
    // that edge.
    float y = io.DisplaySize.y - (barHeight + 10.0f) * k;
    list.AddRectFilled(ImVec2(x, y), ImVec2(x + 710.0f, y + barHeight), IM_COL32(20, 20, 25, 190), 6.0f);
    drawnFrame = ImGui::GetFrameCount();
    drawnLeft = x;
    drawnTop = y;
    drawnRight = x + 710.0f;

    char const* hint = "Press 1-0 to build with a slot, B to fill slots";
    if (selected >= 0 && selected < slotCount) {
        HotbarBrick const& chosen = slots[static_cast<size_t>(selected)];
        hint = chosen.filled ? chosen.name.c_str() : "Empty slot, press B to pick a brick";
    }
    float hintWidth = ImGui::CalcTextSize(hint).x;
    list.AddText(ImVec2(std::floor(x + (710.0f - hintWidth) / 2.0f), y + 3.0f), IM_COL32(255, 255, 255, 255), hint);

    ImU32 const orange = IM_COL32(255, 190, 0, 255);
    for (int i = 0; i < slotCount; i++) {
        HotbarBrick const& slot = slots[static_cast<size_t>(i)];
        ImVec2 corner(x + 8.0f + 70.0f * static_cast<float>(i), y + fontSize + 6.0f);
        ImVec2 far(corner.x + 64.0f, corner.y + 64.0f);
        list.AddRectFilled(corner, far, IM_COL32(60, 60, 70, 200), 4.0f);
        if (slot.filled && slot.icon && slot.icon->valid)
            list.AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(slot.icon->handle)),
                          ImVec2(corner.x + 4.0f, corner.y + 4.0f), ImVec2(far.x - 4.0f, far.y - 4.0f));
        // Follows the keyboard row: slot 0 shows 1 and slot 9 shows 0.
        char digit[2] = {static_cast<char>('0' + (i + 1) % 10), 0};
        list.AddText(ImVec2(corner.x + 4.0f, corner.y + 2.0f), orange, digit);
        if (i == selected)
            list.AddRect(corner, far, orange, 4.0f, 0, 3.0f);
        else
            list.AddRect(corner, far, IM_COL32(110, 110, 120, 200), 4.0f, 0, 1.0f);
    }
}

bool BrickHotbar::drawnRect(float& left, float& top, float& right) const {
    // Allows one frame of lag, for overlays drawn before the bar; the initial -10 makes a bar that
    // was not drawn yet fail even on frame 0. On false the outputs are left untouched.
    if (!ImGui::GetCurrentContext() || ImGui::GetFrameCount() - drawnFrame > 1)
        return false;
    left = drawnLeft;
    top = drawnTop;
    right = drawnRight;
    return true;
}

} // namespace qvl::tools
