/*
 * Draws the window where bricks are picked and keeps the icons of the brick types. loadIcons
 * rebuilds the icon and lower-cased name lists when the types' loadCount changes; they run
 * parallel to types->basics and types->specials, so an index into a type list serves for its icons
 * and names too. render loads the icons, places the window and draws the open tab, whose clicks go
 * through pick into a queue that popPick empties in order. Textures obtained for the types are
 * held as references until a rebuild or the destructor gives them back.
 */
#include "tools/BrickSelector.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "bricks/BrickTypes.h"
#include "core/StringFunctions.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

BrickSelector::BrickSelector(bricks::BrickTypes const* brickTypes, std::shared_ptr<graphics::TextureManager> manager)
    : Window("Brick Selector"), types(brickTypes), textures(std::move(manager)) {}

BrickSelector::~BrickSelector() {
    releaseReferences(references);
    if (fallbackIcon)
        fallbackIcon->markForCleanup();
}

// The list has one entry for each createTexture call that returned a texture, so two types with
// the same icon path give it back twice.
void BrickSelector::releaseReferences(std::vector<graphics::Texture*>& held) {
    for (graphics::Texture* texture : held)
        texture->markForCleanup();
    held.clear();
}

void BrickSelector::loadIcons() {
    if (!types || (iconsLoaded && iconsVersion == types->loadCount))
        return;
    iconsVersion = types->loadCount;
    // Set before the callback below runs: a callback that calls findIcon comes back into loadIcons
    // and must return at the check above instead of starting another rebuild.
    iconsLoaded = true;
    basicIcons.clear();
    specialIcons.clear();
    if (!fallbackIcon && textures)
        fallbackIcon = textures->createTexture(fallbackIconPath, true);
    std::vector<graphics::Texture*> previous = std::move(references);
    references.clear();
    auto iconOf = [this](std::string const& path) -> graphics::Texture* {
        if (path.empty() || !textures)
            return fallbackIcon;
        graphics::Texture* texture = textures->createTexture(path, true);
        if (!texture)
            return fallbackIcon;
        // Kept even when the texture turns out invalid, since it was obtained and has to be given
        // back too.
        references.push_back(texture);
        return texture->valid ? texture : fallbackIcon;
    };
    basicIcons.reserve(types->basics.size());
    for (bricks::BasicBrickType const& type : types->basics)
        basicIcons.push_back(iconOf(type.iconPath));
    specialIcons.reserve(types->specials.size());
    lowerNames.clear();
    lowerGroups.clear();
    for (auto const& type : types->specials) {
        specialIcons.push_back(iconOf(type->iconPath));
        lowerNames.push_back(lowercase(type->name));
        // Joined with a space so that a search can run across both, such as "doors gl" for
        // category Doors and subcategory Glass.
        lowerGroups.push_back(lowercase(type->category + " " + type->subcategory));
    }
    // Holders move to the new icons before the old ones are given back: none points at a
    // texture that is gone, and joining server after server piles nothing up.
    if (iconsRebuilt)
        iconsRebuilt();
    releaseReferences(previous);
}

// The fallback can itself be null, for example without a texture manager; iconButton then draws a
// "?" button.
graphics::Texture* BrickSelector::iconAt(std::vector<graphics::Texture*> const& icons, size_t index) const {
    return index < icons.size() ? icons[index] : fallbackIcon;
}

// Basic names are tried before special ones, so a name in both lists gets the basic icon. A name
// in neither list gets the fallback.
graphics::Texture* BrickSelector::findIcon(std::string const& name) {
    loadIcons();
    if (!types)
        return fallbackIcon;
    auto basic = types->basicIndex.find(lowercase(name));
    if (basic != types->basicIndex.end())
        return iconAt(basicIcons, basic->second);
    int special = types->findSpecial(name);
    if (special >= 0 && static_cast<size_t>(special) < specialIcons.size())
        return specialIcons[static_cast<size_t>(special)];
    return fallbackIcon;
}

void BrickSelector::pick(int width, int height, int length, std::string const& name, graphics::Texture* icon,
                         bool special) {
    HotbarBrick brick;
    brick.width = width;
    brick.height = height;
    brick.length = length;
    brick.name = name;
    brick.icon = icon;
    brick.special = special;
    brick.filled = true;
    pendingPicks.push_back(std::move(brick));
}

bool BrickSelector::popPick(HotbarBrick& out) {
    if (pendingPicks.empty())
        return false;
    out = std::move(pendingPicks.front());
    pendingPicks.pop_front();
    return true;
}

// `column` carries the grid position from call to call: above 0 the cell joins the current row,
// and after the last column it wraps to 0, so the next cell starts a row. `columns` must be at
// least 1 because of the remainder.
bool BrickSelector::iconButton(int id, graphics::Texture* icon, std::string const& caption, int& column, int columns) {
    // Measured from where the region's content starts: a child region has no padding of its own.
    if (column > 0)
        ImGui::SameLine(ImGui::GetCursorStartPos().x + static_cast<float>(column) * 84.0f);
    // Cells can share a label or a texture, which Dear ImGui could take for the same button; the
    // pushed id tells them apart.
    ImGui::PushID(id);
    // The group makes button and caption one item, so the next SameLine lines up with the whole
    // cell.
    ImGui::BeginGroup();
    float left = ImGui::GetCursorPosX();
    bool clicked;
    if (icon)
        clicked =
            ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->handle)), ImVec2(64, 64));
    else
        clicked = ImGui::Button("?", ImVec2(72, 72));
    ImGui::PushTextWrapPos(left + 80.0f);
    ImGui::TextUnformatted(caption.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGui::PopID();
    column = (column + 1) % columns;
    return clicked;
}

void BrickSelector::renderBasic() {
    ImGui::TextUnformatted("Any size: width, height in plates, length");
    ImGui::PushItemWidth(80.0f);
    for (int i = 0; i < 3; i++) {
        ImGui::PushID(i);
        ImGui::InputInt("##size", &customSize[static_cast<size_t>(i)]);
        // Clamped on every frame, as a typed number can be anything: 0 becomes 1 and 300 becomes
        // 255.
        customSize[static_cast<size_t>(i)] = std::clamp(customSize[static_cast<size_t>(i)], 1, 255);
        ImGui::PopID();
        ImGui::SameLine();
    }
    ImGui::PopItemWidth();
    if (ImGui::Button("Add size")) {
        int width = customSize[0], height = customSize[1], length = customSize[2];
        // The name puts the height last, unlike the arguments: width 4, height 3 and length 2 read
        // "4x2, 3 plates tall".
        pick(width, height, length,
             std::to_string(width) + "x" + std::to_string(length) + ", " + std::to_string(height) + " plates tall",
             fallbackIcon, false);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextWrapped("Click a brick to add it to the hot bar, then press its number key to build with it. "
                       "E picks the paint color and material");
    if (ImGui::BeginChild("basicBricks")) {
        int columns = std::max(1, static_cast<int>(ImGui::GetContentRegionAvail().x / 84.0f));
        int column = 0;
        for (size_t index = 0; index < types->basics.size(); index++) {
            bricks::BasicBrickType const& type = types->basics[index];
            graphics::Texture* icon = iconAt(basicIcons, index);
            if (iconButton(static_cast<int>(index), icon, type.name, column, columns))
                pick(type.width, type.height, type.length, type.name, icon, false);
        }
    }
    // Needed even when BeginChild returns false, as ImGui::End is for Begin; tab items and tab
    // bars are ended only when they began.
    ImGui::EndChild();
}

void BrickSelector::renderSpecial() {
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##search", "Search special bricks", searchText.data(), searchText.size());
    // Lower-cased only when the text changes: a frame with the same search makes nothing.
    if (std::strncmp(filterSource.c_str(), searchText.data(), searchText.size()) != 0) {
        filterSource.assign(searchText.data(), strnlen(searchText.data(), searchText.size()));
        filter = lowercase(filterSource);
    }
    if (ImGui::BeginChild("specialBricks")) {
        int columns = std::max(1, static_cast<int>(ImGui::GetContentRegionAvail().x / 84.0f));
        auto const& specials = types->specials;
        // A search forces its headers open, which Dear ImGui stores as the player's choice: the
        // choices from before it are kept and put back once it is cleared.
        bool const searching = !filter.empty();
        bool const searchStarted = searching && !wasSearching;
        bool const searchCleared = !searching && wasSearching;
        // Updated after both edges are worked out, so each of them is true for a single frame.
        wasSearching = searching;
        if (searchStarted) {
            openBeforeSearch.clear();
            // Categories are runs of neighbouring entries here and below, so the list has to be
            // ordered by category; one that came back later would get a second header with the
            // same id.
            for (size_t start = 0; start < specials.size(); start++) {
                if (start > 0 && specials[start]->category == specials[start - 1]->category)
                    continue;
                // Dear ImGui hashes a label from "###" on, so this gives the same id as a drawn
                // "Doors (12)###Doors", and the id holds while the count changes.
                headerLabel.assign("###").append(specials[start]->category);
                ImGuiID id = ImGui::GetID(headerLabel.c_str());
                // -1 marks a header with no stored state, which is not restored afterwards.
                openBeforeSearch.emplace_back(id, ImGui::GetStateStorage()->GetInt(id, -1));
            }
        }
        auto isShown = [&](size_t index) {
            if (index >= lowerNames.size() || !specials[index]->inSelector)
                return false;
            return filter.empty() || lowerNames[index].find(filter) != std::string::npos ||
                   lowerGroups[index].find(filter) != std::string::npos;
        };
        size_t start = 0;
        while (start < specials.size()) {
            size_t end = start + 1;
            while (end < specials.size() && specials[end]->category == specials[start]->category)
                end++;
            int count = 0;
            for (size_t i = start; i < end; i++)
                count += isShown(i);
            if (count > 0) {
                if (ImGui::GetCursorPosY() > ImGui::GetStyle().WindowPadding.y + 1.0f)
                    ImGui::NewLine();
                std::string const& category = specials[start]->category;
                // Made in a kept buffer: a frame with the same lists allocates nothing.
                char number[16];
                // to_chars writes no terminating zero, so the end comes from written.ptr; 16
                // characters hold any int.
                auto written = std::to_chars(number, number + sizeof number, count);
                headerLabel.assign(category).append(" (").append(number, written.ptr).append(")###").append(category);
                // Always reopens the header on each frame of a search; Once opens just a header
                // without a stored state, so the player can close it.
                ImGui::SetNextItemOpen(true, searching ? ImGuiCond_Always : ImGuiCond_Once);
                if (searchCleared) {
                    ImGuiID id = ImGui::GetID(headerLabel.c_str());
                    // Replaces the request just made, because the last SetNextItemOpen before the
                    // header counts.
                    for (auto const& [header, open] : openBeforeSearch)
                        if (header == id && open >= 0)
                            ImGui::SetNextItemOpen(open != 0, ImGuiCond_Always);
                }
                if (ImGui::CollapsingHeader(headerLabel.c_str())) {
                    int column = 0;
                    std::string const* subgroup = nullptr;
                    for (size_t i = start; i < end; i++) {
                        if (!isShown(i))
                            continue;
                        bricks::SpecialBrickType const& type = *specials[i];
                        if (!subgroup || *subgroup != type.subcategory) {
                            if (subgroup)
                                ImGui::NewLine();
                            // A new subgroup starts its own row, even if the last one ended in
                            // mid-row.
                            column = 0;
                            if (!type.subcategory.empty()) {
                                ImGui::TextDisabled("%s", type.subcategory.c_str());
                                ImGui::Separator();
                            }
                            subgroup = &type.subcategory;
                        }
                        graphics::Texture* icon = iconAt(specialIcons, i);
                        // The id comes from the place in the full list, so a button keeps it while
                        // the search changes what is shown.
                        if (iconButton(100000 + static_cast<int>(i), icon, type.name, column, columns))
                            pick(type.width, type.height, type.length, type.name, icon, true);
                    }
                }
            }
            start = end;
        }
    }
    ImGui::EndChild();
}

void BrickSelector::render() {
    if (!isOpen || !ImGui::GetCurrentContext())
        return;
    loadIcons();
    // First in the middle of the screen, later where the player left it, but never over the chat
    // window, under the hints at the top left (the hint to aim a brick shows as it opens) or over
    // the hot bar it fills; on a 720 pixel screen it is first a little shorter to fit between.
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    // A work area 720 high gives 520, one of 1080 is held at 560, and one of 450 at 300.
    ImVec2 const firstSize(560, std::clamp(viewport->WorkSize.y - 200.0f, 300.0f, 560.0f));
    std::vector<ui::ScreenRect> hotbar;
    float left = 0, top = 0, right = 0;
    // The area kept clear reaches from the bar's top to the bottom of the work area; without an
    // owner, or if the bar was not drawn lately, the list stays empty.
    if (auto bar = owner ? std::dynamic_pointer_cast<BrickHotbar>(owner->getWindowByName("Brick Hot Bar")) : nullptr;
        bar && bar->drawnRect(left, top, right))
        hotbar.push_back({ImVec2(left, top), ImVec2(right, viewport->WorkPos.y + viewport->WorkSize.y)});
    placement.beforeBegin(owner, name.c_str(), viewport->GetCenter(), ImVec2(0.5f, 0.5f), firstSize, true, hotbar);
    ImGui::SetNextWindowSize(firstSize, ImGuiCond_FirstUseEver);
    if (ImGui::Begin(name.c_str(), &isOpen)) {
        if (types && ImGui::BeginTabBar("brickTabs")) {
            if (ImGui::BeginTabItem("Basic")) {
                renderBasic();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Special")) {
                renderSpecial();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
}

} // namespace qvl::tools
