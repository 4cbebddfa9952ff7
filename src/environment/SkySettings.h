#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

namespace qvl::environment {

// The sky, weather and time preset that a player chooses for the games they host, kept in
// "Config/sky.txt". It reaches a server only through that server's own script globals (the
// script host's ScriptEvents::applySky), so a preset passes the same checks as a script and a
// script overrides it.
class SkySettings {
public:
    enum SkyKind : int32_t { plainColour = 0, faceImages = 1, hdrPhoto = 2, simulated = 3 };
    struct PhaseColors {
        glm::vec3 sky, fog, sun, ambient; // the sun's brightness is its magnitude
    };
    static constexpr char const* dayPhaseNames[4] = {"night", "dawn", "day", "dusk"};
    static constexpr char const* weatherTypeNames[3] = {"none", "rain", "snow"};

    SkySettings();

    // Reads the preset file when it exists: each key present replaces its field; the kinds are
    // clamped to their ranges, other numbers taken as they are. Never fails.
    void load(std::string const& path);
    // Writes every field to the preset file in one go (a temporary file renamed over it), so a
    // failed write keeps the old preset. False when the file could not be written.
    bool save(std::string const& path) const;
    // The skybox paths the kind hands a server: both empty for the plain colour.
    void skyboxPaths(std::string& day, std::string& night) const;

    int32_t kind = faceImages;
    std::string dayImages = "Assets/skyboxes/bluecloud";
    std::string nightImages = "Assets/skyboxes/space";
    std::string dayHdr;
    std::string nightHdr;
    std::array<PhaseColors, 4> phases; // night, dawn, day, dusk
    float fogStart = 150.0f;
    float fogEnd = 290.0f;
    float fogHeight = 40.0f;
    float fogginess = 0.0f;
    float timeScale = 1.0f;
    float startTime = 0.5f;
    float windStrength = 0.25f;
    float windDegrees = 0.0f;
    int32_t weatherKind = 0;
    float weatherIntensity = 1.0f;
};

} // namespace qvl::environment
