// The brick selector's icons: found by name, shared with the hot bar, and given back when the
// catalogue is loaded again.
#include "tools/BrickSelector.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <imgui.h>

#include "bricks/BrickTypes.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/InterfaceDriver.h"

namespace qvl::tools {
namespace {

// Checks which texture a brick's name leads to and who holds a reference to it, using real image
// files and a GL context. The selector keeps one icon per type and uses a shared fallback where a
// type's own icon fails. The hot bar merely points at the selector's icons, so whenever the lists
// are rebuilt the iconsRebuilt callback has to renew its pointers before unused textures are
// freed. Picks travel separately, through a queue that the caller empties.
struct SelectorIcons : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(gl.valid());
        test::writeSolidPng(folder / "Assets/brick/types/2x4.png", 4, 4, {200, 30, 30, 255});
        test::writeSolidPng(folder / "Assets/brick/types/Unknown.png", 4, 4, {128, 128, 128, 255});
        bricks::BasicBrickType basic;
        basic.name = "2x4";
        basic.width = 2;
        basic.height = 3;
        basic.length = 4;
        basic.iconPath = "Assets/brick/types/2x4.png";
        types.basics.push_back(basic);
        basic.name = "1x1";
        basic.iconPath = "Assets/brick/types/none.png"; // fails to load
        types.basics.push_back(basic);
        // Filled by hand here, so the numbers have to match the order of the two push_back calls.
        // The second type keeps the first one's sizes; the tests tell them apart by name.
        types.basicIndex = {{"2x4", 0}, {"1x1", 1}};
    }

    // Declared before textures, so the context is made first and is destroyed after the manager.
    test::GlTestContext gl;
    test::GameFolder folder;
    std::shared_ptr<graphics::TextureManager> textures = std::make_shared<graphics::TextureManager>();
    bricks::BrickTypes types;
};

TEST_F(SelectorIcons, IconsAreFoundByNameAndReloadsKeepOneReferenceEach) {
    BrickSelector selector(&types, textures);
    BrickHotbar hotbar;
    // Without this the slot would keep pointing at the replaced icon, which garbageCollect below
    // may free.
    selector.iconsRebuilt = [&] {
        hotbar.refreshIcons([&](std::string const& name) { return selector.findIcon(name); });
    };

    graphics::Texture* icon = selector.findIcon("2X4");
    ASSERT_NE(icon, nullptr) << "a basic type's icon whatever the letter case";
    ASSERT_NE(selector.fallbackIcon, nullptr);
    EXPECT_NE(icon, selector.fallbackIcon);
    EXPECT_EQ(selector.findIcon("1x1"), selector.fallbackIcon) << "an icon that fails shows the fallback";
    EXPECT_EQ(selector.findIcon("Brick_NoSuchType"), selector.fallbackIcon);

    hotbar.add(HotbarBrick{"2x4", 2, 3, 4, true, false, icon});
    // Each reload finds the type's icon under another file, none, or the first file again; the
    // textures left unused are freed between reloads, as the client's frames do.
    test::writeSolidPng(folder / "Assets/brick/types/2x4b.png", 4, 4, {30, 200, 30, 255});
    struct Reload {
        char const* iconPath;
        bool fallback;
    };
    // The rounds go from own icon to another, to the fallback, back to an own icon, and then load
    // the same file again, where a reference taken but not returned would show as a count of 2.
    for (Reload const reload :
         {Reload{"Assets/brick/types/2x4b.png", false}, Reload{"Assets/brick/types/gone.png", true},
          Reload{"Assets/brick/types/2x4.png", false}, Reload{"Assets/brick/types/2x4.png", false}}) {
        SCOPED_TRACE(reload.iconPath);
        graphics::Texture* before = hotbar.slots[0].icon;
        // The fallback stays in use across reloads with its one reference, so the check for a
        // returned icon leaves it out. That check also has to run before garbageCollect, while the
        // old texture can still be read.
        bool beforeWasOwnIcon = before != selector.fallbackIcon;
        types.basics[0].iconPath = reload.iconPath;
        types.loadCount++;
        selector.loadIcons();
        graphics::Texture* now = selector.findIcon("2x4");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now == selector.fallbackIcon, reload.fallback);
        EXPECT_EQ(hotbar.slots[0].icon, now) << "the hot bar points at the current list's icon";
        EXPECT_EQ(now->references, 1) << "the selector's list is its only holder";
        EXPECT_EQ(selector.fallbackIcon->references, 1);
        if (beforeWasOwnIcon && before != now) {
            EXPECT_EQ(before->references, 0) << "the replaced icon was given back";
        }
        textures->garbageCollect();
    }
}

// Without even the fallback icon a cell is a "?" button; the next rebuild of the lists tries
// the fallback again.
TEST_F(SelectorIcons, WithoutTheFallbackIconACellIsAQuestionMark) {
    std::filesystem::remove(folder / BrickSelector::fallbackIconPath);
    BrickSelector selector(&types, textures);
    test::InterfaceDriver driver(960, 720);
    // The test context's Dear ImGui context, which the driver takes over, has no font atlas yet.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Dear ImGui needs a built font atlas before a frame starts, and asking for the pixels builds
    // it; the values returned are not used.
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    driver.drawFrame = [&] {
        ImGui::NewFrame();
        selector.render();
        ImGui::Render();
    };
    selector.open();
    driver.frames(2);
    EXPECT_EQ(selector.fallbackIcon, nullptr);
    EXPECT_NE(selector.basicIcons[0], nullptr);
    EXPECT_EQ(selector.basicIcons[1], nullptr) << "its own icon fails and nothing stands in";
    EXPECT_NE(driver.findText("?"), nullptr) << "the second cell";

    test::writeSolidPng(folder / BrickSelector::fallbackIconPath, 4, 4, {128, 128, 128, 255});
    // The raised count is what tells the selector that the catalogue was loaded again: the next
    // render rebuilds the icons without a call to loadIcons.
    types.loadCount++;
    driver.frame();
    ASSERT_NE(selector.fallbackIcon, nullptr);
    EXPECT_EQ(selector.basicIcons[1], selector.fallbackIcon);
    EXPECT_EQ(driver.findText("?"), nullptr);
}

TEST_F(SelectorIcons, PicksQueueInClickOrder) {
    BrickSelector selector(&types, textures);
    // A pick needs no icon, and popPick returns false once the queue is empty.
    selector.pick(2, 3, 4, "2x4", nullptr, false);
    selector.pick(1, 1, 1, "1x1", nullptr, false);
    HotbarBrick first, second, none;
    ASSERT_TRUE(selector.popPick(first));
    ASSERT_TRUE(selector.popPick(second));
    EXPECT_FALSE(selector.popPick(none));
    EXPECT_EQ(first.name, "2x4");
    EXPECT_EQ(second.name, "1x1");
}

} // namespace
} // namespace qvl::tools
