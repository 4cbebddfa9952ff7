// The appearance editor's windows: "Player Appearance" with the face, shirt and hat lines, the
// part colour window with its face, shirt and hat choosers.
#include "tools/AppearanceEditor.h"

#include <algorithm>
#include <cstdint>

#include <imgui.h>

#include "graphics/Model.h"
#include "graphics/Texture.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

namespace {

// The integer handle is widened to intptr_t first so that the cast to ImGui's texture type starts
// from a pointer-sized value. The texture is dereferenced unchecked, so callers rule out null
// first, as renderChoiceLine and choiceImage do.
ImTextureID textureId(graphics::Texture const* texture) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->handle));
}

// Behind every face and shirt image: the stock faces are dark lines on a clear ground, which on
// the dark buttons would hardly show.
ImVec4 const iconBackdrop(0.86f, 0.86f, 0.84f, 1.0f);

// A picture on its backdrop, `side` pixels square.
void iconImage(graphics::Texture const* icon, float side) {
    // AddRectFilled draws without moving the cursor, so the image that follows lands on the same
    // spot and, being added later, on top of the backdrop.
    ImVec2 const at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side), ImGui::GetColorU32(iconBackdrop));
    ImGui::Image(textureId(icon), ImVec2(side, side));
}

// A button drawn in the pressed colour while it is the chosen one.
bool choiceButton(char const* label, bool chosen, ImVec2 size = ImVec2(0, 0)) {
    // `chosen` is a copy taken before the click is handled, so the push here and the pop below
    // stay paired even when the caller changes its choice on the result.
    if (chosen)
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    bool pressed = ImGui::Button(label, size);
    if (chosen)
        ImGui::PopStyleColor();
    return pressed;
}

// An image button for one grid cell. Without a usable texture it becomes a "?" button of size
// `outer`, so the entry can still be picked and the grid keeps its shape.
bool choiceImage(graphics::Texture const* icon, float side, bool chosen, ImVec2 outer) {
    if (!icon || icon->handle == 0)
        return choiceButton("?", chosen, outer);
    if (chosen)
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ImGui::PushID("##choice");
    // The padding of -1 means the style's FramePadding, so the button measures `side` plus twice
    // that padding. That is how renderDecalChoices computes `outer`, and the two must agree for
    // the cells to line up.
    bool pressed = ImGui::ImageButton(textureId(icon), ImVec2(side, side), ImVec2(0, 0), ImVec2(1, 1), -1, iconBackdrop,
                                      ImVec4(1, 1, 1, 1));
    ImGui::PopID();
    if (chosen)
        ImGui::PopStyleColor();
    return pressed;
}

} // namespace

// One summary line of the main window: icon, name and a button that opens the part's colour
// window. The player's own image takes precedence over the stock one, here as in the choosers.
void AppearanceEditor::renderChoiceLine(char const* label, CustomDecal::Slot slot, std::string const& chosen,
                                        std::vector<std::string> const* names,
                                        std::vector<graphics::Texture*> const& icons, int mesh,
                                        char const* buttonLabel) {
    std::string const& own = slot == CustomDecal::face ? customFace : customShirt;
    float const side = 2.6f * ImGui::GetFontSize();
    graphics::Texture* icon = nullptr;
    if (!own.empty()) {
        icon = customIcon(slot, own);
    } else {
        // The icons run parallel to the names, so the index found in one list is used in the
        // other. A name that isn't found, or an icon list shorter than the names, leaves the line
        // without a picture.
        int index = findName(names, chosen);
        if (index >= 0 && static_cast<size_t>(index) < icons.size())
            icon = icons[static_cast<size_t>(index)];
    }
    if (icon && icon->handle != 0) {
        iconImage(icon, side);
        ImGui::SameLine();
    }
    // Wrapped: a long file name would otherwise run out of the window.
    if (!own.empty())
        ImGui::TextWrapped("%s: %s (your own)", label, own.c_str());
    else
        ImGui::TextWrapped("%s: %s", label, chosen.empty() ? "None" : chosen.c_str());
    if (playerModel && mesh >= 0 && ImGui::Button(buttonLabel))
        openColorWindow(mesh);
}

// Runs once per frame. While the editor is closed it just clears `prepared`; while open, prepare()
// comes first because the windows below read the model, lists and icons.
void AppearanceEditor::render() {
    if (!isOpen) {
        prepared = false;
        return;
    }
    prepare();
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + 10, viewport->Pos.y + 10));
    ImGui::SetNextWindowSize(ImVec2(22.0f * ImGui::GetFontSize(), 0.0f));
    if (ImGui::Begin("Player Appearance", &isOpen,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        // Measured from the viewport's left edge, not the screen's, because renderPreview divides
        // it by the preview's width to find the free space for the model.
        windowRight = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - viewport->Pos.x;
        // The chat window in the top-right corner would cover the head: the model stands in the
        // space between the two windows, while that space is wide enough for it.
        chatLeft = 0.0f;
        // With a viewport 1600 wide and windowRight 400, a chat window starting at 1200 leaves
        // 800, which is at least 1600 / 4, so chatLeft becomes 1200 and renderPreview centres the
        // model at 800. If chatLeft stays 0, it takes the free space as reaching the right edge
        // and centres at 1000.
        if (float left, top, right, bottom; owner && owner->chatRect(left, top, right, bottom) &&
                                            left - viewport->Pos.x - windowRight >= viewport->Size.x / 4.0f)
            chatLeft = left - viewport->Pos.x;
        if (!playerModel)
            ImGui::TextWrapped("Couldn't load the player model, see the error log.");
        ImGui::TextWrapped("Drag to spin your player around, scroll to zoom.");
        ImGui::TextWrapped("Left click a part to set its color.");
        ImGui::TextWrapped("Right click a part to pick up its color, then left click other parts to paint it on.");
        ImGui::TextWrapped(
            "Click the face or torso to pick a different face or shirt, and the head or hat to pick a hat.");
        ImGui::TextWrapped("Drop an image file on the window to wear it as your own face or shirt.");
        if (painting) {
            ImGui::Separator();
            ImGui::ColorButton("##paintColor", ImVec4(paintColor.r, paintColor.g, paintColor.b, 1.0f),
                               ImGuiColorEditFlags_NoTooltip);
            ImGui::SameLine();
            ImGui::TextWrapped("Painting, right click empty space to stop");
            if (ImGui::Button("Stop painting"))
                painting = false;
        }
        ImGui::Separator();
        renderChoiceLine("Face", CustomDecal::face, face, faceNames, faceIcons, faceMesh, "Change face");
        renderChoiceLine("Shirt", CustomDecal::shirt, shirt, shirtNames, shirtIcons, shirtMesh, "Change shirt");
        ImGui::Text("Hat: %s", hat.empty() ? "None" : hatLabel(hat).c_str());
        // The hat has no mesh of its own in the player model. Its slot is the index just past the
        // last mesh, so the same colour window and colour list serve it too.
        if (playerModel && hatColorSlot >= 0 && hatNames && !hatNames->empty() && ImGui::Button("Change hat"))
            openColorWindow(hatColorSlot);
        if (!statusText.empty()) {
            ImGui::Separator();
            ImGui::TextWrapped("%s", statusText.c_str());
        }
        ImGui::Separator();
        if (ImGui::Button("Save")) {
            save();
            close();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            close();
    }
    ImGui::End();
    // Called after End so that both become windows of their own. Each returns at once when it has
    // no part or dropped file to show.
    renderColorWindow();
    renderDropChoice();

    // The swatch beside the pointer shows the colour being painted. It uses the foreground list to
    // lie above everything, and is left out while ImGui wants the mouse, since a click there
    // wouldn't paint a part.
    if (painting && !ImGui::GetIO().WantCaptureMouse) {
        ImVec2 const mouse = ImGui::GetIO().MousePos;
        // Clamps, then rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives
        // 255.5, cut to 255.
        auto byte = [](float value) { return static_cast<int>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
        ImU32 const fill = IM_COL32(byte(paintColor.r), byte(paintColor.g), byte(paintColor.b), 255);
        ImDrawList* list = ImGui::GetForegroundDrawList();
        list->AddRectFilled(ImVec2(mouse.x + 14, mouse.y + 14), ImVec2(mouse.x + 32, mouse.y + 32), fill, 3.0f);
        list->AddRect(ImVec2(mouse.x + 14, mouse.y + 14), ImVec2(mouse.x + 32, mouse.y + 32), IM_COL32_WHITE, 3.0f, 0,
                      1.0f);
    }
}

// `colorWindowPart` is a mesh index, or the hat's slot, and a negative value means no window.
void AppearanceEditor::renderColorWindow() {
    if (colorWindowPart < 0 || !playerModel)
        return;
    // The position is forced for one frame per request, so the player can drag the window
    // afterwards. The pivot (1, 0) pins its right edge, whatever width the contents give it.
    if (placeColorWindow) {
        ImGuiViewport const* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - 10, viewport->Pos.y + 10), ImGuiCond_Always,
                                ImVec2(1, 0));
        placeColorWindow = false;
    }
    bool open = true;
    // ImGui takes the window's identity from the part after "###", so switching to another part
    // changes the title but keeps the same window in place.
    std::string const title = partName(colorWindowPart) + "###AppearancePartColor";
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        size_t const part = static_cast<size_t>(colorWindowPart);
        // Alpha 0 marks a part without a colour of its own. The picker then starts at white, but
        // nothing is stored until the player edits it, and an edit stores alpha 1.
        glm::vec4 const current = part < colors.size() ? colors[part] : glm::vec4(0.0f);
        float picked[3] = {1.0f, 1.0f, 1.0f};
        if (current.a > 0.0f) {
            picked[0] = current.r;
            picked[1] = current.g;
            picked[2] = current.b;
        }
        ImGui::SetNextItemWidth(14.0f * ImGui::GetFontSize());
        if (ImGui::ColorPicker3("##partColor", picked,
                                ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_DisplayRGB))
            setColor(colorWindowPart, glm::vec4(picked[0], picked[1], picked[2], 1.0f));
        if (ImGui::Button("Done"))
            open = false;
        ImGui::SameLine();
        if (ImGui::Button("Revert"))
            revertColorWindow();
        ImGui::SameLine();
        if (ImGui::Button("Default"))
            setColor(colorWindowPart, glm::vec4(0.0f));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Go back to how the player model looks without a color");
        // Stands in for a missing name list. Both sides of the conditionals below are const
        // vectors, so the reference binds without copying a list.
        static std::vector<std::string> const none;
        // The head counts as the face here, so clicking either offers both the face and the hat
        // choosers.
        bool const onFace =
            (faceMesh >= 0 && colorWindowPart == faceMesh) || (headMesh >= 0 && colorWindowPart == headMesh);
        if (onFace)
            renderDecalChoices("Face", faceNames ? *faceNames : none, faceIcons, face, CustomDecal::face);
        if (shirtMesh >= 0 && colorWindowPart == shirtMesh)
            renderDecalChoices("Shirt", shirtNames ? *shirtNames : none, shirtIcons, shirt, CustomDecal::shirt);
        if (hatNames && !hatNames->empty() && hatColorSlot >= 0 && (colorWindowPart == hatColorSlot || onFace))
            renderHatChoices();
    }
    ImGui::End();
    // The part is dropped after the window has ended, because the title and contents above still
    // index with it.
    if (!open)
        colorWindowPart = -1;
}

// Two choices are kept side by side: `chosen` names a stock image and `ownChoice` the player's
// own, which wins when set. Picking a stock image clears the own one, but picking an own image
// leaves `chosen` alone, as it remains the fallback others may see.
void AppearanceEditor::renderDecalChoices(char const* label, std::vector<std::string> const& names,
                                          std::vector<graphics::Texture*> const& icons, std::string& chosen,
                                          CustomDecal::Slot slot) {
    std::string& ownChoice = slot == CustomDecal::face ? customFace : customShirt;
    std::vector<std::string> const& ownList = slot == CustomDecal::face ? customFaces : customShirts;
    ImGuiStyle const& style = ImGui::GetStyle();
    float const font = ImGui::GetFontSize();
    float const side = 2.6f * font;
    ImVec2 const outer(side + 2 * style.FramePadding.x, side + 2 * style.FramePadding.y);
    float const cellWidth = outer.x + style.ItemSpacing.x;
    float const cellHeight = outer.y + style.ItemSpacing.y;
    // With a font size of 13, padding 4 and spacing 8, a cell is 33.8 + 8 + 8 = 49.8 wide, and 182
    // / 49.8 gives 3 columns. The minimum of 1 keeps the divisions and remainders below from
    // dividing by zero.
    int const columns = std::max(1, static_cast<int>(14.0f * font / cellWidth));
    float const viewportHeight = ImGui::GetMainViewport()->Size.y;
    float const regionWidth = static_cast<float>(columns) * cellWidth + style.ScrollbarSize;

    ImGui::Separator();
    ImGui::TextUnformatted(label);
    ImGui::PushID(label);
    // Rounds up with the "None" cell counted in: at 3 columns, 5 names make 6 cells and (5 + 3) /
    // 3 = 2 rows, while 6 names need 3.
    int const rows = (static_cast<int>(names.size()) + columns) / columns;
    ImGui::BeginChild("##choices",
                      ImVec2(regionWidth, std::min(0.33f * viewportHeight, static_cast<float>(rows) * cellHeight)));
    if (choiceButton("None", chosen.empty() && ownChoice.empty(), outer)) {
        chosen.clear();
        ownChoice.clear();
    }
    for (size_t index = 0; index < names.size(); index++) {
        // "None" fills the first cell, so name `index` sits in cell index + 1. At 3 columns, names
        // 0 and 1 join its row and name 2 starts the next.
        if ((index + 1) % static_cast<size_t>(columns) != 0)
            ImGui::SameLine();
        ImGui::PushID(static_cast<int>(index));
        graphics::Texture const* icon = index < icons.size() ? icons[index] : nullptr;
        if (choiceImage(icon, side, ownChoice.empty() && names[index] == chosen, outer)) {
            ownChoice.clear();
            chosen = names[index];
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", names[index].c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();

    ImGui::TextUnformatted(slot == CustomDecal::shirt ? "Your own shirts" : "Your own faces");
    // An auto-resizing window has no fixed edge to wrap at, so the texts below get an explicit
    // limit as wide as the colour picker.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 14.0f * font);
    if (ownList.empty()) {
        ImGui::TextWrapped("Drop a .png or .jpg on the window to add one, it's scaled down to %ux%u at most.",
                           CustomDecal::maxSide, CustomDecal::maxSide);
    } else {
        // No "None" cell here, so this is a plain rounding up: at 3 columns, 3 images take one row
        // and 4 take two.
        int const ownRows = (static_cast<int>(ownList.size()) + columns - 1) / columns;
        ImGui::BeginChild(
            "##own", ImVec2(regionWidth, std::min(0.33f * viewportHeight, static_cast<float>(ownRows) * cellHeight)));
        for (size_t index = 0; index < ownList.size(); index++) {
            ImGui::PushID(static_cast<int>(index));
            // customIcon loads a picture on first use and remembers the result by path, even a
            // null one, so a file that can't be shown isn't retried each frame and appears as "?".
            if (choiceImage(customIcon(slot, ownList[index]), side, ownList[index] == ownChoice, outer))
                ownChoice = ownList[index];
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", ownList[index].c_str());
            ImGui::PopID();
            if ((index + 1) % static_cast<size_t>(columns) != 0)
                ImGui::SameLine();
        }
        ImGui::EndChild();
        ImGui::TextWrapped("Drop another image on the window to add it.");
    }
    if (!ownChoice.empty())
        ImGui::TextWrapped("Servers that don't allow your own, and players who hide them, see %s instead. Pick one "
                           "above, then yours again, to change that.",
                           chosen.empty() ? (slot == CustomDecal::shirt ? "no shirt" : "no face") : chosen.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopID();
}

// Hat buttons vary in width with their labels, so they flow like words in a line instead of
// forming a grid.
void AppearanceEditor::renderHatChoices() {
    ImGuiStyle const& style = ImGui::GetStyle();
    ImGui::Separator();
    ImGui::TextUnformatted("Hat");
    float const wrapWidth = 14.0f * ImGui::GetFontSize();
    float const wrapStart = ImGui::GetCursorScreenPos().x;
    ImGui::PushID("hats");
    if (choiceButton("None", hat.empty()))
        hat.clear();
    for (size_t index = 0; hatNames && index < hatNames->size(); index++) {
        std::string const& name = (*hatNames)[index];
        ImGui::PushID(static_cast<int>(index));
        std::string const label = hatLabel(name);
        float const width = ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x;
        // Compares where this button would end with the wrap width, using the right edge of the
        // last item, so no other item may be submitted between the buttons. If the row starts at
        // 100 and the last button ends at 200, spacing 8 and width 70 give 178, which fits in 182;
        // width 80 gives 188 and wraps.
        if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width - wrapStart <= wrapWidth)
            ImGui::SameLine();
        // `hat` holds the name from the list, which loadModel also uses as the file name; the
        // label is for display alone.
        if (choiceButton(label.c_str(), hat == name, ImVec2(width, 0)))
            hat = name;
        ImGui::PopID();
    }
    if (!hat.empty()) {
        float percent = 100.0f * hatScale;
        ImGui::SetNextItemWidth(14.0f * ImGui::GetFontSize());
        // The slider works in percent and hatScale in fractions, so 150 becomes 1.5. AlwaysClamp
        // also holds typed-in values to the range.
        if (ImGui::SliderFloat("##hatSize", &percent, 50.0f, 150.0f, "Size: %.0f%%", ImGuiSliderFlags_AlwaysClamp))
            hatScale = std::clamp(percent / 100.0f, 0.5f, 1.5f);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("How big the hat is, it stays sitting on top of the head");
    }
    ImGui::PopID();
}

} // namespace qvl::tools
