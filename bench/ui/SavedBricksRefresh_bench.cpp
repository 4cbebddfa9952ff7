// The Saved Bricks window's `refresh` over a "Saves/" folder of 50 binary saves of 2,000 bricks
// each, none with a picture: the first refresh of a new window reads every save and draws its
// picture from above, the second serves every picture from the window's cache (the files are
// unchanged). Targets: 1 s for the first, 100 ms for the second. The window is made without a
// graphics context, so each picture is decoded but not uploaded as a texture.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "BenchFixtures.h"
#include "core/Logger.h"
#include "ui/BrickSaveMenu.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;
using bench::nowMs;

constexpr int saveCount = 50;
constexpr int bricksPerSave = 2000;

// A temporary game folder holding the saves, made the current folder while it lives.
class SavesFolder {
public:
    SavesFolder() {
        info = [](std::string const&) {};
        error = [](std::string const&) {};
        debug = [](std::string const&) {};
        root =
            fs::temp_directory_path() /
            ("qvl-saved-bricks-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root / "Saves");
        std::string save = bench::makeBrickFieldSave(bricksPerSave, 45);
        for (int index = 0; index < saveCount; index++) {
            std::ofstream out(root / "Saves" / ("save" + std::to_string(index) + ".qvl"), std::ios::binary);
            out.write(save.data(), static_cast<std::streamsize>(save.size()));
        }
        previous = fs::current_path();
        fs::current_path(root);
    }
    ~SavesFolder() {
        std::error_code ignored;
        fs::current_path(previous, ignored);
        fs::remove_all(root, ignored);
    }

private:
    fs::path root, previous;
};

void BM_SavedBricksRefresh(benchmark::State& state) {
    SavesFolder folder;
    double firstSum = 0, firstMost = 0, cachedSum = 0, cachedMost = 0;
    size_t listed = 0;
    for (auto _ : state) {
        // A new window each time: its cache of drawn pictures starts empty.
        ui::BrickSaveMenu menu(nullptr, nullptr);
        double start = nowMs();
        menu.refresh();
        double first = nowMs() - start;
        start = nowMs();
        menu.refresh();
        double cached = nowMs() - start;
        listed = menu.entries.size();
        firstSum += first;
        cachedSum += cached;
        firstMost = std::max(firstMost, first);
        cachedMost = std::max(cachedMost, cached);
        state.SetIterationTime((first + cached) / 1000.0);
    }
    if (listed != saveCount)
        state.SkipWithError("the window did not list every save");
    double n = double(state.iterations());
    state.counters["saves"] = double(listed);
    state.counters["firstMeanMs"] = firstSum / n;
    state.counters["firstMaxMs"] = firstMost;
    state.counters["cachedMeanMs"] = cachedSum / n;
    state.counters["cachedMaxMs"] = cachedMost;
    state.counters["cachedToFirst"] = cachedSum / firstSum;
    state.counters["firstTargetMs"] = 1000;
    state.counters["cachedTargetMs"] = 100;
}
BENCHMARK(BM_SavedBricksRefresh)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
