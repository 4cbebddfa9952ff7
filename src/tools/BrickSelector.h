#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/BrickHotbar.h"
#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::bricks {
class BrickTypes;
}
namespace qvl::graphics {
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::tools {

// "Brick Selector": every basic size and special type of the client's catalogue as an icon
// grid, and a basic brick of any size. A click queues the brick for the hot bar. It also gives
// the icon of any brick by name. Main thread only.
class BrickSelector : public ui::Window {
public:
    static constexpr char const* fallbackIconPath = "Assets/brick/types/Unknown.png";

    BrickSelector(bricks::BrickTypes const* types, std::shared_ptr<graphics::TextureManager> textures);
    ~BrickSelector() override;

    // Rebuilds the icon lists unless they were built for the catalogue's current load.
    void loadIcons();
    graphics::Texture* iconAt(std::vector<graphics::Texture*> const& icons, size_t index) const;
    // A basic type's icon by name whatever the letter case, else a special type's, else the
    // fallback icon.
    graphics::Texture* findIcon(std::string const& name);
    void pick(int width, int height, int length, std::string const& name, graphics::Texture* icon, bool special);
    // The oldest pick not yet taken; false when none waits.
    bool popPick(HotbarBrick& out);

    void render() override;

    // Runs after a rebuild made the new icons and before the old ones are given back, so that
    // holders of icons (the hot bar's slots) take the new ones first.
    std::function<void()> iconsRebuilt;

    bricks::BrickTypes const* types;
    std::shared_ptr<graphics::TextureManager> textures;
    std::vector<graphics::Texture*> basicIcons, specialIcons;
    graphics::Texture* fallbackIcon = nullptr;
    bool iconsLoaded = false;
    int32_t iconsVersion = 0;
    std::array<int, 3> customSize{2, 3, 4}; // width, height in plates, length
    std::array<char, 64> searchText{};
    std::deque<HotbarBrick> pendingPicks;

private:
    ui::ClearPlacement placement;
    bool iconButton(int id, graphics::Texture* icon, std::string const& caption, int& column, int columns);
    void renderBasic();
    void renderSpecial();
    void releaseReferences(std::vector<graphics::Texture*>& references);

    // One reference for every texture the lists took from the texture manager.
    std::vector<graphics::Texture*> references;
    // Lower-cased names and "category subcategory" of the special types, made with the lists.
    std::vector<std::string> lowerNames, lowerGroups;
    // The search as typed and lower-cased, remade only when it changes.
    std::string filter, filterSource;
    std::string headerLabel; // the header being drawn, its room kept from frame to frame
    // Whether each header (by its Dear ImGui id) was open when the search began; -1: never shown.
    std::vector<std::pair<uint32_t, int>> openBeforeSearch;
    bool wasSearching = false;
};

} // namespace qvl::tools
