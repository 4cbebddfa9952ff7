// Bricks per second: a binary save of 1,000,000 bricks read alone and loaded into a brick store,
// and the largest real Blockland save (shared test data) imported into a store.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;

// The repository root. __FILE__ may be relative to the build folder, which holds bench/ with
// this executable.
fs::path findSourceRoot() {
    fs::path file(__FILE__);
    std::error_code problem;
    fs::path buildFolder = fs::read_symlink("/proc/self/exe", problem).parent_path().parent_path();
    for (fs::path const& candidate : {file, buildFolder / file})
        if (fs::exists(candidate, problem))
            return fs::weakly_canonical(candidate, problem).parent_path().parent_path().parent_path();
    return fs::current_path(problem);
}
fs::path const sourceRoot = findSourceRoot();

void quietLog() {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
}

// 1000 × 1000 one-stud bricks side by side, each colour different, every tenth with a name.
std::string const& millionBrickSave() {
    static std::string bytes = [] {
        std::vector<bricks::Brick> list(1000000);
        std::vector<bricks::Brick const*> pointers;
        pointers.reserve(list.size());
        for (int i = 0; i < 1000000; i++) {
            bricks::Brick& brick = list[size_t(i)];
            brick.x = i % 1000 - 500;
            brick.z = i / 1000 - 500;
            brick.height = 3;
            brick.color = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 255};
            if (i % 10 == 0)
                brick.name = "brick" + std::to_string(i);
            pointers.push_back(&brick);
        }
        ByteWriter writer;
        saves::writeQvlBricks(writer, pointers, nullptr, nullptr, true, nullptr);
        return writer.take();
    }();
    return bytes;
}

void BM_ReadMillionBrickSave(benchmark::State& state) {
    std::string const& bytes = millionBrickSave();
    for (auto _ : state) {
        size_t count = 0;
        saves::readQvlBricks(bytes, nullptr, nullptr, [&count](bricks::Brick&) { count++; }, nullptr);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
    state.counters["bricks/s"] = benchmark::Counter(double(state.iterations()) * 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadMillionBrickSave)->Unit(benchmark::kMillisecond);

void BM_LoadMillionBrickSaveIntoStore(benchmark::State& state) {
    quietLog();
    std::string const& bytes = millionBrickSave();
    int loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto holder = std::make_unique<bricks::BrickHolder>(nullptr, nullptr, nullptr);
        state.ResumeTiming();
        loaded = saves::loadQvlBricks(*holder, nullptr, nullptr, std::string_view(bytes), "million.qvl", 0, 0, 0);
        state.PauseTiming();
        holder.reset();
        state.ResumeTiming();
    }
    if (loaded != 1000000)
        state.SkipWithError("not every brick was loaded");
    state.counters["bricks/s"] = benchmark::Counter(double(state.iterations()) * loaded, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadMillionBrickSaveIntoStore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportLargestBlocklandSave(benchmark::State& state) {
    quietLog();
    fs::path file = sourceRoot.parent_path() / "shared" / "testdata" / "bls" / "megadump" / "Gamemode_Disease" / "save.bls";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string const bytes = text.str();
    bricks::BrickTypes types;
    types.load((sourceRoot / "game" / "Assets" / "brick" / "types").string(), "");
    int loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto holder = std::make_unique<bricks::BrickHolder>(nullptr, &types, nullptr);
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

} // namespace

BENCHMARK_MAIN();
