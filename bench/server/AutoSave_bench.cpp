// The default game's autosave of a million-brick world: the shipped start script on a real
// server, its save interval cut to one second, three seconds of ticks after the start, one
// brick planted and two seconds more, then a brick planted before every tick so that every
// turn saves, ticked every 25 ms of wall time for ten seconds as the dedicated loop does.
//   maxTickMs: the longest tick of the ten seconds (the target is at most 50 ms); p50TickMs the
//   median; firstChangeMaxTickMs: the longest of the two seconds after the first brick, whose
//   save may come before the save thread made its room (on a real server it comes within a
//   minute, and hardly ever within the tenth of a second the room takes);
//   slowTicks: ticks over 50 ms; saves: "Saved" lines logged, the saves written meanwhile.
//   Resident memory (VmRSS) of the process a brick: settledBytesPerBrick after the three seconds
//   before the saves, afterSavesBytesPerBrick six seconds after the last brick was planted (the
//   last save written, and the room it left kept for three seconds more in case building goes
//   on), peakBytesPerBrick the most it held (VmHWM). The target for the first two is at most
//   470: a server whose build is saved keeps no room for a next save.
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

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
double statusBytes(std::string const& field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == field + ":") {
            double kb = 0;
            status >> kb;
            return kb * 1024;
        }
    return 0;
}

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
    auto plant = [&] {
        // Beside the million, in a row of their own.
        std::string line = "addBrick(" + std::to_string(planted++) + ", 0, 600, 1, 3, 1, 1, 1, 1, 1)";
        luaL_dostring(L, line.c_str());
        lua_settop(L, 0);
    };
    // One tick, timed, then a wait for the dedicated loop's pace: the next tick 25 ms after this
    // one started, or at once.
    auto timedTick = [&](std::vector<double>& into) {
        double started = bench::nowMs();
        server.loop->run(25.0f, server.arguments, server.settings);
        into.push_back(bench::nowMs() - started);
        double wait = started + 25 - bench::nowMs();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
    };
    auto tickFor = [&](double ms) {
        for (double until = bench::nowMs() + ms; bench::nowMs() < until;) {
            server.loop->run(25.0f, server.arguments, server.settings);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    };
    // Three seconds of ticks first, nothing planted: the loaded build is saved already, so an
    // idle server saves nothing (and keeps no room for a save).
    tickFor(3000);
    double const settledBytes = statusBytes("VmRSS");
    // The first change: from now on a save is due.
    std::vector<double> firstChange;
    plant();
    for (double until = bench::nowMs() + 2000; bench::nowMs() < until;)
        timedTick(firstChange);
    for (auto _ : state) {
        double const end = bench::nowMs() + 10000;
        while (bench::nowMs() < end) {
            plant();
            timedTick(ticks);
        }
        state.SetIterationTime(10.0);
    }
    // Nothing planted: the last save is written and delivered, and the server idles.
    tickFor(6000);
    double const afterBytes = statusBytes("VmRSS");
    info = [](std::string const&) {};
    state.counters["firstChangeMaxTickMs"] =
        firstChange.empty() ? 0 : *std::max_element(firstChange.begin(), firstChange.end());
    state.counters["settledBytesPerBrick"] = settledBytes / bricks;
    state.counters["afterSavesBytesPerBrick"] = afterBytes / bricks;
    state.counters["peakBytesPerBrick"] = statusBytes("VmHWM") / bricks;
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
