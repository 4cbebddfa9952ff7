#include "client/LoopClient.h"
#include "client/SceneVertexArrays.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>

#include <SDL2/SDL.h>
#include <glm/common.hpp>

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"
#include "client/Client.h"
#include "client/FrameDebugLines.h"
#include "client/FrameRequests.h"
#include "content/ContentFiles.h"
#include "core/AtomicFile.h"
#include "core/ExecutableArguments.h"
#include "core/FileFunctions.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/PreferenceNode.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/Material.h"
#include "graphics/Model.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "online/MasterServer.h"
#include "render/Camera.h"
#include "render/Environment.h"
#include "render/GpuProfiler.h"
#include "render/GrassRenderer.h"
#include "render/InstancedBrickRenderer.h"
#include "render/ItemIconRenderer.h"
#include "render/ParticleSystem.h"
#include "render/PhysicsDebugDrawer.h"
#include "render/PointLights.h"
#include "render/PrintVideos.h"
#include "render/ReflectionProbes.h"
#include "render/RopeRenderer.h"
#include "render/Skybox.h"
#include "render/TerrainRenderer.h"
#include "render/WorldDecals.h"
#include "server/LoopServer.h"
#include "simulation/Dynamic.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Rope.h"
#include "simulation/Terrain.h"
#include "simulation/WaterSurface.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickDebris.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "tools/CustomDecalStore.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "tools/PlayerListWindow.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"
#include "ui/AddOnBrowser.h"
#include "ui/BrickSaveMenu.h"
#include "ui/ChatWindow.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/InputMap.h"
#include "ui/JoinProblemWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/ServerSilenceNotice.h"
#include "ui/SettingsMenu.h"
#include "ui/SkyWindow.h"
#include "ui/UpdateWindow.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

constexpr char const* tirePath = "Assets/tire/tire.txt";
constexpr char const* grassPath = "Assets/ground/grass.txt";

// Makes the window, hands it to the user interface and keeps it in its member.
template <typename W, typename... Arguments>
void addWindow(ui::UserInterface& userInterface, std::shared_ptr<W>& member, Arguments&&... arguments) {
    member = std::make_shared<W>(std::forward<Arguments>(arguments)...);
    userInterface.addWindow(member);
}

// The player sees at once that a joined server went quiet (killed, cut off); ENet gives the
// connection up only later (Client::lostAfterMs). Not for the menu demo's server.
void noticeServerSilence(ClientProgramData& data, Client const* client) {
    ui::ServerSilenceNotice* notice = data.serverSilenceNotice.get();
    if (!notice)
        return;
    bool const joined = client && client->connected && !client->connectionLost && !data.inMenuDemo;
    double const silent = joined ? client->silentMs() : 0.0;
    if (!notice->setSilence(silent))
        return;
    if (notice->shown())
        info("The server has not answered for " + std::to_string(static_cast<long>(silent)) + " ms");
    else if (joined)
        info("The server answers again");
}

} // namespace

LoopClient::Own::Own() = default;
LoopClient::Own::~Own() = default;

JoinFlow::LoopActions LoopClient::joinActions() {
    return {[this](ExecutableArguments& arguments) { leaveServer(arguments); }, [this] { logOut(); }};
}

HostingFlow::LoopActions LoopClient::hostingActions() {
    return {[this](ExecutableArguments& arguments) { leaveServer(arguments); },
            [this](SettingManager const& settings) { loadDecalArray(settings); }};
}

MasterServerFlow::LoopActions LoopClient::masterServerActions() {
    return {[this](ExecutableArguments& arguments) { leaveServer(arguments); }, [this] { forgetAccount(); }};
}

WindowRequests::LoopActions LoopClient::windowActions() {
    return {[this](ExecutableArguments& arguments) { leaveServer(arguments); }, [this] { logOut(); },
            [this](SettingManager const& settings) { sendCustomDecals(settings); },
            [this] { return renderSavePreview(); }, [this](std::string const& path) { saveBricksLocally(path); }};
}

LoopClient::LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings)
    : programArguments(&arguments) {
    LogScope scope("LoopClient::LoopClient");

    // The bindings complete and migrate their settings, which are stored at once.
    data.inputMap = std::make_shared<ui::InputMap>(settings);
    settings->exportToFile("Config/settings.txt");
    info("Not dedicated, initalizing client.");
    simulation.snapshotBufferMs = static_cast<float>(settings->getInt("network/snapshotbuffer"));

    // The remembered state (window size, name, last server, account) lives in its own file,
    // readable by its user only; a first start creates it empty.
    if (!std::filesystem::exists("Config/state.txt") && !writeFileAtomic("Config/state.txt", "", 0600))
        error("Couldn't create Config/state.txt");
    data.stateFile = std::make_shared<SettingManager>("Config/state.txt");
    moveIntoState(*settings, *data.stateFile);

    data.renderContext = std::make_shared<graphics::RenderContext>(settings, data.stateFile);
    if (!data.renderContext->valid) {
        error("Could not create a valid render context, aborting client startup.");
        return;
    }

    data.textureManager = std::make_shared<graphics::TextureManager>();
    data.textureManager->setTextureFiltering(settings->getClampedInt("graphics/texturefiltering"));
    data.screenSize = {settings->getInt("graphics/startresolutionx"), settings->getInt("graphics/startresolutiony")};
    data.customDecalStore = std::make_shared<tools::CustomDecalStore>(data.textureManager);
    data.gpuProfiler = std::make_unique<render::GpuProfiler>();

    startSound(*settings);

    data.brickTypes.load("Assets/brick/types", "Add-ons");
    data.printTypes.load("Assets/brick/prints", "Add-ons");

    buildUserInterface(settings);

    // The hot bar and the paint colour as they were left (their keys moved into the state file
    // above), stored back at once in their current form.
    data.paintMenu->load(data.stateFile);
    data.brickHotbar->load(data.stateFile, [this](std::string const& name) {
        return data.brickSelector ? data.brickSelector->findIcon(name) : nullptr;
    });
    data.paintMenu->save(data.stateFile);
    data.brickHotbar->save(data.stateFile);

    // The hot bar's keys moved into the state file above; it keeps them from now on.
    data.stateFile->exportToFile("Config/state.txt");

    // Keys that now live in the state file, or no longer exist, leave the main settings.
    bool removed = false;
    for (char const* obsolete : {"hotbar", "network/username", "network/lastip", "network/port",
                                 "audio/environmentalreverb", "audio/occlusion", "audio/raycastquality", "audio/muted"})
        removed = settings->remove(obsolete) || removed;
    if (removed)
        settings->exportToFile("Config/settings.txt");

    SettingManager const& state = *data.stateFile;
    data.serverBrowser->passDefaultSettings(
        state.getPreference("network/lastip") ? state.getString("network/lastip") : "localhost",
        state.getPreference("network/lastport") ? state.getInt("network/lastport") : 8765,
        state.getPreference("network/username") ? state.getString("network/username") : "Guest");
    own.muteMenu = settings->getBool("audio/mutemenu");
    data.mainMenu->menuMuted = own.muteMenu;
    data.mainMenu->menuInputMap = data.inputMap;
    data.mainMenu->showTipBox = data.mainMenu->showTipsTicked = settings->getBool("gui/showtips");
    data.mainMenu->open();

    // The account is checked and the newest version asked for; the answers come in later frames.
    data.masterServer = std::make_shared<online::MasterServer>();
    data.masterServer->setBaseUrl(settings->getString("network/masterserver"));
    if (state.getPreference("account/username"))
        data.mainMenu->welcomeName = state.getString("account/username");
    if (state.getPreference("account/token"))
        data.masterServer->checkToken(state.getString("account/token"));
    data.masterServer->fetchLatestVersion();

    data.userInterface->initAll();

    data.shaderManager = std::make_shared<graphics::ShaderManager>();
    if (data.shaderManager->readShaderList("Shaders/shadersList.txt")) {
        error("Error loading shaders, see error log.");
        data.userInterface->popupText = "Error loading shaders, see error log.";
    }
    prepareScenePasses();

    simulation.camera = std::make_shared<render::Camera>(
        static_cast<float>(data.renderContext->width) / static_cast<float>(std::max(1, data.renderContext->height)),
        90.0f, 0.5f, 1000.0f);
    simulation.camera->updateSettings(settings);
    loadDecalArray(*settings);
    loadGrassMaterial();
    makePointLightsAndRopes(*settings);
    createShadowTarget(*settings);
    setUpRain(*settings);
    data.spriteDensity = settings->getInt("graphics/spritedensity");
    data.brickRenderer = std::make_unique<render::InstancedBrickRenderer>(data.shaderManager, data.textureManager,
                                                                          &data.brickTypes, &data.printTypes);
    loadTire();
    if (std::filesystem::is_directory(hatFolder))
        loadHats(hatFolder);
    data.skybox = std::make_unique<render::Skybox>(data.shaderManager);
    data.skybox->setSkyQuality(settings->getInt("graphics/skyquality"));
    makeReflectionProbes(*settings);
    data.imageBasedLighting = settings->getBool("graphics/imagebasedlighting");
    data.depthPrepass = settings->getBool("graphics/depthprepass");
    data.predictCollisions = settings->getBool("network/predictcollisions");
    applyDrawDistance();
    data.fineGridVertexCount = static_cast<uint32_t>(gridVertices(200).size() / 2);
    data.coarseGridVertexCount = static_cast<uint32_t>(gridVertices(48).size() / 2);
    createWaterTargets(*settings);
    createGodRayTarget(*settings);
    makeFrameResources();

    info("Start up complete");
    graphics::printAllGraphicsErrors("End of initalization");
    own.startupOk = true;
    // Joining: a single-player game is hosted once everything else is up.
    if (arguments.singleplayer)
        hostingFlow.hostSinglePlayer(arguments, settings);
}

LoopClient::~LoopClient() {
    // A joined game is left first: the server sees the player go, and the world objects that
    // only leaving deletes are released.
    if (own.client && programArguments)
        leaveServer(*programArguments);
    // The GL objects of models, renderers, shaders and textures go while the context still exists.
    data.grassMaterial.reset();
    data.grassRenderer.reset();
    data.terrainRenderer.reset();
    data.tireModel.reset();
    data.hatModels.clear();
    data.hatNames.clear();
    data.brickRenderer.reset();
    data.pointLights.reset();
    data.particleSystem.reset();
    data.ropeRenderer.reset();
    data.physicsDrawer.reset();
    data.reflectionProbes.reset();
    data.skybox.reset();
    data.itemIconRenderer.reset();
    data.rain.map.reset();
    // The scene passes' targets and vertex arrays.
    data.shadowTarget.reset();
    data.shadowTintTarget.reset();
    data.waterReflectionTarget.reset();
    data.waterRefractionTarget.reset();
    data.godRayTarget.reset();
    data.screenCopyTarget.reset();
    own.sceneArrays.reset();
    if (data.appearanceEditor)
        data.appearanceEditor->releaseGraphics();
    if (data.serverBrowser)
        data.serverBrowser->clearThumbnail();
    data.gpuProfiler.reset();
    releaseFrameResources();
    data.renderContext.reset();
    data.userInterface.reset();
    data.shaderManager.reset();
    data.textureManager.reset();
    data.voiceChat.reset();
    data.audio.reset();
    // The connection goes before the server it may be connected to.
    own.client.reset();
    hostingFlow.hostedServer.reset();
}

uint32_t LoopClient::frameTicks() const { return static_cast<uint32_t>(std::fmod(own.frameClockMs, 4294967296.0)); }

void LoopClient::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    if (elapsedMs > 0 && std::isfinite(elapsedMs))
        own.frameClockMs += elapsedMs;
    if (data.userInterface)
        data.userInterface->passFrameTime(std::isfinite(elapsedMs) ? std::max(elapsedMs, 0.0f) : 0.0f);
    render::GpuProfiler& profiler = *data.gpuProfiler;
    profiler.setEnabled(arguments.profile || (data.debugMenu->isOpen && data.debugMenu->showPassTimings));
    profiler.beginFrame(elapsedMs);
    profiler.begin("Whole frame");
    // Joining: the demo behind the menu starts when it is due.
    if (arguments.running)
        hostingFlow.startMenuDemo(arguments, settings);

    // A server hosted in this process ticks here, on this thread, before the client's steps.
    hostingFlow.tick(elapsedMs, arguments, settings);

    profiler.begin("Networking");
    joinFlow.finishConnecting(arguments);
    if (own.client && !joinFlow.connectingInFrames) {
        if (int ended = own.client->run(data, simulation, arguments); ended != 0) {
            // A server that would not take the login hangs up at once: its question to the player
            // outlives the connection it came on, and the join steps below ask it.
            bool const loginNotChecked = data.loginNotChecked;
            bool const joining = arguments.connectionStage != ConnectionStage::inGame && !data.inMenuDemo;
            leaveServer(arguments);
            data.loginNotChecked = loginNotChecked;
            if (joining)
                joinFlow.explainEndedJoin(ended);
            else
                data.mainMenu->disconnectReason = ended; // the menu shows why the game ended
        }
        FrameRequests::sendControlledObjects(own.client.get(), simulation.controlledObjects, own.lastControlledSendMs,
                                             static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)));
        resendCustomDecalsWhenAllowedAgain(*settings);
        // Also in the frame in which the connection ended.
        FrameRequests::advanceTimeOfDay(simulation, elapsedMs);
    }
    noticeServerSilence(data, joinFlow.connectingInFrames ? nullptr : own.client.get());
    FrameRequests::updateWaveClock(simulation, elapsedMs);
    refreshMeshDecals(*settings);
    profiler.end();

    profiler.begin("Controllers and input");
    // The keys as this frame's events left them: stepped before the events were taken, the
    // controllers would send what was held a frame ago.
    handleInput(elapsedMs, arguments, settings);
    updateControllers(elapsedMs);
    // Joining: links from outside and the server browser's join request.
    joinFlow.takeJoinRequests(arguments, settings);
    profiler.end();

    passDebugDetails();

    // A typed chat line goes out once, and only to a server.
    if (data.chatWindow->messageReady && own.client) {
        data.chatWindow->messageReady = false;
        FrameRequests::sendChatMessage(own.client.get(), data.chatWindow->outgoingMessage);
    }
    // The content download, before the join steps.
    runContentStep(arguments, *settings);
    data.mainMenu->passLoadProgress(data.inMenuDemo ? 0 : static_cast<int>(data.expectedTypeCount),
                                    static_cast<int>(simulation.netTypes.size()));
    // Joining: the join-problem answers, the join request and the world at each stage.
    joinFlow.advanceJoin(arguments, settings);
    // This frame's inputs and requests leave before it is drawn: left to the next frame's network
    // step, the keys of a client that draws a frame a second would reach the server a second late.
    if (own.client)
        own.client->flush();

    // Buoyant dynamics float on the water as the waves stand at the local wave clock.
    simulation::WaterSurface water = waterSurface();
    if (data.physicsWorld && simulation.dynamics && simulation.waterEnabled) {
        for (auto const& dynamic : simulation.dynamics->objects)
            if (dynamic->isInWorld())
                dynamic->applyWaterForces(water, elapsedMs);
    }

    profiler.begin("Physics");
    if (simulation.vehicles) {
        for (auto const& vehicle : simulation.vehicles->objects)
            vehicle->updateSnapshot(elapsedMs);
    }
    if (data.physicsWorld) {
        if (simulation.ropes)
            for (auto const& rope : simulation.ropes->objects)
                rope->updatePhysics(simulation.dynamics.get(),
                                    simulation::lookupIn<simulation::VehicleAnchor>(simulation.vehicles.get()));
        data.physicsWorld->step(elapsedMs);
    }
    // Debris pieces stepped with the world above; here they age and the expired ones go.
    if (simulation.brickDebris)
        simulation.brickDebris->update(elapsedMs);
    // The decals drop those whose brick went and rebuild their geometry for this frame's drawing.
    if (simulation.worldDecals)
        simulation.worldDecals->update(simulation.bricks.get());
    predictLocalCollisions();
    profiler.end();

    profiler.begin("Rendering");
    renderEverything(elapsedMs);
    profiler.end();
    // The shadow counts are taken now, while they still describe the frame just drawn; they are
    // reset below for the next one.
    own.shadowStats = data.brickRenderer->getShadowStats();

    profiler.begin("Audio");
    updateAudio(elapsedMs);
    profiler.end();

    profiler.end();
    profiler.endFrame();
    data.debugMenu->passTimings.clear();
    for (render::GpuProfiler::Result const& result : profiler.getResults())
        data.debugMenu->passTimings.push_back({result.name, static_cast<uint32_t>(std::max(result.depth, 0)),
                                               result.gpuAvg, result.cpuAvg, result.gpuWorst, result.cpuWorst});
    data.brickRenderer->chunksDrawn = 0;
    data.brickRenderer->chunksLookedAt = 0;
    if (arguments.profile && profiler.windowCount != own.lastProfileReport) {
        own.lastProfileReport = profiler.windowCount;
        for (std::string const& line : profiler.getReport())
            info(line);
        info("shadows: " + own.shadowStats);
    }
    own.frameCount++;
    // A verbose log marks every hundredth frame, so a run's log tells how far drawing got.
    if (own.frameCount % 100 == 0)
        debug("Frames drawn: " + std::to_string(own.frameCount));
}

void LoopClient::passDebugDetails() {
    ui::DebugMenu& menu = *data.debugMenu;
    ui::NetInfo net;
    if (Client* connection = own.client.get()) {
        net.roundTripMs = connection->serverPeer ? static_cast<float>(connection->status().roundTripTime) : 0.0f;
        net.incoming = connection->getIncoming();
        net.outgoing = connection->getOutgoing();
        net.serverTickMaxMs = simulation.serverTickMaxMs;
        net.serverTickMeanMs = simulation.serverTickMeanMs;
    }
    glm::vec3 position = simulation.camera ? simulation.camera->position : glm::vec3(0.0f);
    glm::vec3 direction = simulation.camera ? simulation.camera->direction : glm::vec3(0.0f);
    menu.passDetails(position, direction, net);
    FrameDebugLines::Reports reports;
    reports.environmentalAudio = data.acousticProbe.getStats();
    reports.weather = data.rain.getStats();
    if (data.grassRenderer)
        reports.grass = data.grassRenderer->getStats();
    if (data.pointLights)
        reports.pointLights = data.pointLights->getStats();
    reports.shadows = own.shadowStats;
    if (data.particleSystem)
        reports.particles = data.particleSystem->getStats();
    reports.prints = data.printVideos.getStatus();
    std::vector<std::string> lines = FrameDebugLines::make(simulation, own.client.get(), reports);
    menu.detailLines.insert(menu.detailLines.end(), lines.begin(), lines.end());
}

void LoopClient::updateControllers(float milliseconds) {
    ControllerStep::FrameInput frame;
    frame.mouseLocked = data.renderContext && data.renderContext->mouseLocked;
    uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
    frame.rightButtonHeld = (buttons & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0;
    frame.leftButtonHeld = (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
    frame.rightButtonTaken = own.rightButtonTaken;
    frame.freeCameraOn = own.freeCameraOn;
    // The crawl key also resizes the ghost brick: while the brick is out it only does that.
    frame.ghostBrickShown = data.ghostBrick.shown;
    if (!data.inputMap)
        return;
    own.controllerStep.updateControllers(simulation, data.physicsWorld.get(), *data.inputMap, frame, milliseconds,
                                         waterSurface(), data.audio.get(), own.client.get(),
                                         static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)));
}

void LoopClient::predictLocalCollisions() {
    own.controllerStep.predictLocalCollisions(simulation, data.physicsWorld.get(), data.predictCollisions,
                                              own.frameClockMs);
}

void LoopClient::updateAudio(float elapsedMs) {
    audio::AudioSystem* sound = data.audio.get();
    if (!sound)
        return;
    glm::vec3 position = simulation.camera ? simulation.camera->position : glm::vec3(0.0f);
    glm::vec3 direction = simulation.camera ? simulation.camera->direction : glm::vec3(0.0f, 0.0f, -1.0f);
    btRigidBody const* ownBody = simulation.controlledObjects.empty() || !simulation.controlledObjects.front()
                                     ? nullptr
                                     : simulation.controlledObjects.front()->getBody();
    bool inGame = data.physicsWorld && programArguments && programArguments->connectionStage == ConnectionStage::inGame;
    if (inGame) {
        sound->underwater = simulation.waterEnabled && waterSurface().waveHeightAt(position.x, position.z) > position.y;
        data.acousticProbe.updateStats(elapsedMs);
        if (sound->ready && sound->reverbSlot && sound->reverbMode == 0 && sound->autoReverb) {
            float size = 0, enclosure = 0;
            if (data.acousticProbe.measure(elapsedMs, *data.physicsWorld, position, ownBody, size, enclosure))
                sound->setListenerSpace(size, enclosure);
        }
        float rain = rainIntensity();
        if (rain > 0) {
            float exposure = 0;
            if (data.acousticProbe.skyExposure(elapsedMs, *data.physicsWorld, position, ownBody, exposure))
                sound->rainExposureTarget = std::clamp(exposure, 0.0f, 1.0f);
        }
        sound->rain.level = std::clamp(rain, 0.0f, 1.0f);
        sound->thunder.level = std::clamp((rain - 0.5f) * 2.0f, 0.0f, 1.0f);
    } else {
        sound->underwater = false;
        data.acousticProbe.updateStats(elapsedMs);
        sound->rain.level = 0;
        sound->thunder.level = 0;
    }

    std::optional<glm::vec3> velocity;
    if (simulation.camera) {
        if (auto followed = simulation.camera->target.lock()) {
            btVector3 moving = followed->getVelocity();
            if (auto ridden = std::dynamic_pointer_cast<vehicles::Vehicle>(followed->seatVehicle.lock()))
                moving = btVector3(ridden->netVelocity.x, ridden->netVelocity.y, ridden->netVelocity.z);
            velocity = glm::vec3(moving.x(), moving.y(), moving.z());
        }
    }

    bool connectedInGame =
        own.client && programArguments && programArguments->connectionStage == ConnectionStage::inGame;
    if (!connectedInGame)
        own.pushToTalk = false;
    if (data.voiceChat) {
        Client* client = own.client.get();
        data.voiceChat->update(
            connectedInGame && own.pushToTalk,
            [client](uint8_t kind, uint16_t sequence, unsigned char const* bytes, uint32_t length) {
                FrameRequests::sendVoiceFrame(client, kind, sequence, bytes, length);
            },
            elapsedMs);
        std::string problem;
        if (data.voiceChat->takeMicrophoneProblem(problem))
            data.userInterface->addCenterPrint(problem, 4000, 1.0f, 0.45f, 0.45f);
    }
    sound->update(position, direction, velocity, elapsedMs);
}

simulation::WaterSurface LoopClient::waterSurface() const {
    if (!simulation.waterEnabled)
        return {};
    return simulation::WaterSurface(simulation.waterLevel, simulation.windStrength, simulation.windAngle,
                                    simulation.waveClock);
}

float LoopClient::rainIntensity() const {
    // Until the rain renderer exists, the rain is what the server's weather says it is.
    return simulation.weatherKind == 1 ? simulation.weatherIntensity : 0.0f;
}

void LoopClient::buildUserInterface(std::shared_ptr<SettingManager> const& settings) {
    data.userInterface = std::make_shared<ui::UserInterface>();
    // The fades, prints and hot bars count the frame clock's time, as the rest of the picture does.
    data.userInterface->clock = [this] { return frameTicks(); };
    data.userInterface->updateSettings(settings);
    ui::UserInterface& ui = *data.userInterface;
    addWindow(ui, data.settingsMenu, settings, data.inputMap);
    std::weak_ptr<audio::VoiceChat> voice = data.voiceChat;
    data.settingsMenu->setStringChoices("audio/microphone", [voice] {
        auto chat = voice.lock();
        return chat ? chat->listMicrophones() : std::vector<std::string>{};
    });
    addWindow(ui, data.debugMenu);
    addWindow(ui, data.escapeMenu);
    addWindow(ui, data.serverBrowser);
    addWindow(ui, data.skyWindow);
    addWindow(ui, data.hostGameWindow);
    addWindow(ui, data.addOnBrowser);
    addWindow(ui, data.forumWindow);
    addWindow(ui, data.chatWindow);
    addWindow(ui, data.brickSelector, &data.brickTypes, data.textureManager);
    addWindow(ui, data.brickHotbar);
    // A new catalogue's icons reach the hot bar's slots before the old icons are given back.
    data.brickSelector->iconsRebuilt = [this] {
        data.brickHotbar->refreshIcons([this](std::string const& name) { return data.brickSelector->findIcon(name); });
    };
    addWindow(ui, data.paintMenu, data.inputMap);
    data.paintMenu->brickBar = data.brickHotbar;
    addWindow(ui, data.itemHotbar);
    data.itemIcons3d = settings->getBool("graphics/itemicons3d");
    if (data.itemIcons3d)
        makeItemIconRenderer();
    addWindow(ui, data.appearanceEditor, settings, data.textureManager, &data.faceDecalNames, &data.shirtDecalNames,
              &data.hatNames, data.customDecalStore);
    addWindow(ui, data.wrenchDialog);
    addWindow(ui, data.printMenu, data.textureManager, &data.printTypes);
    addWindow(ui, data.vehicleLoader);
    addWindow(ui, data.brickSaveMenu, &data.brickTypes, &data.printTypes);
    addWindow(ui, data.playerListWindow);
    addWindow(ui, data.contentDownloadWindow);
    addWindow(ui, data.loginWindow);
    addWindow(ui, data.updateWindow);
    addWindow(ui, data.joinProblemWindow);
    addWindow(ui, data.serverSilenceNotice);
    addWindow(ui, data.mainMenu);
}

void LoopClient::moveIntoState(SettingManager& settings, SettingManager& state) {
    if (!state.getPreference("network/username") && settings.getPreference("network/username"))
        state.addString("network/username", settings.getString("network/username"), true, "");
    if (!state.getPreference("network/lastip") && settings.getPreference("network/lastip"))
        state.addString("network/lastip", settings.getString("network/lastip"), true, "");
    if (!state.getPreference("network/lastport") && settings.getPreference("network/port"))
        state.addInt("network/lastport", settings.getInt("network/port"), true, "", 1, 65535);
    // The hot bar's keys move whole, with their kinds, while the state file has none of its own.
    if (!state.getPreference("hotbar/slot1/filled") && settings.getPreference("hotbar/slot1/filled")) {
        settings.startPreferenceBindingSearch();
        std::string group;
        while (PreferencePair* pair = settings.nextPreferenceBinding(group)) {
            std::string path = group.empty() ? pair->name : group + "/" + pair->name;
            if (path.rfind("hotbar/", 0) != 0)
                continue;
            switch (pair->type) {
            case PreferenceType::Boolean:
                state.addBool(path, settings.getBool(path), true, "");
                break;
            case PreferenceType::Integer:
                state.addInt(path, settings.getInt(path), true, "", pair->minValue, pair->maxValue);
                break;
            case PreferenceType::Float:
                state.addFloat(path, settings.getFloat(path), true, "", pair->minValue, pair->maxValue);
                break;
            case PreferenceType::Color:
                state.addColor(path, settings.getColor(path), true, "");
                break;
            default:
                state.addString(path, settings.getString(path), true, "");
            }
        }
    }
}

std::vector<float> LoopClient::gridVertices(int cells) {
    std::vector<float> vertices;
    vertices.reserve(12 * static_cast<size_t>(cells) * static_cast<size_t>(cells));
    float n = static_cast<float>(cells);
    for (int i = 0; i < cells; i++) {
        for (int j = 0; j < cells; j++) {
            float x0 = 2.0f * float(i) / n - 1.0f, x1 = 2.0f * float(i + 1) / n - 1.0f;
            float z0 = 2.0f * float(j) / n - 1.0f, z1 = 2.0f * float(j + 1) / n - 1.0f;
            for (float value : {x0, z0, x0, z1, x1, z0, x1, z0, x0, z1, x1, z1})
                vertices.push_back(value);
        }
    }
    return vertices;
}

void LoopClient::loadTire() {
    auto tire = std::make_unique<graphics::Model>(tirePath, data.textureManager, glm::vec3(1.0f));
    if (!tire->loaded || tire->meshes.empty()) {
        error(std::string("Couldn't load ") + tirePath + ", vehicle wheels won't be drawn");
        return;
    }
    data.tireModel = std::move(tire);
}

void LoopClient::loadHats(std::string const& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    std::error_code problem;
    for (auto const& entry : fs::directory_iterator(folder, problem)) {
        std::string extension = entry.path().extension().string();
        for (char& letter : extension)
            letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        if (extension == ".txt" && entry.is_regular_file(problem))
            paths.push_back(entry.path().filename());
    }
    std::sort(paths.begin(), paths.end());
    for (auto const& name : paths) {
        fs::path path = folder + name.string();
        auto hat = std::make_unique<graphics::Model>(path.string(), data.textureManager, glm::vec3(1.0f));
        if (hat->loaded && !hat->meshes.empty() && !hat->attachNode.empty()) {
            data.hatNames.push_back(path.filename().string());
            data.hatModels.push_back(std::move(hat));
        } else {
            error("Couldn't load " + path.string() + " as a hat" +
                  (hat->loaded ? ", it needs an attach line saying which mesh it's worn on" : ""));
        }
    }
}

void LoopClient::quit(ExecutableArguments& arguments, SettingManager const& settings) {
    if (data.renderContext && !settings.getBool("graphics/startfullscreen")) {
        data.stateFile->addInt("window/width", data.renderContext->width, true, "", 1, 10000);
        data.stateFile->addInt("window/height", data.renderContext->height, true, "", 1, 10000);
        data.stateFile->exportToFile("Config/state.txt");
    }
    leaveServer(arguments);
    arguments.running = false;
}

void LoopClient::logOut() {
    SettingManager const* state = data.stateFile.get();
    if (data.masterServer && state && state->getPreference("account/token"))
        data.masterServer->logOut(state->getString("account/token"),
                                  state->getPreference("account/keyid") ? state->getInt("account/keyid") : 0);
    std::string account = data.mainMenu ? data.mainMenu->welcomeName : std::string();
    info(account.empty() ? "Logged out" : "Logged out of " + account);
    forgetAccount();
}

void LoopClient::forgetAccount() {
    if (data.mainMenu)
        data.mainMenu->welcomeName.clear();
    if (!data.stateFile)
        return;
    data.stateFile->remove("account");
    if (!data.stateFile->exportToFile("Config/state.txt"))
        error("Couldn't write Config/state.txt");
}

void LoopClient::leaveServer(ExecutableArguments& arguments) {
    info("Leaving server");
    bool const wasMenuDemo = data.inMenuDemo;
    if (data.customDecalStore)
        data.customDecalStore->clear();
    if (data.contentDownloadWindow)
        data.contentDownloadWindow->reset();
    content::contentFiles().clear();
    if (!data.inMenuDemo)
        hostingFlow.menuDemoStarted = false;
    data.inMenuDemo = false;
    own.pushToTalk = false;
    joinFlow.dropPendingJoin();
    simulation.canUseFreeCamera = false;
    if (!own.client)
        return;

    closeGameWindows(wasMenuDemo);

    // The world goes before the connection, and the physics world only after every body in it.
    if (simulation.camera) {
        simulation.camera->target.reset();
        simulation.camera->minFollowDistance = 0;
        // Back where it stood at start-up, level with the ground: from where the player last
        // stood, the menu would still show the old game's ground and horizon (and draw them).
        render::Camera& camera = *simulation.camera;
        camera.position = glm::vec3(0.0f);
        camera.direction = glm::vec3(0.0f, 0.0f, 1.0f);
        camera.up = glm::vec3(0.0f, 1.0f, 0.0f);
        camera.upFollowsTarget = false;
        camera.freeFlying = true;
        camera.mouseLook = true;
        camera.zooming = false;
        camera.fov = camera.baseFov;
    }
    data.selectionBox.switchOff();
    simulation.leave();
    // After the emitters, which feed it.
    if (data.particleSystem)
        data.particleSystem->clear();
    own.client.reset();
    // A connection that ended in the frame in which the acceptance or the last type arrived
    // leaves nothing for the join steps to act on.
    data.challengeReceived = false;
    data.joinAccepted = false;
    data.allTypesReceived = false;
    data.loginNotChecked = false;
    data.acceptedPlayerName.clear();
    data.expectedTypeCount = 0;
    data.extraTypesRefused = false;
    // Nothing of the old game's weather or water stays behind the menu.
    data.waterRipples.ripples.clear();
    data.rain.clear();
    data.ghostBrick.shown = false;
    if (data.brickHotbar) {
        data.brickHotbar->putAway();
        data.brickHotbar->takeChange();
    }
    if (data.itemHotbar) {
        data.itemHotbar->putAway();
        data.itemHotbar->takeChange();
    }
    if (data.voiceChat)
        data.voiceChat->clear();
    if (data.audio)
        data.audio->clear();
    loadTerrain();
    data.physicsWorld.reset();
    if (data.renderContext)
        data.renderContext->setMouseLock(false);
    arguments.connectionStage = ConnectionStage::menu;
    hostingFlow.hostedServer.reset();

    // The next game starts from the state of the first.
    own.freeCameraOn = false;
    own.savedCameraFollow.reset();
    own.savedCameraFlags = {};
    own.flashlightOn = false;
    own.flashlightHoldMs = 0;
    own.flashlightColorChanging = false;
    own.flashlightSinceSendMs = 0;
    own.flashlightSendPending = false;
    own.nightSwitchBody.reset();
    own.previewLight.reset();
    own.paintWasOut = false;
    own.painting = false;
    own.lastSentPainting = false;
    own.rightButtonTaken = false;
    own.undoHeldMs = 0;
    own.undoSinceRepeatMs = 0;
    own.lastControlledSendMs = 0;
}

void LoopClient::closeGameWindows(bool wasMenuDemo) {
    if (data.chatWindow) {
        data.chatWindow->close();
        data.chatWindow->clearSuggestions();
        if (wasMenuDemo)
            data.chatWindow->messages.clear();
    }
    for (ui::Window* window :
         {static_cast<ui::Window*>(data.wrenchDialog.get()), static_cast<ui::Window*>(data.printMenu.get()),
          static_cast<ui::Window*>(data.vehicleLoader.get()), static_cast<ui::Window*>(data.brickSaveMenu.get())})
        if (window)
            window->close();
    data.vehicleGhost.cancel();
    if (data.playerListWindow) {
        data.playerListWindow->close();
        data.playerListWindow->clear();
    }
    if (data.debugMenu) {
        data.debugMenu->reset();
        // Its figures and console were the game's: left open, it would lie over the main menu
        // the player comes back to and take its clicks.
        if (!wasMenuDemo)
            data.debugMenu->close();
    }
}

void LoopClient::startSound(SettingManager const& settings) {
    data.audio = std::make_shared<audio::AudioSystem>();
    data.audio->setVolumes(settings.getFloat("audio/mastervolume"), settings.getFloat("audio/musicvolume"));
    int reverb = settings.getInt("audio/reverbquality");
    int occlusion = settings.getInt("audio/occlusionquality");
    data.audio->setEnvironmentOptions(reverb, occlusion);
    data.acousticProbe.setQuality(reverb, occlusion);
    data.audio->setVoiceVolume(settings.getFloat("audio/voicevolume"));
    data.voiceChat = std::make_shared<audio::VoiceChat>(data.audio);
    data.voiceChat->setMicrophone(settings.getString("audio/microphone"), settings.getFloat("audio/microphonevolume"));
    // How much lies between a sound and the listener, leaving out the own player's body.
    data.audio->occlusionQuery = [this](glm::vec3 const& from, glm::vec3 const& to, btRigidBody const* ignored) {
        if (!data.physicsWorld)
            return 0.0f;
        btRigidBody const* own = simulation.controlledObjects.empty() || !simulation.controlledObjects.front()
                                     ? nullptr
                                     : simulation.controlledObjects.front()->getBody();
        return data.acousticProbe.occlusion(*data.physicsWorld, from, to, own, ignored);
    };
}

void LoopClient::applyDrawDistance() {
    data.drawDistance = simulation.camera ? simulation.camera->farPlane : 1000.0f;
    if (data.brickRenderer)
        data.brickRenderer->drawDistance = data.drawDistance;
}

void LoopClient::loadGrassMaterial() {
    // The flat ground is still drawn (untextured) with a material that failed.
    data.grassMaterial = std::make_unique<graphics::Material>(grassPath, data.textureManager);
    if (!data.grassMaterial->valid)
        data.userInterface->popupText = "Error loading grass material, see error log.";
}

void LoopClient::makePointLightsAndRopes(SettingManager const& settings) {
    data.pointLights = std::make_unique<render::PointLights>();
    data.particleSystem = std::make_unique<render::ParticleSystem>(data.textureManager);
    data.ropeRenderer = std::make_unique<render::RopeRenderer>();
    data.particleSystem->setMaxParticles(settings.getClampedInt("graphics/maxparticles"));
}

void LoopClient::setUpRain(SettingManager const& settings) {
    data.rain.setQuality(settings.getClampedInt("graphics/rainquality"), data.textureManager);
}

void LoopClient::makeReflectionProbes(SettingManager const& settings) {
    data.reflectionProbes = std::make_unique<render::ReflectionProbes>(data.shaderManager);
    data.reflectionProbes->clock = [this] { return frameTicks(); }; // which probes the frame draws
    data.reflectionProbes->setQuality(settings.getClampedInt("graphics/reflectionprobes"));
    data.reflectionProbes->setRefresh(settings.getClampedInt("graphics/reflectionrefresh"));
}

void LoopClient::makeItemIconRenderer() {
    data.itemIconRenderer = std::make_shared<render::ItemIconRenderer>(data.textureManager);
}

void LoopClient::loadTerrain() {
    // The server sends the "terrain.txt" it loaded its own ground from, as a path in the game
    // folder, so both sides read the same descriptor.
    std::string const& path = simulation.terrainPath;
    if (path == own.loadedTerrainPath)
        return;
    own.loadedTerrainPath = path;
    data.grassRenderer.reset();
    data.terrainRenderer.reset();
    own.terrain.reset();
    data.ghostBrick.terrain.reset();
    if (data.physicsWorld)
        data.physicsWorld->setTerrain(nullptr);
    if (path.empty())
        return;
    auto terrain = std::make_shared<simulation::Terrain>();
    std::string reason;
    // A path from the server that leaves the game folder is never read.
    bool inside = isPathInsideGameFolder(path);
    if (!inside)
        reason = path + " isn't inside the game folder";
    if (!inside || !terrain->load(path, reason)) {
        error("Couldn't load the server's terrain: " + escapeForLog(reason) + ", the ground here won't match theirs");
        return;
    }
    own.terrain = terrain;
    data.ghostBrick.terrain = terrain;
    data.ghostBrick.keepAboveGround();
    if (data.physicsWorld)
        data.physicsWorld->setTerrain(terrain);
    if (!data.shaderManager)
        return;
    data.terrainRenderer = std::make_unique<render::TerrainRenderer>(terrain, data.shaderManager, data.textureManager);
    if (terrain->grass > 0) {
        data.grassRenderer = std::make_unique<render::GrassRenderer>(terrain, data.shaderManager, data.textureManager);
        data.grassRenderer->setDensity(data.spriteDensity);
    }
}

} // namespace qvl::client
