#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickSlab.h"

namespace qvl::bricks {
namespace {

// Bricks on the heap come from the slab: every place distinct while in use, freed places
// taken again before new ones, and the count back where it was when all are gone.
TEST(BrickSlab, PlacesAreDistinctReusedAndCounted) {
    size_t before = BrickSlab::inUse();
    std::vector<std::unique_ptr<Brick>> bricks;
    std::set<Brick*> places;
    for (int i = 0; i < 10000; i++) {
        bricks.push_back(std::make_unique<Brick>());
        bricks.back()->id = static_cast<uint32_t>(i);
        bricks.back()->name() = "brick " + std::to_string(i);
        places.insert(bricks.back().get());
    }
    EXPECT_EQ(places.size(), 10000u);
    EXPECT_EQ(BrickSlab::inUse(), before + 10000);

    std::set<Brick*> freed;
    for (size_t i = 0; i < bricks.size(); i += 2) {
        freed.insert(bricks[i].get());
        bricks[i].reset();
    }
    for (size_t i = 0; i < bricks.size(); i += 2) {
        bricks[i] = std::make_unique<Brick>();
        EXPECT_TRUE(freed.count(bricks[i].get())) << i;
    }
    for (size_t i = 1; i < bricks.size(); i += 2)
        EXPECT_EQ(bricks[i]->name(), "brick " + std::to_string(i)); // neighbours untouched
    bricks.clear();
    EXPECT_EQ(BrickSlab::inUse(), before);
}

// Slab numbers name their brick both ways, across blocks, and again once the blocks went back to
// the heap (when nothing else holds a brick) and the numbering started over.
TEST(BrickSlab, NumbersNameTheirPlacesAcrossBlocks) {
    for (int round = 0; round < 2; round++) {
        // More than two blocks' worth.
        size_t const count = 2 * BrickSlab::placesPerBlock + 100;
        std::vector<std::unique_ptr<Brick>> bricks;
        std::set<uint32_t> numbers;
        for (size_t i = 0; i < count; i++) {
            bricks.push_back(std::make_unique<Brick>());
            uint32_t number = BrickSlab::handleOf(bricks.back().get());
            EXPECT_TRUE(numbers.insert(number).second) << i;
            ASSERT_EQ(BrickSlab::placeOf(number), bricks.back().get()) << i;
        }
        // Freed and taken again: the reused place keeps its number.
        uint32_t number = BrickSlab::handleOf(bricks[count / 2].get());
        bricks[count / 2].reset();
        bricks[count / 2] = std::make_unique<Brick>();
        EXPECT_EQ(BrickSlab::handleOf(bricks[count / 2].get()), number);
        EXPECT_EQ(BrickSlab::placeOf(number), bricks[count / 2].get());
    }
}

// A load reserves its blocks ahead (and has them faulted in on a helper thread): the bricks
// still get the same places, in the same order, as without it, and the blocks still go back
// when the last brick does.
TEST(BrickSlab, ReservingKeepsThePlacesAndTheirOrder) {
    ASSERT_EQ(BrickSlab::inUse(), 0u) << "another test holds bricks";
    size_t const count = 3 * BrickSlab::placesPerBlock;
    // `deferred`: the blocks are made first and faulted in only once half the bricks are in
    // them, as a load that makes its tree's blocks too does; faulting must leave those bricks be.
    auto placesTaken = [count](size_t reserved, bool deferred = false) {
        if (reserved > 0)
            BrickSlab::reserve(reserved, !deferred);
        std::vector<std::unique_ptr<Brick>> bricks;
        std::vector<uint32_t> numbers;
        for (size_t i = 0; i < count; i++) {
            if (deferred && i == count / 2)
                BrickSlab::faultReserved();
            bricks.push_back(std::make_unique<Brick>());
            bricks.back()->x = static_cast<int32_t>(i);
            numbers.push_back(BrickSlab::handleOf(bricks.back().get()));
        }
        for (size_t i = 0; i < count; i += 997)
            EXPECT_EQ(static_cast<Brick*>(BrickSlab::placeOf(numbers[i]))->x, static_cast<int32_t>(i));
        return numbers;
    };
    std::vector<uint32_t> plain = placesTaken(0);
    EXPECT_EQ(BrickSlab::inUse(), 0u);
    EXPECT_EQ(placesTaken(count), plain);
    EXPECT_EQ(placesTaken(count / 2), plain); // fewer than the load takes
    EXPECT_EQ(placesTaken(count * 2), plain); // more: the rest waits unused
    EXPECT_EQ(placesTaken(count, true), plain);
    // Reserved and never faulted: the blocks went back with the last brick, and a late
    // request to fault them finds nothing left to touch.
    BrickSlab::reserve(count, false);
    EXPECT_EQ(placesTaken(0), plain);
    BrickSlab::faultReserved();
    EXPECT_EQ(placesTaken(0), plain);
    EXPECT_EQ(BrickSlab::inUse(), 0u);
}

} // namespace
} // namespace qvl::bricks
