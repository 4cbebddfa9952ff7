// From starting the real `quorvale singleplayer folder G` under Xvfb with software OpenGL
// (llvmpipe) to the client being in game: the hosted server gave every player a body, a
// controller and a bound camera, and its log says the player finished loading (request 2, sent
// in the frame the client reaches its last join stage). The time includes starting the test's
// own X server and writing the game folder, so it is a little above the game's own. Target:
// at most 10 s.
#include <chrono>
#include <csignal>

#include <benchmark/benchmark.h>

#include "support/ClientProcess.h"

namespace {

void BM_SinglePlayerStartToInGame(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    double startUpSeconds = 0;
    for (auto _ : state) {
        qvl::test::ClientOptions options;
        options.username = "Ann";
        options.arguments = {"singleplayer"};
        options.files["serverstart.lua"] = qvl::test::readFile(QVL_TEST_DATA_DIR "/scripts/bodies_serverstart.lua");
        qvl::test::ClientProcess client(options);
        Clock::time_point began = Clock::now();
        if (client.start() != qvl::test::ClientStart::running) {
            state.SkipWithError("the client did not start");
            break;
        }
        startUpSeconds += std::chrono::duration<double>(Clock::now() - began).count();
        if (!client.waitForLog("Ann finished loading phase 1", std::chrono::seconds(120))) {
            state.SkipWithError("the client never got in game");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        client.stop(SIGTERM);
    }
    if (state.iterations() > 0)
        state.counters["start_up_complete_s"] = startUpSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SinglePlayerStartToInGame)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
