// libFuzzer target: a DTS shape through the client's model path without OpenGL (see
// DtsModelPath.h): the reader, the node tree with its keyframes, and the animation slices whose
// sampling a hostile track once made quadratic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DtsModelPath.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    auto result = qvl::fuzz::runDtsModelPath({data, size});
    // Keys held plus samples taken never pass the model's cap, by its own tally or counted on the
    // nodes themselves.
    if (result.animationWork > qvl::graphics::maxModelAnimationWork ||
        result.keysHeld + result.samplesTaken > qvl::graphics::maxModelAnimationWork)
        std::abort();
    return 0;
}
