// The paint colour and material in the remembered state: read from a state file written by hand
// in the settings format, and what saving leaves in the settings.
#include "tools/PaintMenu.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/TestSupport.h"

namespace qvl::tools {
namespace {

struct StoredPaint {
    char const* what;
    std::string lines; // under "hotbar"
    glm::vec4 color;
    int material;
};

TEST(PaintMenu, LoadKeepsTheColourInRangeAndFindsTheMaterialByName) {
    for (StoredPaint const& stored : std::vector<StoredPaint>{
             {"in range, a name in another case", "\tcolor\tvec4\t0.2 0.4 0.6 0.8\t\n\tmaterial\tstring\tcHrOmE\t\n",
              {0.2f, 0.4f, 0.6f, 0.8f}, 4},
             {"out of range and not a number", "\tcolor\tvec4\t2 -1 nan 0.5\t\n\tmaterial\tstring\tGlow\t\n",
              {1.0f, 0.0f, 0.0f, 0.5f}, 7},
             {"an unknown material", "\tcolor\tvec4\t0 0 0 1\t\n\tmaterial\tstring\tPlastic\t\n", {0, 0, 0, 1}, 0},
             {"nothing stored", "\tother\tstring\tx\t\n", {1, 1, 1, 1}, 0},
         }) {
        SCOPED_TRACE(stored.what);
        test::TempDir folder;
        test::writeFile(folder / "state.txt", "hotbar\n" + stored.lines);
        auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
        ASSERT_NE(state->getPreference(stored.lines.find("other") == std::string::npos ? "hotbar/material"
                                                                                        : "hotbar/other"),
                  nullptr)
            << "the hand-written file did not parse";
        PaintMenu paint(nullptr);
        paint.color = {0.3f, 0.3f, 0.3f, 0.3f};
        paint.material = 9;
        paint.load(state);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(paint.color[i], stored.color[i]) << i;
        EXPECT_EQ(paint.material, stored.material);
        EXPECT_FALSE(paint.takeChange()) << "loading is not a change to send";
    }
}

TEST(PaintMenu, SaveStoresTheColourAndTheMaterialsName) {
    test::TempDir folder;
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    state->addString("hotbar/material", "Pearl", true, "");
    PaintMenu paint(nullptr);
    paint.color = {1.0f, 0.0f, 0.2f, 0.4f};
    paint.material = 10;
    paint.save(state);
    EXPECT_EQ(state->getColor("hotbar/color"), glm::vec4(1.0f, 0.0f, 0.2f, 0.4f));
    EXPECT_EQ(state->getString("hotbar/material"), "Rainbow");
}

} // namespace
} // namespace qvl::tools
