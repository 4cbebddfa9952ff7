/*
 * Fills a SettingManager whose file doesn't exist through its adders and reads the result back
 * through getters, node lookups and the binding search. Values are stored as text and converted
 * when read, so many checks compare that text with what a typed getter makes of it. Adders take a
 * path as given while lookups lower-case it, which decides what can be found again.
 */
#include "core/SettingManager.h"

#include <gtest/gtest.h>

#include "core/Logger.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

// A manager with an empty tree (its file does not exist).
std::shared_ptr<SettingManager> emptyTree() { return std::make_shared<SettingManager>("/nonexistent/settings.txt"); }

TEST(SettingManager, MissingPathsGiveDefaults) {
    auto settings = emptyTree();
    settings->addInt("graphics/drawdistance", 500, false, "Draw", 100, 1000);
    // The paths fail in different ways: an unknown name, an unknown group, nothing at all, a group
    // without a name, and a preference used as if it were a group.
    for (std::string path : {"graphics/nothing", "nogroup/x", "", "graphics/", "graphics/drawdistance/x"}) {
        EXPECT_EQ(settings->getPreference(path), nullptr) << path;
        EXPECT_EQ(settings->getInt(path), 0);
        EXPECT_EQ(settings->getFloat(path), 0.0f);
        EXPECT_FALSE(settings->getBool(path));
        EXPECT_EQ(settings->getString(path), "");
        EXPECT_EQ(settings->getColor(path), glm::vec4(1, 1, 1, 1));
    }
    EXPECT_EQ(settings->getInt("Graphics/DrawDistance"), 500); // lookups lower-case the path
}

// Numbers are read from the start of the text as far as they go, so "12abc" is 12, and one too
// large for an int stops at 2147483647. A bool is true only for the exact text "true"; a capital
// or a trailing space makes it false.
TEST(SettingManager, GettersReadTheValueText) {
    auto settings = emptyTree();
    struct Case {
        std::string text;
        int asInt;
        float asFloat;
        bool asBool;
    } const cases[] = {
        {"12abc", 12, 12.0f, false}, {"abc", 0, 0.0f, false},
        {"0.5", 0, 0.5f, false},     {"true", 0, 0.0f, true},
        {"True", 0, 0.0f, false},    {"true ", 0, 0.0f, false},
        {"-7", -7, -7.0f, false},    {"99999999999", 2147483647, 1e11f, false},
    };
    for (Case const& c : cases) {
        // Overwriting is needed here, as otherwise the first case's text would stay for all later
        // ones.
        settings->addString("test/value", c.text, true, "");
        EXPECT_EQ(settings->getInt("test/value"), c.asInt) << c.text;
        EXPECT_FLOAT_EQ(settings->getFloat("test/value"), c.asFloat) << c.text;
        EXPECT_EQ(settings->getBool("test/value"), c.asBool) << c.text;
    }
    settings->addString("test/colour", "0.5 0.25", true, "");
    // Components the text leaves out stay 1, while one that can't be read, like the x below,
    // becomes 0. A fifth number is ignored.
    EXPECT_EQ(settings->getColor("test/colour"), glm::vec4(0.5f, 0.25f, 1, 1));
    settings->addString("test/colour", "x 0.5 0 0 9", true, "");
    EXPECT_EQ(settings->getColor("test/colour"), glm::vec4(0, 0.5f, 0, 0));
}

TEST(SettingManager, AddersKeepStoredValuesUnlessOverwriting) {
    auto settings = emptyTree();
    settings->addInt("a/n", 5, false, "Old", 0, 10);
    // Without overwriting, the stored value stays but the label and range are replaced, so a value
    // read from a file survives while the program's newer description of it applies.
    settings->addInt("a/n", 7, false, "New", 1, 20);
    PreferencePair* n = settings->getPreference("a/n");
    EXPECT_EQ(n->valueText, "5");
    EXPECT_EQ(n->label, "New");
    EXPECT_EQ(n->minValue, 1);
    EXPECT_EQ(n->maxValue, 20);
    settings->addInt("a/n", 7, true, "New", 1, 20);
    EXPECT_EQ(settings->getInt("a/n"), 7);

    settings->addFloat("a/f", 90.0f, false, "F", 0, 100);
    EXPECT_EQ(settings->getString("a/f"), "90.000000");
    settings->addColor("a/c", glm::vec4(0.5f, 0.25f, 0.125f, 1.0f), false, "C");
    EXPECT_EQ(settings->getString("a/c"), "0.500000 0.250000 0.125000 1.000000");

    // A stored preference of another kind keeps its kind, except for colours.
    settings->addString("a/s", "text", false, "S");
    settings->addInt("a/s", 3, false, "S", 0, 5);
    EXPECT_EQ(settings->getPreference("a/s")->type, PreferenceType::String);
    // Only the type changes to a colour; the stored text is kept even though it holds no numbers.
    settings->addColor("a/s", glm::vec4(0, 0, 0, 0), false, "S");
    EXPECT_EQ(settings->getPreference("a/s")->type, PreferenceType::Color);
    EXPECT_EQ(settings->getString("a/s"), "text");

    // An enum keeps its index even past the new choices.
    settings->addEnum("a/e", 4, "E", {"a", "b", "c", "d", "e"});
    settings->addEnum("a/e", 0, "E2", {"x", "y"});
    PreferencePair* e = settings->getPreference("a/e");
    EXPECT_EQ(e->valueText, "4");
    // For an enum the maximum is the number of choices, not the last index, so the highest valid
    // index here is 1.
    EXPECT_EQ(e->maxValue, 2);
    EXPECT_EQ(e->enumChoices.size(), 2u);
}

TEST(SettingManager, ClampedGettersStayInsideTheRange) {
    auto settings = emptyTree();
    settings->addEnum("g/quality", 9, "Q", {"Low", "Medium", "High"});
    EXPECT_EQ(settings->getInt("g/quality"), 9);
    // Three choices make the last index 2, so the stored 9 is clamped to 2, while the plain getter
    // still returns it unchanged.
    EXPECT_EQ(settings->getClampedInt("g/quality"), 2);
    settings->addInt("g/count", -5, false, "C", 0, 64);
    EXPECT_EQ(settings->getClampedInt("g/count"), 0);
    settings->addFloat("g/volume", 3.0f, false, "V", 0, 1);
    EXPECT_EQ(settings->getClampedFloat("g/volume"), 1.0f);
    settings->addString("g/nan", "nan", false, "");
    // addString takes no range, so it is set by hand. NaN compares false with both bounds and
    // would slip through a clamp made of plain comparisons; it has to come out as 0.
    settings->getPreference("g/nan")->minValue = 0;
    settings->getPreference("g/nan")->maxValue = 1;
    EXPECT_EQ(settings->getClampedFloat("g/nan"), 0.0f);
    EXPECT_EQ(settings->getClampedInt("g/missing"), 0);
}

TEST(SettingManager, PathsGroupsAndRemoval) {
    auto settings = emptyTree();
    std::string path = "hotbar/slot1/filled";
    PreferenceNode* node = settings->createPathTo(path);
    // createPathTo cuts the caller's string down to the last part, which is why the second call
    // needs a fresh copy of the path.
    EXPECT_EQ(path, "filled");
    EXPECT_EQ(node->path, "hotbar/slot1");
    std::string again = "hotbar/slot1/filled";
    EXPECT_EQ(settings->createPathTo(again), node);
    // The two nodes are hotbar and hotbar/slot1; the root is not counted.
    EXPECT_EQ(settings->getAllNodes().size(), 2u);

    // Adders use the path as given: a capitalised group is a different node.
    settings->addInt("Graphics/X", 1, false, "", 0, 1);
    EXPECT_EQ(settings->getPreference("Graphics/X"), nullptr);

    settings->addBool("hotbar/slot1/filled", true, false, "");
    settings->addBool("hotbar/slot2/filled", true, false, "");
    EXPECT_TRUE(settings->remove("hotbar/slot1/filled"));
    EXPECT_FALSE(settings->remove("hotbar/slot1/filled"));
    EXPECT_FALSE(settings->remove("nogroup/x"));
    // A path ending in a slash removes the group itself with all groups and preferences below it,
    // here slot2 too.
    EXPECT_TRUE(settings->remove("hotbar/"));
    EXPECT_EQ(settings->getPreference("hotbar/slot2/filled"), nullptr);
    EXPECT_EQ(settings->getAllNodes().size(), 1u); // only Graphics is left
}

TEST(SettingManager, BindingIterationVisitsNodesInCreationOrder) {
    auto settings = emptyTree();
    settings->addBool("rootpref", true, false, "");
    settings->addBool("hotbar/slot1/filled", true, false, "");
    settings->addBool("gui/a", true, false, "");
    settings->addBool("gui/b", true, false, "");
    // The search keeps its place inside the manager, so it has to be started before the first call
    // for a next one.
    settings->startPreferenceBindingSearch();
    std::string nodePath;
    std::vector<std::string> seen;
    while (PreferencePair* preference = settings->nextPreferenceBinding(nodePath))
        seen.push_back(nodePath + ":" + preference->name);
    // Preferences directly at the root, like rootpref, are skipped. The hotbar comes before gui
    // because it was added first; sorting by name would turn them round.
    EXPECT_EQ(seen, (std::vector<std::string>{"hotbar/slot1:filled", "gui:a", "gui:b"}));
    EXPECT_EQ(settings->nextPreferenceBinding(nodePath), nullptr);
}

} // namespace
} // namespace qvl
