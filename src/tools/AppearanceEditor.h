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
class Model;
class ModelInstance;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::tools {

class CustomDecalStore;

// "Appearance Editor": the player's face, shirt, hat and colours.
//
// Least form: the name lists it reads later, the saved request and a preview of the player
// model turned and zoomed by its fields; choosing colours, decals and hats and picking parts on
// the preview come with the editor's window.
class AppearanceEditor : public ui::Window {
public:
    static constexpr char const* playerModelPath = "Assets/vazovevuv/vazovevuv.txt";

    AppearanceEditor(std::shared_ptr<SettingManager> settings, std::shared_ptr<graphics::TextureManager> textures,
                     std::vector<std::string> const* faces, std::vector<std::string> const* shirts,
                     std::vector<std::string> const* hats, std::shared_ptr<CustomDecalStore> store);
    ~AppearanceEditor() override;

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
    // Draws the preview over the whole screen while the editor is open: clears it to the
    // preview's background, then draws the editor's own copy of the player model right of the
    // editor window. The shared camera, environment and point-light blocks are put back after.
    // A player model that cannot be loaded is logged once; the preview is then only the
    // background.
    void renderPreview(std::shared_ptr<graphics::ShaderManager> const& shaders, int width, int height,
                       float frameTime);
    // Frees the preview's model while the OpenGL context exists; it is loaded again when needed.
    void releaseGraphics();

    bool saved = false;
    std::string droppedFile;
    std::shared_ptr<SettingManager> settings;
    std::shared_ptr<graphics::TextureManager> textureManager;
    std::vector<std::string> const* faceNames;
    std::vector<std::string> const* shirtNames;
    std::vector<std::string> const* hatNames;
    std::shared_ptr<CustomDecalStore> customDecals;

    // The preview: its view (turn about the vertical and the horizontal axis in radians, zoom
    // factor), the editor window's right edge in pixels, and the model it draws.
    float yaw = 0.0f;
    float pitch = 0.0f;
    float zoom = 1.0f;
    float windowRight = 0.0f;
    bool modelLoaded = false; // a load was tried; a failed one is not tried again
    std::unique_ptr<graphics::Model> playerModel;
    std::unique_ptr<graphics::ModelInstance> playerInstance; // declared after the model: goes first

private:
    void loadModel();
};

} // namespace qvl::tools
