#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::render {

// Joins the coplanar faces of neighbouring opaque basic bricks of one look (colour and
// material) into larger rectangles, and lets a face skip the parts that lie flat against an
// opaque neighbour's face, so that a chunk hands far fewer triangles to the rasteriser. Every
// output face is the one face of a box one unit thick laid so that this face lands on the
// rectangle: the box program's UV rules then tile studs and side textures exactly as the
// bricks' own faces do. Side textures run up from the face's bottom edge in steps of 0.4 a
// plate, so side faces join only along rows of one height range and are kept whole.
// Cost: a sort of the chunk's faces, then per plane a grid of the distinct face edges, which is
// held to a multiple of the plane's faces (a plane past it keeps its faces as they are).
class BrickFaceMerger {
public:
    // Face directions, in the order of the box's faces.
    static constexpr int up = 0, down = 1, east = 2, west = 3, south = 4, north = 5;

    struct Face {
        int direction = 0;
        glm::ivec3 position{0}; // the thin box's lowest corner, grid units
        glm::ivec3 size{0};     // 1 across the face's plane
        glm::u8vec4 color{0};
        uint8_t material = 0;
    };

    // The faces of the last merge, by direction: direction d owns [directionFirst[d],
    // directionFirst[d + 1]), in ascending order of their planes (facePlane).
    std::vector<Face> faces;
    std::array<int32_t, 7> directionFirst{};
    // Opaque basic bricks whose faces are not merged (printed ones): drawn as whole boxes.
    std::vector<bricks::Brick const*> whole;

    // The grid plane a face lies in: y for tops and bottoms, x for east and west faces, z for
    // south and north faces.
    static int32_t facePlane(Face const& face);

    // True for a brick whose faces take part in merging: an opaque basic box without a print.
    static bool mergeable(bricks::Brick const& brick);

    // Merges the faces of the opaque basic bricks among `bricks` (special and translucent bricks
    // are ignored; only the bricks given can hide a face).
    void merge(std::vector<bricks::Brick*> const& bricks);

private:
    struct Record {
        uint64_t key;  // direction, plane and whether a cover, in sorting order
        uint64_t look; // faces: colour and material; covers: their cover class
        uint64_t span; // side faces: their own height range, which fixes their texture's phase
        int32_t u0, u1, v0, v1;
    };
    struct Cell {
        int32_t look; // -1: no face
        uint8_t cover;
        uint8_t done;
    };

    void addBrick(bricks::Brick const& brick);
    void mergePlane(size_t begin, size_t split, size_t end);
    void emit(int direction, int32_t plane, uint64_t look, int32_t u0, int32_t u1, int32_t v0, int32_t v1);

    // Scratch kept between merges so that rebuilding a chunk allocates little.
    std::vector<Record> records;
    std::vector<int32_t> us, vs;
    std::vector<std::pair<uint64_t, uint64_t>> looks;
    std::vector<Cell> cells;
};

} // namespace qvl::render
