// Chunk keys and covered-face masks: the pure parts of the brick renderer's chunk store.
#include <gtest/gtest.h>

#include "render/BoxBricks.h"

#include "render/InstancedBrickRenderer.h"

namespace qvl::render {
namespace {

using bricks::Brick;
using Renderer = InstancedBrickRenderer;

// The key holds three 21-bit cell numbers with x on top, y in the middle and z lowest. Shifting by
// 42 drops y and z, and no mask is needed because bit 63 stays clear.
uint64_t cellX(uint64_t key) { return key >> 42; }

TEST(BrickChunkKeys, CellsRoundDownAndPack) {
    uint64_t const allBits = (1u << 21) - 1;
    EXPECT_EQ(cellX(Renderer::chunkKey(-1, 0, 0)), allBits) << "cell -1 sets all 21 bits";
    EXPECT_NE(Renderer::chunkKey(63, 0, 0), Renderer::chunkKey(64, 0, 0));
    EXPECT_EQ(Renderer::chunkKey(0, 0, 0), Renderer::chunkKey(63, 63, 63));
    // A cell spans 64 units and rounds toward minus infinity, so -64 to -1 share cell -1. Rounding
    // toward zero would put -63 to -1 into cell 0 with the positive side.
    EXPECT_EQ(Renderer::chunkKey(-64, 0, 0), Renderer::chunkKey(-1, 0, 0));
    EXPECT_EQ(cellX(Renderer::chunkKey(-65, 0, 0)), allBits - 1) << "cell -2";
    // x = -1 sets bits 42 to 62, y = 0 adds nothing and z = 64 is cell 1 in the lowest field.
    EXPECT_EQ(Renderer::chunkKey(-1, 0, 64), 0x7FFFFC0000000001ull);
    EXPECT_EQ(Renderer::chunkKey(0, -1, 0), allBits << 21);
    // These coordinates give cell numbers wider than 21 bits, so each field has to be cut to its
    // width or the sign would spill into its neighbour or bit 63.
    EXPECT_EQ(Renderer::chunkKey(INT32_MIN, INT32_MAX, 0) >> 63, 0u) << "the key stays within 63 bits";
}

// The defaults make an opaque white plain brick, which serves as the cover in most cases below.
Brick box(int x, int y, int z, int width, int length, int height, glm::u8vec4 colour = {255, 255, 255, 255},
          int material = 0) {
    return test::boxBrick(x, y, z, width, length, height, colour, material);
}

TEST(BrickChunkKeys, CoveredFaceMasks) {
    glm::u8vec4 const glass{100, 150, 200, 128};
    struct Case {
        char const* what;
        Brick brick;
        std::vector<Brick> neighbours;
        // One bit for each face: 1 is the top, 4 the +x side, 16 the +z side, and 63 sets all six.
        int mask;
    } const cases[] = {
        {"an opaque brick of equal footprint on top", box(0, 0, 0, 1, 1, 3, glass), {box(0, 3, 0, 1, 1, 3)}, 1},
        {"an opaque brick covering half the top", box(0, 0, 0, 2, 1, 3, glass), {box(0, 3, 0, 1, 1, 3)}, 0},
        {"two opaque bricks covering the halves",
         box(0, 0, 0, 2, 1, 3, glass),
         {box(0, 3, 0, 1, 1, 3), box(1, 3, 0, 1, 1, 3)},
         1},
        {"a 2x2 with one corner stud over it", box(0, 0, 0, 1, 1, 3, glass), {box(0, 3, 0, 2, 2, 3)}, 1},
        {"a 2x2 beside it only at an edge", box(0, 0, 0, 1, 1, 3, glass), {box(1, 3, 1, 2, 2, 3)}, 0},
        {"the same glass on every side",
         box(0, 3, 0, 1, 1, 3, glass),
         {box(0, 6, 0, 1, 1, 3, glass), box(0, 0, 0, 1, 1, 3, glass), box(1, 3, 0, 1, 1, 3, glass),
          box(-1, 3, 0, 1, 1, 3, glass), box(0, 3, 1, 1, 1, 3, glass), box(0, 3, -1, 1, 1, 3, glass)},
         63},
        {"glass of another colour", box(0, 0, 0, 1, 1, 3, glass), {box(1, 0, 0, 1, 1, 3, {100, 150, 201, 128})}, 0},
        {"glass of another alpha", box(0, 0, 0, 1, 1, 3, glass), {box(1, 0, 0, 1, 1, 3, {100, 150, 200, 129})}, 0},
        {"an opaque hologram", box(0, 0, 0, 1, 1, 3, glass), {box(1, 0, 0, 1, 1, 3, {255, 255, 255, 255}, 6)}, 0},
        {"an opaque bouncy brick", box(0, 0, 0, 1, 1, 3, glass), {box(1, 0, 0, 1, 1, 3, {255, 255, 255, 255}, 2)}, 0},
        {"a bouncy glass brick", box(0, 0, 0, 1, 1, 3, glass, 2), {box(1, 0, 0, 1, 1, 3)}, 0},
        {"undulo beside plain", box(0, 0, 0, 1, 1, 3, glass, 1), {box(1, 0, 0, 1, 1, 3)}, 0},
        {"undulo beside undulo", box(0, 0, 0, 1, 1, 3, glass, 1), {box(1, 0, 0, 1, 1, 3, {255, 255, 255, 255}, 1)}, 4},
        {"a turned neighbour on the +z side",
         box(0, 0, 0, 2, 1, 3, glass),
         {[] {
             // Unturned, this brick would span only x 0 to 1 and cover half of the two-wide face,
             // giving mask 0.
             Brick turned = box(0, 0, 1, 1, 2, 3); // angle 1: 2 along x
             turned.angle = 1;
             return turned;
         }()},
         16},
    };
    for (Case const& c : cases) {
        // The cases are const while the candidates are pointers to mutable bricks, so the pointers
        // go to this copy, which must outlive the call.
        std::vector<Brick> neighbours = c.neighbours;
        std::vector<Brick*> candidates;
        Brick self = c.brick;
        // The brick stands among its own candidates, so the expected masks also require that it
        // does not count as its own cover.
        candidates.push_back(&self);
        for (Brick& neighbour : neighbours)
            candidates.push_back(&neighbour);
        EXPECT_EQ(Renderer::coveredFaces(self, candidates), c.mask) << c.what;
    }
}

} // namespace
} // namespace qvl::render
