#include "client/LoopClient.h"

#include <cmath>
#include <filesystem>

#include <SDL2/SDL.h>

#include "audio/VoiceChat.h"
#include "client/FrameRequests.h"
#include "core/ExecutableArguments.h"
#include "core/AtomicFile.h"
#include "core/FileFunctions.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "network/Client.h"
#include "render/Camera.h"
#include "server/LoopServer.h"
#include "simulation/Dynamic.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "simulation/Terrain.h"
#include "tools/CustomDecalStore.h"
#include "ui/InputMap.h"

namespace qvl::client {

LoopClient::Own::Own() = default;
LoopClient::Own::~Own() = default;

LoopClient::LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings)
    : programArguments(&arguments) {
    LogScope scope("LoopClient::LoopClient");

    // The bindings complete and migrate their settings, which are stored at once.
    data.inputMap = std::make_shared<ui::InputMap>(settings);
    settings->exportToFile("Config/settings.txt");

    // The remembered state (window size, name, last server, account) lives in its own file,
    // readable by its user only; a first start creates it empty.
    if (!std::filesystem::exists("Config/state.txt") && !writeFileAtomic("Config/state.txt", "", 0600))
        error("Couldn't create Config/state.txt");
    data.stateFile = std::make_shared<SettingManager>("Config/state.txt");

    data.renderContext = std::make_shared<graphics::RenderContext>(settings, data.stateFile);
    if (!data.renderContext->valid) {
        error("Could not create a valid render context, aborting client startup.");
        return;
    }

    data.textureManager = std::make_shared<graphics::TextureManager>();
    data.textureManager->setTextureFiltering(settings->getClampedInt("graphics/texturefiltering"));

    data.shaderManager = std::make_shared<graphics::ShaderManager>();
    if (data.shaderManager->readShaderList("Shaders/shadersList.txt"))
        error("Error loading shaders, see error log.");

    info("Start up complete");
    graphics::printAllGraphicsErrors("End of initalization");
    own.startupOk = true;
}

LoopClient::~LoopClient() {
    // A joined game is left first: the server sees the player go, and the world objects that
    // only leaving deletes are released.
    if (own.client && programArguments)
        leaveServer(*programArguments);
    // The GL objects of shaders and textures go while the context still exists.
    data.shaderManager.reset();
    data.textureManager.reset();
    data.renderContext.reset();
}

void LoopClient::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    // A server hosted in this process ticks here, on this thread; its tick points the shared
    // physics-world pointer at its own world, so it is pointed back before the client's steps.
    if (own.hostedServer) {
        own.hostedServer->run(elapsedMs, arguments, settings);
        if (data.physicsWorld)
            simulation::SimObject::world = data.physicsWorld;
    }

    if (own.client) {
        if (own.client->run(data, simulation, arguments) != 0)
            leaveServer(arguments);
        FrameRequests::sendControlledObjects(own.client.get(), simulation.controlledObjects, own.lastControlledSendMs,
                                             static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)));
        // Also in the frame in which the connection ended.
        FrameRequests::advanceTimeOfDay(simulation, elapsedMs);
    }
    FrameRequests::updateWaveClock(simulation, elapsedMs);

    handleInput(arguments, *settings);

    if (data.physicsWorld)
        data.physicsWorld->step(elapsedMs);

    data.renderContext->select();
    data.renderContext->clear(0.1f, 0.12f, 0.16f, 1.0f, true);
    data.renderContext->swap();
    own.frameCount++;
}

void LoopClient::handleInput(ExecutableArguments& arguments, SettingManager const& settings) {
    ui::InputMap& input = *data.inputMap;
    int keyCount = 0;
    Uint8 const* keyStates = SDL_GetKeyboardState(&keyCount);
    input.setKeyStates(keyStates, keyCount);

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        input.handleInput(event);
        if (event.type == SDL_QUIT) {
            // The rest of the queue stays for later.
            quit(arguments, settings);
            break;
        }
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
            event.window.data1 > 0 && event.window.data2 > 0) {
            data.renderContext->setSize(static_cast<unsigned>(event.window.data1),
                                        static_cast<unsigned>(event.window.data2));
            if (simulation.camera && data.renderContext->height > 0)
                simulation.camera->aspect =
                    static_cast<float>(data.renderContext->width) / static_cast<float>(data.renderContext->height);
        }
    }
    // No window takes the keyboard yet; the user interface will hold commands back while it does.
    input.setSuppressed(false);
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

void LoopClient::leaveServer(ExecutableArguments& arguments) {
    info("Leaving server");
    if (data.customDecalStore)
        data.customDecalStore->clear();
    if (!data.inMenuDemo)
        own.menuDemoStarted = false;
    data.inMenuDemo = false;
    own.pushToTalk = false;
    own.awaitingIntroduction = false;
    simulation.canUseFreeCamera = false;
    if (!own.client)
        return;

    // The world goes before the connection, and the physics world only after every body in it.
    if (simulation.camera) {
        simulation.camera->target.reset();
        simulation.camera->minFollowDistance = 0;
    }
    simulation.leave();
    own.client.reset();
    // A connection that ended in the frame in which the acceptance or the last type arrived
    // leaves nothing for the join steps to act on.
    data.challengeReceived = false;
    data.joinAccepted = false;
    data.allTypesReceived = false;
    data.loginNotChecked = false;
    data.acceptedPlayerName.clear();
    data.expectedTypeCount = 0;
    if (data.voiceChat)
        data.voiceChat->clear();
    loadTerrain();
    if (data.physicsWorld) {
        data.physicsWorld.reset();
        simulation::SimObject::world.reset();
    }
    if (data.renderContext)
        data.renderContext->setMouseLock(false);
    arguments.connectionStage = 0;
    own.hostedServer.reset();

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

void LoopClient::loadTerrain() {
    std::string const& named = simulation.terrainName;
    if (named == own.loadedTerrainFolder)
        return;
    own.loadedTerrainFolder = named;
    own.terrain.reset();
    if (data.physicsWorld)
        data.physicsWorld->setTerrain(nullptr);
    if (named.empty())
        return;
    // The server names the folder; one outside the game folder is never read.
    if (!isPathInsideGameFolder(named))
        return;
    auto terrain = std::make_shared<simulation::Terrain>();
    std::string reason;
    if (!terrain->load(named + "/terrain.txt", reason)) {
        error("Couldn't load the server's terrain: " + reason + ", the ground here won't match theirs");
        return;
    }
    own.terrain = terrain;
    if (data.physicsWorld)
        data.physicsWorld->setTerrain(terrain);
}

} // namespace qvl::client
