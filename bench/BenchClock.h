#pragma once
// The wall clock the benchmarks time their own stretches with, in milliseconds.
#include <chrono>
#include <ctime>

namespace qvl::bench {

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processor time of the calling thread, in milliseconds: on a loaded machine it tells the
// work of a stretch from the time the thread waited for a processor.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

} // namespace qvl::bench
