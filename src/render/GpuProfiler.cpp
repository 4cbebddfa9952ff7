/*
 * Measures zones with pairs of timestamp queries kept in a ring of four slots, one slot per frame.
 * A frame runs beginFrame, then nested begin and end calls, then endFrame, which moves on to the
 * next slot. beginFrame first collects what that slot recorded four frames earlier, adds it to the
 * zone's sums, and turns the sums into averages when a window closes. The stack of open zones
 * pairs each end with its begin.
 */
#include "render/GpuProfiler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Logger.h"

namespace qvl::render {

GpuProfiler::GpuProfiler(std::unique_ptr<GpuTimerQueries> timerQueries) : queries(std::move(timerQueries)) {}

// The queries are freed here through the timer object, so the OpenGL context must still be
// current.
GpuProfiler::~GpuProfiler() {
    for (Zone const& zone : zones) {
        queries->destroy(ringSize, zone.beginQueries.data());
        queries->destroy(ringSize, zone.endQueries.data());
    }
}

void GpuProfiler::setEnabled(bool on) {
    if (on == enabled)
        return;
    enabled = on;
    if (on) {
        // Once the queries are found missing, `supported` stays false, so the error is logged a
        // single time.
        if (supported && !queries->supported()) {
            supported = false;
            error("This driver has no timer queries, the GPU profiler won't show anything");
        }
        return;
    }
    openZones.clear();
    // Queries still in flight are given up, so that switching on again doesn't collect timestamps
    // from before the pause.
    for (Zone& zone : zones)
        zone.waiting.fill(false);
    framesSinceEnable = 0;
}

// Zones are matched by name alone, so a name used in two places shares one entry and keeps the
// depth of its first opening. The result is an index because adding a zone can move the others in
// memory.
size_t GpuProfiler::findZone(char const* name, int32_t depth) {
    for (size_t i = 0; i < zones.size(); i++) {
        if (zones[i].name == name)
            return i;
    }
    Zone& zone = zones.emplace_back();
    zone.name = name;
    zone.depth = depth;
    queries->generate(ringSize, zone.beginQueries.data());
    queries->generate(ringSize, zone.endQueries.data());
    return zones.size() - 1;
}

void GpuProfiler::begin(char const* name) {
    if (!active() || !name)
        return;
    size_t index = findZone(name, static_cast<int32_t>(openZones.size()));
    Zone& zone = zones[index];
    // Still waiting for the results of four frames ago, or already opened in this frame.
    if (zone.waiting[ring]) {
        // The marker keeps the stack balanced: the matching end() pops it and records nothing,
        // instead of closing the outer zone.
        openZones.push_back(-1);
        return;
    }
    zone.waiting[ring] = true;
    zone.cpuStart = queries->now();
    queries->timestamp(zone.beginQueries[ring]);
    openZones.push_back(static_cast<int32_t>(index));
}

void GpuProfiler::end() {
    if (!active() || openZones.empty())
        return;
    int32_t index = openZones.back();
    openZones.pop_back();
    if (index < 0)
        return;
    Zone& zone = zones[static_cast<size_t>(index)];
    queries->timestamp(zone.endQueries[ring]);
    // The CPU time is stored per slot so that it can be paired with the GPU time of the same
    // frame, which arrives later.
    zone.cpuMs[ring] = std::chrono::duration<double, std::milli>(queries->now() - zone.cpuStart).count();
}

void GpuProfiler::endFrame() {
    if (!active())
        return;
    // A zone left open has no end timestamp: its slot must not be read.
    for (int32_t index : openZones) {
        if (index >= 0)
            zones[static_cast<size_t>(index)].waiting[ring] = false;
    }
    openZones.clear();
    ring = (ring + 1) % ringSize;
}

void GpuProfiler::collect() {
    for (Zone& zone : zones) {
        if (!zone.waiting[ring])
            continue;
        // Cleared before the check, so a dropped result still frees the slot for this frame.
        zone.waiting[ring] = false;
        // Not ready by the time its slot comes round: dropped rather than waited for.
        if (!queries->available(zone.endQueries[ring]))
            continue;
        uint64_t begin = queries->result(zone.beginQueries[ring]);
        uint64_t end = queries->result(zone.endQueries[ring]);
        // Nanoseconds to milliseconds: 5,000,000 to 7,500,000 gives 2.5. If the end lies before
        // the beginning, the unsigned difference wraps to a huge number, so it is replaced by 0
        // below.
        double gpu = static_cast<double>(end - begin) / 1000000.0;
        if (end < begin)
            gpu = 0;
        double cpu = zone.cpuMs[ring];
        zone.gpuSum += gpu;
        zone.cpuSum += cpu;
        zone.gpuMax = std::max(zone.gpuMax, gpu);
        zone.cpuMax = std::max(zone.cpuMax, cpu);
        zone.samples++;
    }
}

void GpuProfiler::beginFrame(float ms) {
    if (!active())
        return;
    openZones.clear();
    // The current slot is read before begin() can reuse it. The count starts at 0, so the fifth
    // frame after switching on is the first to collect.
    if (framesSinceEnable > ringSize - 1)
        collect();
    framesSinceEnable++;
    windowMs += ms;
    if (windowMs < windowLengthMs)
        return;
    // The excess isn't carried over: at 16 ms a frame, a window closes after 32 frames, at 512 ms.
    windowMs = 0;
    windowCount++;
    for (Zone& zone : zones) {
        // A zone without samples in this window keeps its last averages.
        if (zone.samples > 0) {
            zone.gpuAvg = static_cast<float>(zone.gpuSum / zone.samples);
            zone.cpuAvg = static_cast<float>(zone.cpuSum / zone.samples);
            zone.gpuWorst = static_cast<float>(zone.gpuMax);
            zone.cpuWorst = static_cast<float>(zone.cpuMax);
        }
        zone.samples = 0;
        zone.gpuSum = zone.cpuSum = zone.gpuMax = zone.cpuMax = 0;
    }
}

std::vector<GpuProfiler::Result> GpuProfiler::getResults() const {
    std::vector<Result> results;
    results.reserve(zones.size());
    for (Zone const& zone : zones)
        results.push_back({zone.name, zone.depth, zone.gpuAvg, zone.cpuAvg, zone.gpuWorst, zone.cpuWorst});
    return results;
}

std::vector<std::string> GpuProfiler::getReport() const {
    std::vector<std::string> lines{"pass | GPU avg | GPU worst | CPU avg | CPU worst (ms)"};
    for (Zone const& zone : zones) {
        char line[256];
        // The empty string padded to twice the depth makes the indent, four spaces at depth 2.
        // snprintf cuts a long line to fit the buffer.
        std::snprintf(line, sizeof(line), "%*s%-28s %7.2f %9.2f %7.2f %9.2f", 2 * zone.depth, "", zone.name.c_str(),
                      static_cast<double>(zone.gpuAvg), static_cast<double>(zone.gpuWorst),
                      static_cast<double>(zone.cpuAvg), static_cast<double>(zone.cpuWorst));
        lines.emplace_back(line);
    }
    return lines;
}

} // namespace qvl::render
