#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/ShaderSpecification.h"

namespace qvl::graphics {
class Model;
class ModelInstance;
class RenderTarget;
class ShaderManager;
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// Pictures of item models for the hot bar: one 128 x 128 transparent-backed colour texture per
// slot, drawn with the model program under a fixed studio light, the model turned by the slot's
// angle and framed to fill the picture. A slot is drawn again only when its model or angle
// changed, so icons that stand still cost nothing per frame. Main thread only, with the OpenGL
// context current.
class ItemIconRenderer {
public:
    static constexpr int iconSize = 128;

    // One wanted icon: the item type's model (null for an empty slot), optionally an instance
    // whose per-mesh transforms (and bones) pose it, and its turn about the vertical axis.
    struct Request {
        graphics::Model const* model = nullptr;
        graphics::ModelInstance const* instance = nullptr;
        float angle = 0.0f;
    };
    struct Slot {
        std::shared_ptr<graphics::RenderTarget> target;
        graphics::Model const* model = nullptr;
        float angle = 0.0f;
        bool rendered = false;
        uint32_t draws = 0; // times this slot's picture was drawn
    };

    explicit ItemIconRenderer(std::shared_ptr<graphics::TextureManager> textures);

    // Once a frame: redraws the slots whose request changed, then gives the window framebuffer
    // and viewport back. Touches no OpenGL state when nothing changed.
    void render(std::shared_ptr<graphics::ShaderManager> shaders, std::vector<Request> const& requests, int windowWidth,
                int windowHeight);
    // The slot's picture; null for a slot out of range, empty, not drawn or without a texture.
    graphics::Texture* getIcon(int slot) const;

    // Save the shared blocks and set up the studio light and the model program; put them back.
    void begin(std::shared_ptr<graphics::ShaderManager> const& shaders);
    void end(std::shared_ptr<graphics::ShaderManager> const& shaders, int windowWidth, int windowHeight);

    std::vector<Slot> slots;
    std::shared_ptr<graphics::TextureManager> textures;
    graphics::EnvironmentUniforms savedEnvironment;
    graphics::CameraUniforms savedCamera;
    int32_t savedLightCount = 0;

private:
    void drawSlot(std::shared_ptr<graphics::ShaderManager> const& shaders, Slot& slot, Request const& request);
};

} // namespace qvl::render
