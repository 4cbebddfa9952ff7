#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/GpuTimerQueries.h"

namespace qvl::render {

// Times named, nested zones of a frame on the GPU (timestamp queries, read back four frames
// later so nothing waits) and on the CPU, averaged over windows of at least 500 ms of frame time.
// Off after construction: while off, every call but setEnabled, the two readers and the
// destructor returns at once. Main thread, with the OpenGL context current.
class GpuProfiler {
public:
    static constexpr int ringSize = 4;
    static constexpr float windowLengthMs = 500;

    struct Zone {
        std::string name;
        int32_t depth = 0; // open zones when it was first opened
        std::array<uint32_t, ringSize> beginQueries{};
        std::array<uint32_t, ringSize> endQueries{};
        std::array<bool, ringSize> waiting{};
        double gpuSum = 0, cpuSum = 0, gpuMax = 0, cpuMax = 0;
        int32_t samples = 0;
        float gpuAvg = 0, cpuAvg = 0, gpuWorst = 0, cpuWorst = 0;
        std::chrono::steady_clock::time_point cpuStart{};
        std::array<double, ringSize> cpuMs{};
    };

    struct Result {
        std::string name;
        int32_t depth = 0;
        float gpuAvg = 0, cpuAvg = 0, gpuWorst = 0, cpuWorst = 0;
    };

    explicit GpuProfiler(std::unique_ptr<GpuTimerQueries> queries = std::make_unique<GpuTimerQueries>());
    ~GpuProfiler();
    GpuProfiler(GpuProfiler const&) = delete;
    GpuProfiler& operator=(GpuProfiler const&) = delete;

    // Switching on checks once for timer queries (an error line when the driver has none, and the
    // profiler stays inert); switching off forgets the queries in flight but keeps the averages.
    void setEnabled(bool on);
    // Starts a frame; `ms` is the length of the last one. Collects the results of four frames ago
    // and closes a window once the frame times reach 500 ms.
    void beginFrame(float ms);
    // Opens a zone inside the one open now. A zone already measured in this frame is skipped.
    void begin(char const* name);
    // Closes the innermost open zone; nothing when none is open.
    void end();
    void endFrame();

    std::vector<Result> getResults() const;
    // The header line, then one line per zone indented by its depth, each at most 255 bytes.
    std::vector<std::string> getReport() const;

    std::vector<Zone> zones;
    std::vector<int32_t> openZones; // -1 marks a skipped zone
    int32_t ring = 0;
    int32_t framesSinceEnable = 0;
    bool enabled = false;
    bool supported = true;
    float windowMs = 0;
    int32_t windowCount = 0;

private:
    bool active() const { return enabled && supported; }
    size_t findZone(char const* name, int32_t depth);
    void collect();

    std::unique_ptr<GpuTimerQueries> queries;
};

} // namespace qvl::render
