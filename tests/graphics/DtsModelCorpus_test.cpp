// The DTS model-path fuzzer's seed corpus (and whatever it found) as plain regression cases:
// every file goes through the reader, the node tree with its keyframes and the slice sampling
// without OpenGL, which must neither crash nor go past the model's cap on keys and samples.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../../fuzz/DtsModelPath.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::graphics {
namespace {

namespace fs = std::filesystem;

TEST(DtsModelCorpus, EveryFileLoadsBoundedOrIsRefused) {
    // Whether the seeds are read, and how many slices they end with (their sequences plus the
    // whole-track slice).
    struct Expected {
        bool read;
        size_t animations;
    };
    std::map<std::string, Expected> const expected = {
        {"two_sequences", {true, 3}},
        {"long_still_capped", {true, 3}},
        {"long_still_refused", {false, 0}},
        {"many_nodes_short_pool", {true, 2}},
    };
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz" / "corpus" / "dts_model")) {
        if (!entry.is_regular_file())
            continue;
        files++;
        std::string bytes = test::readFile(entry.path());
        test::LogCapture quiet;
        test::Watchdog guard(std::chrono::seconds(60), "the model path on " + entry.path().filename().string());
        auto result = fuzz::runDtsModelPath({reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()});
        EXPECT_LE(result.animationWork, maxModelAnimationWork) << entry.path();
        // Counted apart from the model's own tally, which a missing cap would leave short too.
        EXPECT_LE(result.keysHeld + result.samplesTaken, maxModelAnimationWork) << entry.path();
        auto known = expected.find(entry.path().filename().string());
        if (known == expected.end())
            continue;
        EXPECT_EQ(result.read, known->second.read) << entry.path();
        EXPECT_EQ(result.animations, known->second.animations) << entry.path();
    }
    EXPECT_GE(files, expected.size());
}

} // namespace
} // namespace qvl::graphics
