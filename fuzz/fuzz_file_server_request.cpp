// libFuzzer target: the file server's reading of a request (magic, token, count, ids) and its
// answer, over a real loopback connection (see FileServerRequestWorld.h for the framing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "FileServerRequestWorld.h"
#include "FuzzSupport.h"

namespace {

qvl::fuzz::ScratchFolder folder;
std::unique_ptr<qvl::fuzz::FileServerRequestWorld> world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    folder.enter("qvl-fuzz-files");
    enet_initialize();
    world = std::make_unique<qvl::fuzz::FileServerRequestWorld>();
    if (!world->started())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    world->apply(data, size);
    return 0;
}
