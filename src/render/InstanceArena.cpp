/*
 * Hands out ranges of one growing OpenGL buffer. allocate takes from the sorted list of freed
 * ranges or from `top`, write fills a range, and release merges the range back into the list or
 * lowers `top`. grow swaps the buffer for a larger one, so whoever stores its name must compare
 * `generation` after allocating.
 */
#include "render/InstanceArena.h"

#include <algorithm>

#include <GL/glew.h>

namespace qvl::render {

namespace {

constexpr int32_t firstCapacity = 4096;

} // namespace

InstanceArena::InstanceArena(int32_t strideBytes) : strideBytes(strideBytes) {}

InstanceArena::~InstanceArena() {
    if (buffer != 0)
        glDeleteBuffers(1, &buffer);
}

void InstanceArena::ensureBuffer() {
    if (buffer == 0)
        grow(firstCapacity);
}

int32_t InstanceArena::allocate(int32_t count) {
    usedInstances += count;
    for (size_t i = 0; i < freeRanges.size(); i++) {
        auto& [first, length] = freeRanges[i];
        if (length < count)
            continue;
        // Copied first, because `first` refers into the list and moves on: (10, 8) asked for 3
        // gives 10 and leaves (13, 5).
        int32_t given = first;
        first += count;
        length -= count;
        if (length == 0)
            freeRanges.erase(freeRanges.begin() + static_cast<long>(i));
        return given;
    }
    // No free range touches the top (release gives such a range back to it).
    int32_t given = top;
    if (given + static_cast<int64_t>(count) > capacity)
        grow(given + count);
    top = given + count;
    return given;
}

void InstanceArena::release(int32_t first, int32_t count) {
    if (count <= 0)
        return;
    usedInstances -= count;
    auto at = std::lower_bound(freeRanges.begin(), freeRanges.end(), std::make_pair(first, 0));
    at = freeRanges.insert(at, {first, count});
    // Joined with the neighbours it touches, so that ranges stay as long as they can be.
    if (at + 1 != freeRanges.end() && at->first + at->second == (at + 1)->first) {
        // The right neighbour is joined before the left one, so filling a gap makes one range:
        // releasing (4, 4) between (0, 4) and (8, 4) gives (4, 8), then (0, 12).
        at->second += (at + 1)->second;
        freeRanges.erase(at + 1);
    }
    if (at != freeRanges.begin() && (at - 1)->first + (at - 1)->second == at->first) {
        (at - 1)->second += at->second;
        at = freeRanges.erase(at) - 1;
    }
    // The range at the end goes back to the top.
    if (at->first + at->second == top) {
        // Keeps the rule allocate relies on, that no free range ends at `top`.
        top = at->first;
        freeRanges.erase(at);
    }
}

void InstanceArena::write(int32_t first, void const* data, int32_t count) {
    if (count <= 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(first) * strideBytes,
                    static_cast<GLsizeiptr>(count) * strideBytes, data);
}

void InstanceArena::grow(int32_t needed) {
    int64_t size = std::max<int64_t>(capacity, firstCapacity);
    while (size < needed)
        size *= 2;
    GLuint bigger = 0;
    glGenBuffers(1, &bigger);
    glBindBuffer(GL_COPY_WRITE_BUFFER, bigger);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size) * strideBytes, nullptr, GL_DYNAMIC_DRAW);
    if (buffer != 0) {
        if (top > 0) {
            glBindBuffer(GL_COPY_READ_BUFFER, buffer);
            // Only instances below `top` are copied; what lies above was never handed out or has
            // been given back.
            glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0,
                                static_cast<GLsizeiptr>(top) * strideBytes);
            glBindBuffer(GL_COPY_READ_BUFFER, 0);
        }
        glDeleteBuffers(1, &buffer);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    buffer = bigger;
    capacity = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    // Raised once the new name and capacity are in place, so that a holder seeing a new number
    // reads the matching buffer.
    generation++;
}

} // namespace qvl::render
