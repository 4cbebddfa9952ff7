// Video prints, per frame: reading a 32 MiB WebM, decoding and converting one 640 x 360 frame
// (VP8, VP9), converting a 1280 x 720 image, writing a decal layer with its mips, updating four
// playing prints, and one GPU profiler zone. Uses the clips that tests/data/video/make_videos.py
// makes with vpxenc; the GL cases need a display (xvfb-run with LIBGL_ALWAYS_SOFTWARE=1).
// Targets (Release, one thread): open of the 32 MiB file 50 ms; one decoded and converted frame
// 4 ms (VP8) and 6 ms (VP9); convertToRgba 1 ms; setDecalPixels with mips 1 ms; update of four
// prints 16 ms; a profiler begin/end pair 2 us (cpu_per_pair, main thread CPU).
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <vpx/vpx_image.h>

#include "bricks/PrintTypes.h"
#include "core/Logger.h"
#include "graphics/TextureManager.h"
#include "render/GpuProfiler.h"
#include "render/PrintVideos.h"
#include "render/VideoConversion.h"
#include "render/VideoPlayer.h"
#include "render/WebmContainer.h"
#include "support/GlTestContext.h"
#include "support/TestSupport.h"

namespace {

using namespace qvl;

std::string video(std::string const& name) { return (std::filesystem::path(QVL_VIDEO_DIR) / name).string(); }

bool haveVideo(benchmark::State& state, std::string const& name) {
    if (std::filesystem::exists(video(name)))
        return true;
    state.SkipWithError(("no " + name + ": vpxenc missing when the test videos were made").c_str());
    return false;
}

// One GL context for the whole program, made on first use.
test::GlTestContext* glContext() {
    static std::unique_ptr<test::GlTestContext> context = [] {
        auto made = std::make_unique<test::GlTestContext>();
        return made->valid() ? std::move(made) : nullptr;
    }();
    return context.get();
}

// open reads the file (readFile: the read and the container walk) and decodes one 64 x 64 frame.
void BM_OpenOf32MiBFileOf2000Clusters(benchmark::State& state) {
    if (!haveVideo(state, "clusters_2000_32mib.webm"))
        return;
    for (auto _ : state) {
        render::VideoPlayer player;
        bool opened = player.open(video("clusters_2000_32mib.webm"), 16);
        if (!opened || player.frames.size() != 8000) {
            state.SkipWithError("the 32 MiB file did not open with its 8,000 frames");
            return;
        }
        benchmark::DoNotOptimize(player.frames.data());
    }
}
BENCHMARK(BM_OpenOf32MiBFileOf2000Clusters)->Unit(benchmark::kMillisecond);

// The container walk alone (the part of readFile after the read), over the bytes in memory.
void BM_WalkOf32MiBFileOf2000Clusters(benchmark::State& state) {
    if (!haveVideo(state, "clusters_2000_32mib.webm"))
        return;
    std::string bytes = test::readFile(video("clusters_2000_32mib.webm"));
    std::span<uint8_t const> span(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
    for (auto _ : state) {
        render::WebmContainer container;
        if (!container.walk(span, "bench.webm") || container.frames.size() != 8000) {
            state.SkipWithError("the walk did not find the 8,000 frames");
            return;
        }
        benchmark::DoNotOptimize(container.frames.data());
    }
}
BENCHMARK(BM_WalkOf32MiBFileOf2000Clusters)->Unit(benchmark::kMillisecond);

// Each advance decodes exactly the next frame and converts it into 256 x 256.
void decodeOneFrame(benchmark::State& state, std::string const& name) {
    if (!haveVideo(state, name))
        return;
    render::VideoPlayer player;
    if (!player.open(video(name), 256)) {
        state.SkipWithError("the clip did not open");
        return;
    }
    double const step = player.loopLength / static_cast<double>(player.frames.size());
    int64_t decoded = 0;
    for (auto _ : state) {
        player.playbackTime = player.frames[static_cast<size_t>(player.currentFrame)].time + step / 2;
        decoded += player.advance(step) ? 1 : 0;
    }
    if (decoded != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("an advance did not decode exactly one frame");
}
void BM_DecodeAndConvert640x360Vp8(benchmark::State& state) { decodeOneFrame(state, "clip640_vp8.webm"); }
void BM_DecodeAndConvert640x360Vp9(benchmark::State& state) { decodeOneFrame(state, "clip640_vp9.webm"); }
BENCHMARK(BM_DecodeAndConvert640x360Vp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndConvert640x360Vp9)->Unit(benchmark::kMillisecond);

void BM_ConvertToRgba1280x720Into256(benchmark::State& state) {
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 1280, 720, 32);
    for (int plane = 0; plane < 3; plane++) {
        int rows = plane == 0 ? 720 : 360;
        for (int row = 0; row < rows; row++)
            for (int column = 0; column < image->stride[plane]; column++)
                image->planes[plane][row * image->stride[plane] + column] = static_cast<unsigned char>(row + column);
    }
    std::vector<uint8_t> rgba;
    for (auto _ : state) {
        render::convertToRgba(*image, 256, rgba);
        benchmark::DoNotOptimize(rgba.data());
    }
    vpx_img_free(image);
}
BENCHMARK(BM_ConvertToRgba1280x720Into256)->Unit(benchmark::kMillisecond);

void BM_SetDecalPixels256WithMips(benchmark::State& state) {
    if (!glContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    graphics::TextureManager textures;
    textures.allocateForDecals(256, 4);
    std::vector<unsigned char> pixels(256 * 256 * 4);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) {
        bool written = textures.setDecalPixels(pixels, 256, 256, 1, true);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_SetDecalPixels256WithMips)->Unit(benchmark::kMillisecond);

// Four 640 x 360 prints on bricks, each decoding one frame an update (steps of one frame).
void BM_UpdateFourPlaying640x360Prints(benchmark::State& state) {
    if (!glContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    if (!haveVideo(state, "clip640_vp8.webm") || !haveVideo(state, "clip640_vp9.webm"))
        return;
    auto textures = std::make_shared<graphics::TextureManager>();
    textures->allocateForDecals(256, 8);
    render::PrintVideos videos;
    for (int i = 0; i < 4; i++) {
        bricks::PrintType print;
        print.name = "Bench/" + std::to_string(i);
        print.imagePath = video(i % 2 ? "clip640_vp9.webm" : "clip640_vp8.webm");
        if (!videos.add(i, print, i + 1, textures)) {
            state.SkipWithError("a print did not open");
            return;
        }
    }
    auto onBricks = [](uint16_t) { return true; };
    for (auto _ : state)
        videos.update(1.0f / 15.0f, textures, onBricks);
    if (videos.playing != 4)
        state.SkipWithError("not four prints playing");
}
BENCHMARK(BM_UpdateFourPlaying640x360Prints)->Unit(benchmark::kMillisecond);

// Sixteen zones a frame; the figure is per begin/end pair (frame start and end included).
void profileSixteenZones(benchmark::State& state, render::GpuProfiler& profiler) {
    char const* names[16] = {"z0", "z1", "z2",  "z3",  "z4",  "z5",  "z6",  "z7",
                             "z8", "z9", "z10", "z11", "z12", "z13", "z14", "z15"};
    profiler.setEnabled(true);
    for (auto _ : state) {
        profiler.beginFrame(16);
        for (char const* name : names) {
            profiler.begin(name);
            profiler.end();
        }
        profiler.endFrame();
    }
    // Seconds of CPU per pair, printed with its SI prefix (1.2u is 1.2 us).
    state.counters["cpu_per_pair"] =
        benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// With the driver's timestamp queries (llvmpipe's calls included).
void BM_ProfilerBeginEndPair(benchmark::State& state) {
    if (!glContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    render::GpuProfiler profiler;
    profileSixteenZones(state, profiler);
}
BENCHMARK(BM_ProfilerBeginEndPair);

// The profiler's own work: queries that cost nothing and answer at once.
void BM_ProfilerBeginEndPairWithoutDriver(benchmark::State& state) {
    struct FreeQueries : render::GpuTimerQueries {
        bool supported() override { return true; }
        void generate(int count, uint32_t* queries) override {
            for (int i = 0; i < count; i++)
                queries[i] = static_cast<uint32_t>(i + 1);
        }
        void destroy(int, uint32_t const*) override {}
        void timestamp(uint32_t) override {}
        bool available(uint32_t) override { return true; }
        uint64_t result(uint32_t query) override { return query; }
    };
    render::GpuProfiler profiler(std::make_unique<FreeQueries>());
    profileSixteenZones(state, profiler);
}
BENCHMARK(BM_ProfilerBeginEndPairWithoutDriver);

} // namespace

int main(int argc, char** argv) {
    // The players log each open; the benchmark's own output is what matters.
    qvl::info = [](std::string const&) {};
    qvl::debug = [](std::string const&) {};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
