// libFuzzer target: the DTS shape reader and scene building on arbitrary bytes.
// Seeds: the real shapes in ../shared/testdata/dts (read-only, so pass a scratch folder first).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <assimp/scene.h>

#include "FuzzSupport.h"
#include "graphics/DtsScene.h"
#include "graphics/DtsSequence.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::vector<qvl::graphics::DtsSequence> sequences;
    // The folder of the made-up path holds no textures, so no file is opened.
    aiScene* scene = qvl::graphics::loadDtsSceneFromBytes(std::span<unsigned char const>(data, size),
                                                          "fuzz-nowhere/shape.dts", &sequences);
    delete scene;
    return 0;
}
