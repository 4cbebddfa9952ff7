#pragma once

#include <chrono>
#include <cstdint>

namespace qvl::render {

// The OpenGL timestamp queries and the clock that GpuProfiler measures with. Tests derive from it
// to hand the profiler exact timestamps and to hold results back (a software renderer answers
// every query at once). Main thread, with the OpenGL context current.
class GpuTimerQueries {
public:
    virtual ~GpuTimerQueries() = default;

    // Whether the driver has timestamp queries (ARB_timer_query or OpenGL 3.3).
    virtual bool supported();
    virtual void generate(int count, uint32_t* queries);
    virtual void destroy(int count, uint32_t const* queries);
    // Records the GPU time into `query` once the commands before it have run.
    virtual void timestamp(uint32_t query);
    // Whether the query's result can be read without waiting.
    virtual bool available(uint32_t query);
    // The recorded time in nanoseconds.
    virtual uint64_t result(uint32_t query);
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

} // namespace qvl::render
