// The terrain's tile quadtree: which tiles are chosen around the camera, when the set is rebuilt,
// and the coarser-neighbour fields the shaders close the seams with, checked against a
// brute-force search over the chosen tiles.
#include "render/TerrainRenderer.h"
#include "render/TerrainTiles.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace qvl::render {
namespace {

constexpr float lowest = 0.0f, highest = 40.0f;

int64_t cellsOf(TerrainTile const& tile) { return int64_t(tile.size) * TerrainTiles::baseTileCells; }

bool holds(TerrainTile const& tile, int64_t x, int64_t z) {
    return x >= int64_t(tile.x) && x < int64_t(tile.x) + cellsOf(tile) && z >= int64_t(tile.z) &&
           z < int64_t(tile.z) + cellsOf(tile);
}

float horizontalDistance(TerrainTile const& tile, glm::vec3 const& camera, float spacing) {
    float extent = float(cellsOf(tile)) * spacing;
    float dx = std::max(camera.x - (tile.x * spacing + extent), std::max(0.0f, tile.x * spacing - camera.x));
    float dz = std::max(camera.z - (tile.z * spacing + extent), std::max(0.0f, tile.z * spacing - camera.z));
    return std::sqrt(dx * dx + dz * dz);
}

TEST(TerrainGrid, SharedGridOf33By33VerticesAndTwoTrianglesPerCell) {
    std::vector<float> vertices = TerrainRenderer::gridVertexData();
    std::vector<uint16_t> indices = TerrainRenderer::gridIndexData();
    ASSERT_EQ(vertices.size(), 1089u * 3);
    ASSERT_EQ(indices.size(), 6144u);
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6),
              (std::vector<uint16_t>{0, 33, 1, 1, 33, 34}));
    // Vertex row * 33 + column sits at (column, 0, row).
    size_t last = 1088 * 3;
    EXPECT_EQ(vertices[last], 32.0f);
    EXPECT_EQ(vertices[last + 1], 0.0f);
    EXPECT_EQ(vertices[last + 2], 32.0f);
    EXPECT_EQ(vertices[34 * 3], 1.0f);
    EXPECT_EQ(vertices[34 * 3 + 2], 1.0f);
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 1088);
}

TEST(TerrainTiles, RootSizeGrowsWithTheDistance) {
    TerrainTiles tiles;
    tiles.update({0, 10, 0}, 300.0f, 2.0f, lowest, highest);
    EXPECT_EQ(tiles.rootSize, 4);
    for (TerrainTile const& tile : tiles.tiles)
        EXPECT_LE(tile.size, 4.0f);
    // Seen from far above nothing is split: the roots themselves, 128 cells wide.
    tiles.update({0, 5000, 0}, 300.0f, 2.0f, lowest, highest);
    ASSERT_FALSE(tiles.tiles.empty());
    for (TerrainTile const& tile : tiles.tiles) {
        EXPECT_EQ(tile.size, 4.0f);
        EXPECT_EQ(std::fmod(tile.x, 128.0f), 0.0f);
        EXPECT_EQ(std::fmod(tile.z, 128.0f), 0.0f);
    }
    tiles.update({0, 10, 0}, 64.0f, 2.0f, lowest, highest);
    EXPECT_EQ(tiles.rootSize, 1) << "a distance of two base tiles needs no bigger root";
}

TEST(TerrainTiles, RebuildsOnlyAfterMovingFourSpacingsOrANewDistance) {
    TerrainTiles tiles;
    ASSERT_TRUE(tiles.update({10, 5, 10}, 300.0f, 2.0f, lowest, highest)) << "the first update always builds";
    auto first = tiles.tiles.size();
    // Moving a whole base tile's worth of cells away and back, each step under 8 units.
    EXPECT_FALSE(tiles.update({17.9f, 5, 10}, 300.0f, 2.0f, lowest, highest));
    EXPECT_EQ(tiles.lastCamera, glm::vec3(10, 5, 10)) << "small moves do not add up";
    EXPECT_EQ(tiles.tiles.size(), first);
    EXPECT_TRUE(tiles.update({18.0f, 5, 10}, 300.0f, 2.0f, lowest, highest));
    EXPECT_TRUE(tiles.update({18.0f, 5, 10}, 300.5f, 2.0f, lowest, highest)) << "any change of the distance";
    EXPECT_TRUE(tiles.update({18.0f, 5, 10}, 300.0f, 2.0f, lowest, highest));
}

TEST(TerrainTiles, HeightDecidesSplittingButNeverTheReach) {
    for (float height : {5.0f, 500.0f, 100000.0f}) {
        TerrainTiles tiles;
        glm::vec3 camera(-33.0f, height, 71.0f);
        tiles.update(camera, 300.0f, 2.0f, lowest, highest);
        ASSERT_FALSE(tiles.tiles.empty()) << height;
        for (TerrainTile const& tile : tiles.tiles)
            EXPECT_LE(horizontalDistance(tile, camera, 2.0f), 300.0f) << height;
        if (height == 100000.0f) {
            for (TerrainTile const& tile : tiles.tiles)
                EXPECT_EQ(tile.size, float(tiles.rootSize)) << "far above, nothing is split";
        }
    }
}

TEST(TerrainTiles, NegativeDistanceChoosesNothingAndZeroKeepsTheTileUnderTheCamera) {
    TerrainTiles tiles;
    tiles.update({5, 5, 5}, -1.0f, 2.0f, lowest, highest);
    EXPECT_TRUE(tiles.tiles.empty());
    for (glm::vec3 camera : {glm::vec3(5, 5, 5), glm::vec3(-70.5f, 3, -0.25f)}) {
        tiles.update(camera, 0.0f, 2.0f, lowest, highest);
        int64_t x = int64_t(std::floor(camera.x / 2.0f)), z = int64_t(std::floor(camera.z / 2.0f));
        int holding = 0;
        for (TerrainTile const& tile : tiles.tiles)
            holding += holds(tile, x, z);
        EXPECT_EQ(holding, 1) << camera.x;
    }
    // A camera that is not finite is no reason to build millions of tiles.
    tiles.update({NAN, 5, 5}, 300.0f, 2.0f, lowest, highest);
    EXPECT_TRUE(tiles.tiles.empty());
}

// Every edge field against the tile found by brute force at the probe point outside that edge;
// the fields seen.
std::set<int> checkEdgeFields(std::vector<TerrainTile> const& chosen) {
    std::set<int> fieldsSeen;
    for (TerrainTile const& tile : chosen) {
        int64_t cells = cellsOf(tile), half = cells / 2, x = int64_t(tile.x), z = int64_t(tile.z);
        int64_t const probes[4][2] = {
            {x + half, z - 1}, {x + half, z + cells}, {x - 1, z + half}, {x + cells, z + half}};
        auto mask = uint32_t(tile.coarserNeighbours);
        EXPECT_EQ(float(mask), tile.coarserNeighbours);
        for (int edge = 0; edge < 4; edge++) {
            int expected = 0;
            for (TerrainTile const& other : chosen)
                if (holds(other, probes[edge][0], probes[edge][1]) && other.size > tile.size)
                    expected = int(std::lround(std::log2(other.size / tile.size)));
            int field = int(mask >> (4 * edge)) & 15;
            EXPECT_EQ(field, expected) << "tile " << tile.x << "," << tile.z << " size " << tile.size << " edge "
                                       << edge;
            fieldsSeen.insert(field);
        }
        EXPECT_EQ(mask >> 16, 0u);
    }
    return fieldsSeen;
}

struct Case {
    glm::vec3 camera;
    float distance;
};

class TerrainTileCover : public ::testing::TestWithParam<Case> {};

// Every cell within the distance lies in exactly one tile, and every edge field names the level
// difference to the tile holding the point just outside that edge.
TEST_P(TerrainTileCover, TilesCoverEveryCellOnceAndNameTheirCoarserNeighbours) {
    Case const c = GetParam();
    float const spacing = 2.0f;
    TerrainTiles tiles;
    tiles.update(c.camera, c.distance, spacing, lowest, highest);
    std::vector<TerrainTile> const& chosen = tiles.tiles;
    ASSERT_FALSE(chosen.empty());

    // Coverage counts over the square of cells around the camera.
    int64_t reach = int64_t(std::ceil(c.distance / spacing)) + 1;
    int64_t cx = int64_t(std::floor(c.camera.x / spacing)), cz = int64_t(std::floor(c.camera.z / spacing));
    int64_t x0 = cx - reach, z0 = cz - reach, side = 2 * reach + 1;
    std::vector<uint8_t> count(size_t(side * side), 0);
    for (TerrainTile const& tile : chosen) {
        int64_t tx0 = std::max(x0, int64_t(tile.x)), tx1 = std::min(x0 + side, int64_t(tile.x) + cellsOf(tile));
        int64_t tz0 = std::max(z0, int64_t(tile.z)), tz1 = std::min(z0 + side, int64_t(tile.z) + cellsOf(tile));
        for (int64_t z = tz0; z < tz1; z++)
            for (int64_t x = tx0; x < tx1; x++)
                count[size_t((z - z0) * side + (x - x0))]++;
    }
    int64_t gaps = 0, overlaps = 0;
    for (int64_t z = z0; z < z0 + side; z++)
        for (int64_t x = x0; x < x0 + side; x++) {
            uint8_t n = count[size_t((z - z0) * side + (x - x0))];
            overlaps += n > 1;
            float dx = float(x) * spacing - c.camera.x, dz = float(z) * spacing - c.camera.z;
            if (std::sqrt(dx * dx + dz * dz) <= c.distance - 0.01f)
                gaps += n == 0;
        }
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(overlaps, 0);

    std::set<int> fieldsSeen = checkEdgeFields(chosen);
    EXPECT_TRUE(fieldsSeen.count(0));
    EXPECT_TRUE(fieldsSeen.count(1));
}
INSTANTIATE_TEST_SUITE_P(CamerasAroundZero, TerrainTileCover,
                         ::testing::Values(Case{{37.3f, 12.0f, 81.9f}, 300.0f}, Case{{-37.3f, 12.0f, 81.9f}, 300.0f},
                                           Case{{37.3f, 12.0f, -81.9f}, 600.0f}, Case{{-37.3f, 12.0f, -81.9f}, 600.0f},
                                           Case{{-0.5f, 30.0f, 0.5f}, 1000.0f}, Case{{130.0f, 3.0f, -1.0f}, 1000.0f}));

// Fields above 1 need a hand-made set: around a camera the quadtree changes size by one level
// at a time. A root of 8 base tiles beside finer tiles of the next root.
TEST(TerrainTiles, EdgeFieldsNameSeveralLevelsAndCapAtFifteen) {
    std::vector<TerrainTile> set = {{256, 0, 8, 0}, {224, 0, 1, 0}, {192, 64, 2, 0}, {128, 128, 4, 0}, {0, 0, 1, 0}};
    TerrainTiles::markCoarserNeighbours(set, 8);
    std::set<int> seen = checkEdgeFields(set);
    for (int field : {0, 1, 2, 3})
        EXPECT_TRUE(seen.count(field)) << "no edge field of " << field;
    EXPECT_EQ(set[1].coarserNeighbours, float(3 << 12)) << "+x edge three levels up";
    EXPECT_EQ((uint32_t(set[2].coarserNeighbours) >> 12) & 15, 2u) << "+x edge two levels up";

    // A level difference of 16 does not fit in four bits.
    std::vector<TerrainTile> deep = {{0, 0, 65536, 0}, {-32, 0, 1, 0}};
    TerrainTiles::markCoarserNeighbours(deep, 65536);
    EXPECT_EQ(deep[1].coarserNeighbours, float(15 << 12));
}

} // namespace
} // namespace qvl::render
