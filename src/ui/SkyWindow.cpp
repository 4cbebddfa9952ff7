/*
 * Lets the player edit the sky, the starting time, the weather and the wind, which are kept in a
 * file. Opening the window replaces the working copy with defaults, loads the file over it and
 * searches the disk for skies to list. Drawing then edits that copy in place through ImGui
 * widgets, and nothing reaches the file until Save, so Cancel needs no undo. Two values carry over
 * between frames: the measured content height, which sizes the scrolling part, and a countdown
 * that keeps the window centred just after it opens.
 */
#include "ui/SkyWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <imgui.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "ui/TextField.h"

namespace qvl::ui {

namespace fs = std::filesystem;

namespace {

// The order is the meaning: the index is the value stored in sky.kind, which the switch in render
// also tests, so names, descriptions and cases must move together.
char const* const kindNames[] = {"Plain color", "Images", "HDR photo", "Simulated"};
char const* const kindDescriptions[] = {
    "The sky is the day cycle's sky color fading into its fog color toward the horizon, changing through the day. "
    "The simplest and cheapest.",
    "Sets of five .png images stitched into a box around the world: one set for the day and one for the night, "
    "which fade into each other at dawn and dusk. They're drawn as they are and don't light anything.",
    "A single .hdr photo all around the world. With Image Based Lighting on it also lights everything and shows in "
    "shiny and metal surfaces, so the world matches it. It doesn't change through the day.",
    "A sky worked out as it goes: an atmosphere that reddens at sunrise and sunset, clouds the wind blows along that "
    "thicken and darken in rain, a moon, and stars. It lights and is reflected by the world, and makes its own fog."};
char const* const weatherNames[] = {"Clear", "Rain", "Snow"};

// Describes whichever widget was submitted last, so it has to be called straight after that
// widget. The text isn't treated as a format, so a percent sign is harmless.
void hoverText(char const* text) {
    if (!ImGui::IsItemHovered())
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void gap(float fontSizes) { ImGui::Dummy(ImVec2(0, ImGui::GetFontSize() * fontSizes)); }

// Both strings must already be in lower case. The length test comes first because the unsigned
// subtraction would wrap around for a name shorter than the ending.
bool endsWithLower(std::string const& lowered, char const* end) {
    size_t length = std::char_traits<char>::length(end);
    return lowered.size() >= length && lowered.compare(lowered.size() - length, length, end) == 0;
}

// Uses the overload that reports through an error code, so a missing or unreadable path counts as
// "not a file" and doesn't throw into the drawing code.
bool isFile(fs::path const& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// One folder's skies; `shownFolder` is how the folder is written in paths and names.
void searchFolder(fs::path const& where, std::string const& shownFolder, std::vector<SkyWindow::FoundSky>& images,
                  std::vector<SkyWindow::FoundSky>& photos) {
    std::error_code error;
    fs::directory_iterator entries(where, error);
    if (error)
        return;
    for (fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error)
            return;
        if (!isFile(entries->path()))
            continue;
        std::string const fileName = entries->path().filename().string();
        std::string const lowered = lowercase(fileName);
        // The length test asks for at least one character before the ending. The match is made on
        // the lowered name, but the path keeps the file's own spelling.
        if (lowered.size() > 4 && endsWithLower(lowered, ".hdr")) {
            photos.push_back(
                {shownFolder + "/" + fileName, fileName.substr(0, fileName.size() - 4) + "  (" + shownFolder + ")"});
        } else if (lowered.size() > 6 && endsWithLower(lowered, "_0.png")) {
            // A set is recognised by its first image, so it's listed once. "dusk_0.png" gives the
            // base "dusk", and dusk_1.png to dusk_4.png must exist too or the set is left out. The
            // stored path ends in "dusk", without number or extension.
            std::string const base = fileName.substr(0, fileName.size() - 6);
            bool whole = true;
            for (char digit = '1'; digit <= '4' && whole; digit++)
                whole = isFile(where / (base + "_" + digit + ".png"));
            if (whole)
                images.push_back({shownFolder + "/" + base, base + "  (" + shownFolder + ")"});
        }
    }
}

// Ignores case, and names that differ in nothing else keep the order they were found in. The
// folder is at the end of the name, so skies from different folders mix alphabetically.
void sortByName(std::vector<SkyWindow::FoundSky>& skies) {
    std::stable_sort(skies.begin(), skies.end(), [](SkyWindow::FoundSky const& a, SkyWindow::FoundSky const& b) {
        return lowercase(a.displayName) < lowercase(b.displayName);
    });
}

} // namespace

// Resetting before loading drops edits left from an earlier, cancelled visit. The skies are
// searched for again each time, so files added since the last opening show up.
void SkyWindow::openSky() {
    sky = environment::SkySettings();
    sky.load(presetPath());
    findSkies();
    note.clear();
    centringFrames = 3;
    open();
}

// Looks in the skybox folder and directly inside each add-on's folder, no deeper. A missing
// Add-ons folder just leaves the skyboxes.
void SkyWindow::findSkies() {
    imageSkies.clear();
    photoSkies.clear();
    searchFolder(folder / "Assets" / "skyboxes", "Assets/skyboxes", imageSkies, photoSkies);
    std::error_code error;
    fs::directory_iterator addOns(folder / "Add-ons", error);
    if (!error)
        for (fs::directory_iterator end; addOns != end; addOns.increment(error)) {
            if (error)
                break;
            // Has its own error code, so a folder that can't be checked is skipped without ending
            // the walk over the others.
            std::error_code kindError;
            if (fs::is_directory(addOns->path(), kindError))
                searchFolder(addOns->path(), "Add-ons/" + addOns->path().filename().string(), imageSkies, photoSkies);
        }
    sortByName(imageSkies);
    sortByName(photoSkies);
}

// Splits a light into a colour whose largest channel is 1 and a multiplier: (15, 12, 7.5) becomes
// (1, 0.8, 0.5) at 15. Black gives white at 0, which avoids dividing by zero and lets the
// brightness slider bring light back.
void SkyWindow::splitSun(glm::vec3 sun, glm::vec3& colour, float& brightness) {
    brightness = std::max(sun.r, std::max(sun.g, sun.b));
    colour = brightness > 0 ? sun / brightness : glm::vec3(1.0f);
}

glm::vec3 SkyWindow::joinSun(glm::vec3 colour, float brightness) { return colour * std::max(brightness, 0.0f); }

// Turns a fraction of a day into hours and minutes: 0.25 is 360 minutes, "06:00". Values outside 0
// to 1 wrap, so 1 reads "00:00" and -0.25 reads "18:00"; anything not finite reads "00:00".
std::string SkyWindow::clockText(float startTime) {
    double minutes = std::round(static_cast<double>(startTime) * 1440.0);
    if (!std::isfinite(minutes))
        minutes = 0;
    long long m = static_cast<long long>(std::fmod(minutes, 1440.0));
    if (m < 0)
        m += 1440;
    char text[16];
    std::snprintf(text, sizeof text, "%02i:%02i", static_cast<int>(m / 60), static_cast<int>(m % 60));
    return text;
}

// An empty path stands for the plain colour. A path that matches no found sky is shown as it is,
// so a setting whose files are gone stays visible and unchanged until another is picked.
void SkyWindow::skyCombo(char const* label, std::string& path, std::vector<FoundSky> const& skies, bool plainFirst) {
    std::string face = path.empty() ? "Plain color" : path;
    for (FoundSky const& found : skies)
        if (found.path == path)
            face = found.displayName;
    if (!ImGui::BeginCombo(label, face.c_str()))
        return;
    if (plainFirst && ImGui::Selectable("Plain color", path.empty()))
        path.clear();
    for (size_t index = 0; index < skies.size(); index++) {
        // The index keeps the ImGui IDs apart even when two entries have the same display name.
        ImGui::PushID(static_cast<int>(index));
        if (selectableText(skies[index].displayName, skies[index].path == path))
            path = skies[index].path;
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void SkyWindow::render() {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    // Centring is forced for the first few frames because the automatic size, which the pivot
    // depends on, takes some frames to settle. After that the player can drag the window.
    ImGui::SetNextWindowPos(viewport->GetCenter(), centringFrames > 0 ? ImGuiCond_Always : ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (centringFrames > 0)
        centringFrames--;
    if (!ImGui::Begin(name.c_str(), &isOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        // ImGui wants End even when Begin returns false, as it does for a collapsed window.
        ImGui::End();
        return;
    }
    ImGuiStyle const& style = ImGui::GetStyle();
    float const font = ImGui::GetFontSize();
    float const width = 16 * font;
    // The height left after the title bar, the padding and the rows under the scrolling part. It's
    // never below 10 font sizes, which also keeps the upper bound of the clamp below above its
    // lower one.
    float const most = std::max(10 * font, viewport->WorkSize.y - ImGui::GetFrameHeight() - 2 * style.WindowPadding.y -
                                               2 * ImGui::GetFrameHeightWithSpacing() - 2 * font);
    // As tall as its content was last frame, up to what the screen holds; past that it scrolls.
    float const childWidth = 9 * font + width + style.ScrollbarSize;
    ImGui::BeginChild("Settings", ImVec2(childWidth, std::clamp(contentHeight, font, most)));
    ImGui::PushTextWrapPos(width + 8 * font);
    ImGui::PushItemWidth(width);

    ImGui::TextUnformatted("Type:");
    // A loaded value may be out of range, so a clamped copy picks the name. The setting itself
    // changes only when a different entry is chosen.
    int const kind = std::clamp(sky.kind, 0, 3);
    int chosen = kind;
    if (ImGui::Combo("Sky", &chosen, kindNames, 4) && chosen != kind)
        sky.kind = chosen;
    ImGui::TextWrapped("%s", kindDescriptions[std::clamp(sky.kind, 0, 3)]);
    gap(1.5f);
    switch (sky.kind) {
    case 1:
        skyCombo("Day", sky.dayImages, imageSkies, true);
        skyCombo("Night", sky.nightImages, imageSkies, true);
        if (imageSkies.empty())
            ImGui::TextDisabled("No image skies found in Assets/skyboxes or the add-ons.");
        break;
    case 2:
        skyCombo("Day", sky.dayHdr, photoSkies, true);
        skyCombo("Night", sky.nightHdr, photoSkies, true);
        if (photoSkies.empty())
            ImGui::TextDisabled("No .hdr skies found in Assets/skyboxes or the add-ons.");
        else
            ImGui::TextDisabled("A Sky_ add-on's photo is only sent to players if that add-on is on.");
        break;
    case 3:
        ImGui::SliderFloat("Fogginess", &sky.fogginess, 0, 1, "%.2f");
        hoverText("0 for clear air up to 1 for thick fog: the clouds come down and spread into it");
        // The haze shown is 0.35 times the intensity, so rain at 0.8 reads as 0.28.
        if (sky.weatherKind == 1)
            ImGui::TextDisabled(
                "Rain adds some haze of its own, as much as %.2f here would. Fogginess still brings the "
                "clouds down.",
                0.35f * sky.weatherIntensity);
        ImGui::TextWrapped("It works out its own sun, ambient, and fog colors and how far the fog reaches, so the day "
                           "cycle's colors and fog don't apply to it.");
        break;
    default:
        break;
    }
    // The simulated sky makes its own colours and fog, so these controls are hidden for it; their
    // values stay in the copy and are still there when another type is chosen.
    if (sky.kind != 3) {
        gap(0.6f);
        renderDayCycle(width);
    }
    gap(0.6f);
    if (ImGui::CollapsingHeader("Time", ImGuiTreeNodeFlags_DefaultOpen)) {
        std::string const clock = clockText(sky.startTime);
        // The clock text is passed as the slider's format. It holds no percent sign, so ImGui
        // prints it as it is in place of the fraction.
        ImGui::SliderFloat("Start time", &sky.startTime, 0, 1, clock.c_str());
        hoverText("The time of day the game starts at. Sunrise is 06:00, noon 12:00, and sunset 18:00");
        ImGui::SliderFloat("Time scale", &sky.timeScale, -10, 10, "%.2f");
        hoverText("In-game seconds that pass per real second. At 1 a whole day takes about 16.7 minutes, 0 stops the "
                  "clock, and below 0 it runs backwards. Ctrl+click to type a value past 10");
        float const half = (width - style.ItemSpacing.x) / 2;
        if (ImGui::Button("Stop time", ImVec2(half, 0)))
            sky.timeScale = 0;
        ImGui::SameLine();
        if (ImGui::Button("Normal speed", ImVec2(half, 0)))
            sky.timeScale = 1;
    }
    gap(0.6f);
    if (ImGui::CollapsingHeader("Weather and wind", ImGuiTreeNodeFlags_DefaultOpen)) {
        int weather = std::clamp(sky.weatherKind, 0, 2);
        if (ImGui::Combo("Weather", &weather, weatherNames, 3))
            sky.weatherKind = weather;
        if (sky.weatherKind != 0) {
            ImGui::SliderFloat("Intensity", &sky.weatherIntensity, 0, 1, "%.2f");
            hoverText("From a drizzle or a flurry up to a downpour or a blizzard");
        }
        ImGui::SliderFloat("Wind", &sky.windStrength, 0, 1, "%.2f");
        hoverText("0 for a dead calm up to 1 for a gale. It makes waves, slants the rain and snow, and blows the "
                  "simulated sky's clouds along");
        ImGui::SliderFloat("Wind direction", &sky.windDegrees, 0, 360, "%.0f degrees");
    }
    ImGui::PopItemWidth();
    ImGui::PopTextWrapPos();
    // The cursor now sits below the last widget, counting what is scrolled out of view, so this is
    // the full content height. The next frame uses it, so folding a header resizes the window one
    // frame later.
    contentHeight = ImGui::GetCursorPosY();
    ImGui::EndChild();

    gap(0.6f);
    float const third = (width - 2 * style.ItemSpacing.x) / 3;
    if (ImGui::Button("Save", ImVec2(third, 0)))
        save();
    hoverText("Saved to Config/sky.txt, and used by the next game you start. A server's own scripts can still change "
              "any of it");
    ImGui::SameLine();
    if (ImGui::Button("Defaults", ImVec2(third, 0))) {
        // Replaces the working copy alone; Cancel after this still leaves the file as it was.
        sky = environment::SkySettings();
        note = "Everything is back to how a new game starts. Nothing is saved until you press Save.";
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(third, 0)))
        close();
    if (!note.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width + 8 * font);
        ImGui::TextUnformatted(note.c_str(), note.c_str() + note.size());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
}

void SkyWindow::save() {
    // A failed write keeps the window open with what the player set, and says so.
    if (!sky.save(presetPath())) {
        error("Couldn't save Config/sky.txt");
        note = "Couldn't save Config/sky.txt, see the error log.";
        return;
    }
    close();
}

void SkyWindow::renderDayCycle(float width) {
    if (!ImGui::CollapsingHeader("Day cycle colors and fog", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    ImGui::TextWrapped("The colors blend from one part of the day into the next as the sun moves.");
    // ImGui hides what follows "##" but counts it in the ID. Without it, "Day" and "Night" would
    // clash with the sky lists of the same names in this window.
    char const* const phaseNames[] = {"Night##phase", "Dawn##phase", "Day##phase", "Dusk##phase"};
    for (int phase = 0; phase < 4; phase++) {
        if (phase > 0)
            ImGui::SameLine();
        ImGui::RadioButton(phaseNames[phase], &shownPhase, phase);
    }
    int const phase = std::clamp(shownPhase, 0, 3);
    environment::SkySettings::PhaseColors& colours = sky.phases[static_cast<size_t>(phase)];
    // Gives each phase its own widget IDs, and keeps the "Sky" colour apart from the "Sky" type
    // list.
    ImGui::PushID(phase);
    ImGui::PushItemWidth(width);
    ImGui::ColorEdit3("Sky", &colours.sky.r);
    hoverText("The sky straight up, fading to the fog color toward the horizon. Only the plain color sky shows it");
    ImGui::ColorEdit3("Fog", &colours.fog.r);
    hoverText("What the far distance and the sky near the horizon fade into");
    glm::vec3 sunColour;
    float brightness = 0;
    splitSun(colours.sun, sunColour, brightness);
    bool const night = phase == 0;
    bool sunChanged = ImGui::ColorEdit3(night ? "Moon" : "Sun", &sunColour.r);
    hoverText(night ? "The moonlight's color" : "The sunlight's color");
    // Written with |= so the slider is drawn even in a frame where the colour changed; a
    // short-circuiting || would skip it.
    sunChanged |= ImGui::SliderFloat(night ? "Moon brightness" : "Sun brightness", &brightness, 0, 30, "%.2f");
    hoverText("How much the light is multiplied by. The default day is 15, dawn and dusk about 6, and the moon about "
              "0.35");
    // Joined again only after an edit, so looking at a phase doesn't let rounding alter its light.
    // Picking a darker colour lowers the brightness: (0.5, 0.25, 0) at 15 comes back as (1, 0.5,
    // 0) at 7.5.
    if (sunChanged)
        colours.sun = joinSun(sunColour, brightness);
    // The HDR flag lifts the usual limit of 1 per channel, and Float shows fractions in place of 0
    // to 255.
    ImGui::ColorEdit3("Ambient", &colours.ambient.r, ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR);
    hoverText("Light from the sky that reaches everything, shadows included. Small values go a long way: the default "
              "day is about 0.45, 0.32, 0.22");
    gap(0.25f);
    if (ImGui::DragFloatRange2("Fog distance", &sky.fogStart, &sky.fogEnd, 2.0f, 0, 1000, "Start %.0f", "End %.0f")) {
        // Start is limited first because the end's lower bound depends on it. The end stays at
        // least 1 past the start: 400 and 400 become 400 and 401, and a start of 1000 becomes 999.
        sky.fogStart = std::clamp(sky.fogStart, 0.0f, 999.0f);
        sky.fogEnd = std::clamp(sky.fogEnd, sky.fogStart + 1, 1000.0f);
    }
    hoverText("Fog begins this many studs from the camera and completely hides everything past the end. Shadows and "
              "grass reach as far as the fog does, so a longer fog spreads them thinner");
    ImGui::SliderFloat("Fog height", &sky.fogHeight, 0, 2000, "%.0f", ImGuiSliderFlags_Logarithmic);
    hoverText("How high the fog is thickest, it thins out above that. Raising it drags the fog further up the sky");
    ImGui::PopItemWidth();
    ImGui::PopID();
}

} // namespace qvl::ui
