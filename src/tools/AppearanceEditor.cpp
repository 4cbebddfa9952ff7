#include "tools/AppearanceEditor.h"

#include <algorithm>

#include "core/PreferenceNode.h"
#include "core/SettingManager.h"

namespace qvl::tools {

PlayerAppearance AppearanceEditor::loadAppearance(std::shared_ptr<SettingManager> const& settings) {
    PlayerAppearance appearance;
    if (!settings)
        return appearance;
    appearance.face = settings->getString("appearance/face");
    appearance.shirt = settings->getString("appearance/shirt");
    appearance.hat = settings->getString("appearance/hat");
    float scale = settings->getFloat("appearance/hatscale");
    if (scale > 0)
        appearance.hatScale = std::clamp(scale, 0.5f, 1.5f);
    auto clamped = [](float const* color) {
        return glm::vec3(std::clamp(color[0], 0.0f, 1.0f), std::clamp(color[1], 0.0f, 1.0f),
                         std::clamp(color[2], 0.0f, 1.0f));
    };
    settings->startPreferenceBindingSearch();
    std::string group;
    while (PreferencePair* pair = settings->nextPreferenceBinding(group)) {
        if (pair->type != PreferenceType::Color)
            continue;
        if (group == "appearance/colors")
            appearance.partColors.emplace_back(pair->name, clamped(pair->getColorPtr()));
        else if (group == "appearance" && pair->name == "hatcolor")
            appearance.hatColor = glm::vec4(clamped(pair->getColorPtr()), 1.0f);
    }
    return appearance;
}

std::string AppearanceEditor::loadCustomChoice(SettingManager const& settings, int slot) {
    return settings.getString(slot == 0 ? "appearance/customface" : "appearance/customshirt");
}

} // namespace qvl::tools
