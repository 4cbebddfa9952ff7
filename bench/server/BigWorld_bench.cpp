// A server holding a million bricks: its idle tick against an empty server's in the same run (the
// work that grows with the bricks), and players joining it at once (the ticks of the join and how
// long until every player holds the whole world).
//   BM_IdleTick/BRICKS/PLAYERS: idle ticks of a server of BRICKS bricks with PLAYERS idle players
//   who hold the whole world, over fifty simulated seconds (the clock of the once-a-second work
//   advances 25 ms a tick). Each tick's wall time and the main thread's processor time (which a
//   loaded machine does not inflate): p50Ms, p99Ms, maxMs and cpuP50Ms, cpuP99Ms, cpuMaxMs.
//   overEmptyP50 and cpuOverEmptyP50: the median against the empty server's with as many players
//   earlier in this run (target at most 1.5). The periodic ticks are those in which a simulated
//   second ended (the once-a-second work): secondCpuP50Ms and secondCpuMaxMs, and secondOverP50,
//   the median of those against the median of all (target at most 2); spikes counts the ticks
//   whose processor time was over twice the median.
//   BM_JoinBigWorld/N: N bots join at once; joinTickMaxMs and joinTickMeanMs are the server's
//   ticks from the first join request until every bot holds every brick, wholeWorldMs that time.
// With QVL_BIG_WORLD_SAVE=PATH it writes the million-brick save to PATH instead and runs nothing,
// for an end-to-end run of the real server with qvl-bot players.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "BenchFixtures.h"
#include "BenchServer.h"
#include "Bot.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "server/ServerProgramData.h"
#include "simulation/SimClock.h"

namespace {

using namespace qvl;

constexpr int worldSide = 1000;

// The tick lengths of one stretch, in milliseconds.
struct Ticks {
    std::vector<double> ms;
    // The value below which the share `q` of the ticks lies (the nearest rank).
    double percentile(double q) const {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        size_t rank = std::min(sorted.size() - 1, size_t(q * double(sorted.size())));
        std::nth_element(sorted.begin(), sorted.begin() + long(rank), sorted.end());
        return sorted[rank];
    }
    double median() const { return percentile(0.5); }
    double mean() const {
        double sum = 0;
        for (double one : ms)
            sum += one;
        return ms.empty() ? 0 : sum / double(ms.size());
    }
    double most() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// A server whose start script loads a save of `bricks` bricks (none for 0).
std::unique_ptr<bench::BenchServer> makeServer(std::string const& name, int bricks) {
    if (bricks == 0)
        return std::make_unique<bench::BenchServer>(name, "");
    return std::make_unique<bench::BenchServer>(name, "loadQvlSave('big.qvl')",
                                                std::vector<std::pair<std::string, std::string>>{
                                                    {"Saves/big.qvl", bench::makeBrickFieldSave(bricks, worldSide)}});
}

// Joins `count` bots to the server, which ticks every 25 ms of wall time as the dedicated loop
// does while they are serviced, and waits until each holds every one of `bricks` bricks. The
// lengths of the ticks go to `ticks` when given; false when a bot was dropped or the wait ran out.
bool joinHoldingWorld(bench::BenchServer& server, std::vector<std::unique_ptr<bot::Bot>>& bots, int count,
                      size_t bricks, Ticks* ticks = nullptr) {
    double nextTick = bench::nowMs();
    bot::Bot::setIdle([&] {
        if (bench::nowMs() < nextTick)
            return;
        nextTick += 25;
        double started = bench::nowMs();
        server.loop->run(25.0f, server.arguments, server.settings);
        if (ticks)
            ticks->ms.push_back(bench::nowMs() - started);
    });
    for (int index = 0; index < count; index++) {
        bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", server.loop->port()));
        bots.back()->beginJoin("Bot" + std::to_string(index));
    }
    auto holds = [&](auto const& one) {
        return one->joinStage() == bot::JoinStage::loaded && one->bricksHeld() >= bricks;
    };
    bot::Bot::waitUntil(
        [&] {
            return std::all_of(bots.begin(), bots.end(),
                               [&](auto const& one) { return holds(one) || !one->connected(); });
        },
        std::chrono::minutes(10));
    bot::Bot::setIdle({});
    return std::all_of(bots.begin(), bots.end(), [&](auto const& one) { return holds(one) && one->connected(); });
}

// The empty servers' median ticks (wall, processor) by number of players, for the ratios.
std::map<int, std::pair<double, double>>& emptyMedians() {
    static std::map<int, std::pair<double, double>> medians;
    return medians;
}

void BM_IdleTick(benchmark::State& state) {
    int const bricks = static_cast<int>(state.range(0));
    int const players = static_cast<int>(state.range(1));
    auto server = makeServer("IdleTick", bricks);
    if (!server->loop || !server->loop->started() || server->loop->data().bricks->size() != size_t(bricks)) {
        state.SkipWithError("the server did not start with its bricks");
        return;
    }
    std::vector<std::unique_ptr<bot::Bot>> bots;
    if (!joinHoldingWorld(*server, bots, players, size_t(bricks))) {
        state.SkipWithError("a bot did not get the whole world");
        return;
    }
    double simulated = simulation::simulationNow();
    simulation::ScopedSimulationClock clock([&simulated] { return simulated; });
    // The ticks right after the load or the joins still hand over what they left (the queued
    // changes, the ends of the streams).
    for (int settle = 0; settle < 40; settle++) {
        simulated += 25;
        server->loop->run(25.0f, server->arguments, server->settings);
        bot::Bot::pumpAll();
    }
    Ticks wall, cpu, secondCpu;
    for (auto _ : state) {
        double const before = simulated;
        simulated += 25;
        double startedCpu = bench::threadCpuMs();
        double started = bench::nowMs();
        server->loop->run(25.0f, server->arguments, server->settings);
        double took = bench::nowMs() - started;
        double tookCpu = bench::threadCpuMs() - startedCpu;
        wall.ms.push_back(took);
        cpu.ms.push_back(tookCpu);
        if (std::floor(simulated / 1000) != std::floor(before / 1000))
            secondCpu.ms.push_back(tookCpu);
        state.SetIterationTime(took / 1000.0);
        // The players' acknowledgements and pings, outside the timed tick.
        bot::Bot::pumpAll();
    }
    for (auto const& one : bots)
        if (!one->connected())
            state.SkipWithError("a bot was dropped while idle");
    double const cpuMedian = cpu.median();
    size_t spikes = std::count_if(cpu.ms.begin(), cpu.ms.end(), [&](double one) { return one > 2 * cpuMedian; });
    if (bricks == 0)
        emptyMedians()[players] = {wall.median(), cpuMedian};
    state.counters["bricks"] = double(bricks);
    state.counters["players"] = double(players);
    state.counters["p50Ms"] = wall.median();
    state.counters["p99Ms"] = wall.percentile(0.99);
    state.counters["maxMs"] = wall.most();
    state.counters["cpuP50Ms"] = cpuMedian;
    state.counters["cpuP99Ms"] = cpu.percentile(0.99);
    state.counters["cpuMaxMs"] = cpu.most();
    state.counters["secondCpuP50Ms"] = secondCpu.median();
    state.counters["secondCpuMaxMs"] = secondCpu.most();
    state.counters["secondOverP50"] = cpuMedian > 0 ? secondCpu.median() / cpuMedian : 0;
    state.counters["spikes"] = double(spikes);
    if (auto empty = emptyMedians().find(players); empty != emptyMedians().end() && bricks != 0) {
        state.counters["overEmptyP50"] = empty->second.first > 0 ? wall.median() / empty->second.first : 0;
        state.counters["cpuOverEmptyP50"] = empty->second.second > 0 ? cpuMedian / empty->second.second : 0;
    }
}
// 2000 ticks: fifty simulated seconds, fifty rounds of the once-a-second work. Each empty server
// runs before the big one with as many players.
BENCHMARK(BM_IdleTick)
    ->Args({0, 0})
    ->Args({1000000, 0})
    ->Args({0, 1})
    ->Args({1000000, 1})
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_JoinBigWorld(benchmark::State& state) {
    int const botCount = static_cast<int>(state.range(0));
    int const bricks = 1000000;
    auto server = makeServer("JoinBigWorld", bricks);
    if (!server->loop || !server->loop->started() || server->loop->data().bricks->size() != size_t(bricks)) {
        state.SkipWithError("the server did not start with its bricks");
        return;
    }
    for (int settle = 0; settle < 40; settle++)
        server->loop->run(25.0f, server->arguments, server->settings);
    Ticks ticks;
    double wholeWorldMs = 0;
    size_t allHeld = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<bot::Bot>> bots;
        double const began = bench::nowMs();
        joinHoldingWorld(*server, bots, botCount, size_t(bricks), &ticks);
        wholeWorldMs = bench::nowMs() - began;
        state.SetIterationTime(wholeWorldMs / 1000.0);
        for (auto const& one : bots)
            allHeld += one->bricksHeld() >= size_t(bricks) && one->connected();
    }
    state.counters["bots"] = double(botCount);
    state.counters["botsWithWholeWorld"] = double(allHeld);
    state.counters["wholeWorldMs"] = wholeWorldMs;
    state.counters["joinTicks"] = double(ticks.ms.size());
    state.counters["joinTickMeanMs"] = ticks.mean();
    state.counters["joinTickMedianMs"] = ticks.median();
    state.counters["joinTickMaxMs"] = ticks.most();
}
BENCHMARK(BM_JoinBigWorld)->Arg(1)->Arg(8)->Arg(31)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (char const* path = std::getenv("QVL_BIG_WORLD_SAVE")) {
        std::ofstream(path, std::ios::binary) << bench::makeBrickFieldSave(1000000, worldSide);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
