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
    int files = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "voice_receive")) {
        std::string bytes = qvl::test::readFile(entry.path());
        fuzz::VoiceFrameStream stream;
        ASSERT_TRUE(stream.audio->ready);
        stream.run(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
        EXPECT_TRUE(stream.chat.talkers.empty()) << entry.path();
        files++;
    }
    EXPECT_GE(files, 5);
}

} // namespace
} // namespace qvl::audio
