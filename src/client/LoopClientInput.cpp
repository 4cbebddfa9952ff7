#include "client/LoopClient.h"

#include <algorithm>

#include <SDL2/SDL.h>

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"
#include "client/ToolRequests.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "graphics/TextureManager.h"
#include "online/MasterServer.h"
#include "render/Camera.h"
#include "render/GrassRenderer.h"
#include "render/ItemIconRenderer.h"
#include "render/ParticleSystem.h"
#include "render/ReflectionProbes.h"
#include "render/Skybox.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickDebris.h"
#include "tools/BrickHotbar.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "tools/PlayerListWindow.h"
#include "ui/ChatWindow.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
#include "ui/SettingsMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {

using ui::InputCommand;

namespace {

// A held Escape repeats about 30 times a second; a click is taken within a few frames.
constexpr size_t maxEscapesBehindClick = 16;

} // namespace

void LoopClient::handleInput(float milliseconds, ExecutableArguments& arguments,
                             std::shared_ptr<SettingManager> settings) {
    ui::InputMap& input = *data.inputMap;
    int keyCount = 0;
    Uint8 const* keyStates = own.keyboardState ? own.keyboardState(&keyCount) : SDL_GetKeyboardState(&keyCount);
    input.setKeyStates(keyStates, keyCount);

    // Also without an event: a window manager may size a new window differently from what was
    // asked, and a viewport left at the asked size draws the scene into part of the window.
    followDrawableSize(*settings);
    // Escapes that came behind a click act once the windows have taken the click, so that a click
    // and then Escape within one frame do what they do one after the other: Escape closing the
    // window at once would lose the click on it.
    if (!own.escapesBehindClick.empty() && !(data.userInterface && data.userInterface->clickWaiting())) {
        std::vector<std::pair<bool, bool>> escapes;
        escapes.swap(own.escapesBehindClick);
        for (auto [chatWasTyping, repeat] : escapes)
            handleEscape(chatWasTyping, repeat, arguments);
    }
    SDL_Event event;
    bool stop = false;
    while (!stop && SDL_PollEvent(&event)) {
        // The chat window ends its own typing on Escape when it sees the key, before the loop does.
        bool chatWasTyping = data.chatWindow && data.chatWindow->typing;
        handleInputEvent(event, arguments, settings, chatWasTyping, stop);
    }
    // Commands are held back while the user interface has the keyboard (typing a chat line).
    if (data.userInterface)
        input.setSuppressed(data.userInterface->wantsSuppression());
    if (data.settingsMenu && data.settingsMenu->pollForChanges())
        reapplySettings(settings);
    windowFlow.run(arguments, settings);
    if (!arguments.running)
        return;
    if (arguments.connectionStage != ConnectionStage::menu && !data.inMenuDemo)
        runInGameCommands(milliseconds, arguments);
    followOpenWindows(arguments);
}

void LoopClient::followOpenWindows(ExecutableArguments const& arguments) {
    graphics::RenderContext* context = data.renderContext.get();
    if (!context || !data.userInterface)
        return;
    // In a game the mouse points while any window is open and looks again once the last of them
    // has closed, whichever way it closed (Escape, its close box, a choice made in it), so it
    // never depends on which window went last or on a toggle pressed in between.
    int const open = data.userInterface->getOpenWindowCount();
    bool const inGame = arguments.connectionStage == ConnectionStage::inGame && !data.inMenuDemo;
    if (inGame && open > 0 && context->mouseLocked)
        context->setMouseLock(false);
    else if (inGame && open == 0 && own.windowsWereOpen && !context->mouseLocked)
        context->setMouseLock(true);
    own.windowsWereOpen = open > 0;
}

void LoopClient::followDrawableSize(SettingManager const& settings) {
    graphics::RenderContext* context = data.renderContext.get();
    if (!context || !context->window)
        return;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(context->window, &width, &height);
    if (width <= 0 || height <= 0 || (width == context->width && height == context->height))
        return;
    context->setSize(static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (simulation.camera)
        simulation.camera->setAspectRatio(static_cast<float>(width) / static_cast<float>(height));
    createWaterTargets(settings);
    createGodRayTarget(settings);
}

void LoopClient::handleInputEvent(SDL_Event& event, ExecutableArguments& arguments,
                                  std::shared_ptr<SettingManager> const& settings, bool chatWasTyping, bool& stop) {
    graphics::RenderContext* context = data.renderContext.get();
    // A key pressed for "Bind Key" is the binding, Escape too: it must not also close a window.
    bool const binding =
        data.settingsMenu && data.settingsMenu->isOpen && data.settingsMenu->pendingBind != InputCommand::none;
    if (data.userInterface && data.userInterface->handleInput(event, data.inputMap) && context)
        context->setMouseLock(false);
    // Judged per event: once the chat key opens the box, the keys after it in this same batch
    // are its text, not commands waiting for the box to close.
    if (data.userInterface)
        data.inputMap->setSuppressed(data.userInterface->wantsSuppression());
    data.inputMap->handleInput(event);
    bool locked = context && context->mouseLocked;

    switch (event.type) {
    case SDL_QUIT:
        // The rest of the queue stays for later.
        quit(arguments, *settings);
        stop = true;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            followDrawableSize(*settings);
        break;
    case SDL_KEYDOWN:
        // Key repeats act too: each key-down of Escape takes one step back.
        if (event.key.keysym.sym == SDLK_ESCAPE && !binding) {
            bool const repeat = event.key.repeat != 0;
            if (own.escapesBehindClick.empty() && !(data.userInterface && data.userInterface->clickWaiting()))
                handleEscape(chatWasTyping, repeat, arguments);
            else if (own.escapesBehindClick.size() < maxEscapesBehindClick)
                own.escapesBehindClick.push_back({chatWasTyping, repeat});
        }
        break;
    case SDL_MOUSEMOTION:
        if (locked && simulation.camera)
            simulation.camera->turn(-static_cast<float>(event.motion.xrel), -static_cast<float>(event.motion.yrel));
        break;
    case SDL_MOUSEWHEEL:
        if (locked && data.userInterface && !data.userInterface->shouldUnlockMouse()) {
            takeKeysBeforeWheel(arguments);
            int step = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
            // The paint menu first, then the item hot bar, then the brick hot bar.
            if (!(data.paintMenu && data.paintMenu->scroll(step)) &&
                !(data.itemHotbar && data.itemHotbar->scroll(step)) && data.brickHotbar)
                data.brickHotbar->scroll(step);
        }
        break;
    case SDL_DROPFILE:
        if (event.drop.file) {
            if (data.appearanceEditor && data.appearanceEditor->isOpen)
                data.appearanceEditor->dropFile(event.drop.file);
            SDL_free(event.drop.file);
            event.drop.file = nullptr;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        handleMousePress(event.button.button, arguments);
        break;
    case SDL_MOUSEBUTTONUP:
        handleMouseRelease(event.button.button, arguments);
        break;
    default:
        break; // text typed into a window reaches only the user interface
    }
}

void LoopClient::handleEscape(bool chatWasTyping, bool repeat, ExecutableArguments const& arguments) {
    // A held Escape steps back through what is open and then stops: its repeats never open the
    // escape menu, nor close the one its own press opened. Otherwise a press held past the
    // keyboard's repeat delay flips the menu open and shut with every repeat, and ends with it
    // shut as often as open, as if the key had been ignored.
    if (!repeat)
        own.escapeOpenedMenu = false;
    else if (own.escapeOpenedMenu)
        return;
    ui::UserInterface* ui = data.userInterface.get();
    graphics::RenderContext* context = data.renderContext.get();
    // A question to the player takes Escape as its no, and nothing else happens with that press.
    if (!repeat && ui && ui->declineQuestion()) {
        own.escapeOpenedMenu = true;
        return;
    }
    // The main menu is the backdrop of the other windows at the menu, not one that Escape closes:
    // it would only open again, and the escape menu could never be reached there.
    ui::Window const* mainMenu = data.mainMenu.get();
    int openWindows = ui ? ui->getOpenWindowCount() - (mainMenu && mainMenu->isOpen ? 1 : 0) : 0;
    if (chatWasTyping) {
        if (data.chatWindow->typing)
            data.chatWindow->stopTyping(true);
        return;
    }
    if (data.vehicleGhost.active && openWindows == 0) {
        data.vehicleGhost.cancel();
        return;
    }
    if (data.selectionBox.active() && openWindows == 0) {
        data.selectionBox.switchOff();
        return;
    }
    if (data.appearanceEditor && data.appearanceEditor->isOpen && data.appearanceEditor->handleEscape())
        return;
    if (openWindows > 0) {
        ui->closeOneWindow(mainMenu);
        if (context && !context->mouseLocked && ui->getOpenWindowCount() == 0 &&
            arguments.connectionStage != ConnectionStage::menu && !data.inMenuDemo)
            context->setMouseLock(true);
        return;
    }
    if (repeat)
        return;
    if (data.escapeMenu) {
        data.escapeMenu->open();
        own.escapeOpenedMenu = true;
    }
    if (context)
        context->setMouseLock(false);
}

void LoopClient::reapplySettings(std::shared_ptr<SettingManager> const& settings) {
    SettingManager const& s = *settings;
    int resolutionX = s.getInt("graphics/startresolutionx");
    int resolutionY = s.getInt("graphics/startresolutiony");
    if (resolutionX != data.screenSize[0] || resolutionY != data.screenSize[1]) {
        data.screenSize = {resolutionX, resolutionY};
        if (!s.getBool("graphics/startfullscreen") && data.renderContext && resolutionX > 0 && resolutionY > 0)
            data.renderContext->resizeWindow(static_cast<unsigned>(resolutionX), static_cast<unsigned>(resolutionY));
    }
    if (graphics::RenderContext::windowCalls.setSwapInterval(s.getBool("graphics/usevsync") ? 1 : 0) != 0)
        error(std::string("SDL_GL_SetSwapInterval failed SDL_GetError: ") + SDL_GetError());
    Logger::setDebug(s.getBool("logger/verbose"));
    if (data.masterServer)
        data.masterServer->setBaseUrl(s.getString("network/masterserver"));
    if (simulation.camera)
        simulation.camera->updateSettings(settings);
    applyDrawDistance();
    if (data.userInterface)
        data.userInterface->updateSettings(settings);
    simulation.snapshotBufferMs = static_cast<float>(s.getInt("network/snapshotbuffer"));
    createWaterTargets(s);
    createShadowTarget(s);
    createGodRayTarget(s);

    if (data.audio)
        data.audio->setVolumes(s.getFloat("audio/mastervolume"), s.getFloat("audio/musicvolume"));
    own.muteMenu = s.getBool("audio/mutemenu");
    bool tips = s.getBool("gui/showtips");
    if (data.mainMenu) {
        data.mainMenu->menuMuted = own.muteMenu;
        // A box once shown stays until the next start, so that its tick can be set again.
        data.mainMenu->showTipsTicked = tips;
        if (tips)
            data.mainMenu->showTipBox = true;
    }
    int reverb = s.getInt("audio/reverbquality");
    int occlusion = s.getInt("audio/occlusionquality");
    if (data.audio) {
        data.audio->setEnvironmentOptions(reverb, occlusion);
        data.audio->setVoiceVolume(s.getFloat("audio/voicevolume"));
    }
    data.acousticProbe.setQuality(reverb, occlusion);
    if (data.voiceChat)
        data.voiceChat->setMicrophone(s.getString("audio/microphone"), s.getFloat("audio/microphonevolume"));
    if (simulation.brickDebris)
        simulation.brickDebris->setLifetime(s.getFloat("graphics/brickdebrisseconds"));
    if (data.particleSystem)
        data.particleSystem->setMaxParticles(s.getInt("graphics/maxparticles"));
    data.printVideos.maxPlaying = std::max(0, s.getInt("graphics/maxvideoprints"));
    data.imageBasedLighting = s.getBool("graphics/imagebasedlighting");
    data.depthPrepass = s.getBool("graphics/depthprepass");
    data.predictCollisions = s.getBool("network/predictcollisions");
    data.rain.setQuality(s.getInt("graphics/rainquality"), data.textureManager);
    if (data.textureManager)
        data.textureManager->setTextureFiltering(s.getInt("graphics/texturefiltering"));
    data.spriteDensity = s.getInt("graphics/spritedensity");
    if (data.skybox)
        data.skybox->setSkyQuality(s.getInt("graphics/skyquality"));
    if (data.reflectionProbes) {
        data.reflectionProbes->setQuality(s.getInt("graphics/reflectionprobes"));
        data.reflectionProbes->setRefresh(s.getInt("graphics/reflectionrefresh"));
    }
    if (data.grassRenderer)
        data.grassRenderer->setDensity(data.spriteDensity);
    data.itemIcons3d = s.getBool("graphics/itemicons3d");
    if (!data.itemIcons3d)
        data.itemIconRenderer.reset();
    else if (!data.itemIconRenderer)
        makeItemIconRenderer();
}

void LoopClient::runInGameCommands(float milliseconds, ExecutableArguments const& arguments) {
    ui::InputMap& input = *data.inputMap;
    bool inGame = arguments.connectionStage == ConnectionStage::inGame;
    render::Camera* camera = simulation.camera.get();
    if (input.pollCommand(InputCommand::toggleMouseLock) && data.renderContext)
        data.renderContext->setMouseLock(!data.renderContext->mouseLocked);
    if (camera) {
        camera->control(milliseconds, data.inputMap);
        camera->zooming = input.isCommandKeydown(InputCommand::zoomHold);
    }
    if (inGame)
        updateFlashlight(milliseconds);
    if (input.pollCommand(InputCommand::switchPerson) && camera)
        camera->swapPerson();

    // Presses made before the game began are used up here rather than kept for later.
    bool dropCamera = input.pollCommand(InputCommand::dropCameraAtPlayer);
    bool dropPlayer = input.pollCommand(InputCommand::dropPlayerAtCamera);
    if (inGame) {
        if (dropCamera)
            setFreeCamera(true, nullptr);
        if (dropPlayer)
            dropPlayerAtCamera();
        checkFreeCamera();
    }
    if (input.pollCommand(InputCommand::debugView) && data.debugMenu)
        data.debugMenu->physicsView = !data.debugMenu->physicsView;
    if (input.pollCommand(InputCommand::playerList) && inGame && data.playerListWindow)
        data.playerListWindow->toggle();
    if (input.pollCommand(InputCommand::voiceChat))
        own.pushToTalk = !own.pushToTalk;

    runBuildingCommands(milliseconds);

    Client* client = own.client.get();
    if (input.pollCommand(InputCommand::nextVehicleSeat) && client && ControllerStep::getRiddenVehicle(simulation))
        ToolRequests::sendSeatCycle(client);
    if (input.pollCommand(InputCommand::reload))
        ToolRequests::sendKeyCommand(client, 1);
    if (input.pollCommand(InputCommand::switchFireMode))
        ToolRequests::sendKeyCommand(client, 2);
}

} // namespace qvl::client
