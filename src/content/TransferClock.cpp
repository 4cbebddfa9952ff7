#include "content/TransferClock.h"

#include <atomic>
#include <cmath>

#include "core/GlobalStartup.h"

namespace qvl::content {

namespace {

std::atomic<TransferClock> standIn{nullptr};

} // namespace

uint32_t transferTicks() {
    if (TransferClock clock = standIn.load())
        return clock();
    // Converting a double beyond the 32-bit range is undefined, so fmod wraps it first.
    return static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0));
}

void setTransferClockForTests(TransferClock clock) { standIn.store(clock); }

} // namespace qvl::content
