#pragma once
// A real server loop for the benchmarks that time its tick steps.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <enet/enet.h>

#include "core/DefaultPreferences.h"
#include "core/EnetMemory.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "lua/ServerScripting.h"
#include "server/LoopServer.h"
#include "simulation/DynamicType.h"

namespace qvl::bench {

// A dedicated server in a temporary folder of its own beside the game's assets, with the log
// silenced, running `script` as its start script; `files` (name, bytes) are written into the
// folder first. The folder goes with it.
struct BenchServer {
    // `open`: open to others, with the TCP file server on the game's port (the default settings
    // name no master server, so nothing is listed).
    // `adjust` changes settings before the loop is made (threaded path finding, say).
    BenchServer(std::string const& name, std::string const& script,
                std::vector<std::pair<std::string, std::string>> const& files = {}, bool open = false,
                std::function<void(SettingManager&)> const& adjust = {}) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::path assets;
        for (fs::path candidate : {fs::path(__FILE__).parent_path() / ".." / "game",
                                   fs::read_symlink("/proc/self/exe", ignored).parent_path() / ".." / ".." / "game"})
            if (fs::exists(candidate / simulation::DynamicType::cubeModelPath, ignored)) {
                assets = fs::canonical(candidate / "Assets");
                break;
            }
        folder = fs::temp_directory_path() / ("qvl_bench_" + name + "_" + std::to_string(getpid()));
        fs::create_directories(folder / "Config");
        fs::create_directory_symlink(assets, folder / "Assets");
        for (auto const& [file, bytes] : files) {
            fs::create_directories((folder / file).parent_path());
            std::ofstream(folder / file, std::ios::binary) << bytes;
        }
        std::ofstream(folder / "serverstart.lua") << script;
        previous = fs::current_path();
        fs::current_path(folder);
        info = [](std::string const&) {};
        error = [](std::string const&) {};
        EnetMemory::startEnet();
        settings = std::make_shared<SettingManager>((folder / "Config/none.txt").string());
        populateDefaults(settings, false);
        if (adjust)
            adjust(*settings);
        arguments.dedicated = true;
        std::mt19937 random(static_cast<unsigned>(getpid()));
        for (int attempt = 0; attempt < 20 && !(loop && loop->started()); attempt++)
            loop = std::make_unique<server::LoopServer>(arguments, settings, "serverstart.lua",
                                                        20000 + static_cast<int>(random() % 40000), open, "", nullptr,
                                                        lua::makeServerScripting);
    }
    ~BenchServer() {
        loop.reset();
        enet_deinitialize();
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    BenchServer(BenchServer const&) = delete;
    BenchServer& operator=(BenchServer const&) = delete;

    std::filesystem::path folder, previous;
    std::shared_ptr<SettingManager> settings;
    ExecutableArguments arguments{0, nullptr};
    std::unique_ptr<server::LoopServer> loop;
};

} // namespace qvl::bench
