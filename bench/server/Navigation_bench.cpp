// Bot navigation over two worlds: the seeded 100,000-brick world of tools/navworld (written as a
// binary save and read with the game's reader) and the real Disease save, with 3-wide bots and
// default options between seeded pairs of places at most 64 studs apart.
//   BM_Paths/world/workers: pathsPerSec with warm column caches on 1, 4 or 8 workers, and
//     perTarget (paths a second over the 300 asked of one worker on the generated world; a
//     fourth of that per worker is asked on 4 and 8 workers: 3 times one worker's on 4).
//   BM_Expanded/world: meanExpanded, the places a search expands on average (one thread).
//   BM_ColdColumns/world: columnsPerSec built from an empty cache, and perTarget over 100,000.
//   BM_RequestCost: nsPerRequest, the main thread's cost of one request while threaded, and
//     perTarget (5 µs over the cost: above 1 meets it).
// World 0 is the generated one, world 1 the Disease save (skipped without the shared test data).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/geometric.hpp>

#include "BenchPaths.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "server/BrickNavigation.h"
#include "server/PathRequests.h"

namespace {

using namespace qvl;
using environment::BrickNavigation;
using environment::PathRequests;

struct World {
    bricks::BrickTypes types;
    std::unique_ptr<bricks::BrickHolder> store;
    std::vector<PathRequests::Request> pairs;
    bool ready = false;
};

// Seeded pairs of places on brick tops at most 64 studs apart where a 3-wide bot stands.
std::vector<PathRequests::Request> makePairs(bricks::BrickHolder const& store, size_t count) {
    std::vector<PathRequests::Request> pairs;
    auto const& list = store.getBricks();
    if (list.empty())
        return pairs;
    std::mt19937 random(7);
    BrickNavigation navigation(&store);
    auto topOf = [&](bricks::Brick const& brick) {
        return glm::vec3(brick.x + brick.xExtent() * 0.5f, (brick.y + brick.height) * 0.4f,
                         brick.z + brick.zExtent() * 0.5f);
    };
    std::uniform_int_distribution<size_t> pick(0, list.size() - 1);
    for (size_t attempt = 0; attempt < count * 200 && pairs.size() < count; attempt++) {
        glm::vec3 from = topOf(*list[pick(random)]);
        glm::vec3 to = topOf(*list[pick(random)]);
        if (glm::length(glm::vec2(from.x - to.x, from.z - to.z)) > 64.0f)
            continue;
        PathRequests::Request request;
        request.from = from;
        request.to = to;
        BrickNavigation::Point a, b;
        if (navigation.findStanding(request.agent, from.x, from.y, from.z, a) &&
            navigation.findStanding(request.agent, to.x, to.y, to.z, b) && !a.samePlace(b))
            pairs.push_back(request);
    }
    return pairs;
}

World& world(int index) {
    static World worlds[2];
    World& chosen = worlds[index];
    if (chosen.ready)
        return chosen;
    chosen.ready = true;
    std::filesystem::path root = bench::findSourceRoot();
    chosen.types.load((root / "game/Assets/brick/types").string(), "");
    chosen.store = std::make_unique<bricks::BrickHolder>(nullptr, &chosen.types, nullptr);
    if (index == 0) {
        std::filesystem::path save = std::filesystem::temp_directory_path() / "qvl-navworld-bench.qvl";
        std::string command = "python3 '" + (root / "tools/navworld/navworld.py").string() + "' '" + save.string() +
                              "' --seed 1 > /dev/null";
        if (std::system(command.c_str()) != 0)
            return chosen;
        std::ifstream in(save, std::ios::binary);
        saves::loadQvlBricks(*chosen.store, &chosen.types, nullptr, in, "navworld", 0, 0, 0);
    } else {
        std::filesystem::path save = root / "../shared/testdata/bls/megadump/Gamemode_Disease/save.bls";
        if (!std::filesystem::exists(save))
            return chosen;
        saves::loadBlocklandBuild(*chosen.store, chosen.types, nullptr, save.string(), {}, 0, 0, 0);
    }
    chosen.pairs = makePairs(*chosen.store, 300);
    return chosen;
}

bool usable(benchmark::State& state, World const& chosen) {
    if (chosen.pairs.empty()) {
        state.SkipWithError("world not available");
        return false;
    }
    return true;
}

void BM_Paths(benchmark::State& state) {
    World& chosen = world(static_cast<int>(state.range(0)));
    if (!usable(state, chosen))
        return;
    uint32_t workers = static_cast<uint32_t>(state.range(1));
    BrickNavigation navigation(chosen.store.get());
    PathRequests pool(chosen.store.get(), &navigation, workers);
    chosen.store->locked = true;
    pool.startThreaded();
    auto runAll = [&] {
        std::vector<uint32_t> ids;
        for (auto const& request : chosen.pairs)
            ids.push_back(pool.request(request));
        PathRequests::Result result;
        for (uint32_t id : ids)
            while (!pool.take(id, result))
                std::this_thread::yield();
    };
    runAll(); // every worker's cache warm
    runAll();
    size_t paths = 0;
    for (auto _ : state) {
        runAll();
        paths += chosen.pairs.size();
    }
    pool.stopThreaded();
    chosen.store->locked = false;
    state.counters["pathsPerSec"] = benchmark::Counter(static_cast<double>(paths), benchmark::Counter::kIsRate);
    double asked = workers == 1 ? 300.0 : 900.0 * workers / 4.0;
    state.counters["perTarget"] =
        benchmark::Counter(static_cast<double>(paths) / asked, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Paths)
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_Expanded(benchmark::State& state) {
    World& chosen = world(static_cast<int>(state.range(0)));
    if (!usable(state, chosen))
        return;
    BrickNavigation navigation(chosen.store.get());
    double expanded = 0, searches = 0, found = 0;
    for (auto _ : state)
        for (auto const& request : chosen.pairs) {
            PathRequests::Result result = PathRequests::solve(navigation, request);
            expanded += navigation.lastExpanded();
            searches++;
            found += result.found;
        }
    state.counters["meanExpanded"] = expanded / searches;
    state.counters["foundShare"] = found / searches;
}
BENCHMARK(BM_Expanded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ColdColumns(benchmark::State& state) {
    World& chosen = world(static_cast<int>(state.range(0)));
    if (!usable(state, chosen))
        return;
    // The 320 x 320 columns from the corner of the world's bricks.
    int32_t lowX = INT32_MAX, lowZ = INT32_MAX;
    for (auto const& brick : chosen.store->getBricks()) {
        lowX = std::min(lowX, brick->x);
        lowZ = std::min(lowZ, brick->z);
    }
    size_t built = 0;
    for (auto _ : state) {
        BrickNavigation navigation(chosen.store.get());
        for (int32_t x = 0; x < 320; x++)
            for (int32_t z = 0; z < 320; z++)
                benchmark::DoNotOptimize(navigation.columnAt(lowX + x, lowZ + z));
        built += 320 * 320;
    }
    state.counters["columnsPerSec"] = benchmark::Counter(static_cast<double>(built), benchmark::Counter::kIsRate);
    state.counters["perTarget"] =
        benchmark::Counter(static_cast<double>(built) / 100000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdColumns)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RequestCost(benchmark::State& state) {
    World& chosen = world(0);
    if (!usable(state, chosen))
        return;
    BrickNavigation navigation(chosen.store.get());
    PathRequests pool(chosen.store.get(), &navigation, 8);
    chosen.store->locked = true;
    pool.startThreaded();
    size_t made = 0;
    double spentNs = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        for (int at = 0; at < 100; at++)
            pool.request(chosen.pairs[static_cast<size_t>(at) % chosen.pairs.size()]);
        spentNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        made += 100;
        pool.stopThreaded(); // the queue empties outside the measured time
        pool.startThreaded();
    }
    pool.stopThreaded();
    chosen.store->locked = false;
    state.counters["nsPerRequest"] = spentNs / static_cast<double>(made);
    state.counters["perTarget"] = 5000.0 / (spentNs / static_cast<double>(made));
}
BENCHMARK(BM_RequestCost)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
