/*
 * Counts lines in windows that open at the first call after the previous one has run out, not on a
 * fixed grid.
 */
#include "core/LogLineLimiter.h"

namespace qvl {

void LogLineLimiter::roll(double nowMS) {
    // A clock that jumped back also opens a new window; unreported counts add up across windows.
    if (windowStart < 0.0 || nowMS - windowStart >= windowMS || nowMS < windowStart) {
        heldInEndedWindow += held;
        held = 0;
        written = 0;
        windowStart = nowMS;
    }
}

bool LogLineLimiter::allow(double nowMS) {
    roll(nowMS);
    if (written < allowed) {
        ++written;
        return true;
    }
    ++held;
    return false;
}

std::string LogLineLimiter::takeSummary(double nowMS) {
    roll(nowMS);
    uint64_t const count = heldInEndedWindow;
    heldInEndedWindow = 0;
    if (count == 0)
        return {};
    return std::to_string(count) + (count == 1 ? " more line like these was" : " more lines like these were") +
           " not logged";
}

} // namespace qvl
