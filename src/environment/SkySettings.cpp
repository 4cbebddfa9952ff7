/*
 * Holds the built-in sky preset and moves it to and from a settings file. The constructor fills
 * the phase colours, load overlays whichever keys the file has, and save writes all of them back.
 * Both directions go through the same colourKey and floatKeys tables, so a key changed there
 * changes for reading and writing alike, while the sky and weather keys are spelled out in each
 * method. skyboxPaths then picks the pair of paths that fits the chosen kind.
 */
#include "environment/SkySettings.h"

#include <algorithm>
#include <filesystem>

#include "core/SettingManager.h"

namespace qvl::environment {

namespace {

// Indexed by the same `which` as colourLabels and the pointers in colourOf, so the three must keep
// one order. The names are part of the file's keys; changing one orphans that key in saved
// presets.
char const* const colourNames[4] = {"sky", "fog", "sun", "ambient"};
char const* const colourLabels[4] = {"Sky", "Fog", "Sun", "Ambient"};

// `which` must be 0 to 3. The reference points into `phase`, not into the local array, so it stays
// valid as long as `phase` does.
glm::vec3& colourOf(SkySettings::PhaseColors& phase, int which) {
    glm::vec3* colours[4] = {&phase.sky, &phase.fog, &phase.sun, &phase.ambient};
    return *colours[which];
}
glm::vec3 const& colourOf(SkySettings::PhaseColors const& phase, int which) {
    // The cast only lets both overloads share one table; the result is const again and nothing is
    // written through it.
    return colourOf(const_cast<SkySettings::PhaseColors&>(phase), which);
}

// Phase 1 with colour 2 gives "phases/dawn/sun".
std::string colourKey(int phase, int which) {
    return std::string("phases/") + SkySettings::dayPhaseNames[phase] + "/" + colourNames[which];
}

// The float keys after the colours, in file order, with their labels, ranges and fields.
struct FloatKey {
    char const* key;
    char const* label;
    float minimum, maximum;
    float SkySettings::*field;
};
// The ranges are only handed to addFloat by save; load doesn't apply them. The weather intensity
// stays out of the table because it follows the weather kind in the file.
FloatKey const floatKeys[] = {
    {"fog/start", "Fog start", 0, 1000, &SkySettings::fogStart},
    {"fog/end", "Fog end", 0, 1000, &SkySettings::fogEnd},
    {"fog/height", "Fog height", 0, 2000, &SkySettings::fogHeight},
    {"fog/fogginess", "Fogginess", 0, 1, &SkySettings::fogginess},
    {"time/scale", "Time scale", -100, 100, &SkySettings::timeScale},
    {"time/start", "Start time", 0, 1, &SkySettings::startTime},
    {"weather/windstrength", "Wind strength", 0, 1, &SkySettings::windStrength},
    {"weather/winddegrees", "Wind direction", 0, 360, &SkySettings::windDegrees},
};

} // namespace

SkySettings::SkySettings() {
    // Rows run night, dawn, day, dusk, and the colours in a row follow the member order of
    // PhaseColors.
    phases[0] = {{0.01f, 0.015f, 0.04f}, {0.03f, 0.04f, 0.08f}, {0.175f, 0.21f, 0.35f}, {0.015f, 0.018f, 0.03f}};
    phases[1] = {{0.25f, 0.3f, 0.5f}, {0.95f, 0.6f, 0.35f}, {6.0f, 3.3f, 1.5f}, {0.25f, 0.2f, 0.22f}};
    phases[2] = {{0.25f, 0.45f, 0.85f}, {0.65f, 0.78f, 0.92f}, {15.0f, 10.5f, 7.5f}, {0.45f, 0.315f, 0.225f}};
    phases[3] = {{0.22f, 0.22f, 0.45f}, {0.9f, 0.45f, 0.25f}, {6.0f, 2.7f, 1.2f}, {0.24f, 0.17f, 0.18f}};
}

void SkySettings::load(std::string const& path) {
    std::error_code ec;
    // Without a file the fields keep what they held, which for a new object is the defaults.
    if (!std::filesystem::exists(path, ec))
        return;
    SettingManager preset(path);
    // Each key is tested for first, so an older or partial file leaves the other fields alone. A
    // kind of 7 in the file becomes 3.
    if (preset.getPreference("sky/kind"))
        kind = std::clamp(preset.getInt("sky/kind"), 0, 3);
    std::pair<char const*, std::string SkySettings::*> const paths[] = {
        {"sky/dayimages", &SkySettings::dayImages},
        {"sky/nightimages", &SkySettings::nightImages},
        {"sky/dayhdr", &SkySettings::dayHdr},
        {"sky/nighthdr", &SkySettings::nightHdr},
    };
    for (auto const& [key, field] : paths)
        if (preset.getPreference(key))
            this->*field = preset.getString(key);
    for (int phase = 0; phase < 4; phase++)
        for (int which = 0; which < 4; which++) {
            std::string key = colourKey(phase, which);
            if (preset.getPreference(key)) {
                glm::vec4 colour = preset.getColor(key);
                // The fourth component is dropped here, and save writes it as 1.
                colourOf(phases[phase], which) = glm::vec3(colour);
            }
        }
    for (FloatKey const& key : floatKeys)
        if (preset.getPreference(key.key))
            this->*key.field = preset.getFloat(key.key);
    if (preset.getPreference("weather/kind"))
        weatherKind = std::clamp(preset.getInt("weather/kind"), 0, 2);
    if (preset.getPreference("weather/intensity"))
        weatherIntensity = preset.getFloat("weather/intensity");
}

bool SkySettings::save(std::string const& path) const {
    // Built in memory and written whole: the old preset stays until the new one is complete.
    SettingManager preset;
    preset.addInt("sky/kind", kind, true, "Sky", 0, 3);
    preset.addString("sky/dayimages", dayImages, true, "Day images");
    preset.addString("sky/nightimages", nightImages, true, "Night images");
    preset.addString("sky/dayhdr", dayHdr, true, "Day hdr");
    preset.addString("sky/nighthdr", nightHdr, true, "Night hdr");
    for (int phase = 0; phase < 4; phase++)
        for (int which = 0; which < 4; which++)
            preset.addColor(colourKey(phase, which), glm::vec4(colourOf(phases[phase], which), 1.0f), true,
                            colourLabels[which]);
    for (FloatKey const& key : floatKeys)
        preset.addFloat(key.key, this->*key.field, true, key.label, key.minimum, key.maximum);
    preset.addInt("weather/kind", weatherKind, true, "Weather", 0, 2);
    preset.addFloat("weather/intensity", weatherIntensity, true, "Weather intensity", 0, 1);
    return preset.exportToFile(path);
}

void SkySettings::skyboxPaths(std::string& day, std::string& night) const {
    // Cleared first so that no path from an earlier call survives; the plain colour relies on
    // this, and so does the night path of the simulated sky.
    day.clear();
    night.clear();
    if (kind == faceImages) {
        day = dayImages;
        night = nightImages;
    } else if (kind == hdrPhoto) {
        day = dayHdr;
        night = nightHdr;
    } else if (kind == simulated) {
        day = "simulated";
    }
}

} // namespace qvl::environment
