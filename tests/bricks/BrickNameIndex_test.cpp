#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickNameIndex.h"

namespace qvl::bricks {
namespace {

// The index against the plain map of lists it replaced, over seeded random renames and
// removals: every name's count and every position must answer the same brick. Few distinct
// names among many bricks make names move between a slot and a shared list again and again,
// and thousands of single names make the table grow and delete inside long probe runs.
TEST(BrickNameIndex, AnswersAsAMapOfListsOverRandomChanges) {
    for (int distinctNames : {3, 40, 5000}) {
        std::mt19937 random(1234u + static_cast<unsigned>(distinctNames));
        BrickNameIndex index;
        std::unordered_map<std::string, std::vector<Brick*>> reference;
        std::vector<std::unique_ptr<Brick>> bricks;
        for (int i = 0; i < 3000; i++)
            bricks.push_back(std::make_unique<Brick>());
        auto unfile = [&](Brick* brick) {
            if (brick->name().empty())
                return;
            index.remove(brick);
            auto& named = reference[brick->name().str()];
            auto position = std::find(named.begin(), named.end(), brick);
            ASSERT_NE(position, named.end());
            *position = named.back();
            named.pop_back();
        };
        for (int step = 0; step < 40000; step++) {
            Brick* brick = bricks[random() % bricks.size()].get();
            unfile(brick);
            // A third of the changes take the name away.
            brick->name() = random() % 3 == 0 ? std::string() : "n" + std::to_string(random() % distinctNames);
            if (!brick->name().empty()) {
                index.add(brick);
                reference[brick->name().str()].push_back(brick);
            }
            if (step % 97 != 0)
                continue;
            for (int probe = 0; probe < 20; probe++) {
                std::string name = "n" + std::to_string(random() % (distinctNames + 2));
                auto const& named = reference[name];
                ASSERT_EQ(index.count(name), named.size()) << name << " at step " << step;
                for (size_t i = 0; i <= named.size(); i++)
                    ASSERT_EQ(index.get(name, i), i < named.size() ? named[i] : nullptr) << name << " " << i;
            }
        }
        // Every brick out again leaves nothing behind.
        for (auto& brick : bricks)
            unfile(brick.get());
        for (int name = 0; name < distinctNames; name++)
            ASSERT_EQ(index.count("n" + std::to_string(name)), 0u);
    }
}

TEST(BrickNameIndex, RemovingAnUnfiledBrickChangesNothing) {
    BrickNameIndex index;
    auto door = std::make_unique<Brick>();
    auto other = std::make_unique<Brick>();
    door->name() = "door";
    other->name() = "door";
    index.add(door.get());
    index.remove(other.get()); // same name, never filed
    EXPECT_EQ(index.count("door"), 1u);
    EXPECT_EQ(index.get("door", 0), door.get());
    EXPECT_EQ(index.get("door", 1), nullptr);
    EXPECT_EQ(index.get("window", 0), nullptr);
    index.clear();
    EXPECT_EQ(index.count("door"), 0u);
}

} // namespace
} // namespace qvl::bricks
