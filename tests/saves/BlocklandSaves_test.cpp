// Blockland ".bls" import: the conversions, hostile numbers, and every real save of the test data.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/CatalogueLog.h"
#include "core/ByteReader.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/SaveTestCatalogue.h"
#include "support/TestSupport.h"

namespace qvl::saves {
namespace {

namespace fs = std::filesystem;
using bricks::Brick;

// Builds everything up to the first brick line: the opening line, the description count and its
// lines, 64 palette colours and the Linecount. Entry 0 has no alpha and a component above 1; the
// others are opaque red. The Linecount stays 1 however many bricks a test appends, which must not
// stop the reader early. A negative count is written as it is, with no description lines after it.
std::string header(int descriptionLines = 1) {
    std::string text = "This is a Blockland save file.  You probably shouldn't modify it cause you'll screw it up.\n";
    text += std::to_string(descriptionLines) + "\n";
    for (int i = 0; i < descriptionLines; i++)
        text += "a description\n";
    for (int i = 0; i < 64; i++)
        text += i == 0 ? "0.5 0 2\n" : "1.000000 0.000000 0.000000 1.000000\n";
    return text + "Linecount 1\n";
}

// Bundles the catalogue, prints and lookup one import needs with the place its bricks end up. The
// lookup starts without functions, so a test that wants lights or emitters recognised sets them
// before calling read().
struct Import {
    bricks::BrickTypes types;
    bricks::PrintTypes prints;
    BlocklandAttachmentLookup lookup;
    test::CollectedBricks out;
    Import() {
        test::fillSaveCatalogue(types);
        test::fillSavePrints(prints);
    }
    BlocklandReadResult read(std::string const& text) {
        std::istringstream in(text);
        return readBlocklandBricks(in, types, &prints, lookup, out.callback());
    }
};

TEST(BlocklandSaves, ConvertsBrickLines) {
    Import import;
    // After the quote come three coordinates, angle, baseplate flag, colour index, print, colour
    // effect, shape effect, and the raycast, collision and render flags. An empty print shows as
    // two spaces in a row. The sixth line is one field short and yields no brick, so seven lines
    // give six.
    BlocklandReadResult result = import.read(header() + "1x2\" 1 2 0.3 0 0 0  0 0 0 1 1\n"
                                                        "1x2\" 1 2 0.3 1 0 0 Letters/B 0 0 0 0 1\n"
                                                        "1x2\" 1 2 0.3 2 0 5 Letters/Z 3 0 0 1 0\n"
                                                        "1x1\" 0 0 0 0 0 0  2 1 0 1 1\n"
                                                        "1x1\" 0 0 0 0 0 0  0 2 0 1 1\n"
                                                        "1x1\" 0 0 0 0 0  0 0 0 1\n"
                                                        "45\xB0 Ramp 2x\" 0 0 0 3 0 0  9 0 0 1 1\n");
    EXPECT_TRUE(result.paletteComplete);
    ASSERT_EQ(import.out.bricks.size(), 6u);
    Brick const& first = import.out.bricks[0];
    // The numbers fit a grid of two cells per unit with x mirrored: x is -2 * 1 - 1/2 = -2.5,
    // rounded away from zero to -3, and z is 2 * 2 - 2/2 = 3. Height counts in steps of 0.2: 0.3 /
    // 0.2 - 3/2 = 0.
    EXPECT_EQ(std::tie(first.x, first.y, first.z, first.angle), std::make_tuple(-3, 0, 3, 0));
    EXPECT_EQ(std::tie(first.width, first.height, first.length), std::make_tuple(1, 3, 2));
    // 0.5 * 255 = 127.5 rounds to 128, and the out-of-range 2 is held at 255.
    EXPECT_EQ(first.color, glm::u8vec4(128, 0, 255, 255)) << "a missing alpha keeps 1.0";
    EXPECT_TRUE(first.colliding);
    Brick const& turned = import.out.bricks[1];
    // Quarter turns run the other way round here: 1 becomes 3, 3 becomes 1, while 0 and 2 stay.
    // The turned footprint is 1 long in z, so z is 4 - 1/2 = 3.5, rounded to 4.
    EXPECT_EQ(std::tie(turned.x, turned.y, turned.z, turned.angle), std::make_tuple(-3, 0, 4, 3));
    EXPECT_EQ(turned.print, 2);
    EXPECT_FALSE(turned.colliding);
    Brick const& hidden = import.out.bricks[2];
    EXPECT_EQ(hidden.angle, 2);
    // The render flag is 0, so alpha drops to 0 although palette entry 5 is opaque.
    EXPECT_EQ(hidden.color.a, 0);
    EXPECT_EQ(hidden.material, 7);
    // This line has both colour effect 2 and shape effect 1. A brick holds one material, so the
    // shape effect wins and the colour effect is counted as lost.
    EXPECT_EQ(import.out.bricks[3].material, 1) << "undulo";
    EXPECT_EQ(import.out.bricks[4].material, 0);
    EXPECT_EQ(import.out.bricks[5].type, 2) << "a Latin-1 name finds its UTF-8 type";
    EXPECT_EQ(import.out.bricks[5].angle, 1);
    EXPECT_EQ(result.hiddenBricks, 1);
    EXPECT_EQ(result.lostEffects, 3) << "undulo over a colour effect, shape effect 2, colour effect 9";
    EXPECT_EQ(result.unknownPrints, (std::map<std::string, int>{{"Letters/Z", 1}}));
}

TEST(BlocklandSaves, AttachmentLines) {
    Import import;
    import.lookup.setLight = [](std::string const& name, bricks::BrickAttachments& attachments) {
        // The lookup fills in the attachments and also reports whether it knew the name; the
        // reader counts a name as unknown from that answer.
        attachments.hasLight = name == "Lamp";
    return attachments.hasLight;
};
import.lookup.findEmitter = [](std::string const& name) { return name == "Fire" ? "fireEmitter" : "";
}; // namespace
// The first name line comes before any brick and has nothing to attach to. The lines after the
// first brick belong to it until the next brick line, and the short brick line in the middle ends
// that: its Lamp must not land on the door.
BlocklandReadResult result = import.read(header() + "+-NTOBJECTNAME _before\n"
                                                    "1x1\" 0 0 0 0 0 0  0 0 0 1 1\n"
                                                    "+-NTOBJECTNAME _door\n"
                                                    "+-LIGHT Lamp\" 1\n"
                                                    "+-EMITTER Fire\" 2\n"
                                                    "+-AUDIOEMITTER Song\" \n"
                                                    "1x1\" 0 0 0 0 0 0  0 0\n"
                                                    "+-LIGHT Lamp\" 1\n"
                                                    "1x1\" 5 5 5 0 0 0  0 0 0 1 1\n"
                                                    "+-LIGHT Lamp\" 0\n"
                                                    "+-LIGHT Torch\" 1\n"
                                                    "+-EMITTER Smoke\" 0\n");
ASSERT_EQ(import.out.bricks.size(), 2u);
Brick const& door = import.out.bricks[0];
EXPECT_EQ(door.name(), "_door");
ASSERT_NE(door.attachments(), nullptr);
EXPECT_TRUE(door.attachments()->hasLight);
// The brick stores the name returned by the lookup, not the one written in the file.
EXPECT_EQ(door.attachments()->emitterType, "fireEmitter");
EXPECT_EQ(result.lights, 1) << "the 10-field line's light is ignored, and a light of value 0 too";
EXPECT_EQ(result.emitters, 1);
// Fire has direction 2 and counts as sideways. It is still attached, so the same emitter also
// appears in the count above.
EXPECT_EQ(result.sidewaysEmitters, 1);
EXPECT_EQ(result.unknownLights, (std::map<std::string, int>{{"Torch", 1}}));
EXPECT_EQ(result.unknownEmitters, (std::map<std::string, int>{{"Smoke", 1}}));
// No music lookup was set, so the song is reported by name and not silently dropped.
EXPECT_EQ(result.unknownMusic, (std::map<std::string, int>{{"Song", 1}}));

int total = 0;
// The list is ordered by name, not by count, and the total comes back through the second argument:
// 2 + 1 = 3.
EXPECT_EQ(listCounts({{"lamp", 2}, {"fire", 1}}, total), "fire (1), lamp (2)");
EXPECT_EQ(total, 3);
} // namespace qvl::saves

// Numbers from the file are hostile: none of these may reach an undefined conversion, and the
// bricks that cannot be placed are counted, not kept.
TEST(BlocklandSaves, HostileNumbers) {
    Import import;
    // The header claims -5 description lines and has none, so the palette must be found directly
    // after the count.
    std::string text = header(-5);
    // Replaces the last of the 64 colours; 35 is the exact length of the text searched for, so the
    // line feed stays.
    text.replace(text.rfind("1.000000 0.000000 0.000000 1.000000"), 35, "nan inf -inf 1e999");
    // The first five lines have a coordinate that is not finite or is too far out. The last two
    // have a valid position and wild values elsewhere, and those bricks must be kept.
    text += "1x1\" nan 0 0 0 0 0  0 0 0 1 1\n"
            "1x1\" 0 inf 0 0 0 0  0 0 0 1 1\n"
            "1x1\" 1e300 0 0 0 0 0  0 0 0 1 1\n"
            "1x1\" 0 0 -1e30 0 0 0  0 0 0 1 1\n"
            "1x1\" 20001 0 0 0 0 0  0 0 0 1 1\n"
            "1x1\" 0 0 0 -2147483648 0 99999999999999999999  99999999999 -99999999999 0 1 1\n"
            "1x1\" 1 1 1 2147483647 0 1  0 0 0 1 1\n";
    // A line longer than the reader's cap counts as an invalid brick, although its beginning looks
    // fine.
    text += "1x1\" 2 2 2 0 0 0 " + std::string(maxBlocklandLineBytes + 10, 'x') + "\n";
    BlocklandReadResult result = import.read(text);
    EXPECT_TRUE(result.paletteComplete);
    // Five bad positions and the overlong line.
    EXPECT_EQ(result.skippedInvalid, 6);
    ASSERT_EQ(import.out.bricks.size(), 2u);
    Brick const& wild = import.out.bricks[0];
    // -2147483648 is a multiple of 4, so its angle is 0. For the other brick, 2147483647 leaves 3
    // when divided by 4, and a quarter turn of 3 becomes 1. The huge colour index of the first
    // brick ends at the last palette entry, 63.
    EXPECT_EQ(wild.angle, 0);
    // Palette entry 63, "nan inf -inf 1e999": no number keeps the default 1, an infinity follows
    // the range rules like any other value.
    EXPECT_EQ(wild.color, glm::u8vec4(255, 255, 0, 255));
    EXPECT_EQ(import.out.bricks[1].angle, 1);
}

// Numbers are read in place when they are plain decimals; every text must still give exactly
// what strtod gives it (strtod being the reference, not our code).
TEST(BlocklandSaves, DecimalsReadAsStrtodReadsThem) {
    // Covers missing digits on either side of the point, exponents cut short, text after the
    // number, leading blanks, hex, infinities, and values that underflow. The long 1.000...3125 is
    // 1 + 2^-53, exactly halfway between two doubles, so it shows whether ties round to even.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "12.5",
                                      "-3.75",
                                      ".5",
                                      "-.5",
                                      "5.",
                                      "1e3",
                                      "1E-3",
                                      "2.5e+2",
                                      "1e",
                                      "1e+",
                                      "1e5e3",
                                      "1-2",
                                      "--1",
                                      "-",
                                      ".",
                                      "",
                                      "+1.5",
                                      " 2",
                                      "\t3",
                                      "0x10",
                                      "-0x1p3",
                                      "1x1",
                                      "inf",
                                      "-inf",
                                      "nan",
                                      "1e999",
                                      "-1e999",
                                      "1e-400",
                                      "4.9e-324",
                                      "2.2250738585072011e-308",
                                      "0.30000000000000004",
                                      "1.00000000000000011102230246251565404236316680908203125",
                                      "123456789012345678901234567890",
                                      std::string(300, '7')};
    // A fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(17);
    char buffer[64];
    for (int i = 0; i < 2000; i++) {
        // A fraction between -0.5 and 0.5 scaled by 2^-40 to 2^39, so both tiny and large values
        // occur. The three formats take turns: 17 significant digits, fixed point, and a short
        // mantissa with an exponent.
        double value = std::ldexp(double(random()) / random.max() - 0.5, int(random() % 80) - 40);
        std::snprintf(buffer, sizeof buffer, i % 3 == 0 ? "%.17g" : (i % 3 == 1 ? "%f" : "%.3e"), value);
        texts.push_back(buffer);
    }
    for (std::string const& text : texts) {
        // The reference sees only the first 256 characters, so the 300 sevens pin down that the
        // parser stops there too: the result is about 7.8e255, not 7.8e299.
        double expected = std::strtod(text.substr(0, 256).c_str(), nullptr);
        double got = parseDecimal(text);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << text;
        else
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << " " << got << " " << expected;
    }
}

// The count a save states reaches the caller before its bricks, but never beyond what the rest of
// the file could hold; a save whose count is no number states nothing.
TEST(BlocklandSaves, StatedCountIsCappedByTheBytesLeft) {
    Import import;
    // Collects every call of the count callback, so comparing with a one-element list also proves
    // that it was called exactly once.
    auto stated = [&](std::string const& text) {
        std::istringstream in(text);
        std::vector<size_t> heard;
        readBlocklandBricks(in, import.types, nullptr, {}, {}, [&](size_t count) { heard.push_back(count); });
        return heard;
    };
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "1x1\" " + std::to_string(i) + " 0 0 0 0 0  0 0 0 1 1\n";
    std::string text = header() + lines;
    // A stated count below the cap is passed on as it is, even though 40 brick lines follow.
    EXPECT_EQ(stated(text), std::vector<size_t>{1});
    text.replace(text.find("Linecount 1"), 11, "Linecount 2000000000");
    // The cap allows 14 bytes for each brick still to come. The 40 lines take 10 * 28 + 30 * 29 =
    // 1150 bytes, so 2000000000 becomes 82. That is an upper bound for reserving room, not the
    // real number of bricks.
    EXPECT_EQ(stated(text), std::vector<size_t>{lines.size() / 14});
    text.replace(text.find("Linecount 2000000000"), 20, "Linecount x");
    EXPECT_TRUE(stated(text).empty());
}

TEST(BlocklandSaves, DamagedHeaders) {
    Import import;
    std::string cut = header();
    // The search finds palette entry 1, and each of these lines is 36 bytes with its line feed.
    // The cut therefore leaves entry 0 and ten more, 11 of the 64.
    cut = cut.substr(0, cut.find("1.000000") + 36 * 10);
    EXPECT_FALSE(import.read(cut).paletteComplete);
    EXPECT_FALSE(import.read("").paletteComplete);
    EXPECT_FALSE(import.read(" \n").paletteComplete);

    test::CatalogueLog log;
    bricks::BrickHolder holder(nullptr, &import.types, nullptr);
    std::istringstream in(cut);
    // A palette that ends early is a failure, returned as -1, which callers can tell apart from a
    // save with 0 bricks.
    EXPECT_EQ(loadBlocklandBricks(holder, import.types, &import.prints, in, "Saves/cut.bls", {}, 0, 0, 0), -1);
    EXPECT_EQ(log.errors, std::vector<std::string>{"Saves/cut.bls ended before its color palette did"});
    EXPECT_EQ(holder.size(), 0u);
}

TEST(BlocklandSaves, LoadReportsWhatItDropped) {
    Import import;
    import.lookup.findEmitter = [](std::string const& name) { return name == "Fire" ? "fire" : "";
};
// Each line triggers one of the reports below: a hidden brick with a sideways emitter, a second
// brick in the same place, two of an unknown type, one with an unknown print, a lost shape effect
// and an unknown light, and one without a valid position.
std::string text = header() + "1x1\" 0 0 0.6 0 0 0  0 0 0 1 0\n"
                              "+-EMITTER Fire\" 1\n"
                              "1x1\" 0 0 0.6 0 0 0  0 0 0 1 1\n"
                              "Tree\" 0 0 0 0 0 0  0 0 0 1 1\n"
                              "Tree\" 0 0 0 0 0 0  0 0 0 1 1\n"
                              "1x1\" 5 5 5 0 0 0 Letters/Q 0 2 0 1 1\n"
                              "+-LIGHT Lamp\" 1\n"
                              "1x1\" nan 0 0 0 0 0  0 0 0 1 1\n";
test::CatalogueLog log;
bricks::BrickHolder holder(nullptr, &import.types, nullptr);
std::istringstream in(text);
// Two bricks remain: the first one and the one at 5 5 5. The first of the three numbers at the end
// is the offset along x.
EXPECT_EQ(loadBlocklandBricks(holder, import.types, &import.prints, in, "b.bls", import.lookup, 100, 0, 0), 2);
ASSERT_EQ(log.infos.size(), 9u) << ::testing::PrintToString(log.infos);
// Searching backwards from position 0 can match only at the start, so this checks the prefix and
// leaves out the time taken, which differs on each run.
EXPECT_EQ(log.infos[0].rfind("Loaded 2 bricks from b.bls in ", 0), 0u);
EXPECT_EQ(log.infos[1], "1 bricks overlapped existing bricks or were out of bounds");
EXPECT_EQ(log.infos[2], "Its bricks have 0 lights, 1 emitters, and 0 music loops");
EXPECT_EQ(log.infos[3], "2 bricks of unknown types skipped: Tree (2)");
EXPECT_EQ(log.infos[4], "1 lights skipped, addBlocklandLight wasn't given their names: Lamp (1)");
EXPECT_EQ(log.infos[5], "1 bricks wear prints we don't have, they loaded plain: Letters/Q (1)");
EXPECT_EQ(log.infos[6], "1 emitters pointed sideways or down in Blockland, emitters on bricks here always point up");
EXPECT_EQ(log.infos[7].rfind("1 bricks lost a color or shape effect", 0), 0u);
EXPECT_EQ(log.infos[8], "1 bricks weren't being drawn in Blockland, they loaded fully transparent");
EXPECT_EQ(log.errors.size(), 1u) << "the brick whose position is not a number";
// The brick at 0 0 0.6 goes to x -0.5, rounded to -1, plus the offset 100 = 99, and z -1. Its
// height is 0.6 / 0.2 - 3/2 = 1.5, rounded to 2.
EXPECT_NE(holder.getAt(99, 2, -1), nullptr) << "moved by the offset";
}

// The brick lines of a real save as the format defines them: after the palette and the
// Linecount line, every line that is not a "+-" line and has a character after its first quote.
int countBrickLines(std::string const& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        // Drops the carriage return of files with CRLF line ends; otherwise it would count as the
        // character after a closing quote.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // Without a second line there is no description count to read, as in an empty or cut-off file.
    if (lines.size() < 2)
        return 0;
    // Opening line and count line, the description, 64 colours and the Linecount. With one
    // description line the first brick is at index 68. If the file ends before that, the loop does
    // not run and the count is 0.
    size_t first = 2 + std::stoul(lines[1]) + 64 + 1;
    int count = 0;
    for (size_t i = first; i < lines.size(); i++) {
        size_t quote = lines[i].find('"');
        if (lines[i].compare(0, 2, "+-") != 0 && quote != std::string::npos && quote + 1 < lines[i].size())
            count++;
    }
    return count;
}

// Matches ".bls" anywhere in the path, so names with something after the extension are taken too.
// Directory order is unspecified; sorting keeps the runs alike.
std::vector<fs::path> realSaves() {
    std::vector<fs::path> files;
    for (auto const& entry : fs::recursive_directory_iterator(test::testdataDir() / "bls"))
        if (entry.is_regular_file() && entry.path().string().find(".bls") != std::string::npos)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BlocklandSaves, EveryRealSaveImports) {
    QVL_REQUIRE_TESTDATA();
    bricks::BrickTypes types;
    types.load((test::sourceDir() / "game" / "Assets" / "brick" / "types").string(), "");
    // With an empty catalogue every special brick would be unknown, and the checks below would
    // fail for the wrong reason.
    ASSERT_GT(types.specials.size(), 0u);
    auto files = realSaves();
    ASSERT_GE(files.size(), 12u);
    for (fs::path const& file : files) {
        SCOPED_TRACE(file.string());
        std::string text = test::readFile(file);
        int lines = countBrickLines(text);
        test::CatalogueLog log;
        bricks::BrickHolder holder(nullptr, &types, nullptr);
        int refusedByHolder = 0;
        test::CollectedBricks out;
        std::istringstream in(text);
        // Copies the brick before offering it to the holder, so that out has every brick the
        // reader produced, including those the holder refuses.
        BlocklandReadResult result = readBlocklandBricks(in, types, nullptr, {}, [&](Brick& brick) {
            out.bricks.push_back(brick);
            if (!holder.add(brick))
                refusedByHolder++;
        });
        // A file this small cannot contain a palette; the right result is an incomplete one, and
        // there are no bricks to compare.
        if (text.size() < 10) {
            EXPECT_FALSE(result.paletteComplete);
            continue;
        }
        EXPECT_TRUE(result.paletteComplete);
        int unknown = 0;
        listCounts(result.unknownTypes, unknown);
        // The shipped catalogue knows every default type these saves use; the one name left is
        // an add-on's "64x Cube " whose uiName ends in a space.
        for (auto const& [name, count] : result.unknownTypes)
            EXPECT_EQ(name, "64x Cube ") << count;
        // Every brick line must be accounted for: read, of an unknown type, or invalid. A line
        // lost without being counted breaks the sum.
        EXPECT_EQ(static_cast<int>(out.bricks.size()) + unknown + result.skippedInvalid, lines);
        EXPECT_EQ(static_cast<int>(holder.size()) + refusedByHolder, static_cast<int>(out.bricks.size()));
        EXPECT_EQ(result.skippedInvalid, 0);

        // The save list reads the same count from the header.
        QvlSaveInfo info;
        ASSERT_TRUE(readBlocklandSaveInfo(file.string(), info));
        EXPECT_EQ(static_cast<int>(info.brickCount), lines);
    }
}

TEST(BlocklandSaves, LineEndsDoNotMatter) {
    QVL_REQUIRE_TESTDATA();
    Import lf, crlf;
    lf.read(test::readFile(test::testdataDir() / "bls" / "BlocklandImporter" / "Facechild's House.bls"));
    crlf.read(test::readFile(test::testdataDir() / "bls" / "megadump" / "PropHunt_Facechild's_House" / "save.bls"));
    // The loop indexes both lists with one counter, so different sizes have to end the test here.
    ASSERT_EQ(lf.out.bricks.size(), crlf.out.bricks.size());
    // Two empty imports would also match, which would prove nothing.
    ASSERT_GT(lf.out.bricks.size(), 0u);
    for (size_t i = 0; i < lf.out.bricks.size(); i++) {
        Brick const& a = lf.out.bricks[i];
        Brick const& b = crlf.out.bricks[i];
        // The name is compared because it ends its line, where a leftover carriage return would
        // show.
        ASSERT_EQ(std::tie(a.x, a.y, a.z, a.angle, a.type, a.color, a.name().str()),
                  std::tie(b.x, b.y, b.z, b.angle, b.type, b.color, b.name().str()));
    }
}

// A real save into a brick store, out as a binary save, and back into a fresh store.
TEST(BlocklandSaves, RoundTripThroughBinarySave) {
    QVL_REQUIRE_TESTDATA();
    bricks::BrickTypes types;
    types.load((test::sourceDir() / "game" / "Assets" / "brick" / "types").string(), "");
    test::TempDir folder;
    std::string path = (folder / "Saves" / "house.qvl").string();
    test::CatalogueLog log;
    bricks::BrickHolder first(nullptr, &types, nullptr);
    int loaded = loadBlocklandBuild(
        first, types, nullptr,
        (test::testdataDir() / "bls" / "megadump" / "Gamemode_Boulder_Dash" / "save.bls").string(), {}, 0, 0, 0);
    // Makes sure the save has really loaded, so the round trip is not a comparison of a few bricks
    // or none.
    ASSERT_GT(loaded, 500);
    // Ownership is left out of the file, so owners are not among the fields compared at the end.
    ASSERT_TRUE(saveQvlBuild(first, &types, nullptr, path, true, nullptr));
    bricks::BrickHolder second(nullptr, &types, nullptr);
    EXPECT_EQ(loadQvlBuild(second, &types, nullptr, path, 0, 0, 0), loaded);
    ASSERT_EQ(second.size(), first.size());
    // The save puts basic bricks before special ones, so compare in the order of position.
    auto sorted = [](bricks::BrickHolder const& holder) {
        std::vector<Brick const*> list;
        for (auto const& brick : holder.getBricks())
            list.push_back(brick.get());
        std::sort(list.begin(), list.end(), [](Brick const* a, Brick const* b) {
            return std::tie(a->x, a->y, a->z) < std::tie(b->x, b->y, b->z);
        });
        return list;
    };
    auto before = sorted(first), after = sorted(second);
    for (size_t i = 0; i < first.size(); i++) {
        Brick const& a = *before[i];
        Brick const& b = *after[i];
        ASSERT_EQ(std::tie(a.x, a.y, a.z, a.width, a.height, a.length, a.angle, a.type, a.color, a.material,
                           a.colliding, a.name().str()),
                  std::tie(b.x, b.y, b.z, b.width, b.height, b.length, b.angle, b.type, b.color, b.material,
                           b.colliding, b.name().str()))
            << i;
    }
}

} // namespace
} // namespace qvl::saves
