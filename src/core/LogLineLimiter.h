#pragma once

#include <cstdint>
#include <string>

namespace qvl {

// Bounds the log lines one outside source (a peer, a server) can cause, since a hostile one can
// repeat a bad request a million times. The first `allowed` lines of a window pass; the rest are
// counted, and when the window ends one summary line says how many were held back.
// Not thread-safe: one per source, used on the main thread.
class LogLineLimiter {
public:
    explicit LogLineLimiter(uint32_t allowed = 5, double windowMS = 10000.0) : allowed(allowed), windowMS(windowMS) {}

    // True when a line may be written now. `nowMS` is getTicksMS() or a test's clock.
    bool allow(double nowMS);

    // The summary of lines held back in the window that has ended ("" when none were), such as
    // "42 more lines like these were not logged"; call it before allow() or on a timer. Resets
    // the count it reports.
    std::string takeSummary(double nowMS);

    // Lines held back since the last summary.
    uint64_t suppressed() const { return held; }

private:
    void roll(double nowMS);

    uint32_t allowed;
    double windowMS;
    double windowStart = -1.0;
    uint32_t written = 0;
    uint64_t held = 0;
    uint64_t heldInEndedWindow = 0;
};

} // namespace qvl
