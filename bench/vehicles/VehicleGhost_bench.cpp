// The vehicle ghost drawn see-through over a small world at 640 x 360 under llvmpipe, one
// single-brick ghost draw per brick as the client frame draws it: a ghost of 1,000 bricks (target
// 10 ms a frame for the ghost) and one of 10,024, the most a ghost keeps (reported). The frame with
// the ghost and the same frame without it (the yardstick) are drawn in turns; the ghost's share is
// their difference. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "BenchFixtures.h"
#include "core/Logger.h"
#include "support/RenderHarness.h"
#include "tools/GhostBrick.h"
#include "vehicles/VehicleGhost.h"

namespace {

using namespace qvl;
using bench::nowMs;

void GhostFrames(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    test::RenderHarness::Options options;
    options.scene.width = 640;
    options.scene.height = 360;
    test::RenderHarness harness(options);
    if (!harness.valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    info = [](std::string const&) {};
    // The world under the ghost: a baseplate and a few hundred bricks around it.
    harness.addBrick(-64, -1, -64, 128, 128, 1, {128, 128, 128, 255});
    for (int i = 0; i < 400; i++)
        harness.addBrick(-60 + (i % 20) * 6, 0, 30 + (i / 20) * 3, 2, 2, 3, {uint8_t(i), 90, 200, 255});
    vehicles::VehicleGhost ghost;
    std::string message;
    // One-stud bricks side by side: 1,000 make a car-sized field 32 studs across.
    int const side = count <= 1000 ? 32 : 101;
    if (!ghost.start("bench", bench::makeBrickFieldSave(count, side), true, harness.scene->types, harness.scene->prints,
                     message)) {
        state.SkipWithError(message.c_str());
        return;
    }
    ghost.placed = true;
    harness.placeCamera({0, 30, -60}, glm::normalize(glm::vec3(0, -30, 60)));
    auto& scene = *harness.scene;
    auto frame = [&](bool withGhost) {
        scene.ghosts.clear();
        if (withGhost) {
            float const pulse = tools::GhostBrick::pulseAt(nowMs() / 1000.0);
            ghost.forEachPlaced([&](bricks::Brick const& brick) { scene.ghosts.push_back({brick, pulse}); });
        }
        double start = nowMs();
        scene.drawFrame();
        glFinish();
        return nowMs() - start;
    };
    frame(true);
    frame(false);
    double with = 0, without = 0, withLeast = 1e30, withoutLeast = 1e30, frames = 0;
    for (auto _ : state) {
        double a = frame(true), b = frame(false);
        with += a;
        without += b;
        withLeast = std::min(withLeast, a);
        withoutLeast = std::min(withoutLeast, b);
        frames++;
    }
    char const* threads = std::getenv("LP_NUM_THREADS");
    state.counters["ghostBricks"] = double(ghost.bricks.size());
    state.counters["frameWithGhostMs"] = with / frames;
    state.counters["yardstickFrameMs"] = without / frames;
    state.counters["ghostMs"] = (with - without) / frames;
    state.counters["ghostLeastMs"] = withLeast - withoutLeast;
    state.counters["ratioToYardstick"] = with / without;
    state.counters["ghostTargetMs"] = 10;
    state.counters["llvmpipe_threads"] = threads ? std::atof(threads) : -1;
}
BENCHMARK(GhostFrames)->Arg(1000)->Arg(10024)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
