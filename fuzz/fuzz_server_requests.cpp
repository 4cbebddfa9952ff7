// libFuzzer target: the handlers of the requests that move bodies and act on what a player
// holds, looks at or says, through the request table, on a running server with two joined bots
// (see ServerRequestWorld.h for the framing). Run with -timeout and -rss_limit_mb.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ServerRequestWorld.h"

namespace {

// One server for every input: starting one costs far more than a request. It is never taken
// down: the process ends with it running, after the statics it uses are gone.
qvl::fuzz::ServerRequestWorld* world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    world = new qvl::fuzz::ServerRequestWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    world->apply(data, size);
    return 0;
}
