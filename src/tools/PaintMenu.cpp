#include "tools/PaintMenu.h"

#include <cmath>

#include "bricks/Brick.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"

namespace qvl::tools {

void PaintMenu::save(std::shared_ptr<SettingManager> const& settings) const {
    if (!settings)
        return;
    settings->addColor("hotbar/color", color, true, "");
    int index = material >= 0 && material <= bricks::maxBrickMaterial ? material : 0;
    settings->addString("hotbar/material", bricks::brickMaterialNames[index], true, "");
}

void PaintMenu::load(std::shared_ptr<SettingManager> const& settings) {
    if (!settings)
        return;
    glm::vec4 stored = settings->getColor("hotbar/color");
    // fmax before fmin: a component that is not a number becomes 0.
    for (int i = 0; i < 4; i++)
        color[i] = std::fmin(std::fmax(stored[i], 0.0f), 1.0f);
    std::string name = lowercase(settings->getString("hotbar/material"));
    material = 0;
    for (int index = 0; index <= bricks::maxBrickMaterial; index++)
        if (lowercase(bricks::brickMaterialNames[index]) == name)
            material = index;
}

} // namespace qvl::tools
