#pragma once

#include <memory>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl

namespace qvl::client {

// The game client: builds every client subsystem, then runs one frame at a time.
// So far it opens the window, loads the shader list, keeps the key bindings up to date and
// clears the screen every frame. It ends when SDL asks to quit or the entry point's frame loop
// stops it (SIGINT, SIGTERM).
//
// Its state is three records, built in this order and destroyed in reverse: the client-wide
// ClientProgramData, the client's copy of the world (Simulation) and its own members (Own).
class LoopClient {
public:
    // LoopClient's own members: the frame's bookkeeping (the connection, hosted server and
    // download state join them as the client grows).
    struct Own {
        bool startupOk = false; // start-up reached its end; set last
        long frameCount = 0;    // frames run so far
    };

    // Logs "Start up complete" and sets startupOk once everything is built; without a valid
    // render context it logs why and returns with the flag false.
    LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    ~LoopClient();
    LoopClient(LoopClient const&) = delete;
    LoopClient& operator=(LoopClient const&) = delete;

    // One frame of `elapsedMs` milliseconds: SDL's events (key bindings, window size, quit),
    // then the picture.
    void run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // True only when construction reached its end.
    bool started() const { return own.startupOk; }

    // The three records, for the frame's steps and the in-process test fixture.
    ClientProgramData& programData() { return data; }
    Simulation& world() { return simulation; }
    Own& members() { return own; }

private:
    ClientProgramData data;
    Simulation simulation;
    Own own;
};

} // namespace qvl::client
