#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/InputMap.h"
#include "ui/Window.h"

namespace qvl {
class SettingManager;
struct PreferencePair;
} // namespace qvl

namespace qvl::ui {

// What the display offers, for the "Resolution" list: SDL's modes of the display that holds
// the game window by default; tests give their own.
struct DisplayModeSource {
    std::function<int()> count; // negative when the query failed
    std::function<bool(int index, int& width, int& height)> mode;
    std::function<bool(int& width, int& height)> desktop;
    // The game window's size now, which is smaller than the
    // setting asks when it did not fit the screen.
    std::function<bool(int& width, int& height)> window;
    static DisplayModeSource fromSdl();
};

// The settings menu: every group of the settings tree as a tab of controls chosen by each
// preference's type, the graphics tab laid out with its presets, the theme colours under one
// hue, and the key bindings. Edits act on the live settings at once; "Save Changes" writes the
// file and tells the client to apply them.
class SettingsMenu : public Window {
public:
    SettingsMenu(std::shared_ptr<SettingManager> settings, std::shared_ptr<InputMap> input);

    void render() override;
    void renderClosed() override { pendingBind = InputCommand::none; }
    void handleInput(SDL_Event& event, std::shared_ptr<InputMap> const&) override;

    // True once after the settings were saved.
    bool pollForChanges() { return take(settingsSaved); }
    // The graphics settings (without the "graphics/" group)
    // and values of a preset (0 Low to 2 High).
    static std::vector<std::pair<std::string, float>> presetSettings(int preset);
    // Gives the text setting at `path` a drop-down whose choices `choices` gives each time it
    // opens.
    void setStringChoices(std::string const& path, std::function<std::vector<std::string>()> choices);

    // One preference's control; false when it draws none.
    void renderPreference(PreferencePair* pair, std::string const& group);
    void renderThemeSettings(PreferencePair* hue, std::vector<PreferencePair*> const& colors);
    void renderKeybindsMenu();
    void renderGraphicsSettings(std::map<std::string, PreferencePair*>& graphics);
    // Rebuilds the "Resolution" list from the display's modes.
    void rebuildResolutions();

    // The quality preset every row matches (0 Low, 1 Medium, 2 High), or -1 for "Custom".
    static int currentPreset(std::map<std::string, PreferencePair*> const& graphics);
    static void applyPreset(std::map<std::string, PreferencePair*>& graphics, int preset);

    bool settingsSaved = false;
    InputCommand pendingBind = InputCommand::none;
    std::vector<std::pair<int, int>> resolutions;
    std::map<std::string, std::function<std::vector<std::string>()>> stringChoices;
    std::map<std::string, std::vector<std::string>> choiceCache;
    std::shared_ptr<SettingManager> settings;
    std::shared_ptr<InputMap> inputMap;
    DisplayModeSource displayModes = DisplayModeSource::fromSdl();
    std::string filePath = "Config/settings.txt";

    static constexpr size_t maxTextBytes = 4096;

private:
    void finishTab(std::string const& group, std::map<std::string, PreferencePair*>& graphics, PreferencePair* hue,
                   std::vector<PreferencePair*> const& colors);
    void save();

    // The frame a choice list was last seen open, so its choices are asked for only as it opens.
    std::map<std::string, unsigned> choiceListOpenFrame;
    unsigned frameNumber = 0;
    bool resolutionListOpen = false;
    // A size was chosen from the list since the last save: it shows instead of the window's size.
    bool resolutionChosen = false;
};

} // namespace qvl::ui
