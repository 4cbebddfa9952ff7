// Pictures dropped on the game window become the player's own face or shirt images: read,
// scaled down, stored as a PNG under a free name in "Custom/faces/" or "Custom/shirts/" and
// chosen at once.
#include "tools/AppearanceEditor.h"

#include <filesystem>
#include <system_error>

#include <imgui.h>
#include <stb_image_write.h>

#include "core/AtomicFile.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"

namespace qvl::tools {

namespace {

void appendPngBytes(void* context, void* data, int size) {
    if (size > 0)
        static_cast<std::string*>(context)->append(static_cast<char const*>(data), static_cast<size_t>(size));
}

// The last path component; nothing when the path ends in "/".
std::string fileNameOf(std::string const& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last extension; a leading dot alone is no extension (".png" is the stem
// ".png" as a path sees it, so it is handled here: its stem is empty).
std::string stemOf(std::string const& path) {
    std::string name = fileNameOf(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    return name.substr(0, dot);
}

} // namespace

void AppearanceEditor::dropFile(std::string const& path) {
    if (shirtMesh >= 0 && colorWindowPart == shirtMesh) {
        importImage(path, CustomDecal::shirt);
        return;
    }
    if ((faceMesh >= 0 && colorWindowPart == faceMesh) || (headMesh >= 0 && colorWindowPart == headMesh)) {
        importImage(path, CustomDecal::face);
        return;
    }
    pendingDrop = path;
}

void AppearanceEditor::renderDropChoice() {
    if (pendingDrop.empty())
        return;
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
        ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool open = true;
    if (ImGui::Begin("Use Image As###AppearanceDropChoice", &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(fileNameOf(pendingDrop).c_str());
        std::string const path = pendingDrop;
        if (ImGui::Button("Face")) {
            pendingDrop.clear();
            importImage(path, CustomDecal::face);
        }
        ImGui::SameLine();
        if (ImGui::Button("Shirt")) {
            pendingDrop.clear();
            importImage(path, CustomDecal::shirt);
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            pendingDrop.clear();
    }
    ImGui::End();
    if (!open)
        pendingDrop.clear();
}

void AppearanceEditor::importImage(std::string const& path, CustomDecal::Slot slot) {
    LogScope scope("AppearanceEditor::importImage");
    std::string const name = fileNameOf(path);
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::string reason;
    if (!CustomDecal::loadImage(path, width, height, pixels, reason)) {
        statusText = "Couldn't use " + name + ": " + reason;
        error(escapeForLog(statusText));
        return;
    }
    std::string const folder = CustomDecal::folder(slot);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string stem = stemOf(path);
    if (stem.empty())
        stem = "image";

    // The picture is encoded first: a failed encoding writes nothing.
    std::string png;
    if (!stbi_write_png_to_func(appendPngBytes, &png, static_cast<int>(width), static_cast<int>(height), 4,
                                pixels.data(), static_cast<int>(width) * 4) ||
        png.empty()) {
        statusText = "Couldn't save " + name + " to " + folder + stem + ".png";
        error(escapeForLog(statusText));
        return;
    }
    // Each free name is only taken when it is still free as the finished file arrives, so
    // neither an existing picture nor a half-written one is ever in the chooser.
    for (int number = 1; number <= maxImportNumber; number++) {
        std::string const fileName = number == 1 ? stem + ".png" : stem + " " + std::to_string(number) + ".png";
        std::string const target = folder + fileName;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ignored)))
            continue;
        bool existed = false;
        std::string problem;
        if (writeNewFileAtomic(target, png, existed, 0644, &problem)) {
            listCustomImages();
            std::string& choice = slot == CustomDecal::face ? customFace : customShirt;
            std::string& before = slot == CustomDecal::face ? choicesBefore.customFace : choicesBefore.customShirt;
            choice = fileName;
            before = fileName;
            statusText = "Added " + fileName + " (" + std::to_string(width) + "x" + std::to_string(height) +
                         "), Save to wear it.";
            info(escapeForLog(statusText));
            return;
        }
        if (existed) // taken meanwhile
            continue;
        statusText = "Couldn't save " + name + " to " + folder + fileName;
        error(escapeForLog(statusText) + " (" + escapeForLog(problem) + ")");
        return;
    }
    statusText = "Couldn't save " + name + " to " + folder + ", every name from " + stem + ".png to " + stem + " " +
                 std::to_string(maxImportNumber) + ".png is taken";
    error(escapeForLog(statusText));
}

graphics::Texture* AppearanceEditor::customIcon(CustomDecal::Slot slot, std::string const& fileName) {
    std::string const path = CustomDecal::folder(slot) + fileName;
    auto found = customIcons.find(path);
    if (found != customIcons.end())
        return found->second;
    graphics::Texture* icon = nullptr;
    std::error_code ignored;
    if (textureManager && std::filesystem::is_regular_file(path, ignored))
        icon = textureManager->createTexture(path, true);
    customIcons[path] = icon;
    return icon;
}

} // namespace qvl::tools
