// The selection box: which face a ray meets, the first click's cell, and dragging faces with
// their limits.
#include "tools/SelectionBox.h"

#include <vector>

#include <gtest/gtest.h>

namespace qvl::tools {
namespace {

// Builds a placed box directly, without toggle() and a first click. Bounds are in cells, with
// upper exclusive: one world unit per cell on x and z, 0.4 on y.
SelectionBox boxOf(glm::ivec3 lower, glm::ivec3 upper) {
    SelectionBox box;
    box.state = 2;
    for (int axis = 0; axis < 3; axis++) {
        box.lower[axis] = lower[axis];
        box.upper[axis] = upper[axis];
    }
    return box;
}

TEST(SelectionBox, TheFaceUnderARay) {
    // x 0..2, y 0..2 world units (5 plates), z 0..2.
    SelectionBox box = boxOf({0, 0, 0}, {2, 5, 2});
    // Faces are numbered axis * 2, plus 1 for the upper side: 0 is min x, 3 is max y, 4 is min z.
    // -1 means that no face is met.
    struct Case {
        char const* what;
        glm::vec3 origin, direction;
        int face;
    };
    // In the "from above" case the ray falls from y 5 to the top at y 2 after 3 steps, at x 1.3
    // and z 1.6, which is inside the face.
    for (Case const& c : std::vector<Case>{
             {"from outside, the face it enters", {-3, 1, 1}, {1, 0, 0}, 0},
             {"from above", {1, 5, 1}, {0.1f, -1, 0.2f}, 3},
             {"from inside, the face it leaves", {1, 1, 1}, {1, 0, 0}, 1},
             {"from inside, leaving through min z", {1, 1, 1}, {0, 0.1f, -1}, 4},
             {"pointing away", {-3, 1, 1}, {-1, 0, 0}, -1},
             {"parallel to x outside its slab", {5, 1, -3}, {0, 0, 1}, -1},
             {"parallel to x inside its slab: tested on y and z", {1, 1, -3}, {0, 0, 1}, 4},
         })
        EXPECT_EQ(box.faceUnderRay(c.origin, c.direction), c.face) << c.what;
}

TEST(SelectionBox, TheFirstClickTakesTheCellThatWasHit) {
    SelectionBox box;
    EXPECT_FALSE(box.press({0, 5, 0}, {0, -1, 0}, true, {2.3f, 1.2f, -0.5f})) << "off";
    box.toggle();
    // The click is still taken by the tool while it is on, even though nothing was hit.
    EXPECT_TRUE(box.press({0, 5, 0}, {0, -1, 0}, false, {}));
    EXPECT_EQ(box.state, 1) << "a miss places nothing";
    // The hit at y 1.2 lies on the border between plates 2 and 3; the downward ray enters plate 2,
    // so that one is chosen. On z, -0.5 must round down to -1, as cutting off the fraction would
    // give cell 0.
    EXPECT_TRUE(box.press({2.3f, 5, -0.5f}, {0, -2, 0}, true, {2.3f, 1.2f, -0.5f}));
    EXPECT_EQ(box.state, 2);
    EXPECT_EQ(glm::ivec3(box.lower[0], box.lower[1], box.lower[2]), glm::ivec3(2, 2, -1));
    EXPECT_EQ(glm::ivec3(box.upper[0], box.upper[1], box.upper[2]), glm::ivec3(3, 3, 0));
}

// A ray that meets the max x face of a box from (6, 0.2, 1) going (-2, 0, 1): moving its origin
// by d along x moves the nearest point on the face's axis by d.
TEST(SelectionBox, DraggingAnXFaceKeepsTheBoxBetweenOneAnd64Studs) {
    struct Case {
        float drag;
        int maxX;
    };
    // The face starts at 4: 4 + 2.4 = 6.4 gives 6, 4 - 10 stops at 1 to keep one stud, and 4 + 100
    // stops at 64.
    for (Case const& c : std::vector<Case>{{2.4f, 6}, {-10, 1}, {100, 64}}) {
        SelectionBox box = boxOf({0, 0, 0}, {4, 1, 4});
        glm::vec3 direction(-2, 0, 1);
        // A face of the box can be grabbed without a hit in the world, hence the false.
        ASSERT_TRUE(box.press({6, 0.2f, 1}, direction, false, {}));
        ASSERT_EQ(box.state, 3);
        ASSERT_EQ(box.draggedFace, 1);
        box.update({6 + c.drag, 0.2f, 1}, direction);
        EXPECT_EQ(box.upper[0], c.maxX) << c.drag;
        EXPECT_EQ(box.lower[0], 0);
        // During a drag the held face stays the hovered one, even when the ray no longer meets the
        // box, as with the drag of -10.
        EXPECT_EQ(box.hoveredFace, 1);
        box.update({6 + c.drag, 0.2f, 1}, {1, 0, 0});
        EXPECT_EQ(box.upper[0], c.maxX) << "a ray parallel to the axis leaves the face where it was";
        box.release();
        EXPECT_EQ(box.state, 2);
        EXPECT_EQ(box.draggedFace, -1);
    }
}

TEST(SelectionBox, AYFaceMovesByWholePlates) {
    struct Case {
        float drag;
        int maxY;
    };
    // The distance / 0.4 rounded: 1.25 -> 1, 1.625 -> 2.
    for (Case const& c : std::vector<Case>{{0.5f, 2}, {0.65f, 3}, {-3, 1}}) {
        SelectionBox box = boxOf({0, 0, 0}, {1, 1, 1});
        glm::vec3 direction(0, -2, 1);
        // The ray meets the top at y 0.4, z 0.5 after one step. Raising its origin by the drag
        // then moves the nearest point on the y axis by the same distance.
        ASSERT_TRUE(box.press({0.5f, 2.4f, -0.5f}, direction, false, {}));
        ASSERT_EQ(box.draggedFace, 3);
        box.update({0.5f, 2.4f + c.drag, -0.5f}, direction);
        EXPECT_EQ(box.upper[1], c.maxY) << c.drag;
    }
}

} // namespace
} // namespace qvl::tools
