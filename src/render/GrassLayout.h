#pragma once

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qvl::render {

// The rings of grass clumps of one density level (0 none .. 4 densest): ring i has cells of
// base size x 2^i out to first reach x 2^i, and one coarse far pass with cells of 3 units runs
// out to the last ring's reach. Counts are worked out in 32-bit floats, as the grass renderer
// draws them. No OpenGL.
struct GrassLayout {
    static constexpr int levels = 5;
    static constexpr float farCellSize = 3.0f;
    // The cover map reaches this far past the grass on every side.
    static constexpr float coverMargin = 16.0f;
    // Half the height of the cover map's box around its centre.
    static constexpr float coverHalfHeight = 400.0f;

    explicit GrassLayout(int density);

    int rings() const;
    float firstReach() const;
    float cellSize() const;
    // Clumps across ring i's square, and across the far pass's.
    int ringCellsAcross(int ring) const;
    int farCellsAcross() const;
    // The reach of the last ring, and the side of the square the cover map covers.
    float outerReach() const;
    float coverSide() const;
    // Every clump drawn: the sum of the squares of all cells-across counts.
    int64_t clumps() const;
    // "N rings, C clumps out to R studs".
    std::string stats() const;

    int level = 0;
};

// The view of the cover map: world x to clip x and world z to clip y over the square of `side`
// centred on `centre`, world y to depth over centre.y ± 400.
glm::mat4 grassCoverMatrix(glm::vec3 const& centre, float side);

// The snapped camera position the cover map is centred on: each axis to the nearest multiple of 16.
glm::vec3 grassCoverCentre(glm::vec3 const& camera);

} // namespace qvl::render
