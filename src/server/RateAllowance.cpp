/*
 * Refills the bucket lazily, from the time since the last call, before trying to take a token.
 */
#include "server/RateAllowance.h"

#include <algorithm>

namespace qvl::server {

bool RateAllowance::take(uint32_t nowMs) {
    if (started) {
        // Unsigned: the clock wraps.
        uint32_t const elapsed = nowMs - lastMs;
        tokens = std::min(burst, tokens + double(elapsed) * perSecond / 1000.0);
    }
    started = true;
    // Moved on after a refusal too, as the refill is already in `tokens`: at 2 per second, 250 ms
    // add 0.5, which stays for the next call.
    lastMs = nowMs;
    if (tokens < 1.0)
        return false;
    tokens -= 1.0;
    return true;
}

} // namespace qvl::server
