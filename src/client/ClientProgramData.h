#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "audio/AcousticProbe.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "render/EyeAdaptation.h"
#include "render/PrintVideos.h"
#include "render/Rain.h"
#include "render/WaterRipples.h"
#include "tools/ClickActionPlayer.h"
#include "tools/GhostBrick.h"
#include "tools/SelectionBox.h"
#include "vehicles/VehicleGhost.h"

namespace qvl {
class SettingManager;
}
namespace qvl::audio {
class AudioSystem;
class VoiceChat;
} // namespace qvl::audio
namespace qvl::online {
class MasterServer;
}
namespace qvl::render {
class GpuProfiler;
class GrassRenderer;
class InstancedBrickRenderer;
class ItemIconRenderer;
class ParticleSystem;
class PhysicsDebugDrawer;
class PointLights;
class ReflectionProbes;
class RopeRenderer;
class Skybox;
class TerrainRenderer;
} // namespace qvl::render
namespace qvl::simulation {
class PhysicsWorld;
}
namespace qvl::tools {
class CustomDecalStore;
}
namespace qvl::graphics {
class Material;
class Model;
class RenderContext;
class RenderTarget;
class VertexArray;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics
namespace qvl::ui {
class AddOnBrowser;
class BrickSaveMenu;
class ChatWindow;
class ServerSilenceNotice;
class ContentDownloadWindow;
class DebugMenu;
class EscapeMenu;
class ForumWindow;
class HostGameWindow;
class InputMap;
class JoinProblemWindow;
class LoginWindow;
class MainMenu;
class ServerBrowser;
class SettingsMenu;
class SkyWindow;
class UpdateWindow;
class UserInterface;
class VehicleLoader;
} // namespace qvl::ui
namespace qvl::tools {
class AppearanceEditor;
class BrickHotbar;
class BrickSelector;
class ItemHotbar;
class PaintMenu;
class PlayerListWindow;
class PrintMenu;
class WrenchDialog;
} // namespace qvl::tools

namespace qvl::client {

// The client-wide record that every held server packet is applied with (read-only, except the
// join state, which the handshake packets write through it).
//
// Least form: the long-lived managers made so far, the join state, the user interface and its
// windows. Renderers, catalogues, tools and the rest come with the client loop.
struct ClientProgramData {
    ClientProgramData();
    ~ClientProgramData();
    ClientProgramData(ClientProgramData const&) = delete;
    ClientProgramData& operator=(ClientProgramData const&) = delete;

    std::shared_ptr<SettingManager> stateFile;              // Config/state.txt; empty on a first start
    std::shared_ptr<graphics::RenderContext> renderContext; // the window and its OpenGL context
    std::shared_ptr<graphics::ShaderManager> shaderManager;
    // Empty without a render context (the test bot, server tests): object types then read their
    // models the server's way and objects get no model instances.
    std::shared_ptr<graphics::TextureManager> textureManager;
    std::shared_ptr<ui::InputMap> inputMap; // made first of all, before the window
    // The wheel drawn on vehicles; null when it did not load.
    std::unique_ptr<graphics::Model> tireModel;
    // The hats the appearance editor offers: file names and their models, one to one.
    std::vector<std::string> hatNames;
    std::vector<std::unique_ptr<graphics::Model>> hatModels;
    // Cells of the two water grids, two floats a vertex, six vertices a cell.
    uint32_t fineGridVertexCount = 0;
    uint32_t coarseGridVertexCount = 0;
    std::vector<std::string> faceDecalNames;  // the faces in the decal array, layer 0 upward
    std::vector<std::string> shirtDecalNames; // the shirts, in the layers after the faces
    std::shared_ptr<tools::CustomDecalStore> customDecalStore;
    std::shared_ptr<audio::AudioSystem> audio;
    std::shared_ptr<audio::VoiceChat> voiceChat;
    audio::AcousticProbe acousticProbe;
    std::shared_ptr<online::MasterServer> masterServer;
    // The special brick types and prints of this machine, loaded at start-up; the server's
    // announced ones are matched to them by name.
    bricks::BrickTypes brickTypes;
    bricks::PrintTypes printTypes;
    // The renderers: made at start-up, released before the render context.
    std::unique_ptr<render::InstancedBrickRenderer> brickRenderer;
    std::unique_ptr<render::ParticleSystem> particleSystem;
    std::unique_ptr<render::Skybox> skybox;
    std::unique_ptr<render::PointLights> pointLights;
    std::unique_ptr<render::RopeRenderer> ropeRenderer;
    // Made when the debug physics view is first turned on.
    std::unique_ptr<render::PhysicsDebugDrawer> physicsDrawer;
    std::unique_ptr<render::ReflectionProbes> reflectionProbes;
    // Only with graphics/itemicons3d; otherwise item icons are the flat images.
    std::shared_ptr<render::ItemIconRenderer> itemIconRenderer;
    // The flat ground's material ("Assets/ground/grass.txt"); kept even when it did not load.
    std::unique_ptr<graphics::Material> grassMaterial;
    // The drawn terrain and its grass: made when a terrain loads, gone with it.
    std::unique_ptr<render::TerrainRenderer> terrainRenderer;
    std::unique_ptr<render::GrassRenderer> grassRenderer;
    render::Rain rain;                 // its rain map is released with the other GL objects
    render::WaterRipples waterRipples; // no GL objects of its own
    render::EyeAdaptation eyeAdaptation;
    // Timings of the frame's named sections; it holds GPU queries, so it goes with the context.
    std::unique_ptr<render::GpuProfiler> gpuProfiler;
    std::array<int32_t, 2> screenSize{0, 0}; // the window resolution last applied from the settings
    bool itemIcons3d = false;
    int32_t spriteDensity = 0;
    bool imageBasedLighting = true;
    bool depthPrepass = true;
    bool predictCollisions = false;
    float drawDistance = 1000; // the camera's far distance, also the brick renderer's
    // Made when a server accepts the client, released when leaving.
    std::shared_ptr<simulation::PhysicsWorld> physicsWorld;

    bool inMenuDemo = false; // the connection is the menu demo's: packet 1 leaves the note alone
    mutable bool challengeReceived = false;
    mutable std::string serverIdentity;
    mutable std::string joinNonce;
    mutable bool joinAccepted = false;
    mutable uint32_t expectedTypeCount = 0;
    mutable bool extraTypesRefused = false; // a type past the announced count was logged this join
    mutable std::string acceptedPlayerName;
    mutable bool loginNotChecked = false;
    mutable bool allTypesReceived = false;

    // The user interface and its windows, in the order they are added to it. Each may be
    // empty without a window (the test bot, server tests).
    std::shared_ptr<ui::UserInterface> userInterface;
    std::shared_ptr<ui::SettingsMenu> settingsMenu;
    std::shared_ptr<ui::DebugMenu> debugMenu;
    std::shared_ptr<ui::EscapeMenu> escapeMenu;
    std::shared_ptr<ui::ServerBrowser> serverBrowser;
    std::shared_ptr<ui::SkyWindow> skyWindow;
    std::shared_ptr<ui::HostGameWindow> hostGameWindow;
    std::shared_ptr<ui::AddOnBrowser> addOnBrowser;
    std::shared_ptr<ui::ForumWindow> forumWindow;
    std::shared_ptr<ui::ChatWindow> chatWindow;
    std::shared_ptr<tools::BrickSelector> brickSelector;
    std::shared_ptr<tools::BrickHotbar> brickHotbar;
    std::shared_ptr<tools::PaintMenu> paintMenu;
    std::shared_ptr<tools::ItemHotbar> itemHotbar;
    std::shared_ptr<tools::AppearanceEditor> appearanceEditor;
    std::shared_ptr<tools::WrenchDialog> wrenchDialog;
    std::shared_ptr<tools::PrintMenu> printMenu;
    std::shared_ptr<ui::VehicleLoader> vehicleLoader;
    std::shared_ptr<ui::BrickSaveMenu> brickSaveMenu;
    std::shared_ptr<tools::PlayerListWindow> playerListWindow;
    std::shared_ptr<ui::ContentDownloadWindow> contentDownloadWindow;
    std::shared_ptr<ui::LoginWindow> loginWindow;
    std::shared_ptr<ui::UpdateWindow> updateWindow;
    std::shared_ptr<ui::JoinProblemWindow> joinProblemWindow;
    std::shared_ptr<ui::MainMenu> mainMenu;
    std::shared_ptr<ui::ServerSilenceNotice> serverSilenceNotice;
    // The decal-array layer that shows the named face, shirt or player's image; -1 for none.
    int getDecal(std::string const& name) const;

    // What the type loader reported for the user interface (a model replaced by the cube...);
    // the first few of a join, which is all a player reads.
    static constexpr size_t maxTypeLoadProblems = 16;
    mutable std::vector<std::string> typeLoadProblems;

    // Input and building tools: the tools that the mouse and the building keys drive.
    tools::GhostBrick ghostBrick;
    tools::SelectionBox selectionBox; // the ghost brick's vehicle selection box
    vehicles::VehicleGhost vehicleGhost;
    std::shared_ptr<tools::ClickActionPlayer> clickActionPlayer = std::make_shared<tools::ClickActionPlayer>();
    // The video prints, each playing in its own layer of the decal array.
    render::PrintVideos printVideos;

    // --- render targets ---
    // The off-screen images of the scene passes, made from the graphics settings.
    std::shared_ptr<graphics::RenderTarget> shadowTarget;          // the sun's three cascades
    std::shared_ptr<graphics::RenderTarget> shadowTintTarget;      // their colours; 1 x 1 when unused
    std::shared_ptr<graphics::RenderTarget> waterReflectionTarget; // none at water quality 0
    std::shared_ptr<graphics::RenderTarget> waterRefractionTarget;
    std::shared_ptr<graphics::RenderTarget> godRayTarget; // the god ray mask; none without god rays
    int32_t shadowSoftness = 1;                           // 0..3
    bool shadowsEnabled = false;
    int32_t shadowResolution = 0; // the sun map's side
    bool coloredShadows = false;
    int32_t shadowTintResolution = 0;
    bool drawTintedShadows = false; // decided at the start of each frame's sun shadows
    // The sun cascades: the matrix each map was drawn with, its extent, where the camera stood
    // and whether the map holds anything.
    std::array<glm::mat4, 3> shadowCascadeMatrices{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    std::array<float, 3> shadowCascadeExtents{};
    std::array<glm::vec3, 3> shadowCascadeOrigins{};
    std::array<bool, 3> shadowCascadeValid{};
    uint32_t shadowFrameCounter = 0;
    bool waterTessellation = false;
    int32_t godRaySamples = 0; // 0: no god rays
    // Uniform locations of the shadow and god ray uniforms, looked up once the shaders are read.
    int32_t modelShadowMatricesLoc = -1;
    int32_t brickShadowMatricesLoc = -1;
    int32_t grassShadowMatricesLoc = -1;
    int32_t modelCascadeMatrixLoc = -1;
    int32_t brickCascadeMatrixLoc = -1;
    int32_t tintCascadeMatrixLoc = -1;
    int32_t brickCascadeMinOpacityLoc = -1;
    int32_t brickCascadeSkipContainingLoc = -1;
    int32_t brickCascadeSkipPointLoc = -1;
    int32_t tintMinOpacityLoc = -1;
    int32_t tintSkipContainingLoc = -1;
    int32_t tintSkipPointLoc = -1;
    int32_t godRaySunPositionLoc = -1;
    int32_t godRaySampleCountLoc = -1;
    int32_t godRayStrengthLoc = -1;

    // --- Frame rendering ---
    // Made at start-up, released before the render context: the attribute-less array of the
    // full-screen triangle (also the rain's and snow's), and the flat (200 cells) and the
    // tessellated (48 cells, patches of 3) water grids.
    std::unique_ptr<graphics::VertexArray> emptyVao;
    std::unique_ptr<graphics::VertexArray> fineGridVao;
    std::unique_ptr<graphics::VertexArray> coarseGridVao;
    // The screen as drawn, for the underwater and vignette distortion; made again only when the
    // window's size changes. screenCopyOk is false after a copy that failed.
    std::unique_ptr<graphics::RenderTarget> screenCopyTarget;
    bool screenCopyOk = false;
};

} // namespace qvl::client
