#pragma once
// Drawing the render harness's scene frame after frame with the GPU profiler on, for the
// rendering benchmarks: three frames to settle, then one frame per iteration, each finished
// before the next; the profiler's zones become counters (GPU milliseconds, averaged).

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "RenderScene.h"
#include "render/GpuProfiler.h"

namespace qvl::bench {

inline void drawProfiledFrames(benchmark::State& state, tools::RenderScene& scene) {
    render::GpuProfiler profiler;
    profiler.setEnabled(true);
    scene.profiler = &profiler;
    for (int i = 0; i < 3; i++)
        scene.drawFrame();
    glFinish();
    double last = nowMs();
    for (auto _ : state) {
        double now = nowMs();
        profiler.beginFrame(static_cast<float>(now - last));
        last = now;
        scene.drawFrame();
        profiler.endFrame();
        glFinish();
    }
    scene.profiler = nullptr;
    for (auto const& result : profiler.getResults())
        state.counters[result.name] = result.gpuAvg;
}

} // namespace qvl::bench
