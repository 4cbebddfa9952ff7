/*
 * Turns a density level into the sizes and counts of the grass rings, and places the cover map
 * around the camera. The matrix and the snapped centre belong together: the map is drawn and
 * looked up with the same centre and side.
 */
#include "render/GrassLayout.h"

#include <algorithm>
#include <cmath>

namespace qvl::render {

namespace {

constexpr int ringCounts[GrassLayout::levels] = {1, 2, 3, 3, 4};
constexpr float firstReaches[GrassLayout::levels] = {1, 24, 28, 34, 40};
constexpr float cellSizes[GrassLayout::levels] = {1, 0.9f, 0.7f, 0.58f, 0.5f};

// n = ceil(2 x reach / cell) + 1, with the division done in floats as drawn.
int cellsAcross(float reach, float cell) { return int(std::ceil(2.0f * reach / cell)) + 1; }

} // namespace

GrassLayout::GrassLayout(int density) : level(std::clamp(density, 0, levels - 1)) {}

int GrassLayout::rings() const { return ringCounts[level]; }
float GrassLayout::firstReach() const { return firstReaches[level]; }
float GrassLayout::cellSize() const { return cellSizes[level]; }

// Reach and cell grow by the same power of two, so each ring of a level has the same count. At
// level 1, 2 x 24 / 0.9 is 53.3, rounded up to 54, plus 1 makes 55.
int GrassLayout::ringCellsAcross(int ring) const {
    float scale = std::ldexp(1.0f, ring);
    return cellsAcross(firstReach() * scale, cellSize() * scale);
}

int GrassLayout::farCellsAcross() const { return cellsAcross(outerReach(), farCellSize); }

float GrassLayout::outerReach() const { return firstReach() * std::ldexp(1.0f, rings() - 1); }

float GrassLayout::coverSide() const { return (outerReach() + coverMargin) * 2.0f; }

int64_t GrassLayout::clumps() const {
    int64_t sum = 0;
    for (int ring = 0; ring < rings(); ring++)
        sum += int64_t(ringCellsAcross(ring)) * ringCellsAcross(ring);
    return sum + int64_t(farCellsAcross()) * farCellsAcross();
}

std::string GrassLayout::stats() const {
    return std::to_string(rings()) + " rings, " + std::to_string(clumps()) + " clumps out to " +
           std::to_string(int(outerReach())) + " studs";
}

// glm indexes by column, then row. With a side of 128 and a centre x of 32, world x from -32 to 96
// maps to -1 to 1. Greater heights get greater depth.
glm::mat4 grassCoverMatrix(glm::vec3 const& centre, float side) {
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f / side;
    m[2][1] = 2.0f / side;
    m[1][2] = 1.0f / GrassLayout::coverHalfHeight;
    m[3][0] = -2.0f * (centre.x - side / 2.0f) / side - 1.0f;
    m[3][1] = -2.0f * (centre.z - side / 2.0f) / side - 1.0f;
    m[3][2] = -(centre.y - GrassLayout::coverHalfHeight) / GrassLayout::coverHalfHeight - 1.0f;
    m[3][3] = 1.0f;
    return m;
}

glm::vec3 grassCoverCentre(glm::vec3 const& camera) {
    // floor(v + 0.5) rounds halves up on both sides of zero: 23 gives 16, 24 gives 32 and -8 gives
    // 0. The centre is thus at most 8 from the camera on each axis, within the cover map's margin
    // of 16.
    auto snap = [](float v) { return 16.0f * std::floor(v / 16.0f + 0.5f); };
    return {snap(camera.x), snap(camera.y), snap(camera.z)};
}

} // namespace qvl::render
