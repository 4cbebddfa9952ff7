// Model::updateAll, the client's once-a-frame pass over every copy of a model: advancing two
// playing slices, posing the node tree and rewriting the instance buffers and the skin texture.
// Uses the skinned sample RiggedSimple; needs a display (run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1) and the outside test data beside the repository.
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Node.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/TestSupport.h"

namespace {

using namespace qvl;

// Prepares one skinned model for the timed pass and keeps it for the whole run. The constructor
// copies the sample into a temporary folder, writes a descriptor beside it, loads it under a GL
// context and adds two animation slices. Any early return leaves ready false, which the benchmark
// checks before it touches the model.
struct SkinnedSample {
    SkinnedSample() {
        if (test::testdataDir().empty())
            return;
        gl = std::make_unique<test::GlTestContext>();
        if (!gl->valid())
            return;
        std::filesystem::create_directories(folder / "Assets/rigged");
        std::filesystem::copy(test::testdataDir() / "models/gltf/RiggedSimple", folder / "Assets/rigged",
                              std::filesystem::copy_options::recursive);
        test::writeFile(folder / "Assets/rigged/model.txt", "file\tRiggedSimple.gltf\n");
        // The model path below is relative, so the temporary folder has to be the current one
        // while the model loads.
        test::ScopedCurrentPath cwd(folder.path());
        textures = std::make_shared<graphics::TextureManager>();
        model = std::make_unique<graphics::Model>("Assets/rigged/model.txt", textures, glm::vec3(1.0f));
        if (!model->loaded)
            return;
        float first = 0, last = 0;
        // Each node with rotation keys overwrites the range, so the last such node decides it;
        // with none, both ends stay 0.
        for (graphics::Node const* node : model->nodes)
            if (!node->rotationTimes.empty()) {
                first = node->rotationTimes.front();
                last = node->rotationTimes.back();
            }
        for (int i = 0; i < 2; i++) {
            graphics::Animation slice;
            // Both slices end together but start a quarter of the range apart: keys from 0 to 2
            // give 0 to 2 and 0.5 to 2.
            slice.start = first + (last - first) * 0.25f * float(i);
            slice.end = last;
            slice.rate = 0.5f;
            model->addAnimation(slice, -1);
        }
        ready = true;
    }

    // Members are destroyed in reverse order, so the model and textures go while the GL context
    // still exists, and the folder goes last.
    test::TempDir folder;
    std::unique_ptr<test::GlTestContext> gl;
    std::shared_ptr<graphics::TextureManager> textures;
    std::unique_ptr<graphics::Model> model;
    bool ready = false;
};

SkinnedSample& sample() {
    // Built on the first call and shared by every instance count, so loading happens once and
    // outside the timed loop.
    static SkinnedSample shared;
    return shared;
}

void ModelUpdateAll(benchmark::State& state) {
    SkinnedSample& skinned = sample();
    if (!skinned.ready) {
        state.SkipWithError("needs a display and the RiggedSimple sample of the outside test data");
        return;
    }
    std::vector<std::unique_ptr<graphics::ModelInstance>> copies;
    for (int64_t i = 0; i < state.range(0); i++) {
        copies.push_back(std::make_unique<graphics::ModelInstance>(skinned.model.get()));
        copies.back()->setModelTransform(glm::translate(glm::mat4(1.0f), glm::vec3(float(i) * 3.0f, 0, 0)));
        copies.back()->playAnimation(0, true);
        copies.back()->playAnimation(1, true);
    }
    for (auto _ : state)
        skinned.model->updateAll(16.0f, glm::vec3(0.0f), 500.0f);
    state.counters["instances"] = double(state.range(0));
}

BENCHMARK(ModelUpdateAll)->Arg(1)->Arg(10)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
