// The catalogue's records and lookups that do not need a load: size names, text repair, bounds.
#include "bricks/BrickTypes.h"

#include <gtest/gtest.h>

namespace qvl::bricks {
namespace {

TEST(BrickTypes, BasicSizeNames) {
    BrickTypes types;
    types.basics.push_back({"Tall Thing", 4, 9, 2, ""});
    types.basicIndex["tall thing"] = 0;
    types.specials.push_back(std::make_unique<SpecialBrickType>());
    types.specials[0]->name = "1x2";
    types.specialIndex["1x2"] = 0;
    types.specialIndex["3x3"] = 0; // a file-name key counts as a special name too

    struct Case {
        char const* name;
        bool ok;
        int width, height, length;
    } const cases[] = {
        {"2X4", true, 2, 3, 4},      {"1x1F", true, 1, 1, 1},       {"1x2x5", true, 1, 15, 2},
        {"1x1x85", true, 1, 255, 1}, {"TALL THING", true, 4, 9, 2}, {"255x255f", true, 255, 1, 255},
        {"2x4x1f", false, 0, 0, 0},  {"2x", false, 0, 0, 0},        {"x4", false, 0, 0, 0},
        {"0x4", false, 0, 0, 0},     {"1000x1", false, 0, 0, 0},    {"1x1x86", false, 0, 0, 0},
        {"256x1", false, 0, 0, 0},   {"1x2", false, 0, 0, 0},       {"3X3", false, 0, 0, 0},
        {"", false, 0, 0, 0},        {"f", false, 0, 0, 0},         {"1x1x1x1", false, 0, 0, 0},
        {"+1x2", false, 0, 0, 0},    {"1 x2", false, 0, 0, 0},
    };
    for (Case const& c : cases) {
        int width = -1, height = -1, length = -1;
        EXPECT_EQ(types.getBasicSize(c.name, width, height, length), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
            EXPECT_EQ(length, c.length) << c.name;
        }
    }
}

TEST(BrickTypes, LegacyTextToUtf8) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xE9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3"
         "A",
         "\xC3\x83"
         "A"},
        {"ok\xC3", "ok\xC3\x83"},         // a lone lead byte at the end converts the whole text
        {"\xE2\x82\xAC", "\xE2\x82\xAC"}, // three-byte sequence kept
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"Caf\xE9 \xC3\xA9", "Caf\xC3\xA9 \xC3\x83\xC2\xA9"}, // one bad byte: everything read as Latin-1
        {"\xFF", "\xC3\xBF"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(blocklandTextToUtf8(c.in), c.out) << c.in;
}

TEST(BrickTypes, Trim) {
    EXPECT_EQ(trim(" \t\r\nab c \r\n\t "), "ab c");
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim("\vx\v"), "\vx\v"); // only blank, tab, CR and LF are trimmed
}

TEST(BrickTypes, GetSpecialBounds) {
    BrickTypes types;
    EXPECT_EQ(types.getSpecial(0), nullptr);
    types.specials.push_back(std::make_unique<SpecialBrickType>());
    EXPECT_EQ(types.getSpecial(0), types.specials[0].get());
    EXPECT_EQ(types.getSpecial(-1), nullptr);
    EXPECT_EQ(types.getSpecial(1), nullptr);
    EXPECT_EQ(types.findSpecial("nothing"), -1);
    EXPECT_EQ(types.loadCount, 0);
}

TEST(BrickTypes, OccupancyBits) {
    SpecialBrickType type;
    type.width = 2;
    type.height = 1;
    type.length = 3;
    EXPECT_TRUE(type.isCellFilled(1, 0, 2)); // no bits: the whole box
    EXPECT_FALSE(type.isCellFilled(1, 1, 2));
    type.occupancy.assign(6, true);
    type.occupancy[5] = false; // w 1, h 0, l 2
    EXPECT_FALSE(type.isCellFilled(1, 0, 2));
    EXPECT_TRUE(type.isCellFilled(0, 0, 2));
    EXPECT_FALSE(type.isCellFilled(-1, 0, 0));
}

} // namespace
} // namespace qvl::bricks
