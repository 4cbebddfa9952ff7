// libFuzzer target: light and emitter creation and update records and the particle and emitter
// type records of packet 26, as a client reads them, on arbitrary bytes (see
// LightEmitterRecordStream.h for the framing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "LightEmitterRecordStream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qvl::ByteReader reader(data, size);
    auto result = qvl::fuzz::readLightEmitterRecordStream(reader);
    // Received values are clamped where they enter: nothing non-finite may get through.
    if (result.nonFinite)
        std::abort();
    return 0;
}
