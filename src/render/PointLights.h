#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/PointLightSource.h"

namespace qvl::graphics {
class RenderTarget;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::render {

// Turns the lights offered in one frame into what the lit shaders use: drops lights that cannot
// be seen, keeps the nearest up to `maxLights`, gives up to `shadowCount` of them a cube shadow
// slot (six layers of one layered depth target, tinted through translucent bricks by a second
// target at half size), fills the point-light uniform block, redraws a slot's layers only when
// something relevant changed, and draws additive coronae. Main thread only, with the render
// context current; nothing is reported (a target that fails to build logs through RenderTarget).
class PointLights {
public:
    static constexpr int slotCount = 8;
    static constexpr int maxCoronae = 1024;

    struct ShadowSlot {
        int32_t lightId = -1; // -1 free
        bool used = false;    // a light holds the slot (what tells a free slot; see update)
        glm::vec3 position{0.0f};
        float range = 0.0f;
        glm::vec3 direction{0.0f};
        float coneCosine = -2.0f;
        std::array<glm::mat4, 6> faceMatrices{};
        std::array<bool, 6> faceNeeded{true, true, true, true, true, true};
        bool drawnValid = false;
        glm::vec3 drawnPosition{0.0f};
        float drawnRange = 0.0f;
        glm::vec3 drawnDirection{0.0f};
        float drawnConeCosine = -2.0f;
        uint32_t drawnSceneVersion = 0;
        bool redrawPending = false;
        bool drawnTinted = false;
    };

    // One corona in the instance buffer: 32 bytes, two four-float attributes.
    struct CoronaInstance {
        glm::vec3 position{0.0f};
        float width = 0.0f;
        glm::vec3 color{0.0f}; // divided by its largest component
        float strength = 0.0f;
    };

    using MovingCasters = std::function<bool(glm::vec3 const& position, float range)>;
    using DrawDepth = std::function<void(glm::mat4 const& faceMatrix, glm::vec3 const& lightPosition, bool tint)>;
    using DrawTint = std::function<void(glm::mat4 const& faceMatrix, glm::vec3 const& lightPosition)>;

    // Shadow faces in cube order +X, -X, +Y, -Y, +Z, -Z and their up vectors.
    static std::array<glm::vec3, 6> const faceDirections;
    static std::array<glm::vec3, 6> const faceUps;

    // Eight free slots, no targets; makes the corona vertex array and its empty instance buffer.
    PointLights();
    ~PointLights();
    PointLights(PointLights const&) = delete;
    PointLights& operator=(PointLights const&) = delete;

    // Count clamped to 0..8, resolution at least 16. Same values with both targets present:
    // nothing. Otherwise both targets are made anew and every slot is freed.
    void setShadowSettings(int count, int resolution, bool tinted,
                           std::shared_ptr<graphics::TextureManager> const& textures);
    // Chooses the frame's lights and slots, fills and uploads the point-light block and uploads
    // the coronae. `limit` is the distance beyond which a light's sphere is not looked at.
    void update(std::vector<PointLightSource> const& lights, std::shared_ptr<graphics::ShaderManager> const& shaders,
                glm::vec3 const& camera, glm::mat4 const& viewProjection, float limit);
    // Redraws the layers of every slot whose light, scene or casters changed (see the comments
    // inside); `drawDepth` and `drawTint` draw the casters into the current layer.
    void renderShadows(uint32_t sceneVersion, bool tintWanted, MovingCasters const& hasMovingCasters,
                       DrawDepth const& drawDepth, DrawTint const& drawTint);
    // The depth layers on PointShadowArray, the tint depth and colour on PointTintDepthArray and
    // PointTintColorArray, each when it exists, while a light holds a slot (shadowedCount of the
    // last update); otherwise those three units are left empty. Unit 0 is left active.
    void bindShadowMaps() const;
    // One instanced draw of this frame's coronae with the `corona` program, added to the picture.
    void renderCoronae(std::shared_ptr<graphics::ShaderManager> const& shaders) const;
    // "3 lit, 1 shadowed, 6 shadow faces drawn[ tinted]".
    std::string getStats() const;

    // The projection of a shadow face: a little over 90 degrees (x and y scale 1/s), near 0.1,
    // far `range` (0.2 for a range below 0.2).
    static glm::mat4 faceProjection(float s, float range);
    // s = E / (E - 6) with E = max(16, resolution).
    static float faceWidening(int resolution);
    // The angle from a face's axis to its corner, plus a small margin.
    static float cornerAngle(int resolution);
    // Whether a light with that spot direction and cone cosine can reach face f.
    static bool faceNeeded(int face, glm::vec3 const& direction, float coneCosine, int resolution);
    // The corona of a light seen from `camera`; strength 0 when none is drawn.
    static CoronaInstance corona(PointLightSource const& light, glm::vec3 const& camera);

    std::array<ShadowSlot, slotCount> shadowSlots{};
    int32_t shadowCount = 0;
    int32_t maxLights = 32;
    int32_t shadowResolution = 0;
    std::shared_ptr<graphics::RenderTarget> shadowTarget;
    bool tinted = false;
    std::shared_ptr<graphics::RenderTarget> tintTarget;
    std::vector<CoronaInstance> coronae;
    uint32_t coronaVao = 0;
    uint32_t coronaBuffer = 0;
    int32_t coronaCount = 0;
    int32_t litCount = 0;
    int32_t shadowedCount = 0;
    int32_t facesDrawn = 0;
    bool tintedThisFrame = false;
    // The block that update() filled: renderShadows() sets its tint flag, which every lit
    // program reads, once it knows whether the tint layers were drawn.
    std::weak_ptr<graphics::ShaderManager> blockShaders;

private:
    void freeSlot(ShadowSlot& slot) { slot = ShadowSlot{}; }
    bool inUse(int k) const { return shadowSlots[static_cast<size_t>(k)].used; }
    void placeSlot(ShadowSlot& slot, PointLightSource const& light, float s, float corner,
                   glm::mat4* blockMatrices) const;

    // Kept between frames so that a warmed-up update allocates nothing.
    struct Candidate {
        float distance;
        PointLightSource const* light;
        int32_t slot;
        bool wishes;
    };
    std::vector<Candidate> candidates;
    size_t coronaCapacity = 0; // bytes of coronaBuffer's store
};

} // namespace qvl::render
