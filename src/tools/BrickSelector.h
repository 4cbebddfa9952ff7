#pragma once

#include <memory>
#include <string>

#include "tools/BrickHotbar.h"
#include "ui/Window.h"

namespace qvl::bricks {
class BrickTypes;
}
namespace qvl::graphics {
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::tools {

// "Brick Selector": every brick type to pick from.
//
// Least form: a pick waits until taken; there are no icons yet.
class BrickSelector : public ui::Window {
public:
    BrickSelector(bricks::BrickTypes const* types, std::shared_ptr<graphics::TextureManager> textures)
        : Window("Brick Selector"), brickTypes(types), textureManager(std::move(textures)) {}

    graphics::Texture* findIcon(std::string const&) const { return nullptr; }
    // The brick picked last (once).
    bool popPick(HotbarBrick& brick) {
        if (!take(picked))
            return false;
        brick = pick;
        return true;
    }

    bool picked = false;
    HotbarBrick pick;
    bricks::BrickTypes const* brickTypes;
    std::shared_ptr<graphics::TextureManager> textureManager;
};

} // namespace qvl::tools
