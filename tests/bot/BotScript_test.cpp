/*
 * Feeds script text to parseBotScript and checks what comes back, without running a command or
 * needing a server. An accepted script yields its commands in script order, each holding its kind,
 * its source line and its arguments as words or numbers. A refused one yields a problem text and
 * no commands, even for the good lines ahead of the bad one. The first test reads one long script
 * through; the second puts single bad lines behind a good one.
 */
#include <gtest/gtest.h>

#include "BotScript.h"

namespace qvl::bot {
namespace {

using Kind = BotCommand::Kind;

TEST(BotScript, ParsesTheLineCommands) {
    // Fifteen lines give thirteen commands: the comment and the blank line produce none but still
    // count for line numbers. One line ends in a carriage return and the last has no line end at
    // all, and both must parse.
    BotScript script = parseBotScript("# a player\n"
                                      "join Ann\n"
                                      "\n"
                                      "chat  hello there \r\n"
                                      "plant 0 0 0 2 3 4\n"
                                      "plant -5 10 7 1 1 1 3\n"
                                      "wait 47\n"
                                      "wait 6 2500\n"
                                      "join Bob secret\n"
                                      "click 0 1.5 0 0 0 -1 0 2\n"
                                      "eval info(1 + 1)\n"
                                      "raw 4 0102ff\n"
                                      "plant 1 2 3 1 1 1 2 200 100 50 128\n"
                                      "unrecord 17\n"
                                      "quit");
    ASSERT_TRUE(script.ok()) << script.problem;
    auto const& c = script.commands;
    // Fatal on a mismatch, since the checks below index up to c[12].
    ASSERT_EQ(c.size(), 13u);
    EXPECT_EQ(c[0].kind, Kind::join);
    EXPECT_EQ(c[0].words, std::vector<std::string>{"Ann"});
    EXPECT_EQ(c[0].line, 2);
    EXPECT_EQ(c[1].kind, Kind::chat);
    EXPECT_EQ(c[1].words[0], " hello there "); // everything after the one blank, but the line end
    EXPECT_EQ(c[2].kind, Kind::plant);
    // Optional numbers left out of the line stay out of the list: no default turn or colour is
    // filled in here, so the size tells what was given.
    EXPECT_EQ(c[2].numbers, (std::vector<double>{0, 0, 0, 2, 3, 4}));
    EXPECT_EQ(c[3].numbers, (std::vector<double>{-5, 10, 7, 1, 1, 1, 3}));
    EXPECT_EQ(c[4].kind, Kind::wait);
    EXPECT_EQ(c[4].numbers, std::vector<double>{47});
    EXPECT_EQ(c[5].numbers, (std::vector<double>{6, 2500}));
    EXPECT_EQ(c[6].words, (std::vector<std::string>{"Bob", "secret"}));
    EXPECT_EQ(c[7].numbers, (std::vector<double>{0, 1.5, 0, 0, 0, -1, 0, 2}));
    // Like chat, eval keeps the rest of the line as a single word, inner blanks included.
    EXPECT_EQ(c[8].words[0], "info(1 + 1)");
    EXPECT_EQ(c[9].words[0], "0102ff");
    // Six numbers for place and size, one for the turn and four for the colour make eleven.
    EXPECT_EQ(c[10].numbers, (std::vector<double>{1, 2, 3, 1, 1, 1, 2, 200, 100, 50, 128}));
    EXPECT_EQ(c[11].kind, Kind::unrecord);
    EXPECT_EQ(c[11].numbers, std::vector<double>{17});
    EXPECT_EQ(c[12].kind, Kind::quit);
    EXPECT_EQ(c[12].line, 15);
}

// A bad line stops the whole script with its line number, before anything could run.
TEST(BotScript, RefusesBadLines) {
    struct Case {
        char const* line;
        char const* problem;
    };
    // Each problem is written as if its line stood first in the script. Several rows sit just past
    // a limit, such as 256 for a colour part or a fourth turn. The nan row needs its own refusal,
    // because comparisons with nan are false and a plain range check can let it through. The last
    // row's number does not fit in 64 bits.
    Case const cases[] = {
        {"dance", "line 1: unknown command dance"},
        {"join", "line 1: join: wrong number of arguments"},
        {"join Ann pw extra", "line 1: join: wrong number of arguments"},
        {"plant 0 0 0 2 3", "line 1: plant needs 6 numbers"},
        {"plant 0 0 0 0 3 4", "line 1: plant: bad number 0"},         // no brick of width 0
        {"plant 0 -1 0 1 1 1", "line 1: plant: bad number -1"},       // y is unsigned
        {"plant 40000 0 0 1 1 1", "line 1: plant: bad number 40000"}, // past 16 bits
        {"plant 0 0 0 1 1 1 4", "line 1: plant: bad number 4"},       // four quarter turns at most
        {"plant 0 0 0 1 1 1 0 255", "line 1: plant: a colour needs red, green, blue and alpha"},
        {"plant 0 0 0 1 1 1 0 1 2 3 256", "line 1: plant: bad number 256"},
        {"paint 256 0 0 0 0", "line 1: paint: bad number 256"},
        {"wait x", "line 1: wait: bad number x"},
        {"unrecord 256", "line 1: unrecord: bad number 256"},
        {"wait 300", "line 1: wait: bad number 300"},
        {"wait 6 0", "line 1: wait: bad number 0"},
        {"click 0 0 0 0 0 nan 0", "line 1: click: bad number nan"},
        {"move 1.5", "line 1: move: bad number 1.5"},
        {"raw 6 00", "line 1: raw: bad number 6"},
        {"raw 2 0", "line 1: raw: bad hex bytes"},
        {"voice 0 1 zz", "line 1: voice: bad hex bytes"},
        {"hostile 99999999999999999999", "line 1: hostile: bad number 99999999999999999999"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        // The good join ahead of the bad line makes the empty command list below meaningful: it
        // was parsed first and must be dropped too.
        BotScript script = parseBotScript(std::string("join Ann\n") + c.line);
        EXPECT_TRUE(script.commands.empty());
        std::string expected = c.problem;
        expected.replace(5, 1, "2");
        EXPECT_EQ(script.problem, expected);
    }
}

} // namespace
} // namespace qvl::bot
