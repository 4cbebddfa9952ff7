// Building the decal array of a client in process: 192 faces, 32 shirts and 32 prints fill all
// 256 layers (64 x 64 PNGs and 96 x 64 JPEGs of ../shared/testdata/media, each scaled to 256 x 256,
// then mipmapped). Needs a display: xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
// Target: at most 1 s a build.
#include <filesystem>
#include <memory>
#include <string>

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

void BM_LoadDecalArrayOf256Layers(benchmark::State& state) {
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
        game.client().loadDecalArray(*game.settings());
        benchmark::DoNotOptimize(game.programData().faceDecalNames.data());
    }
    auto const& decals = game.programData().textureManager->decals;
    if (!decals || decals->layers != 256 || game.programData().faceDecalNames.size() != 192 ||
        prints.back().layer != 255)
        state.SkipWithError("the array did not get its 256 layers");
}
BENCHMARK(BM_LoadDecalArrayOf256Layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
