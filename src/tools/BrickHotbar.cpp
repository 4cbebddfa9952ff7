#include "tools/BrickHotbar.h"

#include "core/SettingManager.h"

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
        if (!brick.filled)
            continue;
        settings->addInt(path + "width", brick.width, true, "", 1, 255);
        settings->addInt(path + "height", brick.height, true, "", 1, 255);
        settings->addInt(path + "length", brick.length, true, "", 1, 255);
        settings->addString(path + "name", brick.typeName, true, "");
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
        brick.typeName = settings->getString(path + "name");
        brick.special = settings->getBool(path + "special");
        brick.icon = iconFor ? iconFor(brick.typeName) : nullptr;
    }
}

} // namespace qvl::tools
