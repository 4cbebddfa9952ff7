#pragma once

#include <memory>
#include <string>

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl

namespace qvl::environment {
class SkySettings;
}

namespace qvl::server {

// The port of hosting/port when it is a usable one (1024..65535), else 8765.
int hostingPort(std::shared_ptr<SettingManager> settings);

// The game server: built in its fixed order, ticked by the frame loop.
// So far it runs its start script's check and an empty tick; the world comes with the server loop.
class LoopServer {
public:
    // `forOthers`: listed and serving content files. `sky` is applied and not kept.
    LoopServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings, std::string const& startScript,
               int port, bool forOthers, std::string const& terrain, environment::SkySettings const* sky);
    ~LoopServer();
    LoopServer(LoopServer const&) = delete;
    LoopServer& operator=(LoopServer const&) = delete;

    // One tick, given the milliseconds since the previous pass of the frame loop.
    void run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // True only when construction ran the start script successfully.
    bool started() const { return startedFlag; }
    int port() const { return listenPort; }

private:
    bool startedFlag = false;
    int listenPort = 0;
    long ticks = 0;
    long tickLimit = -1; // QVL_STUB_TICKS: ends the program after that many ticks (tests)
};

// The shared program state while a server exists (scripts reach it through this).
extern ExecutableArguments* LUA_args;

} // namespace qvl::server
