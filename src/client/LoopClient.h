#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "bricks/BrickAttachments.h"
#include "client/ClientProgramData.h"
#include "client/ControllerStep.h"
#include "client/FrameRules.h"
#include "client/HostingFlow.h"
#include "client/JoinFlow.h"
#include "client/MasterServerFlow.h"
#include "client/Simulation.h"
#include "client/WindowRequests.h"
#include "online/Updater.h"
#include "render/InstancedBrickRenderer.h"
#include "render/PointLightSource.h"
#include "ui/AddOnBrowser.h"

union SDL_Event;

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl
namespace qvl::server {
class LoopServer;
}
namespace qvl::graphics {
class Model;
class Texture;
} // namespace qvl::graphics
namespace qvl::render {
class Environment;
struct PointLightSource;
} // namespace qvl::render
namespace qvl::simulation {
class Dynamic;
class Light;
class Terrain;
class WaterSurface;
} // namespace qvl::simulation

namespace qvl::client {

class Client;
class SceneVertexArrays;

// The flashlight's colour at a place on its colour curve (0 up to 1): white at both ends, the
// saturated hue of value × 360 degrees between 0.1 and 0.9.
glm::vec3 flashlightColor(float value);

// The game client: builds every client subsystem, then runs one frame at a time (run): a server
// hosted in this process ticks, the connection's packets are applied, the input, the controllers,
// the content download and the join move on, this frame's requests are flushed, and the picture
// is drawn (renderEverything). It ends when the window is closed or the entry point's frame loop
// stops it (SIGINT, SIGTERM).
//
// Its state is three records, built in this order and destroyed in reverse: the client-wide
// ClientProgramData, the client's copy of the world (Simulation) and its own members (Own). The
// join flow (JoinFlow), the hosting flow (HostingFlow), the master server's flow
// (MasterServerFlow) and the window requests (WindowRequests) keep their own state beside them,
// built after the records and handed the parts of them they use.
class LoopClient {
public:
    // LoopClient's own members: the connection and the frame's bookkeeping. The per-game ones
    // return to these values when the client leaves a game.
    struct Own {
        Own();
        ~Own();
        Own(Own const&) = delete;
        Own& operator=(Own const&) = delete;

        // The server in this process (single player, hosting, the menu demo), which the hosting
        // flow starts and ticks. Declared before the connection, which may be connected to it and
        // goes first.
        std::unique_ptr<server::LoopServer> hostedServer;
        // While joining or joined; the join flow makes it (JoinFlow::connectToServer).
        std::unique_ptr<Client> client;
        bool startupOk = false; // start-up reached its end; set last
        uint32_t lastControlledSendMs = 0;
        bool pushToTalk = false;
        bool paintWasOut = false;
        bool painting = false;
        bool lastSentPainting = false;
        float undoHeldMs = 0;
        float undoSinceRepeatMs = 0;
        bool flashlightOn = false;
        float flashlightHoldMs = 0;
        bool flashlightColorChanging = false;
        float flashlightColorValue = 0; // kept for the whole run
        float flashlightSinceSendMs = 0;
        bool flashlightSendPending = false;
        std::weak_ptr<simulation::Dynamic> nightSwitchBody;
        std::shared_ptr<simulation::Light> previewLight;
        bricks::BrickAttachments previewSettings; // the wrench dialog's light, kept between frames
        bool rightButtonTaken = false;
        // A brick is chosen but its ghost has no place yet: the player looked at nothing.
        bool ghostAwaitsAim = false;
        bool freeCameraOn = false;
        ControllerStep controllerStep; // the own controllers and the pushed objects' prediction
        std::weak_ptr<simulation::Dynamic> savedCameraFollow;
        std::array<bool, 3> savedCameraFlags{}; // free-fly, mouse look, object up
        std::string loadedTerrainPath;
        // The ground the terrain folder loaded last gave; its renderers are in the program data.
        std::shared_ptr<simulation::Terrain> terrain;
        long frameCount = 0; // frames run so far
        // The frame clock: the sum of the milliseconds the frames were given, this one's included.
        // Whatever a frame draws reads its time here rather than the wall clock, so that frames
        // given the same milliseconds draw the same picture however long they took; it follows
        // real time where the entry point hands each frame the time it measured. It starts as a
        // clock that has run ten minutes, so that the slides and fades that count from 0 (the
        // hot bars') are over at the first frame, as they are on the wall clock after a start-up.
        double frameClockMs = 600000;
        bool muteMenu = false; // no sound at the main menu
        // The brick renderer's shadow counts of the frame last drawn, taken before they are reset.
        std::string shadowStats;
        int32_t lastProfileReport = 0; // the profiler's window count last logged

        // Decal array (LoopClientDecals.cpp).
        uint32_t lastDecalImageCount = 0; // the own-image store's change counter last applied to meshes

        // The input step's windows (LoopClientInput.cpp).
        bool windowsWereOpen = false;  // some window was open at the end of the last frame's input
        bool escapeOpenedMenu = false; // the last Escape pressed (not repeated) opened the escape menu
        // Escapes pressed behind a click that the interface
        // has not taken yet: chat was typing, repeat.
        std::vector<std::pair<bool, bool>> escapesBehindClick;

        // Own images, item icons (LoopClientCustomDecals.cpp, LoopClientItemIcons.cpp).
        // Per slot (face, shirt) the upload payload last sent; empty for none.
        std::array<std::vector<unsigned char>, 2> lastSentCustomDecals;
        uint32_t lastDecalAllowedCount = 0; // the store's allowed-change count last acted on
        // Flat item icons by path, failures (null) too; never emptied.
        std::map<std::string, graphics::Texture*> itemIconCache;
        // The milliseconds that turn the selected 3D item
        // icon; the frame clock unless a test sets its own.
        std::function<double()> itemIconTicks;

        // Input and building tools (LoopClientInput.cpp): the ids of vehicle uploads; they start
        // at 1 and are never reset, not even on leaving.
        uint32_t nextUploadID = 1;
        // The keyboard state the key bindings read
        // (SDL_GetKeyboardState unless a test gives its own).
        uint8_t const* (*keyboardState)(int* count) = nullptr;

        // --- scene passes ---
        // The vehicle groups of this frame, read by every brick pass.
        std::vector<render::InstancedBrickRenderer::GroupDraw> groupDraws;
        bool capturingProbe = false;  // around each reflection-probe face drawn
        bool refractionDrawn = false; // around the water refraction's scene pass
        // The flat ground of the scene passes.
        std::unique_ptr<SceneVertexArrays> sceneArrays;

        // Frame rendering (LoopClientFrame.cpp). The lists keep their capacity from frame to
        // frame, so a still scene allocates nothing in the frame's own steps.
        std::vector<render::PointLightSource> frameLights;
        std::vector<std::shared_ptr<graphics::Model>> probeModels; // held items' models around probe faces
        std::vector<std::string> toolHintLines;
        // The building tools' see-through bricks in the transparent pass: this frame's pulse.
        float toolPulse = 0.0f;

        // --- god rays ---
        // The night amount of this frame's day cycle, which the god rays fade with: the sky
        // block's own copy stays 0 under the simulated sky, which does day and night itself.
        float frameNightAmount = 0.0f;
    };

    // Logs "Start up complete" and sets startupOk once everything is built; without a valid
    // render context it logs why and returns with the flag false.
    LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // Leaves a joined game first, so the server sees the player go and its world is released.
    ~LoopClient();
    LoopClient(LoopClient const&) = delete;
    LoopClient& operator=(LoopClient const&) = delete;

    // One frame of `elapsedMs` milliseconds: SDL's events (key bindings, window size, quit),
    // then the picture.
    void run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // The frame clock's whole milliseconds (Own::frameClockMs)
    // cut to 32 bits, as tick counts are kept.
    uint32_t frameTicks() const;

    // The input step: the keyboard state and every SDL event go to the key bindings; closing the
    // window quits, a new window size reaches the render context and the camera.
    void handleInput(float milliseconds, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // The frame's picture: the window cleared to the fog colour of the time of day, the user
    // interface over it, then shown.
    void renderEverything(float elapsedMs);
    // Ends the program in order, as closing the window does: the window size is remembered,
    // the game is left and the frame loop stops.
    void quit(ExecutableArguments& arguments, SettingManager const& settings);
    // Ends the current game and returns to the main menu; safe in any stage. Without a
    // connection only the content state and the menu flags are reset.
    void leaveServer(ExecutableArguments& arguments);
    // The windows of a game close as it is left: the chat (its lines go too when the game was
    // the menu demo), the tools' dialogs, the vehicle ghost, the player list and the debug menu's
    // login.
    void closeGameWindows(bool wasMenuDemo);
    // The audio step of the frame: the listener's surroundings (under water, room, rain), voice
    // chat and the sound engine's listener.
    void updateAudio(float elapsedMs);
    // The camera's far distance becomes the draw distance, also the brick renderer's.
    void applyDrawDistance();
    // Builds or removes the terrain to match the folder the server named; nothing when that
    // folder is the one loaded last.
    void loadTerrain();

    // Hands the debug menu this frame's camera, connection figures and detail lines.
    void passDebugDetails();
    // Steps the own player controllers with this frame's keys, mouse and camera and sends their
    // inputs (request 7); runs just before the input step.
    void updateControllers(float milliseconds);
    // Lets the local physics move the loose objects the own body pushes, after the physics step.
    void predictLocalCollisions();

    // The hats the appearance editor offers are the descriptors in this folder.
    static constexpr char const* hatFolder = "Assets/vazovevuv/parts/";
    // The vertices (x, z pairs in -1 to 1) of a grid of `cells` × `cells` cells, two triangles a
    // cell, column after column.
    static std::vector<float> gridVertices(int cells);
    // Moves the user name, the last address and port and the hot bar from the main settings
    // into the state file, where the state file lacks them.
    static void moveIntoState(SettingManager& settings, SettingManager& state);

    // Drops the account at once, asking the master server to end the login.
    void logOut();
    // Forgets the account's login: the welcome name and the state file's "account" entries.
    void forgetAccount();

    // --- The free camera (LoopClientFreeCamera.cpp) ---
    // The free camera: on at `position` (when given) or off; dropping the player where it looks.
    void setFreeCamera(bool on, glm::vec3 const* position);
    void dropPlayerAtCamera();

    // --- Drawing passes and targets (LoopClientScene.cpp, LoopClientTargets.cpp) ---
    // The targets from the graphics settings: start-up, a new window size (water and god rays)
    // and the settings menu call them. Sun and tint maps
    // are only made anew when their size changes.
    void createShadowTarget(SettingManager const& settings); // also the point lights' shadow settings
    void createWaterTargets(SettingManager const& settings);
    // Takes the window's drawable size when it differs from the render context's: the context,
    // the camera's aspect ratio and the screen-sized targets follow it.
    void followDrawableSize(SettingManager const& settings);
    void createGodRayTarget(SettingManager const& settings);
    void renderScene(bool waterPass);       // opaque world and sky
    void renderTransparent(bool waterPass); // translucent world; the tools' bricks only on screen
    void renderToolBricks();                // selection box, ghost brick and vehicle ghost, see-through
    void renderPartModels(bool colourPass) const;
    // Fills flags[0..2] with the sun cascades due this frame and updates their matrices.
    void pickShadowCascades(bool* flags);
    // Draws the sun cascades that `flags` names into the shadow targets.
    void renderShadowCascades(bool const* flags);
    void renderGodRays();

    // --- Scene passes (LoopClientScene.cpp) ---
    // The three callables the point-light shadow renderer draws with, each using this client:
    // whether something that moves lies within a light's reach, the casters' depth for one cube
    // face, and the translucent casters' colours for one face.
    struct PointLightShadowCallbacks {
        std::function<bool(glm::vec3 const& position, float range)> movingCastersNear;
        std::function<void(glm::mat4 const& faceMatrix, glm::vec3 const& lightPosition, bool tinted)> drawDepth;
        std::function<void(glm::mat4 const& faceMatrix, glm::vec3 const& lightPosition)> drawTint;
    };
    PointLightShadowCallbacks pointLightShadowCallbacks();
    // True when an object in the world, or a vehicle moving at 0.05 or more, has a body whose
    // box comes within `range` of `position`.
    bool movingCastersNear(glm::vec3 const& position, float range) const;
    // Notes the pose of every dynamic's drawn copy as the point-light shadows have now seen it.
    void noteCasterPoses();
    // Looks up the uniform locations the shadow and god ray passes set, and makes the vertex
    // arrays they draw with; start-up calls it once the shaders are read.
    void prepareScenePasses();

    // --- The frame's per-object steps (one file each) ---
    void placeVehicleDrivers(float milliseconds);
    void placeVehicleWheels();
    // With a list: the collect pass around probe faces, which lists the held items' models.
    void placeHeldItems(float milliseconds, std::vector<std::shared_ptr<graphics::Model>>* collected);
    // Overwrites a held light's position and direction; false when its holder is unknown.
    bool placeHeldLight(simulation::Light& light, glm::vec3& position, glm::vec3& direction);
    void updateFlashlight(float milliseconds);
    // Adds the light being edited in the wrench dialog; sets the id of the real light it replaces.
    void updateLightPreview(std::vector<render::PointLightSource>& lights, unsigned int& previewedLightId);
    void updateParticles();
    void makeWaterRipples(float frameMs);
    void renderItemIcons();
    void updateItemHotbar();
    // The flat icon texture of an item type's icon path, loaded once; null for none.
    graphics::Texture* findItemIcon(std::string const& path);
    void updateNameTags();
    void showReflectionProbes();

    // --- Decals, own images and local saves ---
    void refreshMeshDecals(SettingManager const& settings); // once a frame
    // Rebuilds the decal array: faces, shirts, prints, then the places for players' own images.
    void loadDecalArray(SettingManager const& settings);
    void sendCustomDecals(SettingManager const& settings);
    // The frame's check: when the server turned own images
    // on again, every chosen image is sent again.
    void resendCustomDecalsWhenAllowedAgain(SettingManager const& settings);
    // Writes the visible bricks to `path` with a picture; reports in a centre print.
    void saveBricksLocally(std::string const& path);
    // The JPEG bytes of the save picture; empty without bricks or when it could not be made.
    std::string renderSavePreview();

    // True only when construction reached its end.
    bool started() const { return own.startupOk; }

    // The three records, for the frame's steps and the in-process test fixture.
    ClientProgramData& programData() { return data; }
    Simulation& world() { return simulation; }
    Own& members() { return own; }
    // The join and hosting flows (JoinFlow.cpp, HostingFlow.cpp).
    JoinFlow& join() { return joinFlow; }
    HostingFlow& hosting() { return hostingFlow; }
    // The flows that keep their own state: the master server's requests and answers, and what
    // the windows and menus ask of the loop (the input step runs it once a frame).
    MasterServerFlow& masterServerFlow() { return masterFlow; }
    WindowRequests& windowRequests() { return windowFlow; }

    // --- The content step (LoopClientContent.cpp) ---
    // Once a frame, before the join steps: answers the server's offer of content files (request
    // 31, empty when nothing is missing or in the menu demo; otherwise the download window asks),
    // takes the player's choice, the stream's end and the wish for more pieces, reloads the
    // catalogues and maps them again after the downloads, and leaves when the player cancels.
    void runContentStep(ExecutableArguments& arguments, SettingManager const& settings);

    // Loads the hats of `folder` (a path ending in "/") into the hat lists: its ".txt" model
    // descriptors (any case), in path order, that load with a mesh and name the mesh they are
    // worn on; the others are logged and left out.
    void loadHats(std::string const& folder);

private:
    void loadTire();
    // The sound engine, the acoustic probe and voice chat with the settings' volumes and devices;
    // the engine measures occlusion through the client's physics world.
    void startSound(SettingManager const& settings);
    // The water as it stands now (the local wave clock); the all-zero surface without water.
    simulation::WaterSurface waterSurface() const;
    // The rain's current strength (0 none, above 1 a storm).
    float rainIntensity() const;
    // Start-up steps, in this order. A grass material that fails to load raises the popup and
    // start-up goes on. The decal array and the render targets do nothing until their
    // subsystems exist.
    void loadGrassMaterial();                                     // "Assets/ground/grass.txt"
    void makePointLightsAndRopes(SettingManager const& settings); // also the particles
    void setUpRain(SettingManager const& settings);
    void makeReflectionProbes(SettingManager const& settings);
    void makeItemIconRenderer(); // only with graphics/itemicons3d
    // The frame's vertex arrays and uniform locations; released before the render context.
    void makeFrameResources();
    void releaseFrameResources();
    // The frame's steps and passes, in the order renderEverything runs them (LoopClientFrame.cpp).
    // Every step reads the camera's position as it stood when the frame began.
    // Snapshots, held items, ropes, vehicle groups and the models' animations.
    void updateDrawnObjects(float milliseconds, glm::vec3 const& cameraPosition,
                            simulation::WaterSurface const& surface);
    // The day cycle's environment into `environment` (lightning included), the simulated sky,
    // rain, terrain and grass, the eyes' exposure and the shaders' blocks; returns where the
    // camera stands against the water.
    FrameRules::Water updateSkyAndWeather(float milliseconds, glm::vec3 const& cameraPosition,
                                          simulation::WaterSurface const& surface, render::Environment& environment);
    // Brick uploads, video prints, the sun cascades named in `cascades`, point lights, rain and
    // cover maps, reflection probes.
    void renderMapPasses(float milliseconds, render::Environment const& environment, bool const* cascades);
    // The water's reflection and refraction images; false when none were drawn.
    bool renderWaterImages(FrameRules::Water const& water);
    // The scene, water, transparent things, weather, god rays and after-effects on the screen.
    void renderWorldToScreen(float milliseconds, glm::vec3 const& cameraPosition,
                             simulation::WaterSurface const& surface, FrameRules::Water const& water,
                             render::Environment const& environment);
    // Item icons, hot bar, name tags and the user interface, then the swap.
    void renderInterfaceAndSwap();
    void playClickActions();
    void renderPointLights(float milliseconds, render::Environment const& environment);
    void renderRainAndCoverMaps(float milliseconds);
    void captureReflectionProbes(float milliseconds);
    void renderWaterSurface(simulation::WaterSurface const& surface, FrameRules::Water const& water, bool imagesDrawn,
                            render::Environment const& environment);
    void renderHighlightOutlines();
    void renderPostEffect(float milliseconds, bool underwater);
    void fillToolHints();
    void passInterfaceValues(bool mouseCaptured);
    // The user interface and its windows, in the order they are added to it.
    void buildUserInterface(std::shared_ptr<SettingManager> const& settings);

    // Input and building tools (LoopClientInput.cpp, LoopClientBuildingInput.cpp).
    void handleInputEvent(SDL_Event& event, ExecutableArguments& arguments,
                          std::shared_ptr<SettingManager> const& settings, bool chatWasTyping, bool& stop);
    // One key-down of Escape; `repeat` for the keyboard's repeats of a held key.
    void handleEscape(bool chatWasTyping, bool repeat, ExecutableArguments const& arguments);
    // Locks or frees the mouse as the open windows change (called once a frame after the input).
    void followOpenWindows(ExecutableArguments const& arguments);
    void reapplySettings(std::shared_ptr<SettingManager> const& settings);
    void runInGameCommands(float milliseconds, ExecutableArguments const& arguments);
    void handleMousePress(int button, ExecutableArguments const& arguments);
    void handleMouseRelease(int button, ExecutableArguments const& arguments);
    void runBuildingCommands(float milliseconds);
    // The paint key (pressed in this frame or not) with the paint can it takes out.
    void takePaintKey(bool pressed);
    // Presses of the item bar's toggle, the brick hot bar's slots and its put-away key.
    void takeHotbarKeys();
    // A wheel step acts after the keys pressed before it in the frame's events: the paint key
    // shows the palette that the step then moves through, a slot key picks the slot it steps from.
    void takeKeysBeforeWheel(ExecutableArguments const& arguments);
    // The free camera ends when the ability or the own body went, or the server took the camera.
    void checkFreeCamera();
    void chooseGhostBrick();
    // Whether the ghost's last place lies within reach in the camera's view.
    bool ghostPlaceInSight(tools::GhostBrick const& ghost) const;
    void sendVehicleUpload();
    // The click request (8) from where the mouse points, with the mouse's own button bits
    // unless `buttons` is given.
    void sendClickFromMouse(bool released, unsigned char flags, int buttons = -1);

    // --- scene passes: the casters' steps the sun, point-light and god ray passes share ---
    // The object models' depth through `matrix`, face culling off meanwhile.
    void drawModelCasters(glm::mat4 const& matrix);
    // The bricks' depth through `matrix` with the brickShadowCascade program; bricks holding
    // `skipPoint` (a light's position) cast nothing.
    void drawBrickCasters(glm::mat4 const& matrix, float minOpacity, std::optional<glm::vec3> skipPoint, bool opaque,
                          bool translucent, bool cullNear);
    // Into the bound tint layer: the translucent bricks' depth, then their colours, each texel
    // keeping the darkest. Front faces are culled throughout; back faces afterwards.
    void drawTintCasters(glm::mat4 const& matrix, std::optional<glm::vec3> skipPoint);

    // What each flow asks of this loop (LoopClient.cpp).
    JoinFlow::LoopActions joinActions();
    HostingFlow::LoopActions hostingActions();
    MasterServerFlow::LoopActions masterServerActions();
    WindowRequests::LoopActions windowActions();

    ClientProgramData data;
    Simulation simulation;
    Own own;
    ExecutableArguments* programArguments = nullptr;

    // The flows, each built after the records' parts and the flows it is handed, and so
    // destroyed before them; what they ask of the loop itself goes through their LoopActions.
    JoinFlow joinFlow{data, simulation, own.client, own.hostedServer, joinActions()};
    HostingFlow hostingFlow{data, own.hostedServer, own.client, joinFlow, hostingActions()};
    MasterServerFlow masterFlow{data, joinFlow, hostingFlow, masterServerActions()};
    WindowRequests windowFlow{data, simulation, own.client, own.muteMenu, hostingFlow, masterFlow, windowActions()};
};

} // namespace qvl::client
