// Merging the faces of opaque basic bricks: which neighbours join and which must not, and on
// random builds that the merged faces draw every visible face cell once with its own look,
// nothing outside the faces but cells hidden flat against a neighbour, and side faces starting
// at their bricks' bottom edge (where their texture starts).
#include <array>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "render/BoxBricks.h"

#include "render/BrickFaceMerger.h"

namespace qvl::render {
namespace {

using bricks::Brick;
using Merger = BrickFaceMerger;

constexpr glm::u8vec4 red{200, 30, 30, 255}, blue{30, 30, 200, 255};

Brick mergerBox(int x, int y, int z, int width, int length, int height, glm::u8vec4 colour = red, int material = 0) {
    return test::boxBrick(x, y, z, width, length, height, colour, material);
}

// directionFirst holds seven offsets into faces, so direction d owns the range from entry d up to
// entry d + 1, and the difference is its number of faces.
std::array<int, 6> perDirection(Merger const& merger) {
    std::array<int, 6> out{};
    for (int d = 0; d < 6; d++)
        out[static_cast<size_t>(d)] =
            merger.directionFirst[static_cast<size_t>(d + 1)] - merger.directionFirst[static_cast<size_t>(d)];
    return out;
}

// Takes a mutable vector because merge() wants non-const pointers. They point into the vector, so
// it must not grow while the merge runs.
Merger merged(std::vector<Brick>& bricks) {
    std::vector<Brick*> pointers;
    for (Brick& brick : bricks)
        pointers.push_back(&brick);
    Merger merger;
    merger.merge(pointers);
    return merger;
}

TEST(BrickFaceMerger, WhichNeighboursJoin) {
    Brick printed = mergerBox(2, 0, 0, 2, 2, 3);
    printed.print = 4;
    Brick glass = mergerBox(2, 0, 0, 2, 2, 3, {200, 30, 30, 128});
    Brick special = mergerBox(2, 0, 0, 2, 2, 3);
    special.type = 1;
    struct Case {
        char const* name;
        Brick second;             // beside mergerBox(0, 0, 0, 2, 2, 3)
        std::array<int, 6> faces; // up, down, east, west, south, north
        // How many bricks are left out of merging and listed to be drawn whole.
        size_t whole;
    };
    // Touching bricks lose the faces between them: 2 + 2 side faces become 1 east and 1 west. One
    // plate higher, each side is only partly covered, so all stay. A hologram hides nothing but
    // can itself be hidden, so only its west face goes. Glass and special bricks give no merged
    // faces, hide nothing and are not listed as whole, which leaves the six faces of the first
    // brick.
    Case const cases[] = {
        // The faces between the two lie flat against each other and go; the rest join.
        {"same look touching", mergerBox(2, 0, 0, 2, 2, 3), {1, 1, 1, 1, 1, 1}, 0},
        {"other colour", mergerBox(2, 0, 0, 2, 2, 3, blue), {2, 2, 1, 1, 2, 2}, 0},
        {"other material", mergerBox(2, 0, 0, 2, 2, 3, red, bricks::materialPearl), {2, 2, 1, 1, 2, 2}, 0},
        // A printed brick is drawn whole but still hides the face against it.
        {"printed", printed, {1, 1, 0, 1, 1, 1}, 1},
        {"translucent", glass, {1, 1, 1, 1, 1, 1}, 0},
        {"special", special, {1, 1, 1, 1, 1, 1}, 0},
        {"one plate higher", mergerBox(2, 1, 0, 2, 2, 3), {2, 2, 2, 2, 2, 2}, 0},
        {"a stud apart", mergerBox(3, 0, 0, 2, 2, 3), {2, 2, 2, 2, 2, 2}, 0},
        {"shifted along z", mergerBox(2, 0, 1, 2, 2, 3), {2, 2, 2, 2, 2, 2}, 0},
        // Bouncy faces are never hidden, and bouncy bricks hide nothing.
        {"bouncy beside plain", mergerBox(2, 0, 0, 2, 2, 3, red, bricks::materialBouncy), {2, 2, 2, 2, 2, 2}, 0},
        // Undulating bricks hide only undulating faces.
        {"undulo beside plain", mergerBox(2, 0, 0, 2, 2, 3, red, bricks::materialUndulo), {2, 2, 2, 2, 2, 2}, 0},
        {"hologram beside plain", mergerBox(2, 0, 0, 2, 2, 3, red, bricks::materialHologram), {2, 2, 2, 1, 2, 2}, 0},
        // On top: the faces between go; side faces keep their own height range (their texture
        // starts at their bottom edge).
        {"stacked", mergerBox(0, 3, 0, 2, 2, 3), {1, 1, 2, 2, 2, 2}, 0},
        {"stacked, taller", mergerBox(0, 3, 0, 2, 2, 5), {1, 1, 2, 2, 2, 2}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Brick> bricks{mergerBox(0, 0, 0, 2, 2, 3), c.second};
        Merger merger = merged(bricks);
        EXPECT_EQ(perDirection(merger), c.faces);
        EXPECT_EQ(merger.whole.size(), c.whole);
    }
    {
        SCOPED_TRACE("a side face half hidden stays whole");
        std::vector<Brick> bricks{mergerBox(0, 0, 0, 2, 2, 6), mergerBox(2, 0, 0, 2, 2, 3)};
        Merger merger = merged(bricks);
        // The lower neighbour covers 3 of the 6 plates of the tall brick's east side. That face
        // stays at its full height, and the neighbour's own east face makes two.
        ASSERT_EQ(perDirection(merger)[Merger::east], 2);
        Merger::Face const& first = merger.faces[static_cast<size_t>(merger.directionFirst[Merger::east])];
        // The position names the last layer of cells inside the brick, x = 1 for a brick from 0 to
        // 2, and the size along the face's own direction is 1.
        EXPECT_EQ(first.position, glm::ivec3(1, 0, 0));
        EXPECT_EQ(first.size, glm::ivec3(1, 6, 2));
        // Hidden everywhere (by two neighbours), it goes.
        bricks.push_back(mergerBox(2, 3, 0, 2, 2, 3, blue));
        // Growing the vector may move its bricks, so the merge is run anew with fresh pointers.
        // The added brick is blue: colour decides what joins, not what hides.
        Merger covered = merged(bricks);
        // The two faces left are those of the neighbours, which reach from x = 2 to 4 and so have
        // position 3.
        ASSERT_EQ(perDirection(covered)[Merger::east], 2);
        for (int i = covered.directionFirst[Merger::east]; i < covered.directionFirst[Merger::east + 1]; i++)
            EXPECT_EQ(covered.faces[static_cast<size_t>(i)].position.x, 3);
    }
}

TEST(BrickFaceMerger, JoinedFacesLandOnTheirRectangle) {
    // A floor of 4 x 3 one-stud plates at height 10 becomes one top, bottom and four sides.
    std::vector<Brick> bricks;
    // The plates fill x -2 to 1 and z 5 to 7, so the floor ends at x = 2 and z = 8.
    for (int x = 0; x < 4; x++)
        for (int z = 0; z < 3; z++)
            bricks.push_back(mergerBox(x - 2, 10, z + 5, 1, 1, 1, blue, bricks::materialChrome));
    Merger merger = merged(bricks);
    ASSERT_EQ(perDirection(merger), (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
    auto face = [&](int d) { return merger.faces[static_cast<size_t>(merger.directionFirst[static_cast<size_t>(d)])]; };
    // Toward +: the face is the far side of a unit mergerBox; toward -: its near side.
    EXPECT_EQ(face(Merger::up).position, glm::ivec3(-2, 10, 5));
    EXPECT_EQ(face(Merger::up).size, glm::ivec3(4, 1, 3));
    EXPECT_EQ(face(Merger::down).position, glm::ivec3(-2, 10, 5));
    // The floor's far edge is at x = 2, and the unit cell whose far side lies there starts at 1.
    EXPECT_EQ(face(Merger::east).position, glm::ivec3(1, 10, 5));
    EXPECT_EQ(face(Merger::east).size, glm::ivec3(1, 1, 3));
    EXPECT_EQ(face(Merger::west).position, glm::ivec3(-2, 10, 5));
    EXPECT_EQ(face(Merger::south).position, glm::ivec3(-2, 10, 7));
    EXPECT_EQ(face(Merger::south).size, glm::ivec3(4, 1, 1));
    EXPECT_EQ(face(Merger::north).position, glm::ivec3(-2, 10, 5));
    EXPECT_EQ(face(Merger::up).color, blue);
    EXPECT_EQ(face(Merger::up).material, bricks::materialChrome);
}

// One unit cell of a face plane.
using Cell = std::tuple<int, int, int, int>; // direction, plane, u, v

// Calls visit for each unit cell on the six faces of a brick. For up and down, u is x and v is z;
// for east and west, u is z and v is y; for south and north, u is x and v is y. Two bricks
// touching flat give cells that agree in plane, u and v and differ only in direction.
template <typename Visit>
void forEachFaceCell(Brick const& b, Visit visit) {
    int x2 = b.x + b.xExtent(), y2 = b.y + b.height, z2 = b.z + b.zExtent();
    for (int u = b.x; u < x2; u++)
        for (int v = b.z; v < z2; v++) {
            visit(Cell{0, y2, u, v});
            visit(Cell{1, b.y, u, v});
        }
    for (int u = b.z; u < z2; u++)
        for (int v = b.y; v < y2; v++) {
            visit(Cell{2, x2, u, v});
            visit(Cell{3, b.x, u, v});
        }
    for (int u = b.x; u < x2; u++)
        for (int v = b.y; v < y2; v++) {
            visit(Cell{4, z2, u, v});
            visit(Cell{5, b.z, u, v});
        }
}

// Breaks a merged face into cells with the same axes as forEachFaceCell. The two must stay in
// step, since the cells are compared as map keys.
template <typename Visit>
void forEachMergedCell(Merger::Face const& f, Visit visit) {
    int d = f.direction;
    glm::ivec3 p = f.position, s = f.size;
    // The even directions face toward plus and lie on the far side of their unit cell, hence the
    // added 1: an east face at position x = 1 lies on plane 2.
    int plane = d < 2 ? p.y + (d == 0) : d < 4 ? p.x + (d == 2) : p.z + (d == 4);
    int u0 = d < 2 ? p.x : d < 4 ? p.z : p.x, us = d < 2 ? s.x : d < 4 ? s.z : s.x;
    int v0 = d < 2 ? p.z : p.y, vs = d < 2 ? s.z : s.y;
    for (int u = u0; u < u0 + us; u++)
        for (int v = v0; v < v0 + vs; v++)
            visit(Cell{d, plane, u, v});
}

// What a brick can hide: bit 1 stands for ordinary faces and bit 2 for undulating ones. A face is
// hidden when these bits and its own hiddenBits overlap.
int coverBits(uint8_t material) {
    if (material == bricks::materialBouncy || material == bricks::materialHologram)
        return 0;
    return material == bricks::materialUndulo ? 2 : 1;
}

// Differs from coverBits only for holograms, which hide nothing but are hidden by ordinary bricks.
int hiddenBits(uint8_t material) {
    if (material == bricks::materialBouncy)
        return 0;
    return material == bricks::materialUndulo ? 2 : 1;
}

TEST(BrickFaceMerger, RandomBuildsDrawEveryVisibleCellOnceWithItsLook) {
    std::mt19937 random(20261217);
    for (int build = 0; build < 60; build++) {
        SCOPED_TRACE("build " + std::to_string(build));
        // Bricks that do not overlap, in a small mergerBox so that many touch.
        std::vector<Brick> bricks;
        std::map<std::tuple<int, int, int>, bool> taken;
        for (int tries = 0; tries < 80; tries++) {
            Brick b = mergerBox(static_cast<int>(random() % 10) - 3, static_cast<int>(random() % 12) - 2,
                                static_cast<int>(random() % 10), 1 + static_cast<int>(random() % 4),
                                1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 5),
                                random() % 3 ? red : blue);
            // An odd angle swaps the extents, so the loops below use xExtent() and zExtent() and
            // not width and length.
            b.angle = static_cast<uint8_t>(random() % 4);
            // Kinds 0 to 2 choose a material, 3 a print, 4 glass and 5 a special type; 6 to 11,
            // half of the draws, stay plain so that there is enough to merge.
            int kind = static_cast<int>(random() % 12);
            b.material = kind == 0   ? bricks::materialUndulo
                         : kind == 1 ? bricks::materialBouncy
                         : kind == 2 ? bricks::materialHologram
                                     : bricks::materialNone;
            if (kind == 3)
                b.print = 2;
            if (kind == 4)
                b.color.a = 100;
            if (kind == 5)
                b.type = 3;
            // Overlapping bricks could put two faces on the same cell, and the maps below keep
            // only one look for each.
            bool free = true;
            for (int x = b.x; x < b.x + b.xExtent() && free; x++)
                for (int y = b.y; y < b.y + b.height && free; y++)
                    for (int z = b.z; z < b.z + b.zExtent() && free; z++)
                        free = !taken.contains({x, y, z});
            if (!free)
                continue;
            for (int x = b.x; x < b.x + b.xExtent(); x++)
                for (int y = b.y; y < b.y + b.height; y++)
                    for (int z = b.z; z < b.z + b.zExtent(); z++)
                        taken[{x, y, z}] = true;
            bricks.push_back(b);
        }
        struct FaceCell {
            glm::u8vec4 colour;
            uint8_t material;
            int bottom;
        };
        std::map<Cell, FaceCell> faceCells;
        std::map<Cell, int> covers; // cover class bits flat against the cell
        for (Brick const& b : bricks) {
            // Special and translucent bricks neither have merged faces nor hide any, so they add
            // nothing to either map.
            if (b.type != 0 || b.color.a != 255)
                continue;
            int bits = coverBits(b.material);
            forEachFaceCell(b, [&](Cell const& c) {
                // An opaque basic brick that cannot be merged still reaches the cover map below,
                // because it hides its neighbours' faces all the same.
                if (Merger::mergeable(b))
                    faceCells[c] = {b.color, b.material, b.y};
                auto [d, plane, u, v] = c;
                // Flipping the lowest bit gives the opposite direction: the east cell of this
                // brick (2) covers the west cell (3) of a neighbour on the same plane.
                covers[{d ^ 1, plane, u, v}] |= bits;
            });
        }
        auto hiddenFor = [&](Cell const& c, uint8_t material) {
            auto found = covers.find(c);
            return found != covers.end() && (found->second & hiddenBits(material)) != 0;
        };
        Merger merger = merged(bricks);
        std::map<Cell, int> drawn;
        for (Merger::Face const& f : merger.faces)
            forEachMergedCell(f, [&](Cell const& c) {
                auto found = faceCells.find(c);
                // True when the cell belongs to a brick face with exactly the look of the merged
                // face.
                bool own =
                    found != faceCells.end() && found->second.colour == f.color && found->second.material == f.material;
                // A merged face may run across a cell of another look, or of no mergeable face,
                // only where a neighbour lies flat against it and nothing shows.
                ASSERT_TRUE(own || hiddenFor(c, f.material))
                    << "a merged face reaches a visible cell that is not its look: direction " << std::get<0>(c);
                // Hidden cells are not counted, since a merged face is free to draw them or leave
                // them out.
                if (own && !hiddenFor(c, f.material)) {
                    drawn[c]++;
                    if (f.direction >= 2) {
                        // A side face must not start above or below the bottom of the brick it
                        // draws, or the texture would shift on that brick.
                        EXPECT_EQ(found->second.bottom, f.position.y) << "side texture phase";
                    }
                }
            });
        for (auto const& [c, cell] : faceCells) {
            if (!hiddenFor(c, cell.material)) {
                // Looking up a cell that was not drawn inserts 0, so holes fail here just as cells
                // drawn twice do.
                ASSERT_EQ(drawn[c], 1) << "visible face cell drawn once";
            }
        }
        size_t whole = 0;
        // Only printed bricks that are basic and opaque are expected in the whole list; printed
        // glass or special bricks would not count.
        for (Brick const& b : bricks)
            whole += b.type == 0 && b.color.a == 255 && b.print != 0;
        EXPECT_EQ(merger.whole.size(), whole);
    }
}

} // namespace
} // namespace qvl::render
