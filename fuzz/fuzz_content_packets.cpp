// libFuzzer target: the client's holders of the content packets (offer list, file pieces,
// transfer ticket) and the assembling of pieces, against a download under way (see
// ContentPacketWorld.h for the framing). Run with -rss_limit_mb: a piece must never make the
// client reserve what an offer announces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ContentPacketWorld.h"
#include "FuzzSupport.h"

namespace {

qvl::fuzz::ScratchFolder folder;
std::unique_ptr<qvl::fuzz::ContentPacketWorld> world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    // Completed files are written under "Downloads/" of a folder of the fuzzer's own.
    folder.enter("qvl-fuzz-content");
    world = std::make_unique<qvl::fuzz::ContentPacketWorld>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    world->apply(data, size);
    return 0;
}
