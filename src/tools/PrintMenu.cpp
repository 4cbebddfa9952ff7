/*
 * Shows a grid of print icons for one brick and records which print the player picked. openFor
 * fills the name list and a matching list of icons and drops the previous choice; render then
 * draws the grid, while handleInput turns typed characters into names. Both ways of choosing end
 * in apply, which stores the name, raises a flag and closes the window. The caller polls
 * takeSubmission for the result. Icon textures stay cached across openings until the menu is
 * destroyed.
 */
#include "tools/PrintMenu.h"

#include <SDL2/SDL_events.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "bricks/PrintTypes.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"

namespace qvl::tools {

namespace {

// The characters that print packs name in words, as the last part of a print's name.
constexpr std::array<std::pair<char, char const*>, 17> punctuationPrints{{
    {'&', "-and"},
    {'\'', "-apostrophe"},
    {'*', "-asterisk"},
    {'@', "-at"},
    {'!', "-bang"},
    {'^', "-caret"},
    {'$', "-dollar"},
    {'=', "-equals"},
    {'>', "-greater_than"},
    {'<', "-less_than"},
    {'-', "-minus"},
    {'%', "-percent"},
    {'.', "-period"},
    {'+', "-plus"},
    {'#', "-pound"},
    {'?', "-qmark"},
    {' ', "-space"},
}};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which is what
// bytes above 127 become where char is signed.
std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "Letters/-and" gives "-and"; a name without a slash comes back whole.
std::string lastPart(std::string const& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

PrintMenu::~PrintMenu() {
    // The icons list holds pointers from this same cache, so it needs no pass of its own. Names
    // whose lookup failed are cached as null, hence the check.
    for (auto& [name, texture] : iconCache)
        if (texture)
            texture->markForCleanup();
}

void PrintMenu::openFor(unsigned id, std::string const& current, std::vector<std::string> const& names) {
    brickId = static_cast<int>(id);
    currentPrint = current;
    printNames = names;
    // icons must match printNames index for index, because render pairs them by position.
    icons.clear();
    icons.reserve(printNames.size());
    for (std::string const& name : printNames)
        icons.push_back(iconFor(name));
    // Drops a choice nobody collected, so that it can't be reported for the newly opened brick.
    submitted = false;
    chosenPrint.clear();
    placement.show();
    open();
}

void PrintMenu::apply(std::string const& name) {
    if (std::find(printNames.begin(), printNames.end(), name) == printNames.end())
        return;
    chosenPrint = name;
    submitted = true;
    close();
}

graphics::Texture* PrintMenu::iconFor(std::string const& name) {
    if (auto found = iconCache.find(name); found != iconCache.end())
        return found->second;
    graphics::Texture* texture = nullptr;
    // Without a type list the index stays -1, which skips loading and leaves the icon null.
    int index = printTypes ? printTypes->find(name) : -1;
    if (index >= 0 && textureManager) {
        std::string const& path = printTypes->prints[static_cast<size_t>(index)].imagePath;
        if (!path.empty()) {
            texture = textureManager->createTexture(path, true);
            // A texture that did not load is given up here and replaced by null, so render falls
            // back to its "?" button.
            if (texture && !texture->valid) {
                texture->markForCleanup();
                texture = nullptr;
            }
        }
    }
    iconCache[name] = texture;
    return texture;
}

bool PrintMenu::takeSubmission(unsigned& id, std::string& printName) {
    if (!take(submitted))
        return false;
    // Both outputs are written even when no brick was ever set and the result is false, so callers
    // must check the result first.
    id = static_cast<unsigned>(brickId);
    printName = chosenPrint;
    return brickId != -1;
}

std::string PrintMenu::keyFor(char typed) {
    if (std::isalnum(static_cast<unsigned char>(typed)))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(typed))));
    for (auto const& [character, name] : punctuationPrints)
        if (character == typed)
            return name;
    return {};
}

void PrintMenu::handleInput(SDL_Event& event, std::shared_ptr<ui::InputMap> const&) {
    if (!isOpen || event.type != SDL_TEXTINPUT)
        return;
    // While an ImGui text field has the keyboard, the character belongs to that field and must not
    // pick a print.
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput)
        return;
    char const* text = event.text.text;
    // SDL delivers UTF-8 text, so this accepts exactly one byte; a character such as "é" takes two
    // and is ignored.
    if (text[0] == 0 || text[1] != 0)
        return;
    std::string key = keyFor(text[0]);
    if (key.empty())
        return;
    for (std::string const& name : printNames) {
        // Typing "A" gives the key "a", which matches "Letters/A" because the print's last part is
        // lowered as well.
        if (lowered(lastPart(name)) == key) {
            apply(name);
            return;
        }
    }
}

void PrintMenu::render() {
    if (!isOpen)
        return;
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    placement.beforeBegin();
    bool open = true;
    if (ImGui::Begin("Print", &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        float const fontSize = ImGui::GetFontSize();
        if (printNames.empty()) {
            ImGui::TextDisabled("The server has no prints");
        } else {
            ImGuiStyle const& style = ImGui::GetStyle();
            float const iconSize = 2.6f * fontSize;
            float const buttonSize = iconSize + 2.0f * style.FramePadding.x;
            float const pitch = buttonSize + style.ItemSpacing.x;
            // One spacing is added to the available width because the last column needs none after
            // it. With a font size of 13, frame padding 4 and spacing 8, pitch is 49.8 and 320 /
            // 49.8 gives 6 columns.
            int columns = std::max(1, static_cast<int>((24.0f * fontSize + style.ItemSpacing.x) / pitch));
            // Rounds up: 13 prints in 6 columns make (13 + 5) / 6 = 3 rows.
            size_t rows = (printNames.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
            float rowHeight = iconSize + 2.0f * style.FramePadding.y + style.ItemSpacing.y;
            float wanted = static_cast<float>(rows) * rowHeight + style.WindowPadding.y * 2.0f;
            // Never below one row, which keeps the bounds of the clamp below in order on a very
            // small screen.
            float most = std::max(rowHeight, viewport->WorkSize.y * 0.9f - 6.0f * fontSize);
            float height = std::clamp(wanted, rowHeight, most);
            float width = static_cast<float>(columns) * pitch + style.WindowPadding.x * 2.0f;
            if (ImGui::BeginChild("Prints", ImVec2(width, height), false)) {
                ImVec4 const pressed = style.Colors[ImGuiCol_ButtonActive];
                for (size_t i = 0; i < printNames.size(); i++) {
                    if (i % static_cast<size_t>(columns) != 0)
                        ImGui::SameLine();
                    std::string const& name = printNames[i];
                    bool current = name == currentPrint;
                    if (current)
                        ImGui::PushStyleColor(ImGuiCol_Button, pressed);
                    // The "?" buttons share one label, so the index is what gives them separate
                    // ImGui ids.
                    ImGui::PushID(static_cast<int>(i));
                    graphics::Texture const* icon = i < icons.size() ? icons[i] : nullptr;
                    bool clicked;
                    if (icon && icon->valid)
                        clicked = ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->handle)),
                                                     ImVec2(iconSize, iconSize));
                    else
                        clicked = ImGui::Button("?", ImVec2(buttonSize, iconSize + 2.0f * style.FramePadding.y));
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("%s", name.c_str());
                    ImGui::PopID();
                    if (current)
                        ImGui::PopStyleColor();
                    // Checked after the id and colour are popped, so leaving the loop keeps
                    // ImGui's stacks balanced.
                    if (clicked) {
                        apply(name);
                        break;
                    }
                }
            }
            ImGui::EndChild();
        }
        if (ImGui::Button("Cancel"))
            close();
    }
    // ImGui needs End after Begin even when Begin returned false.
    ImGui::End();
    if (!open)
        close();
}

} // namespace qvl::tools
