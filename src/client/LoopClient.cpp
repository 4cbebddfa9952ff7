#include "client/LoopClient.h"

#include <cstdlib>

#include <SDL2/SDL.h>

#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"

namespace qvl::client {

LoopClient::LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    LogScope scope("LoopClient::LoopClient");
    (void)arguments;
    (void)settings;
    if (char const* limit = std::getenv("QVL_STUB_FRAMES"))
        frameLimit = std::strtol(limit, nullptr, 10);

    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        error("Could not create a valid render context, aborting client startup.");
        return;
    }
    info("Start up complete");
    startedFlag = true;
}

LoopClient::~LoopClient() = default;

void LoopClient::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    (void)elapsedMs;
    (void)settings;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_QUIT)
            arguments.running = false;
    frames++;
    if (frameLimit >= 0 && frames >= frameLimit)
        arguments.running = false;
}

} // namespace qvl::client
