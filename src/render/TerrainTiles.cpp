/*
 * Chooses the square tiles that cover the ground around the camera, small ones near and larger
 * ones farther out. update() lays a row and column of equal root tiles over the reach of the view,
 * and pick() drops or splits each one recursively, using the spacing and height range that
 * update() stored. markCoarserNeighbours() runs last, because it looks neighbours up in the
 * finished list.
 */
#include "render/TerrainTiles.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace qvl::render {

namespace {

// Rounds towards minus infinity, also for negative cells, so the tiling has no seam at 0.
int64_t snapDown(int64_t value, int64_t step) {
    // Integer division cuts towards zero, so a negative value with a remainder needs one step
    // more: -1 with step 32 gives quotient 0, then -1, and returns -32, while -32 stays -32.
    int64_t quotient = value / step;
    if (value % step != 0 && value < 0)
        quotient--;
    return quotient * step;
}

// Cells further out than this cannot be told apart in the tiles' float fields anyway.
constexpr double farthestCell = 1e12;

} // namespace

bool TerrainTiles::update(glm::vec3 const& camera, float distance, float givenSpacing, float givenLowest,
                          float givenHighest) {
    float moved = glm::distance(camera, lastCamera);
    // The starting values of lastCamera and lastDistance let the first call through. A NaN makes
    // the comparison false, so it also goes on to the rebuild.
    if (moved < 4.0f * givenSpacing && distance == lastDistance)
        return false;
    lastCamera = camera;
    lastDistance = distance;
    tiles.clear();
    spacing = givenSpacing;
    lowest = givenLowest;
    highest = givenHighest;

    bool usable = std::isfinite(camera.x) && std::isfinite(camera.y) && std::isfinite(camera.z) &&
                  std::isfinite(distance) && spacing > 0.0f && std::isfinite(spacing);
    rootSize = 1;
    if (!usable || distance < 0.0f)
        return true;
    // Roots double until one spans at least half the distance or the limit is reached. With
    // spacing 1 and distance 1000, 32 grows to 512 cells, so rootSize is 16 and below the limit no
    // axis needs more than five roots.
    while (distance / 2.0f > float(baseTileCells) * float(rootSize) * spacing && rootSize < largestRootSize)
        rootSize *= 2;
    int64_t const rootCells = int64_t(baseTileCells) * rootSize;

    auto firstRoot = [&](float world) {
        // Roots start at multiples of their own size, whatever the camera position, and the
        // neighbour lookup depends on that. The clamp keeps the conversion and the product within
        // 64 bits: 1e12 times the largest root, 2097152 cells, is about 2e18.
        double cell = std::clamp(std::floor(double(world) / spacing / double(rootCells)), -farthestCell, farthestCell);
        return int64_t(cell) * rootCells;
    };
    int64_t x0 = firstRoot(camera.x - distance), x1 = firstRoot(camera.x + distance);
    int64_t z0 = firstRoot(camera.z - distance), z1 = firstRoot(camera.z + distance);
    for (int64_t x = x0; x <= x1; x += rootCells)
        for (int64_t z = z0; z <= z1; z += rootCells)
            pick(x, z, rootSize, camera, distance);
    markCoarserNeighbours(tiles, rootSize);
    return true;
}

void TerrainTiles::pick(int64_t x, int64_t z, int64_t size, glm::vec3 const& camera, float distance) {
    float extent = float(size * baseTileCells) * spacing;
    float left = float(x) * spacing, near = float(z) * spacing;
    // Zero while the camera is between the two sides, otherwise the gap to the nearer one.
    float dx = std::max(camera.x - (left + extent), std::max(0.0f, left - camera.x));
    float dz = std::max(camera.z - (near + extent), std::max(0.0f, near - camera.z));
    float horizontal = std::sqrt(dx * dx + dz * dz);
    if (horizontal > distance)
        return;
    float dy = std::max(camera.y - highest, std::max(0.0f, lowest - camera.y));
    float toBox = std::sqrt(horizontal * horizontal + dy * dy);
    // A tile splits while the camera is closer than 1.5 times its side, measured to a box spanning
    // the terrain's whole height range. With spacing 1, size 2 (side 64) splits below 96 and size
    // 4 below 192; size 1 never splits.
    if (size >= 2 && extent * 1.5f > toBox) {
        int64_t half = size / 2, step = half * baseTileCells;
        pick(x, z, half, camera, distance);
        pick(x + step, z, half, camera, distance);
        pick(x, z + step, half, camera, distance);
        pick(x + step, z + step, half, camera, distance);
        return;
    }
    tiles.push_back({float(x), float(z), float(size), 0.0f});
}

void TerrainTiles::markCoarserNeighbours(std::vector<TerrainTile>& tiles, int32_t rootSize) {
    struct Key {
        int64_t x;
        int64_t z;
        int64_t size;
        // clang-tidy 14 takes the defaulted comparison's own zero for a null pointer.
        auto operator<=>(Key const&) const = default; // NOLINT(modernize-use-nullptr)
    };
    std::vector<Key> keys;
    keys.reserve(tiles.size());
    for (TerrainTile const& tile : tiles)
        keys.push_back({int64_t(tile.x), int64_t(tile.z), int64_t(tile.size)});
    // binary_search needs this order, which compares x, then z, then size.
    std::sort(keys.begin(), keys.end());

    for (size_t t = 0; t < tiles.size(); t++) {
        Key own{int64_t(tiles[t].x), int64_t(tiles[t].z), int64_t(tiles[t].size)};
        int64_t cells = own.size * baseTileCells, half = own.size * (baseTileCells / 2);
        // The order -z, +z, -x, +x fixes which four bits each edge gets.
        int64_t const probes[4][2] = {{own.x + half, own.z - 1},
                                      {own.x + half, own.z + cells},
                                      {own.x - 1, own.z + half},
                                      {own.x + cells, own.z + half}};
        uint32_t mask = 0;
        for (int edge = 0; edge < 4; edge++) {
            int level = 1;
            for (int64_t coarser = own.size * 2; coarser <= rootSize; coarser *= 2, level++) {
                int64_t step = coarser * baseTileCells;
                // Only one tile of this size could hold the probe, and it would start here. For a
                // size 1 tile at (32, 0), the +x probe (64, 16) snaps to (64, 0) at size 2; if
                // that tile exists, level 1 goes into bits 12-15 as 4096. An edge with no match
                // keeps 0.
                Key wanted{snapDown(probes[edge][0], step), snapDown(probes[edge][1], step), coarser};
                if (std::binary_search(keys.begin(), keys.end(), wanted)) {
                    mask |= uint32_t(std::min(level, largestLevelDifference)) << (4 * edge);
                    break;
                }
            }
        }
        // Sixteen bits at most, which a float holds exactly.
        tiles[t].coarserNeighbours = float(mask);
    }
}

} // namespace qvl::render
