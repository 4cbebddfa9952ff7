/*
 * Draws the settings window from the preference tree and writes edits straight into the tree's
 * pairs, so saving only has to export what is already in memory. Each frame render() walks the
 * pairs and begins a tab whenever the group changes; pairs are drawn as they come, except the
 * graphics settings and the gui colours and hue, which are collected and laid out by finishTab.
 * Key bindings take another path: a button sets pendingBind, handleInput gives that command the
 * next key pressed, and save() copies the input map into the tree before the export.
 */
#include "ui/SettingsMenu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/DefaultPreferences.h"
#include "core/Logger.h"
#include "core/PreferenceNode.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "ui/TextField.h"
#include "ui/UserInterface.h"

namespace qvl::ui {

namespace {

// Drawn above the quality presets, in this order. Keys in these lists are lower case because
// render() files the graphics pairs under lowercased names.
char const* const generalSettings[] = {"startfullscreen", "usevsync",    "fieldofview",
                                       "menudemo",        "itemicons3d", "brickdebrisseconds"};
// Drawn under their own header. A labelled graphics setting that no list names ends up under
// Quality Settings, so a key taken out of here would move there.
char const* const advancedSettings[] = {"depthprepass", "extrapointlights", "multisamplebuffers",
                                        "openglmajor",  "openglminor",      "compatibilityprofile",
                                        "debug"};
char const* const presetNames[] = {"Low", "Medium", "High"};

// One graphics setting with its value in each preset, indexed like presetNames: 0 Low, 1 Medium, 2
// High. The values are floats whatever the preference's type; rowMatches and applyPreset convert
// them.
struct PresetRow {
    char const* key;
    float values[3];
};
// Serves three purposes at once: recognising the current preset, applying one, and the order of
// the rows under Quality Settings. A row added here takes part in all three.
PresetRow const presets[] = {
    {"drawdistance", {500, 1000, 1000}},
    {"texturefiltering", {0, 4, 4}},
    {"waterquality", {0, 1, 2}},
    {"watertessellation", {0, 0, 1}},
    {"shadowresolution", {1, 2, 2}},
    {"shadowsoftness", {0, 1, 2}},
    {"shadowcolor", {0, 1, 1}},
    {"imagebasedlighting", {0, 1, 1}},
    {"reflectionprobes", {0, 1, 2}},
    {"reflectionrefresh", {0, 1, 2}},
    {"pointshadows", {0, 4, 8}},
    {"pointshadowquality", {0, 2, 2}},
    {"godrayquality", {0, 0, 2}},
    {"skyquality", {0, 1, 2}},
    {"spritedensity", {1, 2, 3}},
    {"rainquality", {1, 2, 3}},
    {"maxparticles", {5000, 20000, 20000}},
    {"maxvideoprints", {1, 4, 4}},
    {"multisamplesamples", {2, 8, 8}},
};

// Offered when they fit the display's largest mode. rebuildResolutions sorts the final list, so
// the order here does not matter.
std::pair<int, int> const commonResolutions[] = {
    {1024, 768},  {1280, 720},  {1280, 800},  {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900},  {1680, 1050},
    {1920, 1080}, {1920, 1200}, {2560, 1080}, {2560, 1440}, {2560, 1600}, {3440, 1440}, {3840, 2160},
};

bool endsWith(std::string const& text, std::string const& end) {
    // The length is tested first because the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Values under these paths are masked in their text field. The path has to be lower case already,
// as renderPreference makes it; the ending matches in whatever group it stands.
bool isSecret(std::string const& path) { return endsWith(path, "password") || path == "hosting/hostingkey"; }

bool isHiddenGroup(std::string const& group) {
    // Searching backwards from position 0 can only match at the start, so "appearance/x" is hidden
    // while "appearances" would get a tab.
    return group == "keybinds" || group == "appearance" || group.rfind("appearance/", 0) == 0;
}

// A name drawn as a slider's format: a "%" in it is text, not a conversion.
std::string asFormat(std::string const& text) {
    std::string out;
    for (char c : text) {
        out += c;
        // "50%" becomes "50%%", which the slider prints as "50%" again.
        if (c == '%')
            out += '%';
    }
    return out;
}

// Converts towards zero and stops at the ends of the int range, since casting a float outside it
// is undefined: 2.9 gives 2, 1e10 gives the largest int. The first test is negated so that NaN,
// which fails every comparison, gives the smallest int.
int truncated(float value) {
    if (!(value > -2147483648.0f))
        return std::numeric_limits<int>::min();
    // As a float this constant rounds up to 2147483648, so whatever is below it fits an int.
    if (!(value < 2147483647.0f))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// Has to follow the widget directly, because IsItemHovered asks about the last item submitted.
void tooltipOf(PreferencePair const* pair) {
    if (!pair->tooltip.empty() && ImGui::IsItemHovered())
        wrappedTooltip(pair->tooltip.c_str());
}

// Tells whether a stored preference agrees with a preset's value. Floats may differ by less than
// 0.01. Types that applyPreset does not write count as matching, as they could otherwise keep a
// preset from ever being recognised.
bool rowMatches(PreferencePair const* pair, float value) {
    switch (pair->type) {
    case PreferenceType::Integer:
        return pair->intValue == truncated(value);
    case PreferenceType::Float:
        return std::fabs(pair->floatValue - value) < 0.01f;
    case PreferenceType::Boolean:
        return pair->boolValue == (value != 0);
    default:
        return true;
    }
}

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

} // namespace

// Builds the display queries on SDL. Each one looks up the window when it is called, not now, so
// the answers follow the window to another display. They go by the window of the current OpenGL
// context: without one the display is number 0 and the window query fails.
DisplayModeSource DisplayModeSource::fromSdl() {
    auto display = [] {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
        // A negative index is SDL's error result; the first display stands in for it.
        return index < 0 ? 0 : index;
    };
    DisplayModeSource source;
    source.count = [display] { return SDL_GetNumDisplayModes(display()); };
    source.mode = [display](int index, int& width, int& height) {
        SDL_DisplayMode mode{};
        // SDL returns 0 for success. On failure the caller's width and height are left as they
        // were.
        if (SDL_GetDisplayMode(display(), index, &mode) != 0)
            return false;
        width = mode.w;
        height = mode.h;
        return true;
    };
    source.desktop = [display](int& width, int& height) {
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(display(), &mode) != 0)
            return false;
        width = mode.w;
        height = mode.h;
        return true;
    };
    source.window = [](int& width, int& height) {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        if (!window)
            return false;
        SDL_GetWindowSize(window, &width, &height);
        return width > 0 && height > 0;
    };
    return source;
}

SettingsMenu::SettingsMenu(std::shared_ptr<SettingManager> settingTree, std::shared_ptr<InputMap> input)
    : Window("Settings Menu"), settings(std::move(settingTree)), inputMap(std::move(input)) {}

// Makes the string preference at this path a drop-down list instead of a text field. The path is
// lowercased to match the lookup in renderPreference, and a second call for the same path replaces
// the first.
void SettingsMenu::setStringChoices(std::string const& path, std::function<std::vector<std::string>()> choices) {
    stringChoices[lowercase(path)] = std::move(choices);
}

void SettingsMenu::handleInput(SDL_Event& event, std::shared_ptr<InputMap> const&) {
    // Only a key press ends the wait; other events leave the command pending. The scancode is used
    // below, so the binding goes to the key's physical place and not to the letter it types.
    if (pendingBind == InputCommand::none || event.type != SDL_KEYDOWN)
        return;
    if (inputMap) {
        inputMap->bindKey(pendingBind, event.key.keysym.scancode);
        // The chosen key is still down at this moment, so the map is told to hold it back until
        // its release.
        inputMap->holdBackUntilReleased(event.key.keysym.scancode);
    }
    pendingBind = InputCommand::none;
}

void SettingsMenu::render() {
    // Lets renderPreference tell a list that was also open in the previous frame from one that has
    // just been opened.
    frameNumber++;
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.6f, viewport->Size.y * 0.8f), ImGuiCond_FirstUseEver);
    // A page of labels to read: opaque whatever the windows' opacity, so the chat's lines behind
    // it never show through them.
    ImGui::SetNextWindowBgAlpha(1.0f);
    // Its title bar too, which the style leaves see-through.
    ImGuiCol const titleColours[] = {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed};
    for (ImGuiCol colour : titleColours) {
        ImVec4 opaque = ImGui::GetStyleColorVec4(colour);
        opaque.w = 1.0f;
        ImGui::PushStyleColor(colour, opaque);
    }
    bool const drawn = ImGui::Begin("Preferences and Settings", &isOpen);
    // Begin has drawn the title bar by now. Popping here, ahead of the early return, keeps pushes
    // and pops balanced on both ways out.
    ImGui::PopStyleColor(static_cast<int>(std::size(titleColours)));
    if (!drawn || !settings) {
        // ImGui wants End after each Begin, even when Begin reports that nothing is visible.
        ImGui::End();
        return;
    }
    settings->startPreferenceBindingSearch();
    std::string group, current;
    bool started = false, tabOpen = false;
    // Filled only from a tab that is open, then handed to finishTab. The pointers belong to the
    // setting tree and are gathered anew each frame.
    std::map<std::string, PreferencePair*> graphics;
    PreferencePair* hue = nullptr;
    std::vector<PreferencePair*> colors;
    if (ImGui::BeginTabBar("tabsSettings")) {
        while (PreferencePair* pair = settings->nextPreferenceBinding(group)) {
            if (isHiddenGroup(group))
                continue;
            // A tab lasts as long as the group name stays the same, so the pairs of a group have
            // to come in one run. `started` covers the first pair, when `current` holds no group
            // yet.
            if (!started || group != current) {
                if (tabOpen) {
                    // The collected pairs must be drawn before EndTabItem, while the tab is still
                    // the place where widgets go.
                    finishTab(current, graphics, hue, colors);
                    ImGui::EndTabItem();
                }
                current = group;
                started = true;
                tabOpen = ImGui::BeginTabItem(current.c_str());
            }
            if (!tabOpen)
                continue;
            if (current == "graphics") {
                graphics[lowercase(pair->name)] = pair;
            } else if (current == "gui" && pair->name == "hue") {
                hue = pair;
            } else if (current == "gui" && pair->type == PreferenceType::Color) {
                colors.push_back(pair);
            } else {
                renderPreference(pair, current);
            }
        }
        // No further pair follows the last group to close its tab, so that happens here.
        if (tabOpen) {
            finishTab(current, graphics, hue, colors);
            ImGui::EndTabItem();
        }
        // Stays inside the tab bar because it adds a tab item of its own.
        renderKeybindsMenu();
        ImGui::EndTabBar();
    }
    ImGui::NewLine();
    if (ImGui::Button("Save Changes"))
        save();
    ImGui::End();
}

// Draws what has to wait until a group's pairs have all been seen. The hosting pairs are on the
// page already, so their note lands beneath them.
void SettingsMenu::finishTab(std::string const& group, std::map<std::string, PreferencePair*>& graphics,
                             PreferencePair* hue, std::vector<PreferencePair*> const& colors) {
    if (group == "graphics")
        renderGraphicsSettings(graphics);
    else if (group == "gui")
        renderThemeSettings(hue, colors);
    else if (group == "hosting")
        ImGui::TextWrapped("Hosting settings only apply to servers started after saving. If you're already hosting, "
                           "leave and start hosting again for changes to take effect.");
}

// Copies the bindings into the tree first, since they live in the input map until then and the
// export would miss them. The setting tree must be present: render() returns before the button
// when it is not, and another caller would have to check that too.
void SettingsMenu::save() {
    info("Saving settings...");
    // From here on the resolution list names the window's actual size again instead of the size
    // picked.
    resolutionChosen = false;
    if (inputMap)
        inputMap->setPreferences(settings);
    // The running game takes the settings in memory even when the file could not be written;
    // the player is told, so they don't believe the file holds them.
    if (!settings->exportToFile(filePath)) {
        error("Couldn't save " + filePath);
        if (owner)
            owner->popupText = "Couldn't save " + filePath + ", see the error log.";
    }
    settingsSaved = true;
}

// Draws one pair with the widget for its type and writes an edit back at once. An empty label
// keeps a setting off the page.
void SettingsMenu::renderPreference(PreferencePair* pair, std::string const& group) {
    if (!pair || pair->label.empty())
        return;
    std::string const path = lowercase(group + "/" + pair->name);
    char const* label = pair->label.c_str();
    bool changed = false;
    // The pair's address serves as the ID, so two settings with the same label do not share widget
    // state.
    ImGui::PushID(pair);
    switch (pair->type) {
    case PreferenceType::String: {
        auto choices = stringChoices.find(path);
        if (choices != stringChoices.end()) {
            if (ImGui::BeginCombo(label, pair->valueText.c_str())) {
                // The choices are fetched when the list opens, not in each frame it stays open.
                // While open, `seen` is the previous frame's number; with `seen` 10 and
                // frameNumber 15 the list was closed in between, so its source is asked again.
                unsigned& seen = choiceListOpenFrame[path];
                if (seen + 1 != frameNumber && choices->second)
                    choiceCache[path] = choices->second();
                seen = frameNumber;
                std::string const stored = lowercase(pair->valueText);
                for (std::string const& choice : choiceCache[path]) {
                    // Compared without regard to case, so a stored value in another spelling is
                    // still marked. Picking an entry stores the choice's own spelling.
                    bool selected = lowercase(choice) == stored;
                    if (ImGui::Selectable(choice.c_str(), selected)) {
                        pair->valueText = choice;
                        changed = true;
                    }
                    if (selected)
                        ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            } else {
                tooltipOf(pair);
            }
            break;
        }
        // The value is edited whole and written only when the player edits it, so looking at a
        // tab never shortens a long value.
        inputStringField(label, pair->valueText, std::max(maxTextBytes, pair->valueText.size()),
                         isSecret(path) ? ImGuiInputTextFlags_Password : 0);
        tooltipOf(pair);
        break;
    }
    case PreferenceType::Boolean:
        changed = ImGui::Checkbox(label, &pair->boolValue);
        tooltipOf(pair);
        break;
    case PreferenceType::Integer:
        if (!pair->enumChoices.empty()) {
            // A stored value outside the choices shows the nearest and stays until moved.
            int const last = static_cast<int>(pair->enumChoices.size()) - 1;
            // The clamp needs `last` to be at least 0, which the test for empty choices
            // guarantees.
            int shown = std::clamp(pair->intValue, 0, last);
            // The choice's name is the slider's format, so the player reads a name where the
            // number would be. It is made before the slider moves and catches up in the next
            // frame.
            std::string const format = asFormat(pair->enumChoices[static_cast<size_t>(shown)]);
            // maxValue counts as one past the last choice: three choices with a maxValue of 3 give
            // positions 0 to 2. A preference whose range is wider than its choices is held to the
            // indices that exist.
            if (ImGui::SliderInt(label, &shown, std::max(0, truncated(pair->minValue)),
                                 std::min(last, truncated(pair->maxValue) - 1), format.c_str())) {
                pair->intValue = shown;
                changed = true;
            }
        } else {
            changed =
                ImGui::SliderInt(label, &pair->intValue, truncated(pair->minValue), truncated(pair->maxValue), "%d");
        }
        tooltipOf(pair);
        break;
    case PreferenceType::Float:
        changed = ImGui::SliderFloat(label, &pair->floatValue, pair->minValue, pair->maxValue, "%.3f");
        tooltipOf(pair);
        break;
    case PreferenceType::Color:
        changed = ImGui::ColorEdit4(label, pair->getColorPtr());
        tooltipOf(pair);
        break;
    }
    ImGui::PopID();
    // Getters read the text: the running game sees an edit as soon as it re-applies.
    if (changed)
        pair->valueText = pair->typedValueText();
}

// Shows the window and text colours first, then the hue bar, then the other colours under a
// header. The hue leaves those two base colours alone. render() puts only Color pairs into
// `colors`, so getColorPtr is used without a further check.
void SettingsMenu::renderThemeSettings(PreferencePair* hue, std::vector<PreferencePair*> const& colors) {
    auto isBase = [](PreferencePair const* pair) { return pair->name == "windowcolor" || pair->name == "textcolor"; };
    for (PreferencePair* pair : colors)
        if (isBase(pair))
            renderPreference(pair, "gui");
    if (hue && hue->type == PreferenceType::Float) {
        // The rainbow is painted at the cursor without moving it, as draw list calls take up no
        // layout space. The slider submitted afterwards therefore lands exactly on top of it.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        ImVec2 const at = ImGui::GetCursorScreenPos();
        float const width = ImGui::CalcItemWidth(), height = ImGui::GetFrameHeight();
        float const rounding = ImGui::GetStyle().FrameRounding;
        for (int segment = 0; segment < 6; segment++) {
            // Each segment covers a sixth of the bar. With a width of 300, segment 1 runs from 50
            // to 101: the extra pixel reaches under the next segment so no seam shows, and the
            // last one has no neighbour to overlap.
            float x0 = at.x + width * segment / 6, x1 = at.x + width * (segment + 1) / 6 + (segment < 5 ? 1 : 0);
            ImU32 left = ImColor::HSV(segment / 6.0f, 0.75f, 0.55f),
                  right = ImColor::HSV((segment + 1) / 6.0f, 0.75f, 0.55f);
            if (segment == 0 || segment == 5) {
                // A rounded end: the segment's mean colour, as a gradient cannot round its corners.
                ImDrawFlags corners = segment == 0 ? ImDrawFlags_RoundCornersLeft : ImDrawFlags_RoundCornersRight;
                ImVec4 a = ImGui::ColorConvertU32ToFloat4(left), b = ImGui::ColorConvertU32ToFloat4(right);
                ImVec4 mean((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, 1);
                draw->AddRectFilled(ImVec2(x0, at.y), ImVec2(x1, at.y + height), ImGui::GetColorU32(mean), rounding,
                                    corners);
            } else {
                // Corners go clockwise from the upper left, so this order gives a purely
                // horizontal gradient.
                draw->AddRectFilledMultiColor(ImVec2(x0, at.y), ImVec2(x1, at.y + height), left, right, right, left);
            }
        }
        // The slider's frame is made transparent to let the rainbow show through, with a faint
        // white veil while it is hovered or held.
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(255, 255, 255, 0x19));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(255, 255, 255, 0x28));
        ImGui::PushStyleColor(ImGuiCol_SliderGrab, IM_COL32(255, 255, 255, 255));
        ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, IM_COL32(255, 255, 255, 255));
        bool moved = ImGui::SliderFloat(hue->label.empty() ? "Hue" : hue->label.c_str(), &hue->floatValue,
                                        hue->minValue, hue->maxValue, "%.0f");
        // Must equal the number of colours pushed above.
        ImGui::PopStyleColor(5);
        tooltipOf(hue);
        if (moved) {
            // This slider does not go through renderPreference, so the text that getters read has
            // to be refreshed here, as for each turned colour below.
            hue->valueText = hue->typedValueText();
            // Happens only in frames where the slider moves, so a colour edited by itself keeps
            // its hue until then.
            for (PreferencePair* pair : colors) {
                if (isBase(pair))
                    continue;
                float* c = pair->getColorPtr();
                glm::vec4 turned = withHue(glm::vec4(c[0], c[1], c[2], c[3]), hue->floatValue);
                c[0] = turned.r;
                c[1] = turned.g;
                c[2] = turned.b;
                c[3] = turned.a;
                pair->valueText = pair->typedValueText();
            }
        }
    }
    if (ImGui::CollapsingHeader("Individual Colors"))
        for (PreferencePair* pair : colors)
            if (!isBase(pair))
                renderPreference(pair, "gui");
}

// Handles the "Bind Key" popup before the tab's early return, so a waiting bind keeps its popup
// even when the Keybinds tab is not the open one.
void SettingsMenu::renderKeybindsMenu() {
    if (pendingBind != InputCommand::none) {
        if (!ImGui::IsPopupOpen("Bind Key"))
            ImGui::OpenPopup("Bind Key");
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Bind Key", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted(("Press any key to bind to " + GetInputCommandString(pendingBind)).c_str());
            if (ImGui::Button("Cancel"))
                pendingBind = InputCommand::none;
            // Cancel has just cleared the command. The popup must be closed before EndPopup,
            // because CloseCurrentPopup acts on the one being built.
            if (pendingBind == InputCommand::none)
                ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    if (!ImGui::BeginTabItem("Keybinds"))
        return;
    ImVec2 const room = ImGui::GetContentRegionAvail();
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_ScrollY;
    // The height is kept at 1 or more because ImGui reads zero and negative sizes as relative to
    // the room left, not as a fixed height.
    if (ImGui::BeginTable("keybinds", 2, flags, ImVec2(room.x * 0.95f, std::max(room.y * 0.9f, 1.0f)))) {
        // Keeps the header row in view while the commands scroll.
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Command");
        ImGui::TableSetupColumn("Bound Key");
        ImGui::TableHeadersRow();
        // Relies on the commands being numbered from 1 up to `end` without gaps. A command added
        // before `end` gets its row with no change here.
        for (int number = 1; number < static_cast<int>(InputCommand::end); number++) {
            InputCommand command = static_cast<InputCommand>(number);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(GetInputCommandString(command).c_str());
            ImGui::TableNextColumn();
            // Without an input map the key is 0, SDL's unknown scancode, which has an empty name.
            // Numbers outside SDL's range are also shown as empty instead of being cast.
            int key = inputMap ? inputMap->getKeyBind(command) : 0;
            char const* keyName =
                key >= 0 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
            // Two commands can show the same key name, so the row's number keeps their buttons
            // apart.
            ImGui::PushID(number);
            // The width of -FLT_MIN stretches the button to the column's right edge. A press only
            // marks the command; the popup code above has already run and opens it in the next
            // frame.
            if (ImGui::Button(keyName, ImVec2(-FLT_MIN, 0)))
                pendingBind = command;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::EndTabItem();
}

// Lists the common sizes that fit the largest mode, plus the desktop's size and that mode itself.
// With 1920 x 1080 as the largest, 1680 x 1050 stays and 1920 x 1200 is dropped for its height.
void SettingsMenu::rebuildResolutions() {
    resolutions.clear();
    int largestWidth = 0, largestHeight = 0;
    // A missing callback or an SDL error gives a negative count, so the loop is skipped and `none`
    // lets all the common sizes through.
    int const count = displayModes.count ? displayModes.count() : -1;
    for (int index = 0; index < count; index++) {
        int width = 0, height = 0;
        // Largest means by area. The product is taken in long long so big sizes cannot overflow an
        // int.
        if (displayModes.mode && displayModes.mode(index, width, height) &&
            static_cast<long long>(width) * height > static_cast<long long>(largestWidth) * largestHeight) {
            largestWidth = width;
            largestHeight = height;
        }
    }
    bool const none = largestWidth == 0 && largestHeight == 0;
    for (auto const& size : commonResolutions)
        if (none || (size.first <= largestWidth && size.second <= largestHeight))
            resolutions.push_back(size);
    int width = 0, height = 0;
    if (displayModes.desktop && displayModes.desktop(width, height))
        resolutions.emplace_back(width, height);
    if (!none)
        resolutions.emplace_back(largestWidth, largestHeight);
    std::sort(resolutions.begin(), resolutions.end());
    // unique removes only equal neighbours, so the sort has to come first.
    resolutions.erase(std::unique(resolutions.begin(), resolutions.end()), resolutions.end());
}

// Returns the first preset whose rows all match, or -1 for a custom mix: Low with pointshadows
// raised to 4 fits neither Low nor, with its drawdistance of 500, the others. Settings the tree
// lacks are passed over.
int SettingsMenu::currentPreset(std::map<std::string, PreferencePair*> const& graphics) {
    for (int preset = 0; preset < 3; preset++) {
        bool all = true;
        for (PresetRow const& row : presets) {
            auto found = graphics.find(row.key);
            if (found != graphics.end() && found->second && !rowMatches(found->second, row.values[preset])) {
                all = false;
                break;
            }
        }
        if (all)
            return preset;
    }
    return -1;
}

// Gives a preset's keys and raw float values without touching any preference. An index outside 0
// to 2 gives an empty list.
std::vector<std::pair<std::string, float>> SettingsMenu::presetSettings(int preset) {
    std::vector<std::pair<std::string, float>> settings;
    if (preset < 0 || preset > 2)
        return settings;
    for (PresetRow const& row : presets)
        settings.emplace_back(row.key, row.values[preset]);
    return settings;
}

// Changes the pairs in memory only; the file follows when the player saves. Settings the tree
// lacks are skipped, just as currentPreset does, so a preset just applied is recognised again.
void SettingsMenu::applyPreset(std::map<std::string, PreferencePair*>& graphics, int preset) {
    if (preset < 0 || preset > 2)
        return;
    for (PresetRow const& row : presets) {
        auto found = graphics.find(row.key);
        if (found == graphics.end() || !found->second)
            continue;
        PreferencePair* pair = found->second;
        float const value = row.values[preset];
        if (pair->type == PreferenceType::Integer)
            pair->intValue = truncated(value);
        else if (pair->type == PreferenceType::Float)
            pair->floatValue = value;
        else if (pair->type == PreferenceType::Boolean)
            pair->boolValue = value != 0;
        else
            continue;
        // Getters read the text, so it has to follow the typed value.
        pair->valueText = pair->typedValueText();
    }
}

// Lays out the graphics tab from the collected pairs, in an order set by the key lists and not by
// the tree. The preset list comes before the settings it changes, so a pick shows in them within
// the same frame.
void SettingsMenu::renderGraphicsSettings(std::map<std::string, PreferencePair*>& graphics) {
    // Gives null for a key the tree lacks, which lets each list below skip it.
    auto in = [&graphics](char const* key) -> PreferencePair* {
        auto found = graphics.find(key);
        return found == graphics.end() ? nullptr : found->second;
    };
    PreferencePair* width = in("startresolutionx");
    PreferencePair* height = in("startresolutiony");
    if (width && height) {
        // Until the player picks a size, the list names the size the window has, which the screen
        // may have made smaller than the one asked for; the setting keeps what was asked.
        int shownWidth = width->intValue, shownHeight = height->intValue;
        int windowWidth = 0, windowHeight = 0;
        if (!resolutionChosen && displayModes.window && displayModes.window(windowWidth, windowHeight)) {
            shownWidth = windowWidth;
            shownHeight = windowHeight;
        }
        std::string const face = sizeText(shownWidth, shownHeight);
        if (ImGui::BeginCombo("Resolution", face.c_str())) {
            // The sizes are read once per opening: a changed display is noticed the next time, and
            // the rows do not shift while the player is choosing.
            if (!resolutionListOpen)
                rebuildResolutions();
            resolutionListOpen = true;
            for (auto const& size : resolutions) {
                bool selected = size.first == shownWidth && size.second == shownHeight;
                if (ImGui::Selectable(sizeText(size.first, size.second).c_str(), selected)) {
                    // Makes the closed list name the picked size, which the window does not have
                    // yet; only the two preferences change here.
                    resolutionChosen = true;
                    width->intValue = size.first;
                    height->intValue = size.second;
                    width->valueText = width->typedValueText();
                    height->valueText = height->typedValueText();
                }
                if (selected)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        } else {
            resolutionListOpen = false;
            if (ImGui::IsItemHovered())
                wrappedTooltip("Resizes the window when saved, or the screen next time the game starts in "
                               "fullscreen. Other sizes can be typed into Config/settings.txt as startresolutionx "
                               "and startresolutiony");
        }
    }
    for (char const* key : generalSettings)
        if (PreferencePair* pair = in(key))
            renderPreference(pair, "graphics");
    ImGui::NewLine();
    // Worked out from the values in each frame and stored nowhere, so changing one quality setting
    // turns the name to Custom and changing it back restores the preset's name.
    int const preset = currentPreset(graphics);
    if (ImGui::BeginCombo("Graphics Quality", preset < 0 ? "Custom" : presetNames[preset])) {
        for (int index = 0; index < 3; index++) {
            if (ImGui::Selectable(presetNames[index], index == preset))
                applyPreset(graphics, index);
            if (index == preset)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        wrappedTooltip("Sets everything under Quality Settings at once. Changing any of those yourself makes this "
                       "Custom");
    }
    ImGui::Spacing();
    ImGui::Spacing();
    if (ImGui::CollapsingHeader("Quality Settings")) {
        // Collects the keys that have a place of their own. Labelled settings left over are drawn
        // after the preset rows, in the map's alphabetical order, so a new graphics setting
        // appears without being listed here.
        std::set<std::string> placed = {"startresolutionx", "startresolutiony"};
        for (PresetRow const& row : presets) {
            placed.insert(row.key);
            if (PreferencePair* pair = in(row.key))
                renderPreference(pair, "graphics");
        }
        // Marked without being drawn: the general settings already stand above, and the advanced
        // ones follow under the next header.
        for (char const* key : generalSettings)
            placed.insert(key);
        for (char const* key : advancedSettings)
            placed.insert(key);
        for (auto& [key, pair] : graphics)
            if (pair && !pair->label.empty() && !placed.count(key))
                renderPreference(pair, "graphics");
    }
    if (ImGui::CollapsingHeader("Advanced Settings"))
        for (char const* key : advancedSettings)
            if (PreferencePair* pair = in(key))
                renderPreference(pair, "graphics");
}

} // namespace qvl::ui
