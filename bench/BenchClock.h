#pragma once
// The wall clock the benchmarks time their own stretches with, in milliseconds.
#include <chrono>

namespace qvl::bench {

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace qvl::bench
