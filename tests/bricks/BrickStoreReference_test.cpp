// The store and its tree replayed against a frozen copy of the tree that the store has always
// built: whatever changes in how bricks, ids and tree nodes are kept in memory, the answers and
// their order must stay the same, because the first-match queries depend on the order.
#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/ReferenceRTree.h"

namespace qvl::bricks {
namespace {

using ReferenceTree = reference::RTree<uint32_t, int, 3, float, 8, 4>;

// The store's rules for plain boxes, over the reference tree: ids in planting order, planting
// refused on any overlap, the brick list closed by moving the last brick into the gap.
class ReferenceStore {
public:
    struct Entry {
        glm::ivec3 min, max;
        size_t listIndex;
    };

    // The new id, or -1 when refused.
    long long add(Brick const& brick) {
        glm::ivec3 min = brick.cellMin(), max = brick.cellMax();
        if (tree.Search(&min.x, &max.x, {}) > 0)
            return -1;
        uint32_t id = nextId++;
        tree.Insert(&min.x, &max.x, id);
        entries[id] = {min, max, list.size()};
        list.push_back(id);
        return id;
    }
    void remove(uint32_t id) {
        Entry entry = entries.at(id);
        tree.Remove(&entry.min.x, &entry.max.x, id);
        uint32_t last = list.back();
        list[entry.listIndex] = last;
        entries[last].listIndex = entry.listIndex;
        list.pop_back();
        entries.erase(id);
    }
    std::vector<uint32_t> inBox(glm::ivec3 min, glm::ivec3 max) const {
        std::vector<uint32_t> found;
        tree.Search(&min.x, &max.x, [&](uint32_t const& id) {
            found.push_back(id);
            return true;
        });
        return found;
    }
    long long at(glm::ivec3 cell) const {
        long long answer = -1;
        tree.Search(&cell.x, &cell.x, [&](uint32_t const& id) {
            answer = id;
            return false;
        });
        return answer;
    }

    ReferenceTree tree;
    std::unordered_map<uint32_t, Entry> entries;
    std::vector<uint32_t> list;
    uint32_t nextId = 0;
};

std::vector<uint32_t> idsInBox(BrickHolder const& store, glm::ivec3 min, glm::ivec3 max) {
    std::vector<uint32_t> found;
    store.forEachInBox(min, max, [&](Brick* brick) { found.push_back(brick->id); });
    return found;
}

// A crowded world, so that plantings are often refused, queries find several bricks and
// removals keep eliminating and reinserting nodes.
TEST(BrickStoreReference, SameIdsAnswersAndOrderOver200000Operations) {
    BrickTypes types;
    BrickHolder store(nullptr, &types, nullptr);
    ReferenceStore reference;
    std::mt19937 random(20261216);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto randomCell = [&] { return glm::ivec3(uniform(-70, 70), uniform(0, 40), uniform(-70, 70)); };

    int planted = 0, refused = 0, removed = 0, nonEmptyQueries = 0, cellsFound = 0;
    for (int step = 0; step < 200000; step++) {
        int kind = uniform(0, 99);
        if (kind < 45) {
            glm::ivec3 cell = randomCell();
            Brick brick =
                test::makeBrick(cell.x, cell.y, cell.z, uniform(1, 6), uniform(1, 5), uniform(1, 6), uniform(0, 3));
            long long expected = reference.add(brick);
            Brick* stored = store.add(brick);
            ASSERT_EQ(stored != nullptr, expected >= 0) << "step " << step;
            if (stored) {
                ASSERT_EQ(stored->id, static_cast<uint32_t>(expected)) << "step " << step;
                planted++;
            } else {
                refused++;
            }
        } else if (kind < 65) {
            if (reference.list.empty())
                continue;
            uint32_t id = reference.list[static_cast<size_t>(uniform(0, static_cast<int>(reference.list.size()) - 1))];
            Brick* brick = store.find(id);
            ASSERT_NE(brick, nullptr) << "step " << step;
            store.remove(brick, false);
            reference.remove(id);
            removed++;
        } else if (kind < 80) {
            glm::ivec3 min = randomCell();
            glm::ivec3 max = min + glm::ivec3(uniform(0, 12), uniform(0, 12), uniform(0, 12));
            std::vector<uint32_t> expected = reference.inBox(min, max);
            ASSERT_EQ(idsInBox(store, min, max), expected) << "step " << step;
            nonEmptyQueries += !expected.empty();
        } else if (kind < 95) {
            glm::ivec3 cell = randomCell();
            long long expected = reference.at(cell);
            Brick* found = store.getAt(cell.x, cell.y, cell.z);
            ASSERT_EQ(found ? static_cast<long long>(found->id) : -1, expected) << "step " << step;
            cellsFound += expected >= 0;
        } else {
            glm::ivec3 cell = randomCell();
            Brick brick = test::makeBrick(cell.x, cell.y, cell.z, uniform(1, 8), uniform(1, 8), uniform(1, 8));
            glm::ivec3 min = brick.cellMin(), max = brick.cellMax();
            ASSERT_EQ(store.overlaps(brick), reference.tree.Search(&min.x, &max.x, {}) > 0) << "step " << step;
        }
    }

    ASSERT_EQ(store.size(), reference.list.size());
    for (size_t i = 0; i < reference.list.size(); i++) {
        ASSERT_EQ(store.getBricks()[i]->id, reference.list[i]) << "list position " << i;
        ASSERT_EQ(store.getBricks()[i]->listIndex, i);
        ASSERT_EQ(store.find(reference.list[i]), store.getBricks()[i].get());
    }
    EXPECT_EQ(store.find(reference.nextId), nullptr);
    // The workload really exercised every path.
    EXPECT_GT(planted, 20000);
    EXPECT_GT(refused, 20000);
    EXPECT_GT(removed, 20000);
    EXPECT_GT(nonEmptyQueries, 10000);
    EXPECT_GT(cellsFound, 2000);
}

// The tree alone, with boxes that overlap freely (which the store never holds): searches report
// the same entries in the same order, and each answer's count matches.
TEST(BrickStoreReference, TreeMatchesReferenceWithOverlappingBoxes) {
    BrickHolder::Tree tree;
    ReferenceTree reference;
    std::vector<Brick> bricks(30000);
    // The store's tree holds bricks that live where the store's do (the brick slab): a copy of
    // each, whose id is its index.
    std::vector<std::unique_ptr<Brick>> held(bricks.size());
    std::vector<size_t> live;
    std::mt19937 random(7);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto boxOf = [&](size_t index) { return std::make_pair(bricks[index].cellMin(), bricks[index].cellMax()); };
    size_t next = 0;
    for (int step = 0; step < 60000; step++) {
        int kind = uniform(0, 9);
        if (kind < 5 && next < bricks.size()) {
            bricks[next] = test::makeBrick(uniform(-40, 40), uniform(0, 20), uniform(-40, 40), uniform(1, 9),
                                           uniform(1, 9), uniform(1, 9));
            auto [min, max] = boxOf(next);
            held[next] = std::make_unique<Brick>(bricks[next]);
            held[next]->id = static_cast<uint32_t>(next);
            tree.Insert(&min.x, &max.x, held[next].get());
            reference.Insert(&min.x, &max.x, static_cast<uint32_t>(next));
            live.push_back(next++);
        } else if (kind < 7 && !live.empty()) {
            size_t slot = static_cast<size_t>(uniform(0, static_cast<int>(live.size()) - 1));
            size_t index = live[slot];
            live[slot] = live.back();
            live.pop_back();
            auto [min, max] = boxOf(index);
            tree.Remove(&min.x, &max.x, held[index].get());
            reference.Remove(&min.x, &max.x, static_cast<uint32_t>(index));
        } else {
            glm::ivec3 min(uniform(-45, 45), uniform(0, 25), uniform(-45, 45));
            glm::ivec3 max = min + glm::ivec3(uniform(0, 6), uniform(0, 6), uniform(0, 6));
            int stopAfter = uniform(1, 5);
            std::vector<size_t> found, expected;
            int count = tree.Search(&min.x, &max.x, [&](Brick* const& brick) {
                found.push_back(brick->id);
                return static_cast<int>(found.size()) < stopAfter;
            });
            int expectedCount = reference.Search(&min.x, &max.x, [&](uint32_t const& index) {
                expected.push_back(index);
                return static_cast<int>(expected.size()) < stopAfter;
            });
            ASSERT_EQ(found, expected) << "step " << step;
            ASSERT_EQ(count, expectedCount) << "step " << step;
        }
    }
    // A box over everything meets whole levels at once, too many to list together, and a
    // callback may stop anywhere in them: all of it, and up to a stop half way, in order.
    ASSERT_GT(live.size(), 10000u);
    glm::ivec3 const everywhere(-100, -100, -100), farCorner(100, 100, 100);
    for (size_t stopAfter : {live.size(), live.size() / 2}) {
        std::vector<size_t> found, expected;
        tree.Search(&everywhere.x, &farCorner.x, [&](Brick* const& brick) {
            found.push_back(brick->id);
            return found.size() < stopAfter;
        });
        reference.Search(&everywhere.x, &farCorner.x, [&](uint32_t const& index) {
            expected.push_back(index);
            return expected.size() < stopAfter;
        });
        EXPECT_EQ(found.size(), stopAfter);
        EXPECT_EQ(found, expected);
    }
}

// Node by node, the tree must be the reference's: the same level, count, boxes and values in
// the same slots. Answers can agree while the shape differs (until a later split tells), so this
// looks at the shape itself.
using PlainTree = RTree<uint32_t, int, 3, float, 8, 4>;

// `idOf` turns a leaf's value into the reference's value.
template <typename Node, typename IdOf>
std::string shapeDifference(Node const* node, ReferenceTree::Node const* expected, std::string const& path,
                            IdOf const& idOf) {
    if (node->level != expected->level || node->count != expected->count)
        return path + ": level " + std::to_string(node->level) + " count " + std::to_string(node->count) +
               ", expected level " + std::to_string(expected->level) + " count " + std::to_string(expected->count);
    for (int slot = 0; slot < node->count; slot++) {
        std::string here = path + "/" + std::to_string(slot);
        auto rect = node->rect(slot);
        auto const& branch = expected->branch[slot];
        for (int axis = 0; axis < 3; axis++)
            if (rect.min[axis] != branch.rect.min[axis] || rect.max[axis] != branch.rect.max[axis])
                return here + ": box differs on axis " + std::to_string(axis);
        if (node->isLeaf()) {
            if (idOf(node->getBranch(slot).data) != branch.data)
                return here + ": value " + std::to_string(idOf(node->getBranch(slot).data)) + ", expected " +
                       std::to_string(branch.data);
        } else if (std::string below = shapeDifference(node->child(slot), branch.child, here, idOf); !below.empty()) {
            return below;
        }
    }
    return {};
}

// Boxes near 2^25, where floats step by 4, make many volumes tie, so the tie-breaks of every
// choice decide; small boxes near the origin and large ones mix in, and removals make the tree
// reinsert whole subtrees.
TEST(BrickStoreReference, TreeShapeMatchesReferenceNodeByNodeWithTiedVolumes) {
    PlainTree tree;
    ReferenceTree reference;
    std::mt19937 random(2026);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::pair<glm::ivec3, glm::ivec3>> boxes;
    std::vector<uint32_t> live;
    for (int step = 0; step < 40000; step++) {
        if (uniform(0, 9) < 7 || live.empty()) {
            int kind = uniform(0, 2);
            int base = kind == 0 ? (1 << 25) : 0;
            int spread = kind == 2 ? 20000 : 60;
            glm::ivec3 min(base + uniform(-spread, spread), uniform(-spread, spread), base + uniform(-spread, spread));
            int size = kind == 2 ? 3000 : 9;
            glm::ivec3 max = min + glm::ivec3(uniform(0, size), uniform(0, size), uniform(0, size));
            auto id = static_cast<uint32_t>(boxes.size());
            boxes.emplace_back(min, max);
            tree.Insert(&min.x, &max.x, id);
            reference.Insert(&min.x, &max.x, id);
            live.push_back(id);
        } else {
            size_t slot = static_cast<size_t>(uniform(0, static_cast<int>(live.size()) - 1));
            uint32_t id = live[slot];
            live[slot] = live.back();
            live.pop_back();
            tree.Remove(&boxes[id].first.x, &boxes[id].second.x, id);
            reference.Remove(&boxes[id].first.x, &boxes[id].second.x, id);
        }
        if (step % 1000 == 999) {
            ASSERT_EQ(shapeDifference(tree.getRoot(), reference.getRoot(), "root", [](uint32_t id) { return id; }), "")
                << "step " << step;
        }
    }
    EXPECT_GE(tree.getRoot()->level, 4);
}

// A large load into an empty store builds its tree on a thread beside the load and checks new
// bricks against a bitmap of the load's cells: the ids, refusals, answers in the middle of the
// load (which wait for the tree) and, node by node, the tree must be those of planting one by
// one. Each run ends the thread differently partway: huge bricks pass the bitmap's cap, or a
// removal; the rest of the load then goes on without it.
TEST(BrickStoreReference, LoadBesideTheTreeMatchesReference) {
    for (bool endByRemoval : {false, true}) {
        SCOPED_TRACE(endByRemoval ? "ended by a removal" : "ended by huge bricks");
        BrickTypes types;
        BrickHolder store(nullptr, &types, nullptr);
        ReferenceStore reference;
        std::mt19937 random(endByRemoval ? 31 : 32);
        auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto randomCell = [&] { return glm::ivec3(uniform(-90, 90), uniform(0, 50), uniform(-90, 90)); };
        auto plant = [&](Brick const& brick) {
            long long expected = reference.add(brick);
            Brick* stored = store.add(brick);
            ASSERT_EQ(stored != nullptr, expected >= 0);
            if (stored) {
                ASSERT_EQ(stored->id, static_cast<uint32_t>(expected));
            }
        };
        int refused = 0, steps = 60000, endAt = 40000;
        std::optional<BrickHolder::BulkLoad> load(std::in_place, store, steps);
        ASSERT_TRUE(store.buildingTreeBeside());
        for (int step = 0; step < steps; step++) {
            if (step == endAt) {
                ASSERT_TRUE(store.buildingTreeBeside()) << "ended before its time";
                if (endByRemoval) {
                    uint32_t id = reference.list[reference.list.size() / 2];
                    store.remove(store.find(id), false);
                    reference.remove(id);
                }
                // Huge bricks far off, side by side; some on top of each other.
                for (int i = 0; i < 12 && !endByRemoval; i++)
                    ASSERT_NO_FATAL_FAILURE(plant(test::makeBrick(1000 + (i % 8) * 255, 0, 0, 255, 255, 255)))
                        << "huge " << i;
                ASSERT_FALSE(store.buildingTreeBeside());
            }
            int kind = uniform(0, 99);
            if (kind < 90) {
                glm::ivec3 cell = randomCell();
                size_t before = reference.list.size();
                ASSERT_NO_FATAL_FAILURE(plant(test::makeBrick(cell.x, cell.y, cell.z, uniform(1, 6), uniform(1, 5),
                                                              uniform(1, 6), uniform(0, 3))))
                    << "step " << step;
                refused += reference.list.size() == before;
            } else if (kind < 94) {
                glm::ivec3 min = randomCell();
                glm::ivec3 max = min + glm::ivec3(uniform(0, 12), uniform(0, 12), uniform(0, 12));
                ASSERT_EQ(idsInBox(store, min, max), reference.inBox(min, max)) << "step " << step;
            } else if (kind < 98) {
                glm::ivec3 cell = randomCell();
                Brick* found = store.getAt(cell.x, cell.y, cell.z);
                ASSERT_EQ(found ? static_cast<long long>(found->id) : -1, reference.at(cell)) << "step " << step;
            } else {
                glm::ivec3 cell = randomCell();
                Brick brick = test::makeBrick(cell.x, cell.y, cell.z, uniform(1, 8), uniform(1, 8), uniform(1, 8));
                glm::ivec3 min = brick.cellMin(), max = brick.cellMax();
                ASSERT_EQ(store.overlaps(brick), reference.tree.Search(&min.x, &max.x, {}) > 0) << "step " << step;
            }
        }
        load.reset();
        EXPECT_GT(refused, 10000);
        ASSERT_EQ(store.size(), reference.list.size());
        for (size_t i = 0; i < reference.list.size(); i++)
            ASSERT_EQ(store.getBricks()[i]->id, reference.list[i]) << "list position " << i;
        EXPECT_EQ(shapeDifference(store.getTree().getRoot(), reference.tree.getRoot(), "root",
                                  [](Brick* brick) { return brick->id; }),
                  "");
    }
}

} // namespace
} // namespace qvl::bricks
