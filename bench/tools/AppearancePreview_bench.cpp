// One frame of the appearance editor's preview at 640 x 360, the game's player model wearing a
// hat, with and without the pass that finds the part under the mouse. The client runs in process:
// run it under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 (llvmpipe). Reported: each frame's time,
// glFinish included; target: the pick pass adds at most 2 ms.
#include <memory>
#include <string>

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "client/LoopClient.h"
#include "core/Logger.h"
#include "graphics/RenderContext.h"
#include "support/InProcessClient.h"
#include "tools/AppearanceEditor.h"

namespace {

using namespace qvl;

constexpr int width = 640, height = 360;

void previewFrames(benchmark::State& state, bool pickPass) {
    test::InProcessClient game;
    if (!game.started()) {
        state.SkipWithError("the client did not start (run under xvfb-run)");
        return;
    }
    tools::AppearanceEditor* editor = game.programData().appearanceEditor.get();
    editor->open();
    game.runFrames(1, 16.0f);
    if (!editor->playerModel) {
        state.SkipWithError("the player model did not load");
        return;
    }
    if (editor->hatNames && !editor->hatNames->empty())
        editor->hat = editor->hatNames->front();
    editor->windowRight = 200.0f;
    editor->pickPass = pickPass;
    auto shaders = game.programData().shaderManager;
    game.programData().renderContext->select();
    glViewport(0, 0, width, height);
    int frame = 0;
    // The mouse over the model's middle, where the pick pass reads a part.
    editor->mouseOverride = glm::ivec2(420, 180);
    for (auto _ : state) {
        editor->yaw = 0.01f * static_cast<float>(frame++);
        editor->renderPreview(shaders, width, height, 16.0f);
        glFinish();
    }
    state.counters["hovered_part"] = editor->hoveredPart;
}

void BM_AppearancePreviewWithPickPass(benchmark::State& state) { previewFrames(state, true); }
BENCHMARK(BM_AppearancePreviewWithPickPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_AppearancePreviewWithoutPickPass(benchmark::State& state) { previewFrames(state, false); }
BENCHMARK(BM_AppearancePreviewWithoutPickPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

} // namespace

BENCHMARK_MAIN();
