// Bricks from scripts on a real server loop: a script planting 10,000 bricks with addBrick, and
// a script walking 100,000 bricks with getBrickIdx (every brick's table made or found in the
// object cache).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "core/DefaultPreferences.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "lua/ScriptHost.h"
#include "network/Server.h"
#include "server/LoopServer.h"
#include "simulation/DynamicType.h"

namespace {

using namespace qvl;
namespace fs = std::filesystem;

// A server in a folder of its own beside the game's assets, with no players.
struct Scene {
    Scene() {
        std::error_code ignored;
        fs::path assets;
        for (fs::path candidate : {fs::path(__FILE__).parent_path() / ".." / ".." / "game",
                                   fs::read_symlink("/proc/self/exe", ignored).parent_path() / ".." / ".." / "game"})
            if (fs::exists(candidate / simulation::DynamicType::cubeModelPath, ignored)) {
                assets = fs::canonical(candidate / "Assets");
                break;
            }
        folder = fs::temp_directory_path() / ("qvl_bench_bricks_" + std::to_string(getpid()));
        fs::create_directories(folder / "Config");
        fs::create_directory_symlink(assets, folder / "Assets");
        { std::ofstream(folder / "serverstart.lua") << ""; }
        previous = fs::current_path();
        fs::current_path(folder);
        info = [](std::string const&) {};
        error = [](std::string const&) {};
        enet_initialize();
        settings = std::make_shared<SettingManager>((folder / "Config/none.txt").string());
        populateDefaults(settings, false);
        arguments.dedicated = true;
        std::mt19937 random(static_cast<unsigned>(getpid()));
        for (int attempt = 0; attempt < 20 && !(loop && loop->started()); attempt++)
            loop = std::make_unique<server::LoopServer>(arguments, settings, "serverstart.lua",
                                                        20000 + static_cast<int>(random() % 40000), false, "", nullptr);
    }
    ~Scene() {
        loop.reset();
        enet_deinitialize();
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void run(std::string const& code) { loop->scripts()->runString(code, "bench"); }
    size_t bricks() { return loop->data().bricks->size(); }

    fs::path folder, previous;
    std::shared_ptr<SettingManager> settings;
    ExecutableArguments arguments{0, nullptr};
    std::unique_ptr<server::LoopServer> loop;
};

Scene& scene() {
    static Scene made;
    return made;
}

void BM_AddBrickFromScript(benchmark::State& state) {
    Scene& made = scene();
    for (auto _ : state) {
        state.PauseTiming();
        made.run("clearAllBricks()");
        made.loop->data().bricks->sendRecent();
        state.ResumeTiming();
        made.run("for i = 0, 9999 do addBrick(i % 100, 0, i // 100, 1, 3, 1, 1, 0.5, 0, 1) end");
    }
    state.counters["bricks"] = static_cast<double>(made.bricks());
    state.counters["bricks/s"] = benchmark::Counter(static_cast<double>(made.bricks()) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddBrickFromScript)->Unit(benchmark::kMillisecond);

void BM_GetBrickIdxLoop(benchmark::State& state) {
    Scene& made = scene();
    made.run("clearAllBricks() for i = 0, 99999 do addBrick(i % 400, 0, i // 400, 1, 1, 1, 1, 1, 1, 1) end");
    made.loop->data().bricks->sendRecent();
    for (auto _ : state)
        made.run("local n = 0 for i = 0, getNumBricks() - 1 do if getBrickIdx(i) then n = n + 1 end end");
    state.counters["bricks"] = static_cast<double>(made.bricks());
    state.counters["bricks/s"] = benchmark::Counter(static_cast<double>(made.bricks()) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetBrickIdxLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
