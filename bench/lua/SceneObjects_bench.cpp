// The tick's upkeep of lights, emitters and ropes on a real server loop: 10,000 lights (half of
// them fastened to dynamics), 10,000 emitters (half on dynamics, a quarter on bricks, every
// type with a lifetime that is not yet over) and 1,000 ropes between pairs of 2,000 dynamics.
// Nothing is removed in the timed loop: it measures the walk that every tick makes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/DefaultPreferences.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "lua/ScriptHost.h"
#include "network/Server.h"
#include "server/LoopServer.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"

namespace {

using namespace qvl;
namespace fs = std::filesystem;

char const* const sceneScript = R"(
cube = newDynamicType('cube', 'Assets/cube/cube.txt', 1, 1, 1)
addParticleType('spark', {texture = 'spark.png'})
addEmitterType('sparks', {particles = 'spark', lifetimeMS = 86400000})
ds = {}
for i = 1, 2000 do ds[i] = createDynamic(cube, (i % 50) * 4, 2, (i // 50) * 4) end
for i = 1, 10000 do
  local l = createLight(i % 100, 5, i // 100, 1, 1, 1, 10, 0, 0)
  if i % 2 == 0 then l:attachToDynamic(ds[i % 2000 + 1], 0, 1, 0) end
end
for i = 1, 1000 do createRope(ds[2 * i - 1], ds[2 * i], 6) end
)";

// A server in a folder of its own beside the game's assets.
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
        folder = fs::temp_directory_path() / ("qvl_bench_scene_" + std::to_string(getpid()));
        fs::create_directories(folder / "Config");
        fs::create_directory_symlink(assets, folder / "Assets");
        { std::ofstream(folder / "spark.png") << "png"; }
        { std::ofstream(folder / "serverstart.lua") << sceneScript; }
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
        // Emitters: half on dynamics, a quarter on bricks, a quarter free.
        auto& data = loop->data();
        for (int i = 0; i < 2500; i++) {
            bricks::Brick brick;
            brick.x = (i % 50) * 2;
            brick.y = 0;
            brick.z = 300 + (i / 50) * 2;
            bricks.push_back(data.bricks->add(brick));
        }
        loop->scripts()->runString(
            "for i = 1, 10000 do local e = addEmitter('sparks', i % 100, 3, i // 100) "
            "if i % 2 == 0 then e:attachToDynamic(ds[i % 2000 + 1]) end end");
        for (int i = 0; i < 2500; i++)
            if (bricks[static_cast<size_t>(i)])
                data.emitters->objects[static_cast<size_t>(4 * i)]->attachToBrick(bricks[static_cast<size_t>(i)]->id,
                                                                                    bricks[static_cast<size_t>(i)]->center());
        loop->updateRopes();
    }
    ~Scene() {
        loop.reset();
        enet_deinitialize();
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder, previous;
    std::shared_ptr<SettingManager> settings;
    ExecutableArguments arguments{0, nullptr};
    std::unique_ptr<server::LoopServer> loop;
    std::vector<bricks::Brick*> bricks;
};

Scene& scene() {
    static Scene made;
    return made;
}

void counts(benchmark::State& state) {
    auto& data = scene().loop->data();
    state.counters["lights"] = static_cast<double>(data.lights->objects.size());
    state.counters["emitters"] = static_cast<double>(data.emitters->objects.size());
    state.counters["ropes"] = static_cast<double>(data.ropes->objects.size());
}

void BM_UpdateLights(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateLights();
    counts(state);
}
BENCHMARK(BM_UpdateLights)->Unit(benchmark::kMicrosecond);

void BM_UpdateEmitters(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateEmitters();
    counts(state);
}
BENCHMARK(BM_UpdateEmitters)->Unit(benchmark::kMicrosecond);

void BM_UpdateRopes(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateRopes();
    counts(state);
}
BENCHMARK(BM_UpdateRopes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
