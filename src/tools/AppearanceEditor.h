#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/PlayerAppearance.h"
#include "ui/Window.h"

namespace qvl {
class SettingManager;
}
namespace qvl::graphics {
class TextureManager;
}

namespace qvl::tools {

class CustomDecalStore;

// "Appearance Editor": the player's face, shirt, hat and colours.
//
// Least form: the name lists it reads later and the saved request; no preview yet.
class AppearanceEditor : public ui::Window {
public:
    AppearanceEditor(std::shared_ptr<SettingManager> settings, std::shared_ptr<graphics::TextureManager> textures,
                     std::vector<std::string> const* faces, std::vector<std::string> const* shirts,
                     std::vector<std::string> const* hats, std::shared_ptr<CustomDecalStore> store)
        : Window("Appearance Editor"), settings(std::move(settings)), textureManager(std::move(textures)),
          faceNames(faces), shirtNames(shirts), hatNames(hats), customDecals(std::move(store)) {}

    // The saved appearance from the settings group "appearance": face, shirt and hat, the hat
    // scale (kept at 1 when missing, else clamped to 0.5..1.5), the colours of
    // "appearance/colors" in the settings' order and "appearance/hatcolor", each clamped to 0..1.
    static PlayerAppearance loadAppearance(std::shared_ptr<SettingManager> const& settings);

    // The file name (inside "Custom/faces/" or "Custom/shirts/") of the player's own image
    // chosen for the slot (0 face, 1 shirt): "appearance/customface" or "appearance/customshirt";
    // empty for none.
    static std::string loadCustomChoice(SettingManager const& settings, int slot);

    // The appearance was saved (once).
    bool takeSaved() { return take(saved); }
    // Escape closes the editor; true when the editor took the key.
    bool handleEscape() {
        close();
        return true;
    }
    void dropFile(std::string const& path) { droppedFile = path; }
    // Frees the preview's graphics while the context exists; there are none yet.
    void releaseGraphics() {}

    bool saved = false;
    std::string droppedFile;
    std::shared_ptr<SettingManager> settings;
    std::shared_ptr<graphics::TextureManager> textureManager;
    std::vector<std::string> const* faceNames;
    std::vector<std::string> const* shirtNames;
    std::vector<std::string> const* hatNames;
    std::shared_ptr<CustomDecalStore> customDecals;
};

} // namespace qvl::tools
