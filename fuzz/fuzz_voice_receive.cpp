// libFuzzer target: voice chat's receiving side (jitter buffer, Opus decoding, voice sources) on
// random talkers, flags, sequence numbers and frames (see VoiceFrameStream.h for the framing).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "VoiceFrameStream.h"

namespace {
std::unique_ptr<qvl::fuzz::VoiceFrameStream> stream;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    stream = std::make_unique<qvl::fuzz::VoiceFrameStream>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    stream->run(data, size);
    return 0;
}
