// Replacing a file whole or not at all.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesTheFileWithTheModeAskedFor) {
    test::TempDir dir;
    std::string path = (dir / "Config/state.txt").string();
    ASSERT_TRUE(writeFileAtomic(path, "first", 0600));
    ASSERT_TRUE(writeFileAtomic(path, "second and longer", 0600));
    EXPECT_EQ(test::readFile(path), "second and longer");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test::folderEntries(dir / "Config"), std::vector<std::string>{"state.txt"});
}

// A write that fails partway through (a full disk, a size limit) keeps the old file as it was,
// leaves no temporary file behind and says what failed.
TEST(AtomicFile, FailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    std::string path = (dir / "file.txt").string();
    test::writeFile(path, "old bytes");
    std::string problem;
    bool written;
    {
        test::FileSizeLimit limit(100);
        written = writeFileAtomic(path, std::string(1000, 'n'), 0644, &problem);
    }
    EXPECT_FALSE(written);
    EXPECT_NE(problem.find("could not write"), std::string::npos) << problem;
    EXPECT_EQ(test::readFile(path), "old bytes");
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"file.txt"});
}

} // namespace
} // namespace qvl
