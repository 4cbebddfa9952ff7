// libFuzzer target: the WebM container walk of the video player on any bytes. Every frame it
// finds must lie inside the bytes, in time order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzSupport.h"
#include "render/WebmContainer.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static bool const silenced = (qvl::fuzz::silenceLog(), true);
    (void)silenced;
    qvl::render::WebmContainer container;
    bool ok = container.walk(std::span<uint8_t const>(data, size), "fuzz.webm");
    if (ok == container.frames.empty())
        std::abort();
    double previous = -1e300;
    for (auto const& frame : container.frames) {
        if (frame.offset > size || frame.size > size - frame.offset || frame.time < previous)
            std::abort();
        previous = frame.time;
    }
    return 0;
}
