#include "server/LoopServer.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"

namespace qvl::server {

ExecutableArguments* LUA_args = nullptr;

int hostingPort(std::shared_ptr<SettingManager> settings) {
    int port = settings ? settings->getInt("hosting/port") : 0;
    return port >= 1024 && port <= 65535 ? port : 8765;
}

LoopServer::LoopServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings,
                       std::string const& startScript, int port, bool forOthers, std::string const& terrain,
                       environment::SkySettings const* sky)
    : listenPort(port) {
    LogScope scope("LoopServer::LoopServer");
    (void)settings;
    (void)forOthers;
    (void)terrain;
    (void)sky;
    LUA_args = &arguments;

    if (char const* limit = std::getenv("QVL_STUB_TICKS"))
        tickLimit = std::strtol(limit, nullptr, 10);

    // Until scripting exists the start script counts as run when it can be read.
    std::ifstream script(startScript, std::ios::binary);
    if (!script.is_open()) {
        error("Error loading " + startScript + ": cannot open " + startScript);
        // Someone at a terminal gets to read the error; a service manager or a pipe never
        // waits on input that will not come.
        if (arguments.dedicated && isatty(STDIN_FILENO)) {
            info("Input any text to exit.");
            std::string word;
            std::cin >> word;
        }
        return;
    }
    info("Server running");
    startedFlag = true;
}

LoopServer::~LoopServer() { LUA_args = nullptr; }

void LoopServer::run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    (void)elapsedMs;
    (void)settings;
    ticks++;
    if (tickLimit >= 0 && ticks >= tickLimit)
        arguments.running = false;
}

} // namespace qvl::server
