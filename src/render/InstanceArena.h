#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvl::render {

// One OpenGL array buffer holding the instances of many chunks side by side, so that a single
// multi-draw call can reach the runs of every chunk through one vertex array. Ranges are given
// first fit from the freed ones, else at the end; when the buffer is full it is replaced by one
// twice as large with the contents copied on the GPU, which changes `buffer` and `generation`
// (holders of vertex arrays or buffer textures over it point them again). Main thread only,
// with the render context current.
class InstanceArena {
public:
    // `strideBytes`: the size of one instance.
    explicit InstanceArena(int32_t strideBytes);
    ~InstanceArena();
    InstanceArena(InstanceArena const&) = delete;
    InstanceArena& operator=(InstanceArena const&) = delete;

    // Makes the buffer (empty ranges) if there is none yet.
    void ensureBuffer();
    // The first instance of a fresh range of `count` (> 0) instances.
    int32_t allocate(int32_t count);
    // Gives back a range that allocate returned (count 0 does nothing).
    void release(int32_t first, int32_t count);
    // Writes `count` instances of `data` at instance `first`.
    void write(int32_t first, void const* data, int32_t count);

    // The instances within ranges given and not released.
    int64_t used() const { return usedInstances; }
    // One past the last instance any range reaches.
    int32_t end() const { return top; }
    int32_t stride() const { return strideBytes; }

    uint32_t buffer = 0;
    int32_t capacity = 0; // in instances
    uint32_t generation = 0;

private:
    void grow(int32_t needed);

    int32_t strideBytes;
    int32_t top = 0;
    int64_t usedInstances = 0;
    std::vector<std::pair<int32_t, int32_t>> freeRanges; // (first, count), sorted, never touching
};

} // namespace qvl::render
