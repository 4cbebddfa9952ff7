// The hot bar's slots in the remembered state: read from a state file written by hand in the
// settings format, and what saving leaves in the settings.
#include "tools/BrickHotbar.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/TestSupport.h"

namespace qvl::tools {
namespace {

TEST(BrickHotbar, LoadTakesTheFilledSlotsAndKeepsTheirSizesInRange) {
    test::TempDir folder;
    test::writeFile(folder / "state.txt", "hotbar\n"
                                          "\tslot1\n"
                                          "\t\tfilled\tboolean\ttrue\t\n"
                                          "\t\twidth\tinteger\t999\t\t1\t255\n"
                                          "\t\theight\tinteger\t-4\t\t1\t255\n"
                                          "\t\tname\tstring\tCastle Wall\t\n"
                                          "\t\tspecial\tboolean\ttrue\t\n"
                                          "\tslot2\n"
                                          "\t\tfilled\tboolean\tfalse\t\n"
                                          "\t\tname\tstring\tstale\t\n"
                                          "\tslot10\n"
                                          "\t\tfilled\tboolean\ttrue\t\n"
                                          "\t\tname\tstring\t2x4\t\n");
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    ASSERT_NE(state->getPreference("hotbar/slot10/name"), nullptr) << "the hand-written file did not parse";

    BrickHotbar hotbar;
    hotbar.slots[1] = HotbarBrick{"kept", 2, 2, 2, true, false};
    std::vector<std::string> asked;
    hotbar.load(state, [&](std::string const& name) {
        asked.push_back(name);
        return nullptr;
    });

    HotbarBrick const& wall = hotbar.slots[0];
    EXPECT_TRUE(wall.filled);
    EXPECT_TRUE(wall.special);
    EXPECT_EQ(wall.typeName, "Castle Wall");
    EXPECT_EQ(wall.width, 255);
    EXPECT_EQ(wall.height, 1);
    EXPECT_EQ(wall.length, 1) << "a missing size reads as 0 and is kept to 1";
    EXPECT_EQ(hotbar.slots[1].typeName, "kept") << "a slot stored empty leaves the slot as it is";
    EXPECT_TRUE(hotbar.slots[9].filled);
    EXPECT_FALSE(hotbar.slots[9].special);
    EXPECT_FALSE(hotbar.slots[5].filled);
    EXPECT_EQ(asked, (std::vector<std::string>{"Castle Wall", "2x4"}));
    EXPECT_EQ(hotbar.selected, -1) << "which slot was chosen is not kept";
}

TEST(BrickHotbar, SaveWritesEveryFilledFlagAndTheBricksOfFilledSlots) {
    test::TempDir folder;
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    state->addInt("hotbar/slot1/width", 9, true, "", 1, 255);
    BrickHotbar hotbar;
    hotbar.slots[0] = HotbarBrick{"2x4", 2, 3, 4, true, false};
    hotbar.slots[3] = HotbarBrick{"Castle Wall", 1, 5, 3, true, true};
    hotbar.selected = 3;
    hotbar.save(state);

    for (int slot = 1; slot <= 10; slot++) {
        std::string path = "hotbar/slot" + std::to_string(slot) + "/";
        SCOPED_TRACE(path);
        ASSERT_NE(state->getPreference(path + "filled"), nullptr);
        bool filled = slot == 1 || slot == 4;
        EXPECT_EQ(state->getBool(path + "filled"), filled);
        if (!filled) {
            EXPECT_EQ(state->getPreference(path + "name"), nullptr) << "an empty slot writes only its flag";
        }
    }
    EXPECT_EQ(state->getInt("hotbar/slot1/width"), 2) << "stored values are overwritten";
    EXPECT_EQ(state->getInt("hotbar/slot1/height"), 3);
    EXPECT_EQ(state->getInt("hotbar/slot1/length"), 4);
    EXPECT_EQ(state->getString("hotbar/slot1/name"), "2x4");
    EXPECT_FALSE(state->getBool("hotbar/slot1/special"));
    EXPECT_EQ(state->getString("hotbar/slot4/name"), "Castle Wall");
    EXPECT_TRUE(state->getBool("hotbar/slot4/special"));
    EXPECT_EQ(state->getPreference("hotbar/selected"), nullptr);
}

} // namespace
} // namespace qvl::tools
