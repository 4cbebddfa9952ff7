#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickTreeFeeder.h"

namespace qvl::bricks {
namespace {

std::vector<uint32_t> idsInBox(BrickTree const& tree, glm::ivec3 min, glm::ivec3 max) {
    std::vector<uint32_t> ids;
    tree.Search(&min.x, &max.x, [&](Brick* const& brick) {
        ids.push_back(brick->id);
        return true;
    });
    return ids;
}

// The feeder's tree against one filled on this thread, with syncs between groups and more
// bricks than its queue holds at once.
TEST(BrickTreeFeeder, BuildsTheTreeOfInsertingInOrder) {
    std::vector<std::unique_ptr<Brick>> bricks;
    BrickTree fed, direct;
    {
        BrickTreeFeeder feeder(fed);
        for (int i = 0; i < 40000; i++) {
            auto brick = std::make_unique<Brick>();
            brick->id = static_cast<uint32_t>(i);
            glm::ivec3 min((i * 7919) % 301, (i * 31) % 17, (i * 1031) % 293);
            glm::ivec3 max = min + glm::ivec3(i % 3, i % 5, i % 4);
            feeder.push(min, max, brick.get());
            direct.Insert(&min.x, &max.x, brick.get());
            bricks.push_back(std::move(brick));
            if (i % 9000 == 8999) {
                feeder.sync();
                ASSERT_EQ(idsInBox(fed, {0, 0, 0}, {40, 20, 40}), idsInBox(direct, {0, 0, 0}, {40, 20, 40}));
            }
        }
        // The feeder ends (its thread inserting the rest first) without a last sync.
    }
    for (int x = 0; x < 300; x += 50)
        EXPECT_EQ(idsInBox(fed, {x, 0, 0}, {x + 60, 20, 300}), idsInBox(direct, {x, 0, 0}, {x + 60, 20, 300})) << x;
}

// A box too wide for the tree's leaves makes its insertion throw on the worker; sync throws it
// here, once, with the bricks before it in the tree and the ones after it left out.
TEST(BrickTreeFeeder, AnInsertionErrorComesBackFromSync) {
    // In the brick slab, where the tree's leaves find bricks.
    auto first = std::make_unique<Brick>(), tooWide = std::make_unique<Brick>(), after = std::make_unique<Brick>();
    first->id = 1;
    after->id = 3;
    BrickTree tree;
    BrickTreeFeeder feeder(tree);
    feeder.push({0, 0, 0}, {1, 1, 1}, first.get());
    feeder.push({0, 0, 0}, {300, 1, 1}, tooWide.get());
    feeder.push({5, 0, 0}, {5, 1, 1}, after.get());
    EXPECT_THROW(feeder.sync(), std::length_error);
    EXPECT_EQ(idsInBox(tree, {0, 0, 0}, {400, 5, 5}), std::vector<uint32_t>{1});
    EXPECT_NO_THROW(feeder.sync());
}

} // namespace
} // namespace qvl::bricks
