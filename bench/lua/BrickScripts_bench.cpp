// Bricks from scripts on a real server loop: a script planting 10,000 bricks with addBrick, and
// a script walking 100,000 bricks with getBrickIdx (every brick's table made or found in the
// object cache).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchServer.h"
#include "bricks/BrickHolder.h"
#include "lua/ScriptHost.h"
#include "server/LoopServer.h"

namespace {

using namespace qvl;

// A server in a folder of its own beside the game's assets, with no players.
struct Scene {
    bench::BenchServer server{"bricks", ""};
    std::unique_ptr<server::LoopServer>& loop = server.loop;

    void run(std::string const& code) { loop->scripts()->runString(code, "bench"); }
    size_t bricks() { return loop->data().bricks->size(); }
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
    state.counters["bricks/s"] =
        benchmark::Counter(static_cast<double>(made.bricks()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddBrickFromScript)->Unit(benchmark::kMillisecond);

void BM_GetBrickIdxLoop(benchmark::State& state) {
    Scene& made = scene();
    made.run("clearAllBricks() for i = 0, 99999 do addBrick(i % 400, 0, i // 400, 1, 1, 1, 1, 1, 1, 1) end");
    made.loop->data().bricks->sendRecent();
    for (auto _ : state)
        made.run("local n = 0 for i = 0, getNumBricks() - 1 do if getBrickIdx(i) then n = n + 1 end end");
    state.counters["bricks"] = static_cast<double>(made.bricks());
    state.counters["bricks/s"] =
        benchmark::Counter(static_cast<double>(made.bricks()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetBrickIdxLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
