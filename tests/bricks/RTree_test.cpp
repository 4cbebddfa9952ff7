#include <vector>

#include <gtest/gtest.h>

#include "bricks/Brick.h"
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
    // 1, 7, 2, 6, 3, 5 and 4; each group keeps the buffer order of the 8 old entries and the new one.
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

TEST_F(RTreeLine, TouchingBoxesOverlapAndCallbacksCanStop) {
    Brick big;
    int min[3] = {0, 0, 0}, max[3] = {3, 2, 1};
    tree.Insert(min, max, &big);
    for (int position = 4; position < 9; position++)
        insert(position);

    int corner[3] = {3, 2, 1};
    int calls = 0;
    EXPECT_EQ(tree.Search(corner, corner, [&](Brick* const& brick) {
        calls++;
        return brick == &big;
    }), 1);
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

} // namespace
} // namespace qvl::bricks
