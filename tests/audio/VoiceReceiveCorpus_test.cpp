// The voice fuzzer's seed corpus (and whatever it found) as a plain regression test: each stream
// runs through voice chat on the loopback device, whose checks abort on a broken bound.
#include <filesystem>

#include <gtest/gtest.h>

#include "../../fuzz/VoiceFrameStream.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::audio {
namespace {

namespace fs = std::filesystem;

TEST(VoiceReceiveCorpus, EveryStreamPlaysWithinItsBounds) {
    qvl::test::LogCapture quiet;
    int files = 0, played = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "voice_receive")) {
        std::string bytes = qvl::test::readFile(entry.path());
        fuzz::VoiceFrameStream stream;
        ASSERT_TRUE(stream.audio->ready);
        stream.run(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
        // Clearing gives every voice buffer back, whatever the stream left queued.
        EXPECT_EQ(stream.audio->freeVoiceBuffers.size(), stream.audio->voiceBuffers.size()) << entry.path();
        played += stream.mostVoices > 0;
        files++;
    }
    EXPECT_GE(files, 5);
    EXPECT_GE(played, 1) << "no stream of the corpus reached a playing voice";
}

} // namespace
} // namespace qvl::audio
