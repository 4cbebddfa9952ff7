#include "core/Logger.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

// Each test opens its own files and leaves the log as it found it.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Logger::setInfoFile((dir / "Logs/log.txt").string()));
        ASSERT_TRUE(Logger::setErrorFile((dir / "Logs/error.txt").string()));
        Logger::getStorage()->clear();
        Logger::setDebug(false);
    }
    void TearDown() override {
        Logger::setDebug(false);
        Logger::getStorage()->clear();
    }
    test::TempDir dir;
};

// Strips the "YYYY/MM/DD - HH:MM:SS - " stamp.
std::string withoutStamp(std::string const& line) { return line.size() > 24 ? line.substr(24) : line; }

TEST_F(LoggerTest, LinePrefixSkipsEmptyScopes) {
    addScope("Outer");
    addScope("");
    addScope("Inner");
    std::string line = Logger::format("text", false, false);
    leave();
    leave();
    leave();
    EXPECT_EQ(withoutStamp(line), "Outer - Inner - text\n");
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line.substr(10, 3), " - ");
    EXPECT_EQ(Logger::format("x", true, true), "x");
    leave(); // on an empty chain: nothing happens
}

TEST_F(LoggerTest, ErrorGoesToBothFilesOnceAndIsFlushed) {
    error("broken thing");
    info("plain");
    // The error file is flushed at once: readable while the log is still open.
    auto errors = test::readLines(dir / "Logs/error.txt");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(withoutStamp(errors[0]), "broken thing");
    Logger::setInfoFile((dir / "Logs/other.txt").string()); // closes and flushes the log file
    auto lines = test::readLines(dir / "Logs/log.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(withoutStamp(lines[0]), "ERROR - broken thing");
    EXPECT_EQ(withoutStamp(lines[1]), "plain");
}

// What the frame loop calls after every tick: the lines are on disk while the file stays open.
TEST_F(LoggerTest, FlushPutsInfoLinesOnDisk) {
    info("still running");
    Logger::flush();
    auto lines = test::readLines(dir / "Logs/log.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutStamp(lines[0]), "still running");
}

// Another copy of the game appends to the same log file. Whatever this one has gathered when the
// other writes, its lines reach the file whole: none is cut by a line of the other.
TEST_F(LoggerTest, LinesStayWholeBetweenAnotherWritersLines) {
    std::string const text(99, 'a');
    std::ofstream other(dir / "Logs/log.txt", std::ios::app);
    for (int round = 0; round < 40; round++) {
        for (int line = 0; line < 97; line++) // a count that no buffer size divides evenly
            info(text);
        other << "other writer\n" << std::flush;
    }
    Logger::flush();
    auto lines = test::readLines(dir / "Logs/log.txt");
    ASSERT_EQ(lines.size(), 40u * 98u);
    for (std::string const& line : lines)
        ASSERT_TRUE(line == "other writer" || withoutStamp(line) == text) << line;
}

TEST_F(LoggerTest, DebugOnlyInVerboseMode) {
    debug("hidden");
    EXPECT_TRUE(Logger::getStorage()->empty());
    Logger::setDebug(true);
    debug("shown");
    ASSERT_EQ(Logger::getStorage()->size(), 1u);
    EXPECT_TRUE(Logger::getStorage()->front().isDebug);
    EXPECT_EQ(Logger::getStorage()->front().text, "shown");
}

// The queue keeps the newest lines, newest first, and counts the ones it let go.
TEST_F(LoggerTest, QueueKeepsTheNewestNewestFirstAndCountsTheRest) {
    Logger::takeDroppedCount();
    int const limit = static_cast<int>(Logger::storageLimit);
    for (int i = 0; i < limit + 50; i++)
        info("line " + std::to_string(i));
    error("last");
    auto const& storage = *Logger::getStorage();
    ASSERT_EQ(storage.size(), Logger::storageLimit);
    EXPECT_EQ(storage.front().text, "last");
    EXPECT_TRUE(storage.front().isError);
    EXPECT_EQ(storage[1].text, "line " + std::to_string(limit + 49));
    EXPECT_EQ(storage.back().text, "line 51");
    EXPECT_EQ(Logger::takeDroppedCount(), 51u);
    EXPECT_EQ(Logger::takeDroppedCount(), 0u);
}

TEST_F(LoggerTest, ExistingLogGrowsAndMissingFolderIsCreated) {
    info("first");
    ASSERT_TRUE(Logger::setInfoFile((dir / "Logs/log.txt").string()));
    info("second");
    Logger::setInfoFile((dir / "deeper/folder/log.txt").string());
    EXPECT_EQ(test::readLines(dir / "Logs/log.txt").size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / "deeper/folder/log.txt"));
}

TEST_F(LoggerTest, UnopenableFileReportsFalse) {
    test::writeFile(dir / "blocker", "a file where a folder should be");
    EXPECT_FALSE(Logger::setInfoFile((dir / "blocker/log.txt").string()));
    info("still works without the file");
}

} // namespace
} // namespace qvl
