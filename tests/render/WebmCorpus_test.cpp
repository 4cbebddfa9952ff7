// The WebM fuzz target's corpus as regression cases: the real files, the clips and crafted files
// of the test video generator, and what the fuzzer kept (fuzz/corpus/webm). Each file is walked
// from bytes that end where an inaccessible page begins, so a read past their end crashes the
// test in every build, not only under the sanitizers.
#include <filesystem>

#include <gtest/gtest.h>

#include "VideoTestSupport.h"
#include "render/WebmContainer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::render {
namespace {

namespace fs = std::filesystem;

struct Walked {
    bool ok = false;
    WebmContainer container;
};

Walked walkExactly(fs::path const& file) {
    std::string bytes = qvl::test::readFile(file);
    qvl::test::GuardedBytes guarded(bytes);
    EXPECT_TRUE(guarded.data != nullptr || bytes.empty()) << "no guarded pages for " << file;
    Walked walked;
    walked.ok = walked.container.walk({guarded.data, guarded.size}, file.filename().string());
    return walked;
}

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    auto collect = [&](fs::path const& folder, bool webmOnly) {
        if (folder.empty() || !fs::is_directory(folder))
            return;
        for (auto const& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && (!webmOnly || entry.path().extension() == ".webm"))
                files.push_back(entry.path());
    };
    collect(qvl::test::sourceDir() / "fuzz" / "corpus" / "webm", false);
    collect(qvl::test::videoDir(), true);
    if (!qvl::test::testdataDir().empty())
        collect(qvl::test::testdataDir() / "media", true);
    return files;
}

TEST(WebmCorpus, EveryFileWalksInsideItsBytes) {
    QVL_REQUIRE_VIDEOS();
    std::vector<fs::path> files = corpusFiles();
    ASSERT_GT(files.size(), 25u);
    for (fs::path const& file : files) {
        SCOPED_TRACE(file.string());
        qvl::test::LogCapture log;
        uint64_t size = fs::file_size(file);
        Walked walked = walkExactly(file);
        EXPECT_EQ(walked.ok, !walked.container.frames.empty());
        double previous = -1e300;
        for (auto const& frame : walked.container.frames) {
            EXPECT_LE(frame.offset, size);
            EXPECT_LE(frame.size, size - frame.offset);
            EXPECT_GE(frame.time, previous);
            previous = frame.time;
        }
        // A failed walk says why in one line (laced blocks may add one more).
        if (!walked.ok) {
            EXPECT_GE(log.errors().size(), 1u);
        }
        EXPECT_LE(log.errors().size(), 2u) << log.dump();
    }
}

// A size field of 2^56 - 2 in the last bytes of a file: the element claims far more than is
// there, and the walk keeps what came before it without reading past the end.
TEST(WebmCorpus, HugeSizeInTheLastBytesReadsNothingPastThem) {
    QVL_REQUIRE_VIDEOS();
    for (std::string name : {"huge_size_at_end.webm", "huge_block_at_end.webm", "huge_info_at_end.webm"}) {
        SCOPED_TRACE(name);
        Walked walked = walkExactly(qvl::test::videoDir() / name);
        EXPECT_TRUE(walked.ok);
        EXPECT_EQ(walked.container.frames.size(), 1u);
    }
}

} // namespace
} // namespace qvl::render
