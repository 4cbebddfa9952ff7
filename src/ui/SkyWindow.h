#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "environment/SkySettings.h"
#include "ui/Window.h"

namespace qvl::ui {

// "Environment": the sky preset ("Config/sky.txt") that games hosted from this client start
// with: the kind of sky and its images, the day cycle's colours and fog, the clock, the weather
// and the wind. It edits a copy loaded as it opens and writes the file only on "Save"; nothing
// reaches a running game.
class SkyWindow : public Window {
public:
    struct FoundSky {
        std::string path;        // what the preset stores
        std::string displayName; // the name, two blanks and the folder in brackets
    };

    SkyWindow() : Window("Environment") {}

    void render() override;

    // Loads the preset over the defaults, lists the installed skies and opens the window.
    void openSky();
    // Lists the five-image sets and the ".hdr" photos of "Assets/skyboxes" and of every add-on
    // folder; a folder that cannot be listed gives nothing.
    void findSkies();

    // The sun colour split for editing into a colour of largest channel 1 and a brightness, and
    // put back together.
    static void splitSun(glm::vec3 sun, glm::vec3& colour, float& brightness);
    static glm::vec3 joinSun(glm::vec3 colour, float brightness);
    // "hh:mm" of a start time given as a fraction of a day.
    static std::string clockText(float startTime);

    environment::SkySettings sky;
    std::vector<FoundSky> imageSkies;
    std::vector<FoundSky> photoSkies;
    int shownPhase = 2;
    std::string note;
    int centringFrames = 0;
    // The game folder the preset and the skies are found in: the working directory.
    std::filesystem::path folder = ".";

private:
    void skyCombo(char const* label, std::string& path, std::vector<FoundSky> const& skies, bool plainFirst);
    void renderDayCycle(float width);
    void save();
    float contentHeight = 0;
    std::string presetPath() const { return (folder / "Config" / "sky.txt").string(); }
};

} // namespace qvl::ui
