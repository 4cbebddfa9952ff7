/*
 * Interleaves an in-process client's frames with the servicing of the bots: the idle hook runs a
 * client frame, until() pumps the bots while it runs frames, and `busy` stops the hook from
 * starting a frame inside another.
 */
#include "support/ClientTurns.h"

#include <SDL2/SDL.h>

#include "Bot.h"
#include "graphics/RenderContext.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"

namespace qvl::test {

ClientTurns::ClientTurns(InProcessClient& client) : client(client) {
    bot::Bot::setIdle([this] {
        if (busy)
            return;
        busy = true;
        this->client.runFrames(1, 16.0f);
        busy = false;
    });
}

ClientTurns::~ClientTurns() { end(); }

// The hook captures `this`, so it must be cleared before the object goes; the destructor calls
// this for that reason.
void ClientTurns::end() {
    busy = true;
    bot::Bot::setIdle({});
}

bool ClientTurns::until(std::function<bool()> const& done) {
    busy = true;
    // The bots are pumped before each check, so `done` sees what they have just received.
    bool met = client.runFramesUntil([&] {
        bot::Bot::pumpAll();
        return done();
    });
    busy = false;
    return met;
}

std::string ClientTurns::stopped(DedicatedServer& server) {
    busy = true;
    return server.stop().dump();
}

void ClientTurns::leftClickInGame(InterfaceDriver& driver) {
    auto const& context = client.programData().renderContext;
    context->mouseLocked = true;
    for (bool down : {true, false}) {
        SDL_Event click{};
        click.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        click.button.windowID = SDL_GetWindowID(context->window);
        click.button.button = SDL_BUTTON_LEFT;
        click.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        click.button.clicks = 1;
        SDL_PushEvent(&click);
        driver.frame();
    }
}

} // namespace qvl::test
