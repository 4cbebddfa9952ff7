// The default game's autosave of a million-brick world: the shipped start script on a real
// server, its save interval cut to one second, three seconds of ticks after the start, then a
// brick planted before every tick so that every turn saves, ticked every 25 ms of wall time for
// ten seconds as the dedicated loop does.
//   maxTickMs: the longest tick (the target is at most 50 ms); p50TickMs the median;
//   slowTicks: ticks over 50 ms; saves: "Saved" lines logged, the saves written meanwhile.
// For the figure before a change, build this file against the code before it and run both,
// alternated, on the same cores (taskset).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "BenchClock.h"
#include "BenchFixtures.h"
#include "BenchPaths.h"
#include "BenchServer.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "server/ServerProgramData.h"

namespace {

using namespace qvl;

std::string defaultGameSavingEverySecond() {
    std::string script;
    std::ifstream file(bench::findSourceRoot() / "game/serverstart.lua", std::ios::binary);
    script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    std::string const shipped = "autoSaveMS = 60000";
    size_t at = script.find(shipped);
    if (at != std::string::npos)
        script.replace(at, shipped.size(), "autoSaveMS = 1000");
    return script;
}

void BM_AutoSaveMillionBricks(benchmark::State& state) {
    int const bricks = 1000000;
    bench::BenchServer server("AutoSave", defaultGameSavingEverySecond(),
                              {{"Saves/autosave.qvl", bench::makeBrickFieldSave(bricks, 1000)}});
    if (!server.loop || !server.loop->started() || server.loop->data().bricks->size() != size_t(bricks)) {
        state.SkipWithError("the default game did not start with the saved bricks");
        return;
    }
    int saves = 0;
    info = [&saves](std::string const& line) { saves += line.rfind("Saved ", 0) == 0; };
    lua_State* L = server.loop->data().lua;
    std::vector<double> ticks;
    int planted = 0;
    // Three seconds of ticks first, nothing planted: a real server's first timed save comes a
    // minute after the start at the earliest, and the save thread readies its room meanwhile.
    for (double settled = bench::nowMs() + 3000; bench::nowMs() < settled;) {
        server.loop->run(25.0f, server.arguments, server.settings);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    for (auto _ : state) {
        double const end = bench::nowMs() + 10000;
        while (bench::nowMs() < end) {
            // Beside the million, in a row of their own.
            std::string plant = "addBrick(" + std::to_string(planted++) + ", 0, 600, 1, 3, 1, 1, 1, 1, 1)";
            luaL_dostring(L, plant.c_str());
            lua_settop(L, 0);
            double started = bench::nowMs();
            server.loop->run(25.0f, server.arguments, server.settings);
            ticks.push_back(bench::nowMs() - started);
            // The dedicated loop's pace: the next tick 25 ms after this one started, or at once.
            double wait = started + 25 - bench::nowMs();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
        }
        state.SetIterationTime(10.0);
    }
    info = [](std::string const&) {};
    std::vector<double> sorted = ticks;
    std::sort(sorted.begin(), sorted.end());
    state.counters["maxTickMs"] = sorted.empty() ? 0 : sorted.back();
    state.counters["p50TickMs"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["slowTicks"] =
        double(std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 50; }));
    state.counters["saves"] = saves;
}
BENCHMARK(BM_AutoSaveMillionBricks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
