#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickTreeLeaves.h"
#include "bricks/RTree.h"

namespace qvl::bricks {
namespace {

using Tree = RTree<Brick*, int, 3, float, 8, 4>;

// Single-cell entries along x; the brick's x is its position.
class RTreeLine : public ::testing::Test {
protected:
    RTreeLine() : cells(9) {
        for (int i = 0; i < 9; i++)
            cells[i].x = i;
    }
    void insert(int position) {
        int cell[3] = {position, 0, 0};
        tree.Insert(cell, cell, &cells[position]);
    }
    void remove(int position) {
        int cell[3] = {position, 0, 0};
        tree.Remove(cell, cell, &cells[position]);
    }
    std::vector<int> searchOrder(int low = -100, int high = 100) const {
        std::vector<int> order;
        int min[3] = {low, -100, -100}, max[3] = {high, 100, 100};
        tree.Search(min, max, [&](Brick* const& brick) {
            order.push_back(brick->x);
            return true;
        });
        return order;
    }
    std::vector<int> leafContents(Tree::Node const* leaf) const {
        std::vector<int> contents;
        for (int i = 0; i < leaf->count; i++)
            contents.push_back(leaf->getBranch(i).data->x);
        return contents;
    }

    std::vector<Brick> cells;
    Tree tree;
};

TEST_F(RTreeLine, NinthEntrySplitsTheRootIntoTwoLeaves) {
    // Inserted out of order so that the split's buffer order shows in the leaves.
    for (int position : {4, 0, 8, 2, 6, 1, 3, 5, 7})
        insert(position);
    Tree::Node const* root = tree.getRoot();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    // Seeds are the ends 0 and 8; the quadratic split then takes, by the largest preference,
    // 1, 7, 2, 6, 3, 5 and 4; each group keeps the buffer
    // order of the 8 old entries and the new one.
    EXPECT_EQ(leafContents(root->getBranch(0).child), std::vector<int>({4, 0, 2, 1, 3}));
    EXPECT_EQ(leafContents(root->getBranch(1).child), std::vector<int>({8, 6, 5, 7}));
    EXPECT_EQ(root->getBranch(0).rect.min[0], 0);
    EXPECT_EQ(root->getBranch(0).rect.max[0], 4);
    EXPECT_EQ(root->getBranch(1).rect.min[0], 5);
    EXPECT_EQ(root->getBranch(1).rect.max[0], 8);
    EXPECT_EQ(searchOrder(), std::vector<int>({4, 0, 2, 1, 3, 8, 6, 5, 7}));
}

TEST_F(RTreeLine, UnderfullLeafIsEliminatedAndItsEntriesReinserted) {
    for (int position : {4, 0, 8, 2, 6, 1, 3, 5, 7})
        insert(position);
    // The second leaf holds 8, 6, 5, 7; without 6 it is below the minimum of 4. Its last
    // entry took 6's slot, and its entries go back in its order into the other leaf, which
    // then is the only child and becomes the root.
    remove(6);
    Tree::Node const* root = tree.getRoot();
    EXPECT_EQ(root->level, 0);
    EXPECT_EQ(leafContents(root), std::vector<int>({4, 0, 2, 1, 3, 8, 7, 5}));
}

TEST_F(RTreeLine, RemovingWhatIsNotThereChangesNothing) {
    for (int position = 0; position < 9; position++)
        insert(position);
    std::vector<int> before = searchOrder();
    Brick stranger;
    int cell[3] = {3, 0, 0};
    tree.Remove(cell, cell, &stranger);
    // Right entry, but a box that misses it.
    int elsewhere[3] = {50, 0, 0};
    tree.Remove(elsewhere, elsewhere, &cells[3]);
    EXPECT_EQ(searchOrder(), before);
    EXPECT_EQ(before.size(), 9u);
}

TEST_F(RTreeLine, RemovingWithABoxThatOnlyOverlapsTheEntryFindsIt) {
    for (int position : {4, 0, 8, 2, 6, 1, 3, 5, 7})
        insert(position);
    // No branch box holds [3, 50] whole; the entry at 3 is still found and removed.
    int min[3] = {3, 0, 0}, max[3] = {50, 0, 0};
    tree.Remove(min, max, &cells[3]);
    EXPECT_EQ(searchOrder(), std::vector<int>({4, 0, 2, 1, 8, 6, 5, 7}));
}

TEST_F(RTreeLine, TouchingBoxesOverlapAndCallbacksCanStop) {
    Brick big;
    int min[3] = {0, 0, 0}, max[3] = {3, 2, 1};
    tree.Insert(min, max, &big);
    for (int position = 4; position < 9; position++)
        insert(position);

    int corner[3] = {3, 2, 1};
    int calls = 0;
    EXPECT_EQ(tree.Search(corner, corner,
                          [&](Brick* const& brick) {
                              calls++;
                              return brick == &big;
                          }),
              1);
    EXPECT_EQ(calls, 1);
    int outside[3] = {3, 3, 1};
    EXPECT_EQ(tree.Search(outside, outside, nullptr), 0);

    // Stopping at the first entry ends the search after exactly one call.
    int all[3] = {-10, -10, -10}, allMax[3] = {10, 10, 10};
    calls = 0;
    int found = tree.Search(all, allMax, [&](Brick* const&) {
        calls++;
        return false;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(tree.Search(all, allMax, nullptr), 6);
}

TEST_F(RTreeLine, RemoveAllStartsAgainFromAnEmptyLeaf) {
    for (int position = 0; position < 9; position++)
        insert(position);
    tree.RemoveAll();
    EXPECT_EQ(tree.getRoot()->level, 0);
    EXPECT_EQ(tree.getRoot()->count, 0);
    EXPECT_TRUE(searchOrder().empty());
    insert(2);
    EXPECT_EQ(searchOrder(), std::vector<int>({2}));
}

TEST(RTreeVolume, InclusiveBoxesMeasureTheSphereAroundTheirHalfExtents) {
    Tree tree;
    EXPECT_EQ(tree.volume({{5, 5, 5}, {5, 5, 5}}), 0.0f);
    // 1×1×3 cells: half extents (0, 0, 1), radius 1.
    EXPECT_FLOAT_EQ(tree.volume({{0, 0, 0}, {0, 0, 2}}), 4.18879f);
    // Half extents (1.5, 2, 0): radius 2.5.
    EXPECT_FLOAT_EQ(tree.volume({{0, 0, 0}, {3, 4, 0}}), 2.5f * 2.5f * 2.5f * 4.18879f);
}

// The store's tree keeps bricks as slab numbers and each box as its min corner and a one-byte
// extent: every box of up to 256 cells a side comes back exactly, anywhere in the coordinate
// range, and a wider one is refused before anything changes.
TEST(RTreeBrickLeaves, BoxesAndBricksComeBackExactlyAndWiderBoxesAreRefused) {
    using BrickTree = RTree<Brick*, int, 3, float, 8, 4, BrickTreeLeaves>;
    constexpr int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    struct Case {
        int min[3];
        int max[3];
    };
    std::vector<Case> const cases = {
        {{0, 0, 0}, {0, 0, 0}},
        {{-7, 3, -900}, {248, 258, -645}}, // 255 cells further on every axis
        {{bottom, bottom, bottom}, {bottom + 255, bottom + 1, bottom}},
        {{top - 255, top, top - 1}, {top, top, top}},
        {{-1, -1, -1}, {254, 0, 1}},
    };
    // Enough bricks to split leaves several times over; heap bricks live in the slab.
    std::vector<std::unique_ptr<Brick>> bricks;
    std::vector<Case> boxes;
    BrickTree tree;
    for (int copy = 0; copy < 20; copy++)
        for (Case const& c : cases) {
            bricks.push_back(std::make_unique<Brick>());
            bricks.back()->id = static_cast<uint32_t>(bricks.size());
            boxes.push_back(c);
            tree.Insert(c.min, c.max, bricks.back().get());
        }

    // Every brick is found by its own box, with its box exactly.
    std::function<void(BrickTree::Node const*, std::vector<std::pair<Brick*, BrickTree::Rect>>&)> collect =
        [&](BrickTree::Node const* node, std::vector<std::pair<Brick*, BrickTree::Rect>>& out) {
            for (int i = 0; i < node->count; i++) {
                auto branch = node->getBranch(i);
                if (node->isLeaf())
                    out.emplace_back(branch.data, branch.rect);
                else
                    collect(branch.child, out);
            }
        };
    std::vector<std::pair<Brick*, BrickTree::Rect>> entries;
    collect(tree.getRoot(), entries);
    ASSERT_EQ(entries.size(), bricks.size());
    for (auto const& [brick, rect] : entries) {
        Case const& box = boxes[brick->id - 1];
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_EQ(rect.min[axis], box.min[axis]) << "brick " << brick->id;
            EXPECT_EQ(rect.max[axis], box.max[axis]) << "brick " << brick->id;
        }
        int found = tree.Search(box.min, box.max, [&, self = brick](Brick* const& other) { return other != self; });
        EXPECT_GE(found, 1);
    }
    // A box one beyond its far corner on x misses every brick whose far x is not top.
    int beyond[3] = {249, 3, -900};
    EXPECT_EQ(tree.Search(beyond, beyond, nullptr), 0);

    int const all[3] = {bottom, bottom, bottom}, allMax[3] = {top, top, top};
    int const before = tree.Search(all, allMax, nullptr);
    auto wide = std::make_unique<Brick>();
    int wideMin[3] = {0, 0, 0}, wideMax[3] = {0, 256, 0};
    EXPECT_THROW(tree.Insert(wideMin, wideMax, wide.get()), std::length_error);
    int fullMin[3] = {bottom, 0, 0}, fullMax[3] = {top, 0, 0};
    EXPECT_THROW(tree.Insert(fullMin, fullMax, wide.get()), std::length_error);
    EXPECT_EQ(tree.Search(all, allMax, nullptr), before);

    // Removing by brick finds the brick's own entry among equal boxes.
    for (size_t i = 0; i < bricks.size(); i += 2)
        tree.Remove(boxes[i].min, boxes[i].max, bricks[i].get());
    std::vector<Brick*> left;
    tree.Search(all, allMax, [&](Brick* const& brick) {
        left.push_back(brick);
        return true;
    });
    std::sort(left.begin(), left.end());
    std::vector<Brick*> expected;
    for (size_t i = 1; i < bricks.size(); i += 2)
        expected.push_back(bricks[i].get());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

} // namespace
} // namespace qvl::bricks
