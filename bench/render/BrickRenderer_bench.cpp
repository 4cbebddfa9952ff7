// The brick renderer on seeded synthetic worlds (100,000 bricks on 1,000 x 1,000 studs and
// 1,000,000 on 3,200 x 3,200, heights 0 to 60 plates: 80 % opaque boxes, 15 % translucent boxes
// of which half beside a same-coloured neighbour, 4 % shipped special types, 1 % Chrome, Pearl
// and Foil; a store without physics bodies) and on the Disease save: full rebuilds, settling
// with the per-frame budget, culling, allocations of the passes and frame times under llvmpipe
// beside a yardstick (one bare instanced draw of the same visible boxes with a minimal shader).
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 (LP_NUM_THREADS sets the
// llvmpipe threads, reported with the frame times).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "CountedAllocations.h"
#include "bricks/BrickHolder.h"
#include "core/GlobalStartup.h"
#include "graphics/Program.h"
#include "graphics/RenderTarget.h"
#include "graphics/Shader.h"
#include "graphics/ShaderManager.h"
#include "render/BrickFaceMerger.h"
#include "saves/BlocklandSaves.h"
#include "support/RenderHarness.h"

namespace {

using namespace qvl;
using render::InstancedBrickRenderer;

using bench::nowMs;

enum class Mix { realistic, opaqueOnly, translucentMasks, shinyHeavy };

std::unique_ptr<test::RenderHarness> makeWorld(int bricks, int side, Mix mix, int width = 640, int height = 360) {
    test::RenderHarness::Options options;
    options.scene.width = width;
    options.scene.height = height;
    options.scene.shadowSize = 2048;
    auto harness = std::make_unique<test::RenderHarness>(options);
    if (!harness->valid())
        return harness;
    std::mt19937 random(20261216);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int specials = static_cast<int>(harness->scene->types.specials.size());
    harness->scene->holder->setRenderer(nullptr); // handed over in one go below
    for (int i = 0; i < bricks;) {
        int roll = pick(0, 99);
        int x = pick(0, side - 8), y = pick(0, 60), z = pick(0, side - 8);
        glm::u8vec4 colour{static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255)), 90, 255};
        int material = 0, type = 0;
        bool translucent = false, neighbour = false;
        if (mix == Mix::translucentMasks || (mix == Mix::realistic && roll >= 80 && roll < 95)) {
            translucent = true;
            neighbour = pick(0, 1) == 0;
        } else if (mix == Mix::realistic && roll >= 95 && roll < 99 && specials > 0) {
            type = pick(1, specials);
        } else if (mix == Mix::shinyHeavy || (mix == Mix::realistic && roll == 99)) {
            material = std::array{3, 4, 9}[static_cast<size_t>(pick(0, 2))];
        }
        if (translucent)
            colour.a = 128;
        int w = pick(1, 4), l = pick(1, 4), h = pick(1, 3);
        harness->addBrick(x, y, z, w, l, h, colour, material, pick(0, 3), type);
        i++;
        if (neighbour && i < bricks) {
            harness->addBrick(x + (w > l ? w : l), y, z, w, l, h, colour, material, 0, 0);
            i++;
        }
    }
    harness->scene->holder->setRenderer(harness->scene->renderer.get());
    return harness;
}

void addAllToRenderer(test::RenderHarness& harness) {
    for (auto const& brick : harness.scene->holder->getBricks())
        harness.scene->renderer->addBrick(brick.get());
}

// Rebuilding every chunk, GL uploads included, in one thread.
void RebuildAll(benchmark::State& state) {
    int bricks = static_cast<int>(state.range(0));
    Mix mix = static_cast<Mix>(state.range(1));
    int side = bricks >= 1000000 ? 3200 : 1000;
    auto harness = makeWorld(bricks, side, mix);
    if (!harness->valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    InstancedBrickRenderer& renderer = *harness->scene->renderer;
    addAllToRenderer(*harness);
    double total = 0;
    for (auto _ : state) {
        for (auto const& entry : renderer.chunkList)
            renderer.markDirty(entry.chunk);
        double start = nowMs();
        renderer.rebuildDirty(1e9f);
        glFinish();
        total = nowMs() - start;
        state.SetIterationTime(total / 1000);
    }
    state.counters["rebuild_ms"] = total;
    state.counters["bricks_per_ms"] = bricks / total;
    state.counters["chunks"] = static_cast<double>(renderer.chunkList.size());
    // Memory: instance buffers on the GPU, chunk records and brick lists on the CPU.
    double gpu = 0, cpu = 0;
    for (auto const& entry : renderer.chunkList) {
        InstancedBrickRenderer::Chunk const* chunk = entry.chunk;
        for (int set = 0; set < 2; set++) {
            gpu += chunk->instanceCount[set] * 48.0;
            for (auto const& run : chunk->specialRuns[set])
                gpu += run.count * 52.0;
            cpu += static_cast<double>(chunk->specialRuns[set].capacity() * sizeof(InstancedBrickRenderer::SpecialRun));
        }
        cpu += sizeof(InstancedBrickRenderer::Chunk) + sizeof(InstancedBrickRenderer::ChunkBounds) + 32 +
               static_cast<double>(chunk->bricks.capacity() * sizeof(void*)) +
               static_cast<double>(chunk->shinySpots.capacity() * sizeof(InstancedBrickRenderer::ShinySpot));
    }
    state.counters["gpu_bytes_per_brick"] = gpu / bricks;
    state.counters["cpu_bytes_per_brick"] = cpu / bricks;
}
BENCHMARK(RebuildAll)
    ->Args({100000, int(Mix::realistic)})
    ->Args({100000, int(Mix::opaqueOnly)})
    ->Args({100000, int(Mix::translucentMasks)})
    ->Args({100000, int(Mix::shinyHeavy)})
    ->Args({1000000, int(Mix::realistic)})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 100,000 new bricks settled with one rebuildDirty(4) a frame.
void SettleWithBudget(benchmark::State& state) {
    auto harness = makeWorld(100000, 1000, Mix::realistic);
    if (!harness->valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    InstancedBrickRenderer& renderer = *harness->scene->renderer;
    double longest = 0, largestUpload = 0, largestInSettle = 0, overshoot = -1e9;
    int frames = 0;
    for (auto _ : state) {
        addAllToRenderer(*harness);
        // The largest single chunk's upload, measured apart.
        for (auto const& entry : renderer.chunkList) {
            double start = nowMs();
            renderer.upload(entry.chunk);
            largestUpload = std::max(largestUpload, nowMs() - start);
        }
        // Within the settling itself: the renderer reads its clock before the first chunk and
        // after each one, so the gaps between readings are the single chunks' rebuilds under the
        // same conditions as the calls (a busy machine slows both alike). The renderer gets the
        // game's whole-millisecond clock (state.range(0) == 0) or a fractional one (1), which
        // shows how much of a call's overshoot is the whole-millisecond reading.
        bool fineClock = state.range(0) == 1;
        double lastTick = -1, lastChunk = 0;
        renderer.clock = [&] {
            double now = nowMs();
            if (lastTick >= 0)
                lastChunk = now - lastTick;
            lastTick = now;
            return fineClock ? now : getTicksMS();
        };
        while (!renderer.dirtyChunks.empty()) {
            lastTick = -1;
            double start = nowMs();
            renderer.rebuildDirty(4);
            double took = nowMs() - start;
            longest = std::max(longest, took);
            largestInSettle = std::max(largestInSettle, lastChunk);
            // What a call spent beyond the budget and the chunk that crossed it.
            overshoot = std::max(overshoot, took - 4.0 - lastChunk);
            frames++;
        }
        renderer.clock = getTicksMS;
    }
    state.counters["longest_call_ms"] = longest;
    state.counters["largest_chunk_upload_ms"] = largestUpload;
    state.counters["largest_chunk_upload_in_settle_ms"] = largestInSettle;
    state.counters["longest_overshoot_past_crossing_chunk_ms"] = overshoot;
    state.counters["frames_to_settle"] = frames;
}
BENCHMARK(SettleWithBudget)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Culling both sets of a 1,000,000-brick world, and the allocations of all brick passes per
// frame after the first.
void VisibleChunks(benchmark::State& state) {
    auto harness = makeWorld(1000000, 3200, Mix::realistic);
    if (!harness->valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    auto& scene = *harness->scene;
    addAllToRenderer(*harness);
    harness->placeCamera({1600, 40, 1200}, glm::normalize(glm::vec3(0.2f, -0.3f, 1)));
    scene.drawDistance = 300;
    // All brick passes of a frame, the same way twice to warm up, then counted.
    auto& renderer = *scene.renderer;
    std::vector<InstancedBrickRenderer::GroupDraw> noGroups;
    auto passes = [&] {
        scene.shaders->brickShadowCascade->use();
        renderer.renderShadowCascade(scene.lightSpaceMatrices[0], true, true, false, &noGroups, std::nullopt, false);
        scene.shaders->brickDepth->use();
        renderer.renderDepth(scene.shaders);
        scene.shaders->brick->use();
        renderer.render(scene.shaders, false);
        renderer.renderGroups(scene.shaders, noGroups, false);
        renderer.render(scene.shaders, true);
        renderer.renderGroups(scene.shaders, noGroups, true);
    };
    scene.drawFrame();
    passes();
    passes();
    size_t before = allocations.load();
    passes();
    state.counters["allocations_per_frame"] = static_cast<double>(allocations.load() - before);
    std::vector<InstancedBrickRenderer::Chunk const*> out;
    out.reserve(scene.renderer->chunkList.size());
    for (auto _ : state) {
        scene.renderer->visibleChunks(scene.shaders, false, out);
        scene.renderer->visibleChunks(scene.shaders, true, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["chunks"] = static_cast<double>(scene.renderer->chunkList.size());
}
BENCHMARK(VisibleChunks)->Unit(benchmark::kMillisecond);

// A minimal instanced draw of the same boxes: position and size only, flat colour.
struct Yardstick {
    GLuint program = 0;
    Yardstick() {
        char const* vertex = "#version 330 core\n"
                             "layout(location = 0) in vec3 p; layout(location = 5) in vec3 at;\n"
                             "layout(location = 6) in vec3 size;\n"
                             "layout(std140) uniform CameraUniforms { mat4 projectionMatrix; mat4 viewMatrix; };\n"
                             "void main() { gl_Position = projectionMatrix * viewMatrix *\n"
                             "  vec4((at + p * size) * vec3(1.0, 0.4, 1.0), 1.0); }\n";
        char const* fragment = "#version 330 core\nout vec4 c; void main() { c = vec4(1.0); }\n";
        GLuint stages[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
        glShaderSource(stages[0], 1, &vertex, nullptr);
        glShaderSource(stages[1], 1, &fragment, nullptr);
        program = glCreateProgram();
        for (GLuint stage : stages) {
            glCompileShader(stage);
            glAttachShader(program, stage);
        }
        glLinkProgram(program);
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "CameraUniforms"), 1);
        for (GLuint stage : stages)
            glDeleteShader(stage);
    }
    ~Yardstick() { glDeleteProgram(program); }
};

void FrameTimes(benchmark::State& state, std::unique_ptr<test::RenderHarness> harness, float drawDistance) {
    if (!harness->valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    auto& scene = *harness->scene;
    scene.drawDistance = drawDistance;
    scene.sunShadows = false; // the brick passes alone: pre-pass, opaque, translucent
    scene.depthPrePass = true;
    scene.drawFrame();
    glFinish();
    Yardstick yardstick;
    // The same visible boxes as the passes draw: the opaque and the translucent set.
    std::vector<InstancedBrickRenderer::Chunk const*> visible[2];
    scene.renderer->visibleChunks(scene.shaders, false, visible[0]);
    scene.renderer->visibleChunks(scene.shaders, true, visible[1]);
    auto yardstickDraw = [&] {
        glEnable(GL_DEPTH_TEST);
        glUseProgram(yardstick.program);
        double start = nowMs();
        scene.target->use(); // the frame clears its target too
        for (int set = 0; set < 2; set++)
            for (auto const* chunk : visible[set]) {
                auto const boxes = scene.renderer->boxSet(*chunk, set);
                glBindVertexArray(boxes.vao);
                glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 36, boxes.count, static_cast<GLuint>(boxes.first));
            }
        glBindVertexArray(0);
        glFinish();
        return nowMs() - start;
    };
    auto frame = [&] {
        double start = nowMs();
        scene.drawFrame();
        glFinish();
        return nowMs() - start;
    };
    // Frame and yardstick in turns, so that a busy machine slows both alike; the least of each
    // is the figure least disturbed by other work.
    double frames = 0, frameMs = 0, yardMs = 0, frameLeast = 1e30, yardLeast = 1e30;
    for (auto _ : state) {
        double f = frame(), y = yardstickDraw();
        frameMs += f;
        yardMs += y;
        frameLeast = std::min(frameLeast, f);
        yardLeast = std::min(yardLeast, y);
        frames++;
    }
    // The share of the depth pre-pass: the same frame without it.
    scene.depthPrePass = false;
    double withoutPrePass = 1e30;
    for (int i = 0; i < 3; i++)
        withoutPrePass = std::min(withoutPrePass, frame());
    scene.depthPrePass = true;
    char const* threads = std::getenv("LP_NUM_THREADS");
    state.counters["frame_ms"] = frameMs / frames;
    state.counters["fps"] = 1000.0 / (frameMs / frames);
    state.counters["yardstick_ms"] = yardMs / frames;
    state.counters["ratio_to_yardstick"] = frameMs / yardMs;
    state.counters["least_frame_ms"] = frameLeast;
    state.counters["least_yardstick_ms"] = yardLeast;
    state.counters["ratio_of_least"] = frameLeast / yardLeast;
    state.counters["least_frame_without_prepass_ms"] = withoutPrePass;
    state.counters["draw_calls"] = static_cast<double>(scene.lastDrawCalls);
    state.counters["llvmpipe_threads"] = threads ? std::atof(threads) : -1;
}

void Frame100kAllInView(benchmark::State& state) {
    auto harness = makeWorld(100000, 1000, Mix::realistic);
    if (harness->valid()) {
        addAllToRenderer(*harness);
        harness->placeCamera({500, 900, -250}, glm::normalize(glm::vec3(0, -1.1f, 1)));
    }
    FrameTimes(state, std::move(harness), 0);
}
BENCHMARK(Frame100kAllInView)->Iterations(8)->Unit(benchmark::kMillisecond);

void Frame1MDrawDistance300(benchmark::State& state) {
    auto harness = makeWorld(1000000, 3200, Mix::realistic);
    if (harness->valid()) {
        addAllToRenderer(*harness);
        harness->placeCamera({1600, 40, 1200}, glm::normalize(glm::vec3(0.2f, -0.3f, 1)));
    }
    FrameTimes(state, std::move(harness), 300);
}
BENCHMARK(Frame1MDrawDistance300)->Iterations(8)->Unit(benchmark::kMillisecond);

void FrameDiseaseSave(benchmark::State& state) {
    test::RenderHarness::Options options;
    options.scene.width = 640;
    options.scene.height = 360;
    auto harness = std::make_unique<test::RenderHarness>(options);
    std::filesystem::path save = test::testdataDir() / "bls/megadump/Gamemode_Disease/save.bls";
    if (test::testdataDir().empty() || !std::filesystem::exists(save)) {
        state.SkipWithError("no Disease save in shared/testdata");
        return;
    }
    if (harness->valid()) {
        auto& scene = *harness->scene;
        saves::loadBlocklandBuild(*scene.holder, scene.types, &scene.prints, save.string(), {}, 0, 0, 0);
        glm::vec3 low(1e30f), high(-1e30f);
        while (!scene.renderer->dirtyChunks.empty())
            scene.renderer->rebuildDirty(1e9f);
        for (auto const& entry : scene.renderer->chunkList) {
            low = glm::min(low, entry.boundsMin);
            high = glm::max(high, entry.boundsMax);
        }
        // A player's eye height above the middle of the build, looking across it.
        glm::vec3 centre = (low + high) * 0.5f;
        harness->placeCamera({centre.x, low.y + 2.5f, low.z + 10}, glm::normalize(glm::vec3(0.1f, -0.05f, 1)));
    }
    FrameTimes(state, std::move(harness), 300);
}
BENCHMARK(FrameDiseaseSave)->Iterations(8)->Unit(benchmark::kMillisecond);

// Merging the box faces of every chunk of the Disease save, alone (no GL upload): the total, the
// slowest chunk (which one rebuild must fit into the upload budget with) and the faces before
// and after.
void MergeFacesDiseaseSave(benchmark::State& state) {
    auto harness = std::make_unique<test::RenderHarness>();
    std::filesystem::path save = test::testdataDir() / "bls/megadump/Gamemode_Disease/save.bls";
    if (test::testdataDir().empty() || !std::filesystem::exists(save)) {
        state.SkipWithError("no Disease save in shared/testdata");
        return;
    }
    if (!harness->valid()) {
        state.SkipWithError("no render context (run under xvfb-run)");
        return;
    }
    auto& scene = *harness->scene;
    saves::loadBlocklandBuild(*scene.holder, scene.types, &scene.prints, save.string(), {}, 0, 0, 0);
    while (!scene.renderer->dirtyChunks.empty())
        scene.renderer->rebuildDirty(1e9f);
    render::BrickFaceMerger merger;
    double total = 0, worst = 0, boxes = 0, merged = 0;
    size_t worstBricks = 0;
    for (auto _ : state) {
        total = worst = boxes = merged = 0;
        for (auto const& entry : scene.renderer->chunkList) {
            double start = nowMs();
            merger.merge(entry.chunk->bricks);
            double ms = nowMs() - start;
            total += ms;
            if (ms > worst) {
                worst = ms;
                worstBricks = entry.chunk->bricks.size();
            }
            boxes += 6.0 * entry.chunk->instanceCount[0];
            merged += static_cast<double>(merger.faces.size() + 6 * merger.whole.size());
        }
        state.SetIterationTime(total / 1000);
    }
    state.counters["total_ms"] = total;
    state.counters["worst_chunk_ms"] = worst;
    state.counters["worst_chunk_bricks"] = static_cast<double>(worstBricks);
    state.counters["box_faces"] = boxes;
    state.counters["merged_faces"] = merged;
}
BENCHMARK(MergeFacesDiseaseSave)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
