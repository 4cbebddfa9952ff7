// Bricks per second: a binary save of 1,000,000 bricks read alone and loaded into a brick store,
// and the largest real Blockland save (shared test data) imported into a store.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFixtures.h"
#include "BenchPaths.h"

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "saves/TopDownPainter.h"
#include "saves/TopDownPicture.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;

using bench::findSourceRoot;
// Set during static initialisation, before main. The import benchmark takes two paths from it: the
// shared save in a directory beside the repository, and the brick types inside it.
fs::path const sourceRoot = findSourceRoot();

// Replaces the process-wide log callbacks and never restores them, so benchmarks that run later
// stay quiet too. Load errors are silenced as well, so a failed load shows only in the returned
// count.
void quietLog() {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
}

// 1000 × 1000 one-stud bricks side by side, each colour different, every tenth with a name.
std::string const& millionBrickSave() {
    // Built on the first call and kept until the program ends. Callers fetch it before their timed
    // loop, so building it is not measured.
    static std::string bytes = qvl::bench::makeBrickFieldSave(1000000, 1000);
    return bytes;
}

void BM_ReadMillionBrickSave(benchmark::State& state) {
    std::string const& bytes = millionBrickSave();
    for (auto _ : state) {
        size_t count = 0;
        // The callback only counts, so this times the reader without a store.
        saves::readQvlBricks(
            bytes, nullptr, nullptr, [&count](bricks::Brick&) { count++; }, nullptr);
        benchmark::DoNotOptimize(count);
    }
    // This million and the 1e6 below must change together with the count in millionBrickSave; they
    // are not taken from the bricks read.
    state.SetItemsProcessed(state.iterations() * 1000000);
    // kIsRate divides the total by the elapsed time: 5 passes in 2 s give 5e6 / 2 = 2.5 million
    // bricks a second.
    state.counters["bricks/s"] = benchmark::Counter(double(state.iterations()) * 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadMillionBrickSave)->Unit(benchmark::kMillisecond);

void BM_LoadMillionBrickSaveIntoStore(benchmark::State& state) {
    quietLog();
    std::string const& bytes = millionBrickSave();
    int loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass loads into a new, empty store, so no bricks of an earlier pass are in the way.
        auto holder = std::make_unique<bricks::BrickHolder>(nullptr, nullptr, nullptr);
        state.ResumeTiming();
        loaded = saves::loadQvlBricks(*holder, nullptr, nullptr, std::string_view(bytes), "million.qvl", 0, 0, 0);
        state.PauseTiming();
        // Freed while the clock is paused. Left to the end of the scope, the store would be
        // destroyed after ResumeTiming and its teardown would count as loading.
        holder.reset();
        state.ResumeTiming();
    }
    // Holds the count of the last pass only, as each pass overwrites it.
    if (loaded != 1000000)
        state.SkipWithError("not every brick was loaded");
    state.counters["bricks/s"] = benchmark::Counter(double(state.iterations()) * loaded, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadMillionBrickSaveIntoStore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportLargestBlocklandSave(benchmark::State& state) {
    quietLog();
    fs::path file =
        sourceRoot.parent_path() / "shared" / "testdata" / "bls" / "megadump" / "Gamemode_Disease" / "save.bls";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    // The whole file goes into memory first, which keeps the disk out of the timing.
    std::stringstream text;
    text << in.rdbuf();
    std::string const bytes = text.str();
    // Loaded once and shared by every pass. The holders are given its address, so it is declared
    // outside the loop and outlives them.
    bricks::BrickTypes types;
    types.load((sourceRoot / "game" / "Assets" / "brick" / "types").string(), "");
    int loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto holder = std::make_unique<bricks::BrickHolder>(nullptr, &types, nullptr);
        // Reading uses up the stream, so each pass needs a new one; copying the text into it is
        // not timed.
        std::istringstream stream(bytes);
        state.ResumeTiming();
        loaded = saves::loadBlocklandBricks(*holder, types, nullptr, stream, "save.bls", {}, 0, 0, 0);
        state.PauseTiming();
        holder.reset();
        state.ResumeTiming();
    }
    state.counters["bricks/s"] = benchmark::Counter(double(state.iterations()) * loaded, benchmark::Counter::kIsRate);
    state.counters["bricks"] = loaded;
}
BENCHMARK(BM_ImportLargestBlocklandSave)->Unit(benchmark::kMillisecond);

// The listed server's picture of a million-brick build: drawn at once, and one tick's slice of
// it (the most a tick spends on it while the picture is drawn over ticks; the server encodes the
// JPEG beside the ticks, so the slice that ends a picture here leaves the encoding out).
std::unique_ptr<bricks::BrickHolder> millionBrickStore() {
    quietLog();
    auto holder = std::make_unique<bricks::BrickHolder>(nullptr, nullptr, nullptr);
    saves::loadQvlBricks(*holder, nullptr, nullptr, std::string_view(millionBrickSave()), "million.qvl", 0, 0, 0);
    return holder;
}

void BM_TopDownPictureOfAMillionBricks(benchmark::State& state) {
    auto holder = millionBrickStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(saves::drawBricksFromAbove(*holder));
}
BENCHMARK(BM_TopDownPictureOfAMillionBricks)->Unit(benchmark::kMillisecond);

// How the server drew it before: the bricks copied into a list first, all in one tick.
void BM_TopDownPictureOfAMillionBricksCopiedFirst(benchmark::State& state) {
    auto holder = millionBrickStore();
    for (auto _ : state) {
        // The copy, one brick at a time, and the freeing of the list are inside the timed loop,
        // because they are part of the cost compared with drawing straight from the store.
        std::vector<bricks::Brick> list;
        list.reserve(holder->size());
        for (auto const& brick : holder->getBricks())
            list.push_back(*brick);
        benchmark::DoNotOptimize(saves::drawBricksFromAbove(list));
    }
}
BENCHMARK(BM_TopDownPictureOfAMillionBricksCopiedFirst)->Unit(benchmark::kMillisecond);

void BM_TopDownPictureSliceOfATick(benchmark::State& state) {
    auto holder = millionBrickStore();
    // The painter keeps its progress between calls, so one iteration is one tick's slice and a
    // picture spans many iterations.
    auto painter = std::make_unique<saves::TopDownPainter>();
    size_t ticks = 0, pictures = 0;
    double longest = 0;
    for (auto _ : state) {
        // Timed separately because the library reports an average, which would hide a single slow
        // slice.
        auto started = std::chrono::steady_clock::now();
        bool done = painter->drawSome(*holder, saves::topDownBricksPerTick);
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        ticks++;
        if (done) {
            state.PauseTiming();
            benchmark::DoNotOptimize(painter->encode());
            state.ResumeTiming();
            pictures++;
            // A finished painter is replaced so that the next slice starts a new picture. This
            // happens with the clock running, but outside the span measured for longest.
            painter = std::make_unique<saves::TopDownPainter>();
        }
    }
    // Ticks of an unfinished last picture count too: at 400 ticks a picture, 1240 ticks finish 3
    // and give 1240 / 3 = 413.3. With no picture finished it is 0, which avoids dividing by zero.
    state.counters["ticks/picture"] = pictures ? double(ticks) / double(pictures) : 0.0;
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_TopDownPictureSliceOfATick)->Unit(benchmark::kMicrosecond)->Iterations(1240);

} // namespace

BENCHMARK_MAIN();
