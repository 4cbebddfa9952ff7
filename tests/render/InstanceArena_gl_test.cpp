// The shared instance buffer of the brick renderer under a real OpenGL context: ranges given
// first fit and back, freed ends returned to the top, and growth that keeps what was written.
#include <numeric>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "render/InstanceArena.h"
#include "support/RenderHarness.h"

namespace qvl::render {
namespace {

using test::RenderHarness;

// Instances of two floats.
std::vector<float> instances(int count, float start) {
    std::vector<float> floats(static_cast<size_t>(count) * 2);
    std::iota(floats.begin(), floats.end(), start);
    return floats;
}

std::vector<float> readBack(InstanceArena const& arena, int32_t first, int32_t count) {
    std::vector<float> all = test::bufferFloats(arena.buffer);
    return std::vector<float>(all.begin() + first * 2, all.begin() + (first + count) * 2);
}

TEST(InstanceArena, RangesAreReusedAndGrowthKeepsTheContents) {
    RenderHarness harness;
    ASSERT_TRUE(harness.valid());
    InstanceArena arena(2 * sizeof(float));
    int32_t a = arena.allocate(10), b = arena.allocate(20), c = arena.allocate(5);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(c, 30);
    EXPECT_EQ(arena.end(), 35);
    uint32_t generation = arena.generation;
    arena.write(a, instances(10, 0).data(), 10);
    arena.write(c, instances(5, 1000).data(), 5);

    // A freed range is given again to one that fits, first fit; what is left of it after.
    arena.release(b, 20);
    EXPECT_EQ(arena.used(), 15);
    EXPECT_EQ(arena.allocate(8), 10);
    EXPECT_EQ(arena.allocate(12), 18);
    EXPECT_EQ(arena.allocate(1), 35) << "the hole is full";
    // Freed neighbours join, and a free range at the end goes back to the top.
    arena.release(18, 12);
    arena.release(35, 1);
    EXPECT_EQ(arena.end(), 35);
    arena.release(c, 5);
    EXPECT_EQ(arena.end(), 18) << "the freed range before it joined it";
    arena.release(10, 8);
    EXPECT_EQ(arena.end(), 10);
    EXPECT_EQ(arena.used(), 10);

    // Growing past the capacity makes a larger buffer holding what was written.
    int32_t capacity = arena.capacity;
    int32_t big = arena.allocate(capacity);
    EXPECT_EQ(big, 10);
    EXPECT_GE(arena.capacity, capacity + 10);
    EXPECT_NE(arena.generation, generation);
    EXPECT_EQ(readBack(arena, a, 10), instances(10, 0));
    arena.write(big + capacity - 3, instances(3, 500).data(), 3);
    EXPECT_EQ(readBack(arena, big + capacity - 3, 3), instances(3, 500));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace qvl::render
