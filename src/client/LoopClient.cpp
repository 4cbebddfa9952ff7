#include "client/LoopClient.h"

#include <cstdlib>
#include <filesystem>

#include <SDL2/SDL.h>

#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"

namespace qvl::client {

LoopClient::LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    LogScope scope("LoopClient::LoopClient");
    (void)arguments;
    if (char const* limit = std::getenv("QVL_STUB_FRAMES"))
        frameLimit = std::strtol(limit, nullptr, 10);

    // The remembered window size lives in the state file; a first start has none yet.
    if (std::filesystem::exists("Config/state.txt"))
        state = std::make_shared<SettingManager>("Config/state.txt");

    renderContext = std::make_shared<graphics::RenderContext>(settings, state);
    if (!renderContext->valid) {
        error("Could not create a valid render context, aborting client startup.");
        return;
    }

    textures = std::make_shared<graphics::TextureManager>();
    textures->setTextureFiltering(settings->getClampedInt("graphics/texturefiltering"));

    shaders = std::make_shared<graphics::ShaderManager>();
    if (shaders->readShaderList("Shaders/shadersList.txt"))
        error("Error loading shaders, see error log.");

    info("Start up complete");
    graphics::printAllGraphicsErrors("End of initalization");
    startedFlag = true;
}

LoopClient::~LoopClient() = default;

void LoopClient::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    (void)elapsedMs;
    (void)settings;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            arguments.running = false;
        else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
                 event.window.data1 > 0 && event.window.data2 > 0)
            renderContext->setSize(static_cast<unsigned>(event.window.data1), static_cast<unsigned>(event.window.data2));
    }

    renderContext->select();
    renderContext->clear(0.1f, 0.12f, 0.16f, 1.0f, true);
    renderContext->swap();

    frames++;
    if (frameLimit >= 0 && frames >= frameLimit)
        arguments.running = false;
}

} // namespace qvl::client
