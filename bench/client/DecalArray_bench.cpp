// Building the decal array of a client in process: 192 faces, 32 shirts and 32 prints fill all
// 256 layers (64 x 64 PNGs and 96 x 64 JPEGs of ../shared/testdata/media, each scaled to 256 x 256,
// then mipmapped). Needs a display: xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
// Target: at most 1 s a build. A rebuild of the same shape writes over the array it has; the first
// build (or one whose layer count changed) also gets fresh storage, which the driver clears.
#include <filesystem>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "support/InProcessClient.h"
#include "support/TestSupport.h"

namespace {

using namespace qvl;
namespace fs = std::filesystem;

void buildDecalArrays(benchmark::State& state, bool freshStorage) {
    fs::path media = test::testdataDir() / "media";
    if (test::testdataDir().empty()) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    test::InProcessClient game(test::ClientProfile::low, {}, {}, {"faces", "shirts"});
    if (!game.started()) {
        state.SkipWithError("the client did not start (run under xvfb-run)");
        return;
    }
    auto place = [&](std::string const& folder, int count, std::string const& stem) {
        fs::create_directories(game.folder() / folder);
        for (int i = 0; i < count; i++) {
            bool photo = i % 2 == 1;
            fs::copy_file(media / (photo ? "photo_baseline_96x64.jpg" : "rgba_64x64.png"),
                          game.folder() / folder / (stem + std::to_string(i) + (photo ? ".jpg" : ".png")));
        }
    };
    place("Assets/faces", 192, "face");
    place("Assets/shirts", 32, "shirt");
    auto& prints = game.programData().printTypes.prints;
    prints.clear();
    for (int i = 0; i < 32; i++) {
        bricks::PrintType print;
        print.name = "bench/print" + std::to_string(i);
        print.imagePath = (media / "rgba_64x64.png").string();
        prints.push_back(print);
    }
    for (auto _ : state) {
        if (freshStorage) {
            state.PauseTiming();
            game.programData().textureManager->cleanupDecals();
            glFinish();
            state.ResumeTiming();
        }
        game.client().loadDecalArray(*game.settings());
        // The driver may still be building mip levels: the array is ready when that is done.
        glFinish();
        benchmark::DoNotOptimize(game.programData().faceDecalNames.data());
    }
    auto const& decals = game.programData().textureManager->decals;
    if (!decals || decals->layers != 256 || game.programData().faceDecalNames.size() != 192 ||
        prints.back().layer != 255)
        state.SkipWithError("the array did not get its 256 layers");
}

// The first build at start-up, or any whose layer count changed.
void BM_LoadDecalArrayOf256LayersIntoFreshStorage(benchmark::State& state) { buildDecalArrays(state, true); }
BENCHMARK(BM_LoadDecalArrayOf256LayersIntoFreshStorage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A rebuild with the same files, as hosting a game after start-up does.
void BM_LoadDecalArrayOf256Layers(benchmark::State& state) { buildDecalArrays(state, false); }
BENCHMARK(BM_LoadDecalArrayOf256Layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
