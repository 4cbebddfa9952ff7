// A server holding a million bricks: its idle tick against an empty server's in the same run (the
// work that grows with the bricks), and players joining it at once (the ticks of the join and how
// long until every player holds the whole world).
//   BM_IdleTick/0 and /1000000: tickMedianMs, tickMeanMs, tickMaxMs over simulated seconds of ticks
//   (the clock of the once-a-second work advances 25 ms a tick); compare the two medians and
//   each run's maximum against its median.
//   BM_JoinBigWorld/N: N bots join at once; joinTickMaxMs and joinTickMeanMs are the server's
//   ticks from the first join request until every bot holds every brick, wholeWorldMs that time.
// With QVL_BIG_WORLD_SAVE=PATH it writes the million-brick save to PATH instead and runs nothing,
// for an end-to-end run of the real server with qvl-bot players.
#include <algorithm>
#include <cstdlib>
#include <fstream>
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
    double median() const {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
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
    return std::make_unique<bench::BenchServer>(
        name, "loadQvlSave('big.qvl')",
        std::vector<std::pair<std::string, std::string>>{{"Saves/big.qvl", bench::makeBrickFieldSave(bricks, worldSide)}});
}

void BM_IdleTick(benchmark::State& state) {
    int const bricks = static_cast<int>(state.range(0));
    auto server = makeServer("IdleTick", bricks);
    if (!server->loop || !server->loop->started() || server->loop->data().bricks->size() != size_t(bricks)) {
        state.SkipWithError("the server did not start with its bricks");
        return;
    }
    double simulated = simulation::simulationNow();
    simulation::ScopedSimulationClock clock([&simulated] { return simulated; });
    // The ticks right after the load still hand over what it left (the queued changes).
    for (int settle = 0; settle < 40; settle++) {
        simulated += 25;
        server->loop->run(25.0f, server->arguments, server->settings);
    }
    Ticks ticks;
    for (auto _ : state) {
        simulated += 25;
        double started = bench::nowMs();
        server->loop->run(25.0f, server->arguments, server->settings);
        double took = bench::nowMs() - started;
        ticks.ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["bricks"] = double(bricks);
    state.counters["tickMedianMs"] = ticks.median();
    state.counters["tickMeanMs"] = ticks.mean();
    state.counters["tickMaxMs"] = ticks.most();
    state.counters["maxOverMedian"] = ticks.median() > 0 ? ticks.most() / ticks.median() : 0;
}
// 2000 ticks: fifty simulated seconds, fifty rounds of the once-a-second work.
BENCHMARK(BM_IdleTick)->Arg(0)->Arg(1000000)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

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
        // The server ticks every 25 ms of wall time as the dedicated loop does, and the bots are
        // serviced between ticks.
        double nextTick = bench::nowMs();
        bot::Bot::setIdle([&] {
            if (bench::nowMs() < nextTick)
                return;
            nextTick += 25;
            double started = bench::nowMs();
            server->loop->run(25.0f, server->arguments, server->settings);
            ticks.ms.push_back(bench::nowMs() - started);
        });
        std::vector<std::unique_ptr<bot::Bot>> bots;
        double const began = bench::nowMs();
        for (int index = 0; index < botCount; index++) {
            bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", server->loop->port()));
            bots.back()->beginJoin("Bot" + std::to_string(index));
        }
        bot::Bot::waitUntil(
            [&] {
                return std::all_of(bots.begin(), bots.end(),
                                   [&](auto const& one) { return one->bricksHeld() >= size_t(bricks) || !one->connected(); });
            },
            std::chrono::minutes(10));
        wholeWorldMs = bench::nowMs() - began;
        state.SetIterationTime(wholeWorldMs / 1000.0);
        for (auto const& one : bots)
            allHeld += one->bricksHeld() >= size_t(bricks) && one->connected();
        bot::Bot::setIdle({});
        bots.clear();
    }
    state.counters["bots"] = double(botCount);
    state.counters["botsWithWholeWorld"] = double(allHeld);
    state.counters["wholeWorldMs"] = wholeWorldMs;
    state.counters["joinTicks"] = double(ticks.ms.size());
    state.counters["joinTickMeanMs"] = ticks.mean();
    state.counters["joinTickMedianMs"] = ticks.median();
    state.counters["joinTickMaxMs"] = ticks.most();
}
BENCHMARK(BM_JoinBigWorld)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
