#include "client/LoopClient.h"

#include <SDL2/SDL.h>

#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "render/Camera.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"

namespace qvl::client {

void LoopClient::handleInput(float, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    ui::InputMap& input = *data.inputMap;
    int keyCount = 0;
    Uint8 const* keyStates = SDL_GetKeyboardState(&keyCount);
    input.setKeyStates(keyStates, keyCount);

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        input.handleInput(event);
        data.userInterface->handleInput(event, data.inputMap);
        if (event.type == SDL_QUIT) {
            // The rest of the queue stays for later.
            quit(arguments, *settings);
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
    // Commands are held back while the user interface has the keyboard (typing a chat line).
    input.setSuppressed(data.userInterface->wantsSuppression());
    runWindowRequests(arguments, settings);
}

} // namespace qvl::client
