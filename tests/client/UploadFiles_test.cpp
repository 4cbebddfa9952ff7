// Reading the files a player sends to the server: measured first, refused above the limit
// without being read, and never held past the limit.
#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/UploadFiles.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using Status = UploadFiles::Status;

// A file of `size` bytes without writing them (sparse): its bytes read as zeros.
fs::path sizedFile(fs::path const& folder, std::string const& name, uint64_t size) {
    // The inner braces close the stream before the resize. Opening it is what creates the file,
    // and resize_file fails on a path that does not exist.
    fs::path path = folder / name;
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, size);
    return path;
}

// Each limit is tested from both sides with the size written out as a number: 8388608 is 8 * 1024
// * 1024 and 16777216 is twice that. Raising a limit constant breaks its "one byte over" case and
// lowering it breaks its "at the limit" case.
TEST(UploadFiles, TheLimitsAreInclusive) {
    qvl::test::TempDir folder;
    fs::create_directory(folder.path() / "a folder");
    struct Case {
        char const* name;
        fs::path path;
        uint64_t limit;
        Status status;
    };
    // The sized files are made while this array is initialised, so they all exist before the first
    // read.
    Case const cases[] = {
        {"missing", folder.path() / "nothing.qvv", UploadFiles::vehicleLimit, Status::unreadable},
        {"a folder", folder.path() / "a folder", UploadFiles::vehicleLimit, Status::unreadable},
        {"empty", sizedFile(folder.path(), "empty.qvv", 0), UploadFiles::vehicleLimit, Status::empty},
        {"vehicle at the limit", sizedFile(folder.path(), "car.qvv", 8388608), UploadFiles::vehicleLimit, Status::ok},
        {"vehicle one byte over", sizedFile(folder.path(), "big.qvv", 8388609), UploadFiles::vehicleLimit,
         Status::tooBig},
        {"bricks at the limit", sizedFile(folder.path(), "b.qvl", 16777216), UploadFiles::brickUploadLimit, Status::ok},
        {"bricks one byte over", sizedFile(folder.path(), "c.qvl", 16777217), UploadFiles::brickUploadLimit,
         Status::tooBig},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        UploadFiles::Result result = UploadFiles::read(c.path, c.limit);
        EXPECT_EQ(result.status, c.status);
        if (c.status == Status::ok) {
            EXPECT_EQ(result.bytes.size(), fs::file_size(c.path));
        } else {
            // A refusal must hand back no bytes at all, not a part of the file cut at the limit.
            EXPECT_TRUE(result.bytes.empty());
        }
    }
}

TEST(UploadFiles, ANonRegularFileIsNotRead) {
    qvl::test::TempDir folder;
    fs::path pipe = folder.path() / "pipe.bls";
    // The pipe has no writer, so an ordinary blocking open for reading would wait forever. A
    // regression here shows as a hanging test rather than a failed one.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(UploadFiles::read(pipe, UploadFiles::brickUploadLimit).status, Status::unreadable);
    // This device never reaches an end, so a loop reading until end of file would not stop by
    // itself.
    EXPECT_EQ(UploadFiles::read("/dev/zero", UploadFiles::brickUploadLimit).status, Status::unreadable);
}

// A file far above the limit is refused by its size alone: with the address space held to
// 512 MiB, reading it whole (4 GiB) could not even be tried.
TEST(UploadFiles, AHugeFileIsRefusedWithoutBeingRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
    qvl::test::TempDir folder;
    // 4ull << 30 is 4294967296, which is 256 times the brick limit. It is also exactly 2^32, so a
    // size cut to 32 bits would come out as 0 and look like an empty file. The suffix keeps the
    // shift itself in 64 bits.
    fs::path huge = sizedFile(folder.path(), "huge.bls", 4ull << 30);
    // In this style the child process starts the test program again and runs this test from its
    // top, instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs only in the death test's child, so the lowered address space never reaches the process
    // running the other tests.
    auto readHeldTo512MiB = [&huge] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 512ull << 20;
        setrlimit(RLIMIT_AS, &limit);
        UploadFiles::Result refused = UploadFiles::read(huge, UploadFiles::brickUploadLimit);
        // The exit code is the only result the parent sees: 0 for tooBig, 1 for any other status.
        // _exit leaves at once, without destructors or exit handlers.
        _exit(refused.status == Status::tooBig ? 0 : 1);
    };
    EXPECT_EXIT(readHeldTo512MiB(), testing::ExitedWithCode(0), "");
}

TEST(UploadFiles, RealBlocklandSavesReadWhole) {
    fs::path saves = qvl::test::testdataDir() / "bls/megadump";
    if (qvl::test::testdataDir().empty() || !fs::is_directory(saves))
        GTEST_SKIP() << "no shared test data";
    int checked = 0;
    for (auto const& entry : fs::recursive_directory_iterator(saves)) {
        // After five files the walk goes on but skips the rest. Directory order is unspecified, so
        // which five are compared can differ between machines.
        if (!entry.is_regular_file() || entry.path().extension() != ".bls" || checked == 5)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream whole;
        // Inserting an empty file's buffer sets the fail bit on `whole`, but str() still returns
        // an empty string, which is what the empty case below relies on.
        whole << in.rdbuf();
        UploadFiles::Result result = UploadFiles::read(entry.path(), UploadFiles::brickUploadLimit);
        EXPECT_EQ(result.status, whole.str().empty() ? Status::empty : Status::ok) << entry.path();
        EXPECT_EQ(result.bytes, whole.str()) << entry.path();
        checked++;
    }
    // A folder without a single .bls file fails here instead of passing with nothing compared.
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace qvl::client
