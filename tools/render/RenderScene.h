#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "render/Camera.h"
#include "render/Environment.h"
#include "render/InstancedBrickRenderer.h"
#include "render/ParticleSystem.h"
#include "render/PointLights.h"
#include "render/Rain.h"
#include "render/ReflectionProbes.h"
#include "render/Skybox.h"

namespace qvl::bricks {
class BrickHolder;
}
namespace qvl::graphics {
class Material;
class Program;
class RenderTarget;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics
namespace qvl::simulation {
class PhysicsWorld;
}
namespace qvl::render {
class GpuProfiler;
class GrassRenderer;
class TerrainRenderer;
} // namespace qvl::render

namespace qvl::tools {

// A client's brick world drawn into an off-screen target the way the client frame draws it,
// as far as the camera, the day cycle and the brick renderer go: for the rendering tests and
// the qvl-render viewer. Works in the current folder as the game folder ("Shaders/",
// "Assets/"); needs a current OpenGL context. Not part of the game.
class RenderScene {
public:
    struct Options {
        int width = 160;
        int height = 120;
        int shadowSize = 1024; // the sun shadow map; the tint map is half of it
        bool physics = false;  // give the brick store a physics world
        bool loadCatalogue = true;
        bool sky = true; // false: the sky pass is left out and the clear colour stays
    };

    explicit RenderScene(Options const& options);
    ~RenderScene();
    RenderScene(RenderScene const&) = delete;
    RenderScene& operator=(RenderScene const&) = delete;

    // Camera, the sky box's update, environment (with the simulated sky's share), the sky block,
    // rebuilds until idle, the three sun cascades, then the sky pass (the simulated sky's render
    // and the sky program over the whole target), the depth
    // pre-pass (when enabled), the opaque pass with groups and loose bricks, the translucent
    // pass with groups and ghosts, particles, then rain and snow. Leaves the off-screen target
    // bound.
    void drawFrame();
    // The frame's point-light shadow step: every slot whose light or casters changed is redrawn.
    void drawPointShadows();
    // The target's pixels, RGBA, top row first.
    std::vector<unsigned char> readPixels() const;
    // Frames the given world box from above at 45 degrees.
    void frameBox(glm::vec3 const& boxMin, glm::vec3 const& boxMax);

    Options options;
    std::shared_ptr<graphics::ShaderManager> shaders;
    std::shared_ptr<graphics::TextureManager> textures;
    bricks::BrickTypes types;
    bricks::PrintTypes prints;
    std::shared_ptr<simulation::PhysicsWorld> world;
    std::unique_ptr<render::InstancedBrickRenderer> renderer;
    std::unique_ptr<bricks::BrickHolder> holder;
    std::shared_ptr<render::Camera> camera;
    render::Environment environment;
    std::unique_ptr<graphics::RenderTarget> target;
    std::unique_ptr<graphics::RenderTarget> shadowTarget;
    std::unique_ptr<graphics::RenderTarget> tintTarget;
    std::unique_ptr<render::Skybox> skybox;
    // The ground, when a test or the viewer gives one: updated each frame, drawn into the sun
    // cascades and before the bricks; the grass sprites over it, kept off the bricks by their
    // cover map (drawn after the cascades when it asks).
    std::unique_ptr<render::TerrainRenderer> terrain;
    std::unique_ptr<render::GrassRenderer> grass;
    glm::vec2 wind{0.0f};
    bool hasWater = false;
    float waterLevel = 0.0f;
    bool shaderListFailed = false;

    // The sky paths a server would send and the image-based lighting setting.
    std::string skyDay;
    std::string skyNight;
    bool imageBasedLighting = true;
    // What the client loop hands the simulated sky: weather, the ground material (not owned)
    // and the camera's height above it.
    float rain = 0.0f;
    float snow = 0.0f;
    float windStrength = 0.0f;
    float windDirection = 0.0f;
    float fogginess = 0.0f;
    graphics::Material const* ground = nullptr;
    float heightAboveGround = 8.0f;
    // When set, the frame's passes are timed in its zones "Simulated sky", "Sky pass" and
    // "Bricks" (the caller begins and ends the profiler's frames).
    render::GpuProfiler* profiler = nullptr;

    double timeOfDay = 500.0;
    float drawDistance = 1000.0f;
    bool sunShadows = true;
    bool coloredShadows = false;
    int shadowSoftness = 0;
    bool depthPrePass = false;
    float frameMs = 16.0f;
    std::vector<render::InstancedBrickRenderer::GroupDraw> groupDraws;
    std::vector<render::InstancedBrickRenderer::LooseBrick> looseBricks;
    struct Ghost {
        bricks::Brick brick;
        float strength = 0.5f;
    };
    std::vector<Ghost> ghosts;
    glm::mat4 lightSpaceMatrices[3]{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    // Weather and particles, drawn when made; their callers update them before each frame (the
    // frame passes the weather's uniforms, redraws its rain map when asked, draws the particles
    // in the transparent pass and rain and snow after it).
    std::unique_ptr<render::Rain> weather;
    std::unique_ptr<render::ParticleSystem> particles;

    // Point lights as the client loop gathers them: the frame's lights, then update, the shadow
    // faces redrawn through renderShadowCascade (the light as skip point, the tint pass with
    // minimum blending when coloured shadows are on) and the coronae in the translucent pass.
    std::unique_ptr<render::PointLights> pointLights;
    std::vector<render::PointLightSource> lights;
    int pointShadowCount = 0;
    int pointShadowResolution = 256;
    // Added to the brick renderer's rebuild count for the shadows' scene version.
    uint32_t sceneCounter = 0;
    // Whether something moving comes within a light's range (none by default).
    render::PointLights::MovingCasters movingCasters;
    // Reflection probes: 0 off, 1 (128) or 2 (512); the refresh row; placed, captured a step per
    // frame (the faces drawn with the sky and the bricks within 150 units) and tested for
    // visibility against the frame's depth as the client loop does.
    std::unique_ptr<render::ReflectionProbes> probes;
    int probeQuality = 0;
    int probeRefresh = 2;
    // Called for each probe slot before its faces are drawn (tests read describe() there).
    std::function<void(int slot)> beforeProbeFaces;
    // Draw calls of the last frame's camera passes.
    int64_t lastDrawCalls = 0;

private:
    void drawShadows();
    void drawRainMap();
    void drawWeather();
    // The casters of one shadow view: depth (translucent bricks too unless tinted), and the tint
    // pass (translucent depth, then their colour with minimum blending); a skip point leaves out
    // the brick that holds it.
    void useCasterProgram(graphics::Program* program, glm::mat4 const& matrix, float minOpacity,
                          std::optional<glm::vec3> skipPoint);
    void drawCasterDepth(glm::mat4 const& matrix, bool tinted, std::optional<glm::vec3> skipPoint);
    void drawCasterTint(glm::mat4 const& matrix, std::optional<glm::vec3> skipPoint);
    void drawProbes(glm::vec3 const& eye, glm::mat4 const& viewProjection);
    void drawSky();
    void drawSkyProgram();
    void setBrickLighting();
    void drawGrassCover();
    void drawGround();
    uint32_t skyVertexArray = 0;
};

} // namespace qvl::tools
