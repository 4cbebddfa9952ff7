#include "client/LoopClient.h"

#include <filesystem>

#include <SDL2/SDL.h>

#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"
#include "ui/InputMap.h"

namespace qvl::client {

LoopClient::LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    LogScope scope("LoopClient::LoopClient");
    (void)arguments;

    // The bindings complete and migrate their settings, which are stored at once.
    data.inputMap = std::make_shared<ui::InputMap>(settings);
    settings->exportToFile("Config/settings.txt");

    // The remembered window size lives in the state file; a first start has none yet.
    if (std::filesystem::exists("Config/state.txt"))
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
    // The GL objects of shaders and textures go while the context still exists.
    data.shaderManager.reset();
    data.textureManager.reset();
    data.renderContext.reset();
}

void LoopClient::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    (void)elapsedMs;
    (void)settings;
    ui::InputMap& input = *data.inputMap;
    int keyCount = 0;
    Uint8 const* keyStates = SDL_GetKeyboardState(&keyCount);
    input.setKeyStates(keyStates, keyCount);
    // No window takes the keyboard yet; the user interface will hold commands back while it does.
    input.setSuppressed(false);

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            arguments.running = false;
        else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
                 event.window.data1 > 0 && event.window.data2 > 0)
            data.renderContext->setSize(static_cast<unsigned>(event.window.data1),
                                        static_cast<unsigned>(event.window.data2));
        else
            input.handleInput(event);
    }

    data.renderContext->select();
    data.renderContext->clear(0.1f, 0.12f, 0.16f, 1.0f, true);
    data.renderContext->swap();
    own.frameCount++;
}

} // namespace qvl::client
