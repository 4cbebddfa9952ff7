/*
 * Keeps a sliding window of failure times for each address. Checking and recording both clear
 * expired times for all addresses first, so old entries do not pile up.
 */
#include "server/PasswordFailures.h"

#include <cmath>

#include "core/GlobalStartup.h"

namespace qvl::server {

// The remainder keeps the tick count within 32 bits, as converting a larger floating-point value
// would be undefined.
PasswordFailures::PasswordFailures()
    : clock([] { return static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)); }) {}

void PasswordFailures::dropExpired(uint32_t now) {
    // Unsigned differences survive the clock's wrap.
    for (auto entry = failures.begin(); entry != failures.end();) {
        std::deque<uint32_t>& times = entry->second;
        while (!times.empty() && now - times.front() >= windowMs)
            times.pop_front();
        entry = times.empty() ? failures.erase(entry) : std::next(entry);
    }
}

bool PasswordFailures::exhausted(std::string const& address) {
    dropExpired(clock());
    auto entry = failures.find(address);
    return entry != failures.end() && entry->second.size() >= limit;
}

size_t PasswordFailures::recordFailure(std::string const& address) {
    uint32_t now = clock();
    dropExpired(now);
    // Taken after the cleanup, which could otherwise erase the entry this reference points to.
    std::deque<uint32_t>& times = failures[address];
    times.push_back(now);
    while (times.size() > limit)
        times.pop_front();
    return times.size();
}

void PasswordFailures::forget(std::string const& address) { failures.erase(address); }

} // namespace qvl::server
