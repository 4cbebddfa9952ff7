// The sky preset: reading and writing "Config/sky.txt".
#include "environment/SkySettings.h"

#include <gtest/gtest.h>

#include "environment/SkyPresetFile.h"
#include "support/TestSupport.h"

namespace qvl::environment {
namespace {

class SkyPreset : public test::SkyPresetFile {};

// Each text holds a single key, so all the other fields must still have the values of a fresh
// SkySettings. A number outside the range comes back as the nearest end: 7 becomes 3, -2 becomes 0
// and weather 5 becomes 2. The last row expects kind 1, the default, because a "kind" under
// "weather" must not reach the sky's own kind.
TEST_F(SkyPreset, KindsAreClampedAndMissingKeysKeepTheirDefaults) {
    struct Case {
        std::string text;
        int kind, weather;
    } const cases[] = {
        {"sky\n\tkind\tinteger\t3\tSky\t0\t3\n", 3, 0},
        {"sky\n\tkind\tinteger\t7\tSky\t0\t3\n", 3, 0},
        {"sky\n\tkind\tinteger\t-2\tSky\t0\t3\n", 0, 0},
        {"weather\n\tkind\tinteger\t5\tWeather\t0\t2\n", 1, 2},
    };
    SkySettings defaults;
    for (Case const& c : cases) {
        SkySettings sky = loaded(c.text);
        EXPECT_EQ(sky.kind, c.kind) << c.text;
        EXPECT_EQ(sky.weatherKind, c.weather) << c.text;
        EXPECT_EQ(sky.dayImages, defaults.dayImages);
        EXPECT_EQ(sky.phases[2].sun, defaults.phases[2].sun);
        EXPECT_EQ(sky.fogEnd, defaults.fogEnd);
    }
    // Loading a path with no file leaves the defaults in place and counts as normal: the error
    // log, which also covers the loads in the loop, has to stay empty.
    SkySettings untouched;
    untouched.load((dir / "none.txt").string());
    EXPECT_EQ(untouched.kind, 1);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(SkyPreset, SaveThenLoadGivesEveryFieldBack) {
    // The file starts with a key that save doesn't know. It has to be gone at the end, which shows
    // that save replaces the whole file and doesn't merge into it.
    qvl::test::writeFile(file, "old\n\tkey\tstring\tx\tOld\n");
    SkySettings sky;
    sky.kind = 2;
    sky.dayImages = "a";
    sky.nightImages = "b";
    sky.dayHdr = "c.hdr";
    sky.nightHdr = "d.hdr";
    // The phase number goes into one component of sky and of sun, so phases stored in the wrong
    // order would show. The fractions here are exact in binary, which lets the checks below
    // compare with plain equality.
    for (int phase = 0; phase < 4; phase++)
        sky.phases[phase] = {glm::vec3(phase, 0.5f, 2), glm::vec3(0.25f), glm::vec3(20, phase, 1), glm::vec3(0.125f)};
    sky.fogStart = 10;
    sky.fogEnd = 20;
    sky.fogHeight = 30;
    sky.fogginess = 0.5f;
    sky.timeScale = -3;
    sky.startTime = 0.75f;
    sky.windStrength = 0.5f;
    sky.windDegrees = 90;
    sky.weatherKind = 1;
    sky.weatherIntensity = 0.25f;
    ASSERT_TRUE(sky.save(file.string()));

    SkySettings back;
    back.load(file.string());
    EXPECT_EQ(back.kind, 2);
    EXPECT_EQ(std::vector<std::string>({back.dayImages, back.nightImages, back.dayHdr, back.nightHdr}),
              std::vector<std::string>({"a", "b", "c.hdr", "d.hdr"}));
    for (int phase = 0; phase < 4; phase++) {
        EXPECT_EQ(back.phases[phase].sky, sky.phases[phase].sky);
        EXPECT_EQ(back.phases[phase].fog, sky.phases[phase].fog);
        EXPECT_EQ(back.phases[phase].sun, sky.phases[phase].sun);
        EXPECT_EQ(back.phases[phase].ambient, sky.phases[phase].ambient);
    }
    EXPECT_EQ(std::vector<float>({back.fogStart, back.fogEnd, back.fogHeight, back.fogginess, back.timeScale,
                                  back.startTime, back.windStrength, back.windDegrees, back.weatherIntensity}),
              std::vector<float>({10, 20, 30, 0.5f, -3, 0.75f, 0.5f, 90, 0.25f}));
    EXPECT_EQ(back.weatherKind, 1);
    std::string text = qvl::test::readFile(file);
    EXPECT_EQ(text.find("old"), std::string::npos) << "a key of no preset is gone";
    // The saved line has the same shape as the input lines of the clamping test, with the range 0
    // to 3 written after the value.
    EXPECT_NE(text.find("\tkind\tinteger\t2\tSky\t0\t3\n"), std::string::npos) << text;
}

// A write that fails half way keeps the player's old preset whole and leaves nothing beside it.
TEST_F(SkyPreset, AFailedSaveKeepsTheOldFile) {
    SkySettings sky;
    sky.kind = 3;
    ASSERT_TRUE(sky.save(file.string()));
    // The complete old text is needed twice: as the content that must survive, and as the measure
    // for the size limit.
    std::string before = qvl::test::readFile(file);
    sky.kind = 0;
    sky.dayImages = std::string(4000, 'x');
    {
        // Half the old size can't hold the new text, which carries 4000 characters of dayImages
        // alone. The inner block ends the limit before the file is read back.
        qvl::test::FileSizeLimit limit(before.size() / 2);
        EXPECT_FALSE(sky.save(file.string()));
    }
    EXPECT_EQ(qvl::test::readFile(file), before);
    EXPECT_EQ(qvl::test::folderEntries(dir / "Config"), std::vector<std::string>{"sky.txt"});
}

} // namespace
} // namespace qvl::environment
