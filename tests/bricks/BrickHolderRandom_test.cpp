#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/BrickTypes.h"

namespace qvl::bricks {
namespace {

using Tree = BrickHolder::Tree;

// Every live brick's box in flat arrays, plus a coarse grid of buckets for cell and overlap
// questions: an index that shares no code with the store's tree.
class BruteIndex {
public:
    struct Box {
        uint32_t id;
        glm::ivec3 min, max;
    };

    void add(uint32_t id, glm::ivec3 min, glm::ivec3 max) {
        slotOf[id] = ids.size();
        ids.push_back(id);
        int const values[6] = {min.x, min.y, min.z, max.x, max.y, max.z};
        for (int i = 0; i < 6; i++)
            bounds[i].push_back(values[i]);
        forBuckets(min, max, [&](int64_t key) { buckets[key].push_back({id, min, max}); });
    }
    void remove(uint32_t id) {
        size_t slot = slotOf.at(id);
        glm::ivec3 min(bounds[0][slot], bounds[1][slot], bounds[2][slot]);
        glm::ivec3 max(bounds[3][slot], bounds[4][slot], bounds[5][slot]);
        forBuckets(min, max, [&](int64_t key) {
            auto& list = buckets[key];
            list.erase(std::find_if(list.begin(), list.end(), [id](Box const& box) { return box.id == id; }));
        });
        size_t last = ids.size() - 1;
        ids[slot] = ids[last];
        ids.pop_back();
        for (auto& array : bounds) {
            array[slot] = array[last];
            array.pop_back();
        }
        if (slot != last)
            slotOf[ids[slot]] = slot;
        slotOf.erase(id);
    }
    bool overlapsAny(glm::ivec3 min, glm::ivec3 max) const {
        bool found = false;
        forBuckets(min, max, [&](int64_t key) {
            auto entry = buckets.find(key);
            if (entry == buckets.end())
                return;
            for (Box const& box : entry->second)
                found |= meets(box.min, box.max, min, max);
        });
        return found;
    }
    // Every brick meeting the box, by scanning all of them.
    std::vector<uint32_t> scan(glm::ivec3 min, glm::ivec3 max) {
        size_t const count = ids.size();
        hits.resize(count);
        markHits(count, min, max);
        std::vector<uint32_t> found;
        for (size_t slot = 0; slot < count; slot++)
            if (hits[slot])
                found.push_back(ids[slot]);
        std::sort(found.begin(), found.end());
        return found;
    }
    static bool meets(glm::ivec3 aMin, glm::ivec3 aMax, glm::ivec3 bMin, glm::ivec3 bMax) {
        return aMin.x <= bMax.x && bMin.x <= aMax.x && aMin.y <= bMax.y && bMin.y <= aMax.y && aMin.z <= bMax.z &&
               bMin.z <= aMax.z;
    }

private:
    // Branch-free, so that the compiler compares several bricks at once; the scan of all
    // bricks is most of this test's time.
#if defined(__GNUC__) && !defined(__clang__)
    __attribute__((optimize("tree-vectorize")))
#endif
    void
    markHits(size_t count, glm::ivec3 min, glm::ivec3 max) {
        int const *lowX = bounds[0].data(), *lowY = bounds[1].data(), *lowZ = bounds[2].data();
        int const *highX = bounds[3].data(), *highY = bounds[4].data(), *highZ = bounds[5].data();
        unsigned char* out = hits.data();
        for (size_t slot = 0; slot < count; slot++)
            out[slot] =
                static_cast<unsigned char>((lowX[slot] <= max.x) & (min.x <= highX[slot]) & (lowY[slot] <= max.y) &
                                           (min.y <= highY[slot]) & (lowZ[slot] <= max.z) & (min.z <= highZ[slot]));
    }

    template <typename F>
    static void forBuckets(glm::ivec3 min, glm::ivec3 max, F&& f) {
        // Buckets of 8 cells a side; shifting keeps negative coordinates in the right bucket.
        for (int x = min.x >> 3; x <= max.x >> 3; x++)
            for (int y = min.y >> 3; y <= max.y >> 3; y++)
                for (int z = min.z >> 3; z <= max.z >> 3; z++)
                    f((static_cast<int64_t>(x) << 40) ^ (static_cast<int64_t>(y) << 20) ^ (z & 0xfffff));
    }

    std::vector<uint32_t> ids;
    std::vector<int> bounds[6]; // min x, y, z, max x, y, z, parallel to ids
    std::vector<unsigned char> hits;
    std::unordered_map<uint32_t, size_t> slotOf;
    std::unordered_map<int64_t, std::vector<Box>> buckets;
};

// Checks the tree's shape: leaves all at level 0, every node but the root between 4 and 8
// entries, every branch's box the cover of its child. Answers the leaf entries.
size_t checkNode(Tree::Node const* node, bool isRoot, std::unordered_set<Brick*>& seen) {
    EXPECT_LE(node->count, 8);
    if (!isRoot) {
        EXPECT_GE(node->count, 4);
    }
    if (node->level == 0) {
        for (int i = 0; i < node->count; i++) {
            Brick* brick = node->getBranch(i).data;
            EXPECT_TRUE(seen.insert(brick).second) << "brick " << brick->id << " is in the tree twice";
            glm::ivec3 min = brick->cellMin(), max = brick->cellMax();
            for (int axis = 0; axis < 3; axis++) {
                EXPECT_EQ(node->getBranch(i).rect.min[axis], min[axis]);
                EXPECT_EQ(node->getBranch(i).rect.max[axis], max[axis]);
            }
        }
        return static_cast<size_t>(node->count);
    }
    size_t total = 0;
    for (int i = 0; i < node->count; i++) {
        Tree::Node const* child = node->getBranch(i).child;
        EXPECT_EQ(child->level, node->level - 1);
        Tree::Rect cover = child->getBranch(0).rect;
        for (int j = 1; j < child->count; j++)
            for (int axis = 0; axis < 3; axis++) {
                cover.min[axis] = std::min(cover.min[axis], child->getBranch(j).rect.min[axis]);
                cover.max[axis] = std::max(cover.max[axis], child->getBranch(j).rect.max[axis]);
            }
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_EQ(node->getBranch(i).rect.min[axis], cover.min[axis]);
            EXPECT_EQ(node->getBranch(i).rect.max[axis], cover.max[axis]);
        }
        total += checkNode(child, false, seen);
    }
    return total;
}

TEST(BrickHolderRandom, ListIdIndexAndTreeAgreeWithABruteForceIndex) {
    constexpr int targetBricks = 100000;
    std::mt19937 random(20240611);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    // No physics world: bodies cost most of a planting and are checked on their own.
    BrickTypes types;
    BrickHolder store(nullptr, &types, nullptr);
    BruteIndex brute;
    std::vector<uint32_t> removedIds;

    auto randomBrick = [&]() {
        return test::makeBrick(uniform(-300, 300), uniform(0, 60), uniform(-300, 300), uniform(1, 6), uniform(1, 6),
                               uniform(1, 6), uniform(0, 3));
    };
    int refused = 0;
    auto plant = [&](int count) {
        for (int planted = 0; planted < count;) {
            Brick candidate = randomBrick();
            bool free = !brute.overlapsAny(candidate.cellMin(), candidate.cellMax());
            Brick* brick = store.add(candidate);
            ASSERT_EQ(brick != nullptr, free) << "at " << candidate.x << "," << candidate.y << "," << candidate.z;
            if (!brick) {
                refused++;
                continue;
            }
            brute.add(brick->id, brick->cellMin(), brick->cellMax());
            planted++;
        }
    };

    plant(targetBricks);
    // Take out a third, from random positions of the list, and plant again over the gaps.
    for (int i = 0; i < targetBricks / 3; i++) {
        Brick* victim = store.getBricks()[static_cast<size_t>(uniform(0, static_cast<int>(store.size()) - 1))].get();
        removedIds.push_back(victim->id);
        brute.remove(victim->id);
        store.remove(victim, i % 2 == 0);
    }
    plant(targetBricks / 3);
    EXPECT_GT(refused, 0);
    ASSERT_EQ(store.size(), static_cast<size_t>(targetBricks));

    // The list and the id index.
    auto const& bricks = store.getBricks();
    for (size_t i = 0; i < bricks.size(); i++) {
        Brick* brick = bricks[i].get();
        ASSERT_EQ(brick->listIndex, i);
        ASSERT_EQ(store.find(brick->id), brick);
    }
    for (uint32_t id : removedIds)
        ASSERT_EQ(store.find(id), nullptr);

    // The tree holds exactly the stored bricks, in a well-formed shape.
    std::unordered_set<Brick*> seen;
    EXPECT_EQ(checkNode(store.getTree().getRoot(), true, seen), bricks.size());
    for (auto const& brick : bricks)
        ASSERT_TRUE(seen.count(brick.get()));

    // Box queries against a scan of every brick.
    for (int query = 0; query < 10000; query++) {
        glm::ivec3 min(uniform(-320, 320), uniform(-5, 65), uniform(-320, 320));
        glm::ivec3 max = min + glm::ivec3(uniform(0, 30), uniform(0, 30), uniform(0, 30));
        std::vector<uint32_t> found;
        store.forEachInBox(min, max, [&](Brick* brick) { found.push_back(brick->id); });
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, brute.scan(min, max)) << "query " << query;
    }

    // Cell lookups: at most one brick fills a cell, since none overlap.
    for (int query = 0; query < 10000; query++) {
        glm::ivec3 cell(uniform(-305, 305), uniform(0, 66), uniform(-305, 305));
        Brick* brick = store.getAt(cell.x, cell.y, cell.z);
        bool occupied = brute.overlapsAny(cell, cell);
        ASSERT_EQ(brick != nullptr, occupied);
        if (brick) {
            ASSERT_TRUE(BruteIndex::meets(brick->cellMin(), brick->cellMax(), cell, cell));
        }
    }

    uint32_t liveId = bricks.front()->id;
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.find(liveId), nullptr);
    EXPECT_EQ(store.getTree().getRoot()->count, 0);
}

} // namespace
} // namespace qvl::bricks
