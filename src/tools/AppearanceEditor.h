#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "tools/CustomDecal.h"
#include "tools/PlayerAppearance.h"
#include "ui/Window.h"

namespace qvl {
class SettingManager;
}
namespace qvl::graphics {
class Model;
class ModelInstance;
class RenderTarget;
class ShaderManager;
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::tools {

class CustomDecalStore;

// -1 without a list or for an empty name, else the index of the first entry equal to `name`.
int findName(std::vector<std::string> const* list, std::string const& name);

// "Appearance Editor" (titled "Player Appearance"): the colour of each part of the player model
// (the face and the head always alike), a stock or own face and shirt, and a hat with its colour
// and size. Edits live in the editor until "Save" writes the settings group "appearance"; the
// client loop then sends them. While it is open the preview covers the world.
class AppearanceEditor : public ui::Window {
public:
    static constexpr char const* playerModelPath = "Assets/vazovevuv/vazovevuv.txt";
    static constexpr char const* hatFolder = "Assets/vazovevuv/parts/";
    static constexpr char const* settingsPath = "Config/settings.txt";
    static constexpr std::array<char const*, 2> customChoiceSettings = {"appearance/customface",
                                                                        "appearance/customshirt"};
    // A drag up to this many pixels still counts as a click.
    static constexpr float clickSlop = 4.0f;
    static constexpr float minZoom = 0.35f, maxZoom = 2.0f, maxPitch = 1.2f;
    // Every name from "x.png" to "x 999.png" is tried before an import is refused.
    static constexpr int maxImportNumber = 999;

    AppearanceEditor(std::shared_ptr<SettingManager> settings, std::shared_ptr<graphics::TextureManager> textures,
                     std::vector<std::string> const* faces, std::vector<std::string> const* shirts,
                     std::vector<std::string> const* hats, std::shared_ptr<CustomDecalStore> store);
    ~AppearanceEditor() override;

    void render() override;
    void renderClosed() override { prepared = false; }
    void handleInput(SDL_Event& event, std::shared_ptr<ui::InputMap> const& inputMap) override;

    // The saved appearance from the settings group "appearance": face, shirt and hat, the hat
    // scale (kept at 1 when missing, else clamped to 0.5..1.5), the colours of
    // "appearance/colors" in the settings' order and "appearance/hatcolor", each clamped to 0..1.
    static PlayerAppearance loadAppearance(std::shared_ptr<SettingManager> const& settings);

    // The file name (inside "Custom/faces/" or "Custom/shirts/") of the player's own image
    // chosen for the slot (0 face, 1 shirt): "appearance/customface" or "appearance/customshirt";
    // empty for none.
    static std::string loadCustomChoice(SettingManager const& settings, int slot);

    // "top_hat.txt" is "Top Hat".
    static std::string hatLabel(std::string const& name);
    // A mesh's name as the part colour window's title shows it: "Left_Arm" and "LeftArm" are
    // both "Left Arm".
    static std::string meshLabel(std::string const& mesh);

    // The appearance was saved (once).
    bool takeSaved() { return take(saved); }
    // Escape: closes the drop question, else ends paint mode, else reverts and closes the part
    // colour window. False when there was nothing of the editor's own to close.
    bool handleEscape();
    // A file dropped on the game window: imported straight away as a shirt while the torso's
    // colour window is open, as a face while the head's or face's is, else asked about.
    void dropFile(std::string const& path);
    // Reads, scales and stores the picture as a new PNG in the slot's own folder under a free
    // name and chooses it. An existing file is never replaced or left half written.
    void importImage(std::string const& path, CustomDecal::Slot slot);

    // Draws the preview over the whole screen while the editor is open: clears it to the
    // preview's background, then draws the editor's own copy of the player model right of the
    // editor window. The shared camera, environment and point-light blocks are put back after.
    // A player model that cannot be loaded is logged once; the preview is then only the
    // background.
    void renderPreview(std::shared_ptr<graphics::ShaderManager> const& shaders, int width, int height, float frameTime);
    // Frees the preview's model while the OpenGL context exists; it is loaded again when needed.
    void releaseGraphics();
    // On the first frame after opening: the model (once), the own images, the saved appearance,
    // and a reset view and tool state.
    void prepare();
    // A click on the preview: the left button opens the part's colour window (or paints it in
    // paint mode), the right button picks the part's colour up and starts paint mode, or ends it
    // on empty space.
    void clickMesh(int button, int part);

    void save();
    void loadSaved();
    void listCustomImages();
    void openColorWindow(int part);
    void setColor(int part, glm::vec4 color);
    bool sameColor(int a, int b) const;
    std::string partName(int part) const;
    int hatIndex() const;
    int faceDecal();
    int shirtDecal();
    graphics::Texture* customIcon(CustomDecal::Slot slot, std::string const& fileName);

    std::shared_ptr<SettingManager> settings;
    std::shared_ptr<graphics::TextureManager> textureManager;
    std::vector<std::string> const* faceNames;
    std::vector<graphics::Texture*> faceIcons;
    std::vector<std::string> const* shirtNames;
    std::vector<graphics::Texture*> shirtIcons;
    std::vector<std::string> const* hatNames;
    std::vector<std::unique_ptr<graphics::Model>> hatModels;            // none where a hat failed
    std::vector<std::unique_ptr<graphics::ModelInstance>> hatInstances; // after the models: goes first
    int hatColorSlot = -1;
    std::string hat;
    float hatScale = 1.0f;
    bool modelLoaded = false; // a load was tried; a failed one is not tried again
    std::unique_ptr<graphics::Model> playerModel;
    std::unique_ptr<graphics::ModelInstance> playerInstance; // declared after the model: goes first
    std::vector<int> parts;
    int faceMesh = -1;
    int headMesh = -1;
    int shirtMesh = -1;
    std::vector<glm::vec4> colors;
    std::string face;
    std::string shirt;
    std::string customFace;
    std::string customShirt;
    std::vector<std::string> customFaces;
    std::vector<std::string> customShirts;
    std::map<std::string, graphics::Texture*> customIcons;
    std::shared_ptr<CustomDecalStore> customDecals;
    std::string pendingDrop;
    std::string statusText;
    bool prepared = false;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float zoom = 1.0f;
    int hoveredPart = -1;
    int heldButton = 0;
    float dragDistance = 0.0f;
    int colorWindowPart = -1;
    glm::vec4 colorBefore{0.0f};
    // The choices as they were when the part colour window opened: Revert and Escape put them back.
    struct Choices {
        std::string face, shirt, customFace, customShirt, hat;
        float hatScale = 1.0f;
    };
    Choices choicesBefore;
    bool placeColorWindow = false;
    bool painting = false;
    glm::vec3 paintColor{1.0f};
    std::shared_ptr<graphics::RenderTarget> pickTarget;
    float windowRight = 0.0f;
    // The left edge of the chat window, when the model is framed left of it (0: it is not).
    float chatLeft = 0.0f;
    bool saved = false;
    // Finds the part under the mouse each preview frame; off only to measure its cost.
    bool pickPass = true;
    // How many mesh indices the pick pass can read back (0 to 254, one byte less the "nothing"
    // 0); tests lower it to try a mesh beyond it.
    int pickableParts = 255;
    // Where the pick pass looks instead of the mouse (tests and benchmarks).
    std::optional<glm::ivec2> mouseOverride;
    // The last preview frame's projection times view, and the model instance's transform.
    glm::mat4 previewViewProjection{1.0f};

private:
    void loadModel();
    void pickPart(std::shared_ptr<graphics::ShaderManager> const& shaders, glm::mat4 const& projection, int width,
                  int height, graphics::Model* hatModel, int32_t pickingId);
    void revertColorWindow();
    void renderColorWindow();
    void renderDecalChoices(char const* label, std::vector<std::string> const& names,
                            std::vector<graphics::Texture*> const& icons, std::string& chosen, CustomDecal::Slot slot);
    void renderHatChoices();
    void renderDropChoice();
    void renderChoiceLine(char const* label, CustomDecal::Slot slot, std::string const& chosen,
                          std::vector<std::string> const* names, std::vector<graphics::Texture*> const& icons, int mesh,
                          char const* buttonLabel);
};

} // namespace qvl::tools
