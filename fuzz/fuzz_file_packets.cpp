// libFuzzer target: the client's appliers of packets 36 (the vehicle wrench dialog), 37 (a piece
// of a vehicle's file) and 46 (a piece of a brick save) on a headless client waiting for files
// (see FilePacketWorld.h for the framing). The files it completes are written into a folder of
// its own under the temporary folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "FilePacketWorld.h"
#include "FuzzSupport.h"

namespace {

qvl::fuzz::ScratchFolder folder;
std::shared_ptr<qvl::audio::AudioSystem> audio;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    folder.enter("qvl-fuzz-file-packets");
    audio = std::make_shared<qvl::audio::AudioSystem>(); // the null back end in fuzzing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qvl::fuzz::FilePacketWorld world(audio);
    world.apply(data, size);
    return 0;
}
