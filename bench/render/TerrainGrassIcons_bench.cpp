// Terrain, grass and item icons under Xvfb with llvmpipe: rebuilding the terrain's tile set at
// distance 1000 (spacings 0.05 and 2), the terrain's draw at 640 x 360 and the grass at density
// levels 1 to 4 with the GPU profiler's zones, the mip level coverage adjustment of eight
// 512 x 512 sprite layers, and redrawing five changed item icons. The test terrain is the
// shared test data's 129 x 129 heightmap; sprites are written at start with stb_image_write.
// Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1; LP_NUM_THREADS sets the llvmpipe threads.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include "BenchClock.h"
#include "ProfiledFrames.h"
#include "graphics/Model.h"
#include "graphics/ShaderManager.h"
#include "render/GrassRenderer.h"
#include "render/GrassSprites.h"
#include "render/ItemIconRenderer.h"
#include "render/TerrainRenderer.h"
#include "render/TerrainTiles.h"
#include "simulation/Terrain.h"
#include "support/RenderHarness.h"

namespace {

using namespace qvl;
namespace fs = std::filesystem;

using bench::nowMs;

// 512 x 512 RGBA: a quarter of the texels opaque, each alone, so every level needs raising.
std::vector<unsigned char> scatteredSprite() {
    std::vector<unsigned char> pixels(512 * 512 * 4, 0);
    for (int y = 0; y < 512; y += 2)
        for (int x = 0; x < 512; x += 2) {
            unsigned char* p = &pixels[(size_t(y) * 512 + size_t(x)) * 4];
            p[1] = 180;
            p[3] = 255;
        }
    return pixels;
}

struct World {
    std::unique_ptr<test::RenderHarness> harness;
    std::shared_ptr<simulation::Terrain> terrain;
    bool ready = false;
};

// One harness for the whole run: a game folder with a terrain made from the real heightmap
// (grass on, 512 x 512 sprites) and the cube model.
World& world() {
    static World made = [] {
        World w;
        test::RenderHarness::Options options;
        options.scene.width = 640;
        options.scene.height = 360;
        options.scene.sky = false;
        w.harness = std::make_unique<test::RenderHarness>(options);
        fs::path heightmap = test::testdataDir() / "media/heightmap_129x129_gray8.png";
        if (!w.harness->valid() || !fs::exists(heightmap))
            return w;
        fs::path folder = w.harness->folder / "Add-ons/Terrain_Bench";
        fs::create_directories(folder / "grass");
        fs::copy_file(heightmap, folder / "h.png");
        test::writeFile(folder / "terrain.txt", "heightmap h.png\ngrass 1\n");
        std::vector<unsigned char> sprite = scatteredSprite();
        for (char const* name : simulation::Terrain::grassSpriteNames)
            for (std::string suffix : {".png", "_normal.png"})
                stbi_write_png((folder / "grass" / (name + suffix)).c_str(), 512, 512, 4, sprite.data(), 512 * 4);
        fs::create_directory_symlink(test::sourceDir() / "game/Assets/cube", w.harness->folder / "Assets/cube");
        w.terrain = std::make_shared<simulation::Terrain>();
        std::string message;
        w.ready = w.terrain->load("Add-ons/Terrain_Bench/terrain.txt", message);
        return w;
    }();
    return made;
}

void BM_TerrainTileRebuild(benchmark::State& state) {
    float const spacing = state.range(0) == 0 ? 0.05f : 2.0f;
    render::TerrainTiles tiles;
    float x = 0.0f;
    for (auto _ : state) {
        x += 4.0f * spacing + 0.01f; // always far enough to rebuild
        tiles.update({x, 20.0f, -3.0f * x}, 1000.0f, spacing, 0.0f, 40.0f);
        benchmark::DoNotOptimize(tiles.tiles.data());
    }
    state.counters["tiles"] = double(tiles.tiles.size());
    state.counters["root_size"] = tiles.rootSize;
    state.SetLabel("spacing " + std::to_string(spacing) + ", distance 1000");
}
BENCHMARK(BM_TerrainTileRebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The world's terrain renderer in the harness's scene; null (the benchmark skipped) without a
// render context or the shared test data.
test::RenderHarness* sceneWithTerrain(benchmark::State& state) {
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no render context or no shared test data");
        return nullptr;
    }
    auto& scene = *w.harness->scene;
    scene.terrain = std::make_unique<render::TerrainRenderer>(w.terrain, scene.shaders, scene.textures);
    return w.harness.get();
}

void drawFrames(benchmark::State& state, test::RenderHarness& h) {
    bench::drawProfiledFrames(state, *h.scene);
    char const* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("640 x 360, LP_NUM_THREADS=") + (threads ? threads : "default"));
}

void BM_TerrainDraw(benchmark::State& state) {
    test::RenderHarness* harness = sceneWithTerrain(state);
    if (!harness)
        return;
    World& w = world();
    test::RenderHarness& h = *harness;
    auto& scene = *h.scene;
    h.placeCamera({40.0f, w.terrain->highest + 20.0f, 30.0f}, glm::normalize(glm::vec3(1.0f, -0.2f, 0.3f)));
    drawFrames(state, h);
    state.counters["tiles"] = double(scene.terrain->tileSet.tiles.size());
    scene.terrain.reset();
}
BENCHMARK(BM_TerrainDraw)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GrassDraw(benchmark::State& state) {
    test::RenderHarness* harness = sceneWithTerrain(state);
    if (!harness)
        return;
    World& w = world();
    test::RenderHarness& h = *harness;
    auto& scene = *h.scene;
    scene.grass = std::make_unique<render::GrassRenderer>(w.terrain, scene.shaders, scene.textures);
    scene.grass->setDensity(int(state.range(0)));
    glm::vec3 eye(40.0f, 0.0f, 30.0f);
    eye.y = w.terrain->heightAt(eye.x, eye.z) + 1.8f;
    h.placeCamera(eye, glm::normalize(glm::vec3(1.0f, -0.15f, 0.3f)));
    drawFrames(state, h);
    state.counters["clumps"] = double(render::GrassLayout(int(state.range(0))).clumps());
    scene.grass.reset();
    scene.terrain.reset();
}
// Enough frames at every level for the profiler to close a window of zones.
BENCHMARK(BM_GrassDraw)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->Iterations(14)->UseRealTime();

// The adjustment alone: fresh levels are made outside the timing for every run.
void BM_SpriteMipmapAdjustment(benchmark::State& state) {
    if (!world().harness->valid()) {
        state.SkipWithError("no render context");
        return;
    }
    std::vector<unsigned char> sprite = scatteredSprite();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    for (auto _ : state) {
        state.PauseTiming();
        glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 512, 512, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        for (int layer = 0; layer < 8; layer++)
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, 512, 512, 1, GL_RGBA, GL_UNSIGNED_BYTE, sprite.data());
        glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
        glFinish();
        state.ResumeTiming();
        render::adjustSpriteMipmaps(texture, 4);
        glFinish();
    }
    glDeleteTextures(1, &texture);
    state.SetLabel("eight 512 x 512 layers, four adjusted");
}
BENCHMARK(BM_SpriteMipmapAdjustment)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FiveChangedIcons(benchmark::State& state) {
    World& w = world();
    if (!w.harness->valid()) {
        state.SkipWithError("no render context");
        return;
    }
    auto& scene = *w.harness->scene;
    graphics::Model cube("Assets/cube/cube.txt", scene.textures, glm::vec3(1.0f));
    render::ItemIconRenderer icons(scene.textures);
    std::vector<render::ItemIconRenderer::Request> requests(5, {&cube, nullptr, 0.0f});
    float angle = 0.0f;
    for (auto _ : state) {
        angle += 0.01f;
        for (auto& request : requests)
            request.angle = angle;
        icons.render(scene.shaders, requests, 640, 360);
        glFinish();
    }
    state.SetLabel("five cube icons, every one turned");
}
BENCHMARK(BM_FiveChangedIcons)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
