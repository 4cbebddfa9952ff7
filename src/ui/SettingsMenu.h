#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl {
class SettingManager;
}

namespace qvl::ui {

class InputMap;

// The settings and key bindings.
//
// Least form: the saved-changes request and the drop-down choices of string settings.
class SettingsMenu : public Window {
public:
    SettingsMenu(std::shared_ptr<SettingManager> settings, std::shared_ptr<InputMap> input)
        : Window("Settings Menu"), settings(std::move(settings)), inputMap(std::move(input)) {}

    // True once after the settings were saved.
    bool pollForChanges() { return take(settingsSaved); }
    // Gives the string setting at `path` a drop-down filled by `choices`.
    void setStringChoices(std::string const& path, std::function<std::vector<std::string>()> choices) {
        stringChoices[path] = std::move(choices);
    }

    bool settingsSaved = false;
    std::map<std::string, std::function<std::vector<std::string>()>> stringChoices;
    std::shared_ptr<SettingManager> settings;
    std::shared_ptr<InputMap> inputMap;
};

} // namespace qvl::ui
