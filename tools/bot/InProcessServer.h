#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <enet/enet.h>

#include "core/DefaultPreferences.h"
#include "core/EnetMemory.h"
#include "core/ExecutableArguments.h"
#include "core/SettingManager.h"
#include "lua/ServerScripting.h"
#include "network/Server.h"
#include "server/LoopServer.h"

namespace qvl::bot {

// A dedicated server loop in this process, for programs that drive it with bots outside the
// test framework (a fuzzer, a benchmark): a temporary game folder (the repository's Assets
// linked in, `startScript` as its start script) made the working directory, a loopback port of
// its own, default settings. Aborts when the server cannot start: such a program has nothing to
// run then. Everything goes, and the working directory comes back, when it is destroyed.
class InProcessServer {
public:
    InProcessServer(std::string const& sourceDir, std::string const& startScript) {
        char folderTemplate[] = "/tmp/qvl-in-process-XXXXXX";
        if (!mkdtemp(folderTemplate))
            std::abort();
        folder = folderTemplate;
        previousPath = std::filesystem::current_path();
        std::filesystem::create_directory_symlink(std::filesystem::path(sourceDir) / "game/Assets", folder / "Assets");
        std::ofstream(folder / "serverstart.lua") << startScript;
        std::filesystem::current_path(folder);
        EnetMemory::startEnet();
        settings = std::make_shared<SettingManager>((folder / "Config/none.txt").string());
        populateDefaults(settings, false);
        arguments.dedicated = true;
        for (int attempt = 0; attempt < 50 && !(loop && loop->endpoint() && loop->endpoint()->valid); attempt++)
            loop = std::make_unique<server::LoopServer>(arguments, settings, "serverstart.lua",
                                                        20000 + (getpid() * 7 + attempt * 131) % 40000, false, "",
                                                        nullptr, lua::makeServerScripting);
        if (!loop || !loop->started())
            std::abort();
    }
    ~InProcessServer() {
        loop.reset();
        enet_deinitialize();
        std::error_code ignored;
        std::filesystem::current_path(previousPath, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    InProcessServer(InProcessServer const&) = delete;
    InProcessServer& operator=(InProcessServer const&) = delete;

    // One tick of `ms` milliseconds.
    void tick(float ms = 25.0f) { loop->run(ms, arguments, settings); }
    server::LoopServer& server() { return *loop; }

private:
    std::filesystem::path folder;
    std::filesystem::path previousPath;
    std::shared_ptr<SettingManager> settings;
    ExecutableArguments arguments{0, nullptr};
    std::unique_ptr<server::LoopServer> loop;
};

} // namespace qvl::bot
