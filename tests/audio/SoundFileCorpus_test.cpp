// The ".wav" fuzzer's seed corpus (and whatever it found) as a plain regression test: every file
// decodes to mono or stereo whole frames within the limit, or is refused with nothing kept.
#include <filesystem>

#include <gtest/gtest.h>

#include "audio/SoundFile.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::audio {
namespace {

namespace fs = std::filesystem;

TEST(SoundFileCorpus, EverySeedDecodesOrIsRefused) {
    qvl::test::LogCapture quiet;
    int files = 0, decodedFiles = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "sound_wav")) {
        // The fuzzer's inputs have no extension; the reader is chosen by the name.
        qvl::test::TempDir folder;
        fs::path copy = folder.path() / (entry.path().stem().string() + ".wav");
        fs::copy_file(entry.path(), copy);
        std::vector<int16_t> samples{1};
        int channels = 0, rate = 0;
        bool decoded = decodeSoundFile(copy.string(), samples, channels, rate);
        files++;
        decodedFiles += decoded;
        if (decoded) {
            EXPECT_TRUE(channels == 1 || channels == 2) << entry.path();
            EXPECT_EQ(samples.size() % static_cast<size_t>(channels), 0u) << entry.path();
            EXPECT_FALSE(samples.empty());
        } else {
            EXPECT_TRUE(samples.empty()) << entry.path();
        }
    }
    EXPECT_GE(files, 9);
    EXPECT_GE(decodedFiles, 5) << "the well-formed seeds decode";
}

} // namespace
} // namespace qvl::audio
