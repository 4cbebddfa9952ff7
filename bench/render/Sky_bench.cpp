// The sky box and the simulated sky under Xvfb with llvmpipe: loading a 2048 x 1024 HDR
// panorama with image-based lighting (its CPU share, resampling to six 512 faces and the
// irradiance sum, apart from the prefiltering on the GPU), loading a face sky of 2048-pixel
// faces, the simulated sky's first frame (tables, noise and the whole cube) and its frame time
// at 640 x 360 at qualities 0, 1 and 2 with the GPU profiler's zones. Skies are written at start
// with stb_image_write. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1; LP_NUM_THREADS sets the
// llvmpipe threads.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include "BenchClock.h"
#include "ProfiledFrames.h"
#include "graphics/ShaderManager.h"
#include "render/FloatImage.h"
#include "render/SimulatedSky.h"
#include "render/SkyCube.h"
#include "render/Skybox.h"
#include "support/RenderHarness.h"

namespace {

using namespace qvl;

using bench::nowMs;

// One harness for the whole run, with the skies written into its game folder.
test::RenderHarness& harness() {
    static std::unique_ptr<test::RenderHarness> made = [] {
        test::RenderHarness::Options options;
        options.scene.width = 640;
        options.scene.height = 360;
        auto h = std::make_unique<test::RenderHarness>(options);
        if (!h->valid())
            return h;
        std::filesystem::create_directories(h->folder / "Sky");
        std::vector<float> panorama;
        for (int y = 0; y < 1024; y++)
            for (int x = 0; x < 2048; x++) {
                float up = 1.0f - static_cast<float>(y) / 1024.0f;
                float sun = (std::abs(x - 700) < 8 && std::abs(y - 300) < 8) ? 400.0f : 0.0f;
                panorama.insert(panorama.end(), {0.2f + up + sun, 0.3f + up + sun, 0.6f + up + sun});
            }
        stbi_write_hdr((h->folder / "Sky/big.hdr").c_str(), 2048, 1024, 3, panorama.data());
        std::vector<unsigned char> face(2048 * 2048 * 3);
        for (int f = 0; f < 5; f++) {
            for (size_t i = 0; i < face.size(); i++)
                face[i] = static_cast<unsigned char>((i * 7 + static_cast<size_t>(f) * 40) & 255);
            std::string name = (h->folder / ("Sky/faces_" + std::to_string(f) + ".png")).string();
            stbi_write_png(name.c_str(), 2048, 2048, 3, face.data(), 2048 * 3);
        }
        return h;
    }();
    return *made;
}

// The CPU share of loading the panorama: read, resample, clamp, irradiance.
void BM_PanoramaCpuPart(benchmark::State& state) {
    if (!harness().valid()) {
        state.SkipWithError("no render context");
        return;
    }
    render::FloatImage image;
    double readMs = 0, resampleMs = 0, irradianceMs = 0;
    for (auto _ : state) {
        double start = nowMs();
        image.load("Sky/big.hdr");
        double read = nowMs();
        render::SkyCube cube = render::SkyCube::fromPanorama(image, render::Skybox::panoramaFaceSize);
        double resampled = nowMs();
        cube.clampBrightness(render::Skybox::lightingTexelLimit);
        auto coefficients = cube.irradiance();
        benchmark::DoNotOptimize(coefficients);
        double done = nowMs();
        readMs += read - start;
        resampleMs += resampled - read;
        irradianceMs += done - resampled;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readMs / n;
    state.counters["resample_ms"] = resampleMs / n;
    state.counters["irradiance_ms"] = irradianceMs / n;
    state.counters["cpu_part_ms"] = (resampleMs + irradianceMs) / n;
}
BENCHMARK(BM_PanoramaCpuPart)->Unit(benchmark::kMillisecond)->Iterations(3);

// A float cube map of the cube's texels with `levels` levels (mipmaps generated when above 1).
uint32_t cubeTexture(render::SkyCube const& cube, int levels) {
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    for (int f = 0; f < 6; f++)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), 0, GL_RGBA16F, cube.size, cube.size, 0,
                     GL_RGB, GL_FLOAT, cube.face(f));
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, levels);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return texture;
}

// The whole load with image-based lighting, and the prefiltering of five levels alone.
void BM_PanoramaLoadWithLighting(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    render::FloatImage image;
    image.load("Sky/big.hdr");
    render::SkyCube cube = render::SkyCube::fromPanorama(image, render::Skybox::panoramaFaceSize);
    uint32_t source = cubeTexture(cube, 9), target = cubeTexture(cube, 5);
    double prefilterMs = 0;
    for (auto _ : state) {
        render::Skybox sky(h.scene->shaders);
        sky.update("Sky/big.hdr", "", true);
        glFinish();
        state.PauseTiming();
        double start = nowMs();
        render::Skybox::prefilter(h.scene->shaders, source, target, cube.size, 5, 0);
        glFinish();
        prefilterMs += nowMs() - start;
        state.ResumeTiming();
    }
    glDeleteTextures(1, &source);
    glDeleteTextures(1, &target);
    state.counters["prefilter_ms"] = prefilterMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PanoramaLoadWithLighting)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FaceSkyLoad(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    for (auto _ : state) {
        render::Skybox sky(h.scene->shaders);
        sky.update("Sky/faces", "", true);
        glFinish();
    }
}
BENCHMARK(BM_FaceSkyLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SimulatedSkyFirstFrame(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        h.scene->skyDay = "";
        h.scene->drawFrame();
        h.scene->skybox->setSkyQuality(1);
        h.scene->skyDay = "simulated";
        glFinish();
        state.ResumeTiming();
        h.scene->drawFrame();
        glFinish();
    }
}
BENCHMARK(BM_SimulatedSkyFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

// Frames after the first at 640 x 360, with the profiler's zones reported as counters.
void BM_SimulatedSkyFrame(benchmark::State& state) {
    test::RenderHarness& h = harness();
    if (!h.valid()) {
        state.SkipWithError("no render context");
        return;
    }
    h.scene->skyDay = "simulated";
    h.scene->skybox->setSkyQuality(static_cast<int>(state.range(0)));
    h.placeCamera({0, 10, 0}, glm::normalize(glm::vec3(0, 0.2f, 1)));
    bench::drawProfiledFrames(state, *h.scene);
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("quality ") + std::to_string(state.range(0)) +
                   ", LP_NUM_THREADS=" + (threads ? threads : "default"));
}
BENCHMARK(BM_SimulatedSkyFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
