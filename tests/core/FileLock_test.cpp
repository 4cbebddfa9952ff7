/*
 * Tests a lock that belongs to a live holder and not to the file on disk. Each test takes the
 * lock, shows that a second attempt fails, ends the holder in some way and shows that the lock can
 * be taken again. The ways are letting the object go, killing the process, and letting go while a
 * started program still runs.
 */
#include "core/FileLock.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

extern char** environ;

namespace qvl {
namespace {

TEST(FileLock, OneHolderAtATimeAlsoWithinOneProcess) {
    test::TempDir dir;
    std::string const path = (dir / "Saves/world.qvl.lock").string();
    std::optional<FileLock> first = FileLock::tryLock(path);
    ASSERT_TRUE(first);
    first->describeHolder("process 12\n");
    // Starts false, so a true afterwards can only come from the refused attempt.
    bool busy = false;
    EXPECT_FALSE(FileLock::tryLock(path, &busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(FileLock::readHolder(path), "process 12\n");
    first.reset();
    EXPECT_TRUE(FileLock::tryLock(path)); // the file stays, the lock does not
}

// A holder killed outright leaves its lock file behind, and that file blocks nobody.
TEST(FileLock, AKilledHoldersLockFileBlocksNobody) {
    test::TempDir dir;
    std::string const path = (dir / "held.lock").string();
    // The child reports through this pipe once it has tried the lock; without it the parent could
    // try first and take the lock itself.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::optional<FileLock> lock = FileLock::tryLock(path);
        char byte = lock ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits for the child's answer. The parent has closed its own writing end, so a child that
    // dies early ends the read with 0 instead of blocking it.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    EXPECT_FALSE(FileLock::tryLock(path));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been waited for, so it is gone and its lock with it.
    EXPECT_TRUE(FileLock::tryLock(path));
}

// A program started while the lock is held (a browser for a link, say) must not keep it alive.
TEST(FileLock, AStartedProgramDoesNotInheritTheLock) {
    test::TempDir dir;
    std::string const path = (dir / "held.lock").string();
    std::optional<FileLock> lock = FileLock::tryLock(path);
    ASSERT_TRUE(lock);
    pid_t child = 0;
    char const* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    lock.reset();
    // The sleep is still running at this point; it is killed only afterwards, so an inherited lock
    // would show here.
    EXPECT_TRUE(FileLock::tryLock(path));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(FileLock, FolderLockWaitsOnlyItsPatience) {
    test::TempDir dir;
    // With zero patience a free folder must still be locked, so at least one attempt is made.
    std::optional<FileLock> held = FileLock::lockFolder(dir.str(), std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    EXPECT_FALSE(FileLock::lockFolder(dir.str(), std::chrono::milliseconds(20)));
    EXPECT_FALSE(FileLock::lockFolder((dir / "missing").string(), std::chrono::milliseconds(0)));
    held.reset();
    EXPECT_TRUE(FileLock::lockFolder(dir.str(), std::chrono::milliseconds(0)));
}

} // namespace
} // namespace qvl
