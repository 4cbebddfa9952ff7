// The video player over real files (made by FFmpeg), clips made by vpxenc and files crafted from
// the Matroska element table (tests/data/video/make_videos.py).
#include <cmath>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "VideoTestSupport.h"
#include "render/VideoPlayer.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::render {
namespace {

using test::madeVideo;
using test::realVideo;

std::vector<double> frameTimes(VideoPlayer const& player) {
    std::vector<double> times;
    for (auto const& frame : player.frames)
        times.push_back(frame.time);
    return times;
}

void expectTimes(VideoPlayer const& player, std::vector<double> const& expected) {
    std::vector<double> times = frameTimes(player);
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); i++)
        EXPECT_NEAR(times[i], expected[i], 1e-9) << "frame " << i;
}

// Steps of 1/15 s over a clip of 15 frames a second: the frames decoded (every one from the
// frame shown before up to the new one, or from frame 0 after a wrap) are each frame once, in
// order, and then frame 0 again.
void expectEveryFrameOnce(VideoPlayer& player) {
    std::vector<int> decoded;
    for (int step = 0; step < 16 && decoded.size() < 15; step++) {
        int before = player.currentFrame;
        bool produced = player.advance(1.0 / 15.0);
        int now = player.currentFrame;
        EXPECT_EQ(produced, now != before) << "step " << step;
        for (int frame = now >= before ? before + 1 : 0; frame <= now; frame++)
            decoded.push_back(frame);
    }
    std::vector<int> expected;
    for (int frame = 1; frame < 15; frame++)
        expected.push_back(frame);
    expected.push_back(0);
    EXPECT_EQ(decoded, expected);
}

TEST(VideoPlayerReal, Vp8FileOpensAndEveryFrameIsDecodedOncePerLoop) {
    QVL_REQUIRE_TESTDATA();
    VideoPlayer player;
    qvl::test::LogCapture log;
    ASSERT_TRUE(player.open(realVideo("vp8_64x64_noaudio.webm"), 64)) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(player.frames.size(), 15u);
    EXPECT_EQ(player.trackWidth, 64u);
    EXPECT_EQ(player.trackHeight, 64u);
    EXPECT_FALSE(player.vp9);
    EXPECT_DOUBLE_EQ(player.loopLength, 1.0);
    EXPECT_EQ(player.currentFrame, 0);
    EXPECT_EQ(player.rgba.size(), 64u * 64 * 4);

    expectEveryFrameOnce(player);
}

TEST(VideoPlayerReal, Vp9FileIgnoresItsOpusTrack) {
    QVL_REQUIRE_TESTDATA();
    VideoPlayer player;
    qvl::test::LogCapture log;
    ASSERT_TRUE(player.open(realVideo("vp9_opus_64x64.webm"), 64)) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_TRUE(player.vp9);
    EXPECT_EQ(player.frames.size(), 15u);
    EXPECT_NEAR(player.frames[0].time, 0.007, 1e-9);
    EXPECT_NEAR(player.loopLength, 1.008, 1e-9);
    expectEveryFrameOnce(player);
}

// Each failure gives its message with the path as given, and leaves no decoder.
TEST(VideoPlayerFiles, FailuresGiveTheirMessage) {
    QVL_REQUIRE_VIDEOS();
    struct Case {
        std::string file;
        std::string message; // %s stands for the path
    };
    std::vector<Case> const cases = {
        {"no_such_file.webm", "Could not open %s"},
        {"empty.webm", "%s is empty or bigger than 32MB"},
        {"over_32mib.webm", "%s is empty or bigger than 32MB"},
        {"ebml_only.webm", "%s has no webm segment in it, is it really a .webm?"},
        {"audio_only.webm", "%s has no video track"},
        {"codec_vp80.webm", "%s is a webm of v_vp80, only VP8 and VP9 video can be played"},
        // A codec ID of 5,005 bytes is named by its first 255 only.
        {"codec_long.webm", "%s is a webm of v_vp9" + std::string(250, 'x') + ", only VP8 and VP9 video can be played"},
        {"no_blocks.webm", "%s has a video track with no frames in it"},
        {"garbage_first.webm", "The first frame of %s wouldn't decode"},
        // Its size can be read, so a decoder starts; the player that failed does not keep it.
        {"truncated_first.webm", "The first frame of %s wouldn't decode"},
        {"wide_vp8.webm", "%s has frames of 4112 x 16, more than 4096 on a side"},
        // Empty blocks cost six bytes of file and 24 of frame table each.
        {"frames_over_cap.webm", "%s has more than 262144 frames, too many to play"},
    };
    for (Case const& c : cases) {
        std::string path = madeVideo(c.file);
        std::string message = c.message;
        message.replace(message.find("%s"), 2, path);
        qvl::test::LogCapture log;
        VideoPlayer player;
        EXPECT_FALSE(player.open(path, 64)) << c.file;
        EXPECT_EQ(log.errors(), std::vector<std::string>{message}) << log.dump();
        EXPECT_FALSE(player.hasDecoder()) << c.file;
        EXPECT_FALSE(player.advance(0.1)) << c.file;
    }
}

TEST(VideoPlayerFiles, AcceptedEdgesOfTheChecks) {
    QVL_REQUIRE_VIDEOS();
    for (std::string file : {"exact_32mib.webm", "codec_vp8_nul.webm", "frames_at_cap.webm"}) {
        qvl::test::LogCapture log;
        VideoPlayer player;
        EXPECT_TRUE(player.open(madeVideo(file), 16)) << file << log.dump();
        EXPECT_TRUE(log.errors().empty()) << log.dump();
        EXPECT_TRUE(player.hasDecoder());
    }
}

TEST(VideoPlayerFiles, LacedBlocksAreLeftOutWithOneMessage) {
    QVL_REQUIRE_VIDEOS();
    qvl::test::LogCapture log;
    VideoPlayer player;
    std::string path = madeVideo("laced.webm");
    ASSERT_TRUE(player.open(path, 16));
    EXPECT_EQ(log.errors(), std::vector<std::string>{
                                path + " has laced video blocks, which aren't supported, so some frames are missing"});
    expectTimes(player, {0.0, 0.133});
}

TEST(VideoPlayerFiles, ContainerEdgeCases) {
    QVL_REQUIRE_VIDEOS();
    struct Case {
        std::string file;
        std::vector<double> times;
        double loopLength;
        uint32_t width;
    };
    std::vector<Case> const cases = {
        // Track 0 gives way to track 2; blocks of tracks 0 and 3 are ignored.
        {"track_zero_first.webm", {0.0, 0.066}, 0.132, 64},
        // Each Cluster ID ends the cluster of unknown size before it.
        {"unknown_clusters.webm", {0.0, 0.066, 0.133, 0.2, 0.266}, 0.266 + 0.0665, 64},
        // A cluster without Timecode keeps the time of the one before.
        {"no_timecode.webm", {0.5, 0.6, 1.0}, 1.0 + 0.5, 64},
        {"backwards.webm", {0.0, 0.1, 0.2, 0.3}, 0.4, 64},
        {"two_frames_no_duration.webm", {0.0, 1.0}, 2.0, 64},
        {"single_frame.webm", {0.0}, 1.0 / 30.0, 64},
        // Duration 0.5 s is shorter than the last frame (0.9 s): last frame + DefaultDuration.
        {"short_duration.webm", {0.0, 0.45, 0.9}, 1.0, 64},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        qvl::test::LogCapture log;
        VideoPlayer player;
        ASSERT_TRUE(player.open(madeVideo(c.file), 16)) << log.dump();
        EXPECT_TRUE(log.errors().empty()) << log.dump();
        expectTimes(player, c.times);
        EXPECT_NEAR(player.loopLength, c.loopLength, 1e-9);
        EXPECT_EQ(player.trackWidth, c.width);
    }
}

TEST(VideoPlayerFiles, BackwardBlocksAreSortedWithTheirData) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer player;
    ASSERT_TRUE(player.open(madeVideo("backwards.webm"), 16));
    // The file holds the frames at 0, 300, 100 (in a BlockGroup), 200 ms: sorted, their offsets
    // follow them.
    ASSERT_EQ(player.frames.size(), 4u);
    EXPECT_LT(player.frames[0].offset, player.frames[3].offset);
    EXPECT_LT(player.frames[3].offset, player.frames[1].offset);
    EXPECT_LT(player.frames[1].offset, player.frames[2].offset);
}

TEST(VideoPlayerFiles, SingleFrameNeverDecodesAgain) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer player;
    ASSERT_TRUE(player.open(madeVideo("single_frame.webm"), 16));
    for (int i = 0; i < 20; i++)
        EXPECT_FALSE(player.advance(0.02));
    EXPECT_LT(player.playbackTime, player.loopLength);
    EXPECT_EQ(player.currentFrame, 0);
}

TEST(VideoPlayerFiles, AdvanceStepIsBounded) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer player;
    ASSERT_TRUE(player.open(madeVideo("two_frames_no_duration.webm"), 16));
    EXPECT_FALSE(player.advance(0));
    EXPECT_FALSE(player.advance(-1));
    EXPECT_FALSE(player.advance(std::nan("")));
    EXPECT_EQ(player.playbackTime, 0);
    EXPECT_FALSE(player.advance(10));
    EXPECT_DOUBLE_EQ(player.playbackTime, 0.25);
}

TEST(VideoPlayerFiles, OutputEdgeIsClamped) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer small, large;
    ASSERT_TRUE(small.open(madeVideo("red_vp8.webm"), 0));
    EXPECT_EQ(small.outputEdge, 1);
    EXPECT_EQ(small.rgba.size(), 4u);
    ASSERT_TRUE(large.open(madeVideo("red_vp8.webm"), 5000));
    EXPECT_EQ(large.outputEdge, 4096);
    EXPECT_EQ(large.rgba.size(), 4096u * 4096 * 4);
}

// 30 frames at 60 fps (0, 17, 33, 50 ... ms), loop 0.5 s.
TEST(VideoPlayerFiles, WrapRestartsFromFrameZeroAndCatchesUpSixAtATime) {
    QVL_REQUIRE_VIDEOS();
    std::string path = madeVideo("moving_60fps_crafted.webm");
    VideoPlayer player, reference;
    ASSERT_TRUE(player.open(path, 32));
    ASSERT_TRUE(reference.open(path, 32));
    ASSERT_EQ(player.frames.size(), 30u);
    ASSERT_NEAR(player.loopLength, 0.5, 1e-9);
    while (player.currentFrame < 29)
        player.advance(0.01);
    // The reference shows frame 5, stepped to one frame at a time.
    while (reference.currentFrame < 5)
        reference.advance(0.01);
    ASSERT_EQ(reference.currentFrame, 5);

    player.playbackTime = 0.49;
    EXPECT_TRUE(player.advance(0.25)); // 0.74 wraps to 0.24: frame 14 is due, six decodes reach 5
    EXPECT_EQ(player.currentFrame, 5);
    EXPECT_DOUBLE_EQ(player.playbackTime, player.frames[5].time);
    EXPECT_EQ(player.rgba, reference.rgba) << "the sixth decode is shown";

    EXPECT_TRUE(player.advance(0.1)); // 0.183: frame 11, six more decodes
    EXPECT_EQ(player.currentFrame, 11);
    EXPECT_NEAR(player.playbackTime, player.frames[5].time + 0.1, 1e-12);
}

// A tiny loop length used to make the wrap subtract forever; the remainder returns at once.
TEST(VideoPlayerFiles, TinyLoopLengthsDoNotHang) {
    QVL_REQUIRE_VIDEOS();
    struct Case {
        std::string file;
        double loopLength;
    };
    for (Case const& c : std::vector<Case>{
             {"loop_1e-30_ticks.webm", 1e-33}, {"loop_1e-9_s.webm", 1e-9}, {"loop_1e-300_s.webm", 1e-300}}) {
        SCOPED_TRACE(c.file);
        VideoPlayer player;
        ASSERT_TRUE(player.open(madeVideo(c.file), 8));
        EXPECT_NEAR(player.loopLength / c.loopLength, 1.0, 1e-9);
        qvl::test::Watchdog watchdog(std::chrono::seconds(20), "advance on " + c.file);
        for (int i = 0; i < 4; i++) {
            EXPECT_FALSE(player.advance(0.25));
            EXPECT_GE(player.playbackTime, 0);
            EXPECT_LT(player.playbackTime, player.loopLength);
        }
    }
}

// A stream that grows at a keyframe past 4096 on a side is not decoded from there on: the player
// keeps the memory it was charged for and shows its last small frame.
TEST(VideoPlayerFiles, KeyframeLargerThanTheOpenedSizeIsPassedOver) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer player;
    qvl::test::LogCapture log;
    ASSERT_TRUE(player.open(madeVideo("vp9_grows.webm"), 32)) << log.dump();
    ASSERT_EQ(player.frames.size(), 7u);
    EXPECT_EQ(player.frameWidth, 64u);
    EXPECT_EQ(player.memoryCharge(), player.fileBytes.size() + 7 * sizeof(VideoPlayer::Frame) + 64u * 64 * 16);
    std::vector<uint8_t> lastSmall;
    while (player.currentFrame < 4)
        player.advance(0.05);
    ASSERT_EQ(player.currentFrame, 4);
    lastSmall = player.rgba;
    while (player.currentFrame < 6)
        EXPECT_FALSE(player.advance(0.05));
    EXPECT_EQ(player.rgba, lastSmall);
    // The loop comes round to the first keyframe, from which the small frames decode again.
    EXPECT_TRUE(player.advance(0.25));
    EXPECT_LT(player.currentFrame, 5);
    EXPECT_NE(player.rgba, lastSmall);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

void expectNear(std::vector<uint8_t> const& rgba, int r, int g, int b, int tolerance) {
    ASSERT_FALSE(rgba.empty());
    size_t centre = (rgba.size() / 4 / 2 + 2) * 4;
    EXPECT_NEAR(rgba[centre + 0], r, tolerance);
    EXPECT_NEAR(rgba[centre + 1], g, tolerance);
    EXPECT_NEAR(rgba[centre + 2], b, tolerance);
    EXPECT_EQ(rgba[centre + 3], 255);
}

TEST(VideoPlayerClips, EncodedColoursComeBack) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer red, pink;
    ASSERT_TRUE(red.open(madeVideo("red_vp8.webm"), 16));
    expectNear(red.rgba, 254, 0, 0, 4);
    ASSERT_TRUE(pink.open(madeVideo("pink_bt709_vp9.webm"), 16)); // marked BT.709, studio range
    expectNear(pink.rgba, 255, 92, 130, 4);
}

TEST(VideoPlayerClips, TenBitStreamMatchesItsEightBitTwin) {
    QVL_REQUIRE_VIDEOS();
    VideoPlayer eight, ten;
    ASSERT_TRUE(eight.open(madeVideo("pattern_vp9.webm"), 32));
    ASSERT_TRUE(ten.open(madeVideo("pattern_vp9_10bit.webm"), 32));
    ASSERT_EQ(eight.rgba.size(), ten.rgba.size());
    for (int frame = 0; frame < 3; frame++) {
        int worst = 0;
        for (size_t i = 0; i < eight.rgba.size(); i++)
            worst = std::max(worst, std::abs(int(eight.rgba[i]) - int(ten.rgba[i])));
        EXPECT_LE(worst, 4) << "frame " << frame;
        eight.advance(1.0 / 15);
        ten.advance(1.0 / 15);
    }
}

} // namespace
} // namespace qvl::render
