// The dynamic kind's hottest script calls, as a game script makes them:
//   - a tick's worth of 10,000 setPosition and 10,000 getPosition calls spread over 5,000
//     dynamics (time per tick and per call);
//   - getDynamicId over a registry of 10,000 dynamics (time per call), which goes through the
//     registry's id index rather than a scan.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "core/Logger.h"
#include "lua/DynamicFunctions.h"
#include "lua/ObjHolderLua.h"
#include "lua/ScriptHost.h"
#include "lua/WeakPtrLua.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"

namespace {

using namespace qvl;
using simulation::Dynamic;
using simulation::DynamicType;

// The server's script host with the dynamic kind registered, a world and `count` cubes on a
// grid, their tables in the Lua array `ds`.
struct DynamicScene {
    explicit DynamicScene(int count) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        for (fs::path const& candidate :
             {fs::path(__FILE__).parent_path() / ".." / ".." / "game",
              fs::read_symlink("/proc/self/exe", ignored).parent_path() / ".." / ".." / "game"})
            if (fs::exists(candidate / DynamicType::cubeModelPath, ignored)) {
                fs::current_path(candidate);
                break;
            }
        info = [](std::string const&) {};
        error = [](std::string const&) {};
        world = std::make_shared<simulation::PhysicsWorld>();
        pd.world = world;
        pd.lua = host.state();
        host.attachServer(&pd, nullptr);
        dynamics.luaMetatable = "metatable_dynamic";
        dynamics.luaPtrMetatable = "metatable_dynamic_ptr";
        dynamics.luaState = host.state();
        luaL_Reg* methods = lua::getDynamicFunctions(host.state());
        lua::makeKindMetatable<Dynamic>(host.state(), "metatable_dynamic", "metatable_dynamic_ptr", methods);
        delete[] methods;
        pd.dynamics = &dynamics;
        host.runString("cube = newDynamicType('cube', 'Assets/cube/cube.txt', 1, 1, 1) ds = {} "
                       "for i = 1, " +
                       std::to_string(count) + " do ds[i] = createDynamic(cube, (i % 100) * 3, 2, (i // 100) * 3) end");
    }
    ~DynamicScene() { dynamics.clear(); }
    void load(std::string const& code) {
        luaL_loadstring(host.state(), code.c_str());
        lua_setglobal(host.state(), "work");
    }
    void call() {
        lua_getglobal(host.state(), "work");
        lua_call(host.state(), 0, 0);
    }

    std::shared_ptr<simulation::PhysicsWorld> world;
    server::ServerProgramData pd;
    lua::ScriptHost host;
    simulation::ObjHolder<Dynamic> dynamics{simulation::SimObjectType::dynamic, nullptr};
};

void reportPerCall(benchmark::State& state, double callsPerIteration) {
    double calls = static_cast<double>(state.iterations()) * callsPerIteration;
    state.counters["time_per_call"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SetAndGetPositionTick(benchmark::State& state) {
    DynamicScene scene(5000);
    scene.load("local ds = ds for i = 1, 10000 do local d = ds[(i - 1) % 5000 + 1] "
               "local x, y, z = d:getPosition() d:setPosition(x, y, z + 0.001) end");
    for (auto _ : state)
        scene.call();
    reportPerCall(state, 20000.0);
}
BENCHMARK(BM_SetAndGetPositionTick)->Unit(benchmark::kMillisecond);

void BM_GetDynamicIdOverTenThousand(benchmark::State& state) {
    DynamicScene scene(10000);
    scene.load("local ds, get = ds, getDynamicId for i = 1, 10000 do local d = get(ds[i].id) end");
    for (auto _ : state)
        scene.call();
    reportPerCall(state, 10000.0);
}
BENCHMARK(BM_GetDynamicIdOverTenThousand)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
