#pragma once

#include <cstdint>

namespace qvl::server {

// How often one player may ask for something that costs every other player: a bucket of
// `burst` requests that refills at `perSecond`, so that a short burst goes through whole and a
// steady stream faster than that rate is cut to it (a token bucket). Times are the server's
// wrapping millisecond clock; a gap longer than fills the bucket just fills it.
class RateAllowance {
public:
    constexpr RateAllowance(double burst, double perSecond) : burst(burst), perSecond(perSecond), tokens(burst) {}

    // True when a request at `nowMs` is allowed, which takes one from the bucket; false when
    // the bucket is empty (the request is to be dropped).
    bool take(uint32_t nowMs);

private:
    double burst;
    double perSecond;
    double tokens;
    uint32_t lastMs = 0;
    bool started = false;
};

} // namespace qvl::server
