// Bot navigation over two worlds: the seeded 100,000-brick world of tools/navworld (written as a
// binary save and read with the game's reader) and the real Disease save, with 3-wide bots and
// default options between seeded pairs of places at most 64 studs apart.
//   BM_Paths/world/workers: pathsPerSec with warm column caches on 1, 2, 4 or 8 workers, and
//     perTarget (paths a second over the 300 asked of one worker on the generated world; a
//     fourth of that per worker is asked on 2, 4 and 8 workers: 3 times one worker's on 4).
//     workerCpuMsPerPath is the workers' processor time per path (the process's less the
//     asking thread's): flat from 1 to 4 workers, the searches themselves scale and a wall
//     clock that does not is the machine's other load or idle workers.
//   BM_LockedRounds/workers: pathsPerSec on the generated world when the bricks are locked
//     and unlocked around every round of requests, as a script that locks for each batch
//     does: how much of the workers' column caches lasts from one lock to the next.
//   BM_Expanded/world: meanExpanded, the places a search expands on average (one thread).
//   BM_ColdColumns/world: columnsPerSec built from an empty cache, and perTarget over 100,000.
//   BM_RequestCost: nsPerRequest, the cost of handing one request to the pool while threaded
//     (PathRequests::request alone), and perTarget (5 µs over the cost: above 1 meets it).
//   BM_ScriptRequestCost/options: nsPerCall, the main thread's cost of one script call
//     requestPath(bot, x, y, z[, options]) on a real server's script state with threaded path
//     finding on (8 workers) over the generated world: reading the arguments and the bot's box,
//     the options (with /1) and the pool's request, plus the few nanoseconds of the Lua loop
//     that makes the calls; perTarget as above. This is the figure the 5 µs target is about.
//   Both also give the main thread's own CPU time per call (cpuNsPerRequest, cpuNsPerCall): on
//   a busy machine the wall time is mostly waiting for a core beside the eight workers; and how
//   often per call it slept in the kernel of its own accord (sleepsPerRequest, sleepsPerCall),
//   on the pool's mutex say: wall time beyond its CPU time that is not the machine's load.
// World 0 is the generated one, world 1 the Disease save (skipped without the shared test data).
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/geometric.hpp>
#include <lua.hpp>

#include "BenchPaths.h"
#include "BenchServer.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "core/SettingManager.h"
#include "lua/ScriptHost.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "server/BrickNavigation.h"
#include "server/PathRequests.h"

namespace {

using namespace qvl;
using server::BrickNavigation;
using server::PathRequests;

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

// The calling thread's own CPU time: on a loaded machine the wall time of a few microseconds
// is mostly the time the thread waited for a core.
double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The processor time of every thread of the process so far.
double processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// How often the calling thread has given up its core of its own accord so far: each time it
// slept in the kernel (on a contended mutex, say) and had to be woken again.
double voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

std::filesystem::path navworldSave() { return std::filesystem::temp_directory_path() / "qvl-navworld-bench.qvl"; }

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
        std::filesystem::path save = navworldSave();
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

// Asks for every pair's path and waits for all the answers.
void askAll(PathRequests& pool, World const& chosen) {
    std::vector<uint32_t> ids;
    for (auto const& request : chosen.pairs)
        ids.push_back(pool.request(request));
    PathRequests::Result result;
    for (uint32_t id : ids)
        while (!pool.take(id, result))
            std::this_thread::yield();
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
    auto runAll = [&] { askAll(pool, chosen); };
    runAll(); // every worker's cache warm
    runAll();
    size_t paths = 0;
    double const processBefore = processCpuNs(), askingBefore = threadCpuNs();
    for (auto _ : state) {
        runAll();
        paths += chosen.pairs.size();
    }
    double const workersCpu = (processCpuNs() - processBefore) - (threadCpuNs() - askingBefore);
    pool.stopThreaded();
    chosen.store->locked = false;
    state.counters["pathsPerSec"] = benchmark::Counter(static_cast<double>(paths), benchmark::Counter::kIsRate);
    double asked = workers == 1 ? 300.0 : 900.0 * workers / 4.0;
    state.counters["perTarget"] = benchmark::Counter(static_cast<double>(paths) / asked, benchmark::Counter::kIsRate);
    if (paths > 0)
        state.counters["workerCpuMsPerPath"] = workersCpu / 1e6 / static_cast<double>(paths);
}
BENCHMARK(BM_Paths)->ArgsProduct({{0, 1}, {1, 2, 4, 8}})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LockedRounds(benchmark::State& state) {
    World& chosen = world(0);
    if (!usable(state, chosen))
        return;
    BrickNavigation navigation(chosen.store.get());
    PathRequests pool(chosen.store.get(), &navigation, static_cast<uint32_t>(state.range(0)));
    auto lockedRound = [&] {
        chosen.store->locked = true;
        pool.startThreaded();
        askAll(pool, chosen);
        pool.stopThreaded();
        chosen.store->locked = false;
    };
    lockedRound();
    size_t paths = 0;
    for (auto _ : state) {
        lockedRound();
        paths += chosen.pairs.size();
    }
    state.counters["pathsPerSec"] = benchmark::Counter(static_cast<double>(paths), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LockedRounds)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    double spentNs = 0, cpuNs = 0, sleeps = 0;
    for (auto _ : state) {
        double switchesBegin = voluntarySwitches();
        double cpuBegin = threadCpuNs();
        auto begin = std::chrono::steady_clock::now();
        uint32_t first = pool.request(chosen.pairs[0]);
        for (int at = 1; at < 100; at++)
            pool.request(chosen.pairs[static_cast<size_t>(at) % chosen.pairs.size()]);
        spentNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        cpuNs += threadCpuNs() - cpuBegin;
        sleeps += voluntarySwitches() - switchesBegin;
        made += 100;
        // The queue empties outside the measured time: what is still queued is cancelled
        // rather than solved, so that the run takes seconds on a busy machine.
        for (uint32_t id = first; id < first + 100; id++)
            pool.cancel(id);
        pool.stopThreaded();
        pool.startThreaded();
    }
    pool.stopThreaded();
    chosen.store->locked = false;
    state.counters["nsPerRequest"] = spentNs / static_cast<double>(made);
    state.counters["cpuNsPerRequest"] = cpuNs / static_cast<double>(made);
    state.counters["sleepsPerRequest"] = sleeps / static_cast<double>(made);
    state.counters["perTarget"] = 5000.0 / (spentNs / static_cast<double>(made));
}
BENCHMARK(BM_RequestCost)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ScriptRequestCost(benchmark::State& state) {
    World& chosen = world(0); // also writes the generated world's save
    if (!usable(state, chosen))
        return;
    std::ifstream in(navworldSave(), std::ios::binary);
    std::string saveBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    glm::vec3 start = chosen.pairs[0].from;
    std::string script = "figure = newDynamicType('figure', 'Assets/figure/figure.txt', 1, 1, 1)\n"
                         "loadQvlSave('navworld.qvl')\n"
                         "bot = createDynamic(figure, " +
                         std::to_string(start.x) + ", " + std::to_string(start.y + 2.0f) + ", " +
                         std::to_string(start.z) + ")\ntx, ty, tz = {}, {}, {}\n";
    for (auto const& request : chosen.pairs)
        script += "tx[#tx + 1], ty[#ty + 1], tz[#tz + 1] = " + std::to_string(request.to.x) + ", " +
                  std::to_string(request.to.y) + ", " + std::to_string(request.to.z) + "\n";
    // 100 calls as a game script makes them, the options table made once as a script keeps it.
    script += state.range(0) ? "options = {jump = true, maxNodes = 3000, maxDrop = 8}\n" : "options = nil\n";
    script += R"(
function work()
  local n, x, y, z, opt = #tx, tx, ty, tz, options
  local first = requestPath(bot, x[1], y[1], z[1], opt)
  for i = 2, 100 do
    local k = (i - 1) % n + 1
    requestPath(bot, x[k], y[k], z[k], opt)
  end
  return first
end
function forget(first)
  for id = first, first + 99 do cancelPath(id) end
end
)";
    bench::BenchServer server("navigation", script, {{"Saves/navworld.qvl", saveBytes}}, false,
                              [](SettingManager& settings) {
                                  settings.addBool("hosting/threadedpathfinding", true, true, "Threaded Pathfinding");
                                  settings.addInt("hosting/pathfindingthreads", 8, true, "Pathfinding Threads", 0, 64);
                              });
    lua_State* L = server.loop->scripts()->state();
    auto run = [&](std::string const& code) { server.loop->scripts()->runString(code, "bench"); };
    run("locked = setBricksLocked(true) bricks = getNumBricks()");
    lua_getglobal(L, "locked");
    bool locked = lua_toboolean(L, -1);
    lua_getglobal(L, "bricks");
    lua_Integer bricks = lua_tointeger(L, -1);
    lua_pop(L, 2);
    if (!locked || bricks < 90000) {
        state.SkipWithError("the server did not lock its bricks or load the world");
        return;
    }
    size_t made = 0;
    double spentNs = 0, cpuNs = 0, sleeps = 0;
    for (auto _ : state) {
        lua_getglobal(L, "work");
        double switchesBegin = voluntarySwitches();
        double cpuBegin = threadCpuNs();
        auto begin = std::chrono::steady_clock::now();
        lua_call(L, 0, 1);
        spentNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        cpuNs += threadCpuNs() - cpuBegin;
        sleeps += voluntarySwitches() - switchesBegin;
        made += 100;
        // The queue empties and the answers go outside the measured time.
        lua_getglobal(L, "forget");
        lua_insert(L, -2);
        lua_call(L, 1, 0);
        run("setBricksLocked(false) setBricksLocked(true)");
    }
    run("setBricksLocked(false)");
    state.counters["nsPerCall"] = spentNs / static_cast<double>(made);
    state.counters["cpuNsPerCall"] = cpuNs / static_cast<double>(made);
    state.counters["sleepsPerCall"] = sleeps / static_cast<double>(made);
    state.counters["perTarget"] = 5000.0 / (spentNs / static_cast<double>(made));
    state.counters["bricks"] = static_cast<double>(bricks);
}
BENCHMARK(BM_ScriptRequestCost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
