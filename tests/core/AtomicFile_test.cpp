// Replacing a file whole or not at all.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A new file arrives whole under a free name and never replaces a taken one, also where the
// file system makes no hard links (link(2) failing as FAT, exFAT and some FUSE file systems fail
// it): there the no-replace rename stands in. Either way no temporary file stays.
int linkError = 0;
int linkWithoutHardLinks(char const*, char const*) {
    errno = linkError;
    return -1;
}

TEST(AtomicFile, NewFileIsCreatedOnlyUnderAFreeName) {
    struct Case {
        char const* fileSystem;
        int error; // 0: the real link(2)
    };
    struct PutLinkBack {
        ~PutLinkBack() { setHardLinkForTests(nullptr); }
    } putBack;
    for (Case const& test :
         {Case{"with hard links", 0}, Case{"EPERM", EPERM}, Case{"EOPNOTSUPP", EOPNOTSUPP}, Case{"ENOSYS", ENOSYS}}) {
        SCOPED_TRACE(test.fileSystem);
        linkError = test.error;
        setHardLinkForTests(test.error ? linkWithoutHardLinks : nullptr);
        test::TempDir dir;
        std::string const free = (dir / "x.png").string(), taken = (dir / "x 2.png").string();
        test::writeFile(taken, "kept");

        bool existed = true;
        std::string problem;
        EXPECT_TRUE(writeNewFileAtomic(free, "new bytes", existed, 0600, &problem)) << problem;
        EXPECT_FALSE(existed);
        EXPECT_EQ(test::readFile(free), "new bytes");
        struct stat info {};
        ASSERT_EQ(stat(free.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        EXPECT_FALSE(writeNewFileAtomic(taken, "replacement", existed, 0644, &problem));
        EXPECT_TRUE(existed);
        EXPECT_NE(problem.find("could not create"), std::string::npos) << problem;
        EXPECT_EQ(test::readFile(taken), "kept");
        EXPECT_EQ(test::folderEntries(dir.path()), (std::vector<std::string>{"x 2.png", "x.png"}));
    }
}

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// Those of processes that are gone, and this process's own (it writes none while it clears),
// are deleted; a running process's file, the files themselves and look-alikes stay.
TEST(AtomicFile, AbandonedTemporariesAreDeleted) {
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    test::TempDir dir;
    std::string const dead = "autosave.qvl.tmp" + std::to_string(gone);
    std::string const own = "castle.qvl.tmp" + std::to_string(getpid());
    std::string const running = "castle.qvl.tmp" + std::to_string(getppid());
    for (std::string name :
         {dead, own, running, std::string("castle.qvl"), std::string("notes.tmp"), std::string("x.qvl.tmp12ab")})
        test::writeFile(dir / name, "bytes");
    fs::create_directory(dir / ("folder.qvl.tmp" + std::to_string(gone)));
    EXPECT_EQ(temporaryPathFor((dir / "castle.qvl").string()), (dir / own).string());

    std::vector<std::string> removed = removeAbandonedTemporaries(dir.path().string());
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{dead, own};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    std::vector<std::string> left{"castle.qvl", running, "folder.qvl.tmp" + std::to_string(gone), "notes.tmp",
                                  "x.qvl.tmp12ab"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::folderEntries(dir.path()), left);
    EXPECT_TRUE(removeAbandonedTemporaries((dir / "none").string()).empty()) << "a missing folder";
}

} // namespace
} // namespace qvl
