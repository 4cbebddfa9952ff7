#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace qvl::render {

// One instance of the terrain grid: a square of `size` base tiles whose first heightmap cell is
// (x, z), and for each edge how many levels coarser the tile across it is. 16 bytes, read by
// the terrain programs as one vec4 attribute.
struct TerrainTile {
    float x = 0.0f;
    float z = 0.0f;
    float size = 1.0f;
    // Four bits per edge: bits 0-3 the edge at -z, 4-7 at +z, 8-11 at -x, 12-15 at +x.
    float coarserNeighbours = 0.0f;
};
static_assert(sizeof(TerrainTile) == 16);

// The terrain's tile set around the camera: a distance quadtree over the repeating heightmap
// whose leaves are tiles of 32 x 32 cells near the camera and of 2, 4, 8... times that farther
// out, each with the level differences to its coarser neighbours, so that the shaders can close
// the seams. Kept in heightmap cells, never in world units. No OpenGL: the terrain renderer
// uploads `tiles`.
class TerrainTiles {
public:
    static constexpr int baseTileCells = 32;
    static constexpr int largestRootSize = 65536;
    // The most levels one edge field records; four bits hold no more.
    static constexpr int largestLevelDifference = 15;

    // Rebuilds the tile set when the camera moved 4 x spacing or more since the last rebuild or
    // the distance changed; true when it rebuilt. A camera or distance that is not finite, or a
    // spacing that is not positive, leaves no tiles.
    bool update(glm::vec3 const& camera, float distance, float spacing, float lowest, float highest);

    // Sets every tile's coarserNeighbours from the tiles holding the points just outside the
    // middle of its edges, looking for sizes up to `rootSize`.
    static void markCoarserNeighbours(std::vector<TerrainTile>& tiles, int32_t rootSize);

    std::vector<TerrainTile> tiles;
    int32_t rootSize = 1;
    glm::vec3 lastCamera{1e30f, 1e30f, 1e30f};
    float lastDistance = -1.0f;

private:
    void pick(int64_t x, int64_t z, int64_t size, glm::vec3 const& camera, float distance);

    float spacing = 1.0f;
    float lowest = 0.0f;
    float highest = 0.0f;
};

} // namespace qvl::render
