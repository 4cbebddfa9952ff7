/*
 * Pins what populateDefaults puts into a settings tree: how many settings of each kind, their
 * texts and values, and how it treats values that are already there. The tests share one order of
 * work: build a SettingManager, optionally add or load some values, call populateDefaults, then
 * read the tree back. Whatever is in the tree before that call plays the part of the player's
 * stored settings. The last tests check the hue and scaling helpers on their own.
 */
#include "core/DefaultPreferences.h"

#include <gtest/gtest.h>

#include <map>

#include "core/SettingManager.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

// The path names no file, so the manager starts without stored settings and what a test finds
// later comes from its own additions or from populateDefaults.
std::shared_ptr<SettingManager> emptyTree() { return std::make_shared<SettingManager>("/nonexistent/settings.txt"); }

// The manager keeps the position of the walk, so the start call must come first, and a null
// pointer marks the end. The pointers reach into the manager's own preferences: changing one
// changes the tree, and the manager must outlive the list.
std::vector<PreferencePair*> everyPreference(SettingManager& settings) {
    std::vector<PreferencePair*> all;
    std::string nodePath;
    settings.startPreferenceBindingSearch();
    while (PreferencePair* preference = settings.nextPreferenceBinding(nodePath))
        all.push_back(preference);
    return all;
}

// The default tolerance is half a unit of the second decimal, enough for expected colours written
// with two decimals.
void expectNear(glm::vec4 actual, glm::vec4 expected, float tolerance = 0.005f) {
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

TEST(DefaultPreferences, DeclaresEverySettingOnceWithItsKind) {
    auto settings = emptyTree();
    populateDefaults(settings, false);
    auto all = everyPreference(*settings);
    // The six kinds counted below add up to this total: 25 + 18 + 12 + 8 + 14 + 15 = 92. A new
    // setting changes the total, the count of its kind and, if it has a tooltip, the tooltip
    // count.
    EXPECT_EQ(all.size(), 92u);
    std::map<std::string, int> kinds;
    int tooltips = 0;
    for (PreferencePair* preference : all) {
        // Choices are tested before the type because a setting with choices is stored as an
        // Integer holding an index; asked in the other order, it would count as a plain integer.
        std::string kind = !preference->enumChoices.empty()              ? "enum"
                           : preference->type == PreferenceType::Boolean ? "boolean"
                           : preference->type == PreferenceType::Integer ? "integer"
                           : preference->type == PreferenceType::Float   ? "float"
                           : preference->type == PreferenceType::Color   ? "colour"
                                                                         : "string";
        kinds[kind]++;
        tooltips += preference->tooltip.empty() ? 0 : 1;
        EXPECT_FALSE(preference->label.empty()) << preference->name;
    }
    EXPECT_EQ(kinds["boolean"], 25);
    EXPECT_EQ(kinds["integer"], 18);
    EXPECT_EQ(kinds["float"], 12);
    EXPECT_EQ(kinds["string"], 8);
    EXPECT_EQ(kinds["enum"], 14);
    EXPECT_EQ(kinds["colour"], 15);
    EXPECT_EQ(tooltips, 65);
    EXPECT_EQ(settings->getPreference("gui/highlight")->tooltip.empty(), false);
    EXPECT_EQ(settings->getPreference("gui/framecolor")->tooltip, "");
}

TEST(DefaultPreferences, DefaultValues) {
    auto settings = emptyTree();
    populateDefaults(settings, false);
    // Values of every type are compared as text: a float has six decimals, a boolean is a word, a
    // colour is four floats with spaces between them, and a setting with choices shows its index.
    struct Case {
        char const* path;
        char const* text;
    } const cases[] = {
        {"graphics/openglmajor", "4"},
        {"graphics/openglminor", "6"},
        {"graphics/multisamplesamples", "8"},
        {"graphics/drawdistance", "1000"},
        {"graphics/texturefiltering", "4"},
        {"graphics/brickdebrisseconds", "10.000000"},
        {"network/snapshotbuffer", "4"},
        {"network/openlinks", "true"},
        {"gui/scaling", "1"},
        {"gui/windowcolor", "0.060000 0.060000 0.060000 0.940000"},
        {"audio/microphone", "Default"},
        {"hosting/evalpassword", "plumtree"},
        {"hosting/useevalpassword", "false"},
        {"hosting/port", "8765"},
        {"hosting/password", ""},
        {"hosting/servername", "Quorvale Server"},
        {"hosting/updatebytespertick", "8192"},
        {"hosting/logupdatebytes", "false"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(settings->getString(c.path), c.text) << c.path;
    EXPECT_EQ(settings->getPreference("graphics/texturefiltering")->enumChoices.back(), "16x Anisotropic");
    EXPECT_EQ(settings->getPreference("hosting/port")->minValue, 1024);
    EXPECT_EQ(settings->getString("network/masterserver"), "");
}

// The labels and tooltips that the eval console and the server listing are known by, word for
// word (the settings menu and its tips show them).
TEST(DefaultPreferences, ServerSettingsTexts) {
    auto settings = emptyTree();
    populateDefaults(settings, false);
    struct Case {
        char const* path;
        char const* label;
        char const* tooltip;
    } const cases[] = {
        {"hosting/useevalpassword", "Enable Lua Password", "Enables the password for remote Lua execution"},
        {"hosting/evalpassword", "Lua console password", ""},
        {"network/masterserver", "Master Server",
         "The site the server list and accounts come from. Point it somewhere else to use a master server of your own"},
    };
    for (Case const& c : cases) {
        PreferencePair* preference = settings->getPreference(c.path);
        // Stops the test here, since the next lines read through the pointer.
        ASSERT_NE(preference, nullptr) << c.path;
        EXPECT_EQ(preference->label, c.label) << c.path;
        EXPECT_EQ(preference->tooltip, c.tooltip) << c.path;
    }
}

// Gives a preference a valid value other than the one it has.
void changeValue(PreferencePair& preference) {
    // Only the field that matches the type is changed here; the text is brought into line after
    // the switch.
    switch (preference.type) {
    case PreferenceType::Boolean:
        preference.boolValue = !preference.boolValue;
        break;
    case PreferenceType::Integer:
        // A choice moves to the next index and wraps, so with 5 choices index 4 becomes (4 + 1) %
        // 5 = 0. A plain integer goes to its minimum, or one above if it is already there: port
        // 8765 becomes 1024.
        if (!preference.enumChoices.empty())
            preference.intValue = (preference.intValue + 1) % static_cast<int>(preference.enumChoices.size());
        else
            preference.intValue = preference.intValue == static_cast<int>(preference.minValue)
                                      ? static_cast<int>(preference.minValue) + 1
                                      : static_cast<int>(preference.minValue);
        break;
    case PreferenceType::Float:
        preference.floatValue =
            preference.floatValue == preference.minValue ? preference.minValue + 1 : preference.minValue;
        break;
    case PreferenceType::Color:
        // Only red moves, and to the far side of 0.5, so the new value always differs: 0.06
        // becomes 0.75 and 0.75 becomes 0.25.
        preference.color[0] = preference.color[0] > 0.5f ? 0.25f : 0.75f;
        break;
    case PreferenceType::String:
        preference.valueText += "x";
        break;
    }
    // The test below compares valueText, so it has to be rebuilt from the typed field that was
    // just changed.
    preference.valueText = preference.typedValueText();
}

// A settings file in which every setting holds a value of its own: after the defaults are filled
// in, each keeps that value, except the snapshot buffer, which goes back to 4 at every start.
TEST(DefaultPreferences, StoredValuesStayExceptTheSnapshotBuffer) {
    auto written = emptyTree();
    populateDefaults(written, false);
    for (PreferencePair* preference : everyPreference(*written))
        changeValue(*preference);
    // A fixed 8 makes sure the stored value is not the 4 expected later. Both the number and its
    // text are set, as nothing derives one from the other here.
    written->getPreference("network/snapshotbuffer")->intValue = 8;
    written->getPreference("network/snapshotbuffer")->valueText = "8";
    test::TempDir dir;
    std::string file = (dir / "settings.txt").string();
    ASSERT_TRUE(written->exportToFile(file));

    // The rule must hold with either value of the flag, and each round loads the file into a fresh
    // manager.
    for (bool client : {false, true}) {
        auto settings = std::make_shared<SettingManager>(file);
        // The texts are noted before the defaults are filled in, under full paths such as
        // "network/snapshotbuffer", so they show what the file alone supplied.
        std::map<std::string, std::string> stored;
        std::string nodePath;
        settings->startPreferenceBindingSearch();
        while (PreferencePair* preference = settings->nextPreferenceBinding(nodePath))
            stored[nodePath + "/" + preference->name] = preference->valueText;
        // No setting may get lost on the way through the file. Two settings with the same path
        // would share one map key and also fail this count.
        ASSERT_EQ(stored.size(), everyPreference(*written).size());

        populateDefaults(settings, client);
        for (auto const& [path, value] : stored) {
            PreferencePair const* preference = settings->getPreference(path);
            ASSERT_NE(preference, nullptr) << path;
            EXPECT_EQ(preference->valueText, path == "network/snapshotbuffer" ? "4" : value)
                << path << " client=" << client;
        }
    }
}

TEST(DefaultPreferences, HueComesFromStoredHueOldFrameColourOrChance) {
    auto fromFrame = emptyTree();
    // Added before populateDefaults, the colour counts as stored. Its hue follows from blue as the
    // largest part: 60 * (4 + (0.16 - 0.29) / (0.48 - 0.16)) = 215.6 degrees.
    fromFrame->addColor("gui/framecolor", glm::vec4(0.16f, 0.29f, 0.48f, 0.54f), false, "");
    populateDefaults(fromFrame, false);
    EXPECT_NEAR(fromFrame->getFloat("gui/hue"), 215.6f, 0.1f);

    auto hueZero = emptyTree();
    // Zero is a real hue, red, and must not be taken for a missing one.
    hueZero->addFloat("gui/hue", 0.0f, false, "", 0, 360);
    populateDefaults(hueZero, false);
    expectNear(hueZero->getColor("gui/framecolor"), glm::vec4(0.48f, 0.16f, 0.16f, 0.54f));

    auto hue120 = emptyTree();
    hue120->addFloat("gui/hue", 120.0f, false, "", 0, 360);
    populateDefaults(hue120, false);
    // At 120 degrees green takes the largest part, 0.48, while red and blue share the smallest,
    // 0.16; the alpha of 0.54 is untouched.
    expectNear(hue120->getColor("gui/framecolor"), glm::vec4(0.16f, 0.48f, 0.16f, 0.54f));
    // The window colour is grey, without saturation, so the hue leaves it as it was.
    expectNear(hue120->getColor("gui/windowcolor"), glm::vec4(0.06f, 0.06f, 0.06f, 0.94f), 1e-6f);

    // With neither a hue nor a frame colour the hue is drawn by chance, so only its range can be
    // checked.
    auto random = emptyTree();
    populateDefaults(random, false);
    float hue = random->getFloat("gui/hue");
    EXPECT_GE(hue, 0.0f);
    EXPECT_LT(hue, 360.0f);
    // The largest 32-bit input must still stay below 360. Its exact share of the circle, about
    // 359.9999999, would round to 360 as a float; the nearest float below is about 359.99997.
    EXPECT_LT(hueFromRandom(4294967295u), 360.0f);
    EXPECT_NEAR(hueFromRandom(4294967295u), 359.99997f, 1e-4f);
    EXPECT_EQ(hueFromRandom(0), 0.0f);
}

TEST(DefaultPreferences, WithHueKeepsSaturationValueAndAlpha) {
    glm::vec4 grey(0.06f, 0.06f, 0.06f, 0.94f);
    // In a grey the largest and smallest parts are equal, so the saturation is 0 and no hue can
    // change the colour.
    for (float hue : {0.0f, 90.0f, 359.0f})
        expectNear(withHue(grey, hue), grey, 1e-6f);
    glm::vec4 blue(0.26f, 0.59f, 0.98f, 0.4f);
    // A full turn is the same hue as none.
    expectNear(withHue(blue, 360.0f), withHue(blue, 0.0f), 1e-5f);
    // This colour's own hue is 60 * 0.7 / 0.9 = 46.67 degrees, so setting it again must give the
    // same colour back.
    expectNear(withHue(glm::vec4(0.9f, 0.7f, 0.0f, 1.0f), 46.67f), glm::vec4(0.9f, 0.7f, 0.0f, 1.0f));
}

TEST(DefaultPreferences, ScalingFromDesktopSize) {
    // One side is enough to reach a step: 3840x1600 gets 3 by its width, 2560x1080 gets 2 by its
    // width and 1920x1440 gets 2 by its height. One pixel short on both sides, 3839x2159 stays at
    // 2.
    struct Case {
        int width, height, scaling;
    } const cases[] = {
        {3840, 2160, 3}, {3840, 1600, 3}, {2560, 1440, 2}, {1920, 1440, 2},
        {2560, 1080, 2}, {1920, 1080, 1}, {1024, 768, 1},  {3839, 2159, 2},
    };
    for (Case const& c : cases)
        EXPECT_EQ(scalingForDesktop(c.width, c.height), c.scaling) << c.width << "x" << c.height;
}

} // namespace
} // namespace qvl
