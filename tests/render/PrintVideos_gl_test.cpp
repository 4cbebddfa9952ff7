// Video prints in the decal array (256 x 256 layers) under Xvfb: first frames written at add,
// the first max-playing prints on bricks advancing, the memory budget.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../graphics/GraphicsTestSupport.h"
#include "VideoTestSupport.h"
#include "bricks/PrintTypes.h"
#include "graphics/TextureManager.h"
#include "render/PrintVideos.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::render {
namespace {

using Pixels = std::vector<unsigned char>;

// Fixture for the tests below. Each one adds prints, steps `update` with an explicit elapsed time
// and a predicate that tells which prints are shown, then compares the texture layers with the
// CPU-side state of the players. No real clock is involved, so the results depend only on the
// steps given.
class PrintVideosTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here also skips the test body, so the tests can use the context and the
        // decal array without checking them again.
        ASSERT_TRUE(gl.valid());
        textures->allocateForDecals(256, 16);
        ASSERT_NE(textures->decals, nullptr);
    }

    static bricks::PrintType print(std::string const& name, std::string const& path) {
        bricks::PrintType type;
        type.name = name;
        type.imagePath = path;
        type.isVideo = true;
        return type;
    }

    // Reads one mip level of one layer back as RGBA bytes: 256 * 256 * 4 = 262144 of them at level
    // 0, 65536 at level 1.
    Pixels layer(int index, int level = 0) const { return test::readLayer(textures->decals.get(), level, index); }

    // Declared first so that it is built before the members below and destroyed after them, as GL
    // objects need a live context when they are released.
    test::GlTestContext gl;
    test::GameFolder folder;
    std::shared_ptr<graphics::TextureManager> textures = std::make_shared<graphics::TextureManager>();
    PrintVideos videos;
};

TEST_F(PrintVideosTest, AddWritesTheFirstFrameIntoItsLayer) {
    QVL_REQUIRE_TESTDATA();
    test::LogCapture log;
    std::string path = test::realVideo("vp8_64x64_noaudio.webm");
    ASSERT_TRUE(videos.add(0, print("Test/clip", path), 3, textures)) << log.dump();
    EXPECT_TRUE(log.has("Print Test/clip is a 64x64 video, 15 frames over 1.000000s")) << log.dump();
    ASSERT_EQ(videos.videos.size(), 1u);
    VideoPlayer const& player = *videos.videos[0].player;
    EXPECT_EQ(player.outputEdge, 256);
    EXPECT_EQ(layer(3), player.rgba);
    EXPECT_EQ(videos.videos[0].layer, 3);
    // The decoder share follows the 64 x 64 size of the clip, not the 256 x 256 size it is scaled
    // to: 64 * 64 * 16 = 65536 bytes.
    uint64_t const charge = std::filesystem::file_size(path) + 15 * sizeof(VideoPlayer::Frame) + 64 * 64 * 16;
    EXPECT_EQ(videos.totalBytes, charge);

    // Emptied so that the error list below holds only what the failed add logs. That add must
    // leave the list, the byte total and its layer as they were.
    log.clear();
    EXPECT_FALSE(videos.add(1, print("Test/gone", "Assets/brick/prints/gone.webm"), 4, textures));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Could not open Assets/brick/prints/gone.webm"});
    EXPECT_EQ(videos.videos.size(), 1u);
    EXPECT_EQ(videos.totalBytes, charge);
    EXPECT_EQ(layer(4), Pixels(256 * 256 * 4, 0));
}

TEST_F(PrintVideosTest, FirstMaxPlayingPrintsOnBricksAdvance) {
    QVL_REQUIRE_VIDEOS();
    EXPECT_EQ(videos.getStatus(), "");
    std::string path = test::madeVideo("moving_vp8_60fps.webm");
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(videos.add(i, print("Test/v" + std::to_string(i), path), i + 1, textures));
    Pixels fifthBefore = layer(5);
    // The accepted ids match the layers given to `add` (i + 1), not its first argument, which runs
    // from 0 to 4.
    auto all = [](uint16_t id) { return id >= 1 && id <= 5; };

    // With no playing slots, time passes but no print moves. The status still counts all five as
    // shown.
    videos.maxPlaying = 0;
    videos.update(0.1f, textures, all);
    EXPECT_EQ(videos.getStatus(), "0/5 video prints playing, 5 loaded");
    for (auto const& video : videos.videos)
        EXPECT_EQ(video.player->currentFrame, 0);

    videos.maxPlaying = 4;
    videos.update(0.1f, textures, all);
    EXPECT_EQ(videos.getStatus(), "4/5 video prints playing, 5 loaded");
    for (int i = 0; i < 4; i++) {
        VideoPlayer const& player = *videos.videos[i].player;
        EXPECT_GT(player.currentFrame, 0) << i;
        EXPECT_EQ(layer(i + 1), player.rgba) << i;
    }
    // The fifth print is shown too, but the four before it in the list have used up the limit, so
    // neither its frame nor its layer may change.
    EXPECT_EQ(videos.videos[4].player->currentFrame, 0);
    EXPECT_EQ(layer(5), fifthBefore);

    // Level 1 of a changed layer: each texel the alpha-weighted average of its 2 x 2 block.
    Pixels level0 = layer(1);
    Pixels level1 = layer(1, 1);
    ASSERT_EQ(level1.size(), 128u * 128 * 4);
    // Row 40, column 70 covers rows 80 to 81 and columns 140 to 141 of level 0.
    size_t texel = (40 * 128 + 70) * 4; // row 40, column 70 of level 1
    for (int channel = 0; channel < 3; channel++) {
        auto at = [&](int row, int column) { return level0[(row * 256 + column) * 4 + channel] * 255u; };
        unsigned sum = at(80, 140) + at(80, 141) + at(81, 140) + at(81, 141); // alpha 255 each
        // The weights add up to 4 * 255 = 1020, and adding half of that rounds to nearest: texels
        // 10, 11, 11 and 11 give (10965 + 510) / 1020 = 11.
        EXPECT_EQ(level1[texel + channel], (sum + 510) / 1020) << "channel " << channel;
    }
    EXPECT_EQ(level1[texel + 3], 255);
}

TEST_F(PrintVideosTest, PrintNoBrickShowsPausesAndResumes) {
    QVL_REQUIRE_VIDEOS();
    std::string path = test::madeVideo("moving_vp8_60fps.webm");
    ASSERT_TRUE(videos.add(0, print("Test/a", path), 1, textures));
    ASSERT_TRUE(videos.add(1, print("Test/b", path), 2, textures));
    bool firstShown = true;
    // Captures `firstShown` by reference, so flipping the flag later changes the answer for the
    // first print without a new predicate.
    auto shown = [&](uint16_t id) { return id == 1 ? firstShown : id == 2; };
    videos.update(0.05f, textures, shown);
    VideoPlayer const& first = *videos.videos[0].player;
    // Copied by value, because `first` refers to the live player and would show any later change
    // on both sides of the comparison.
    double time = first.playbackTime;
    int frame = first.currentFrame;
    EXPECT_GT(time, 0.0);

    firstShown = false;
    for (int i = 0; i < 5; i++)
        videos.update(0.05f, textures, shown);
    EXPECT_EQ(videos.getStatus(), "1/1 video prints playing, 2 loaded");
    EXPECT_EQ(first.playbackTime, time);
    EXPECT_EQ(first.currentFrame, frame);

    firstShown = true;
    videos.update(0.05f, textures, shown);
    // Only the one new step is added. The 0.25 s spent hidden is not caught up.
    EXPECT_NEAR(first.playbackTime, time + 0.05, 1e-6);
}

// Each print charges its file bytes, its frame table (15 frames of 24 bytes) and 64 x 64 x 16
// bytes of decoder frames: eight make exactly 256 MiB.
TEST_F(PrintVideosTest, BudgetCountsFilesFrameTablesAndDecoderFrames) {
    QVL_REQUIRE_VIDEOS();
    std::string path = test::madeVideo("budget_64x64.webm");
    // Checks the size of the clip first, since the totals below rest on it: 33554432 bytes is 32
    // MiB, an eighth of the budget.
    ASSERT_EQ(std::filesystem::file_size(path) + 15 * 24 + 65536, 33554432u);
    test::LogCapture log;
    for (int i = 0; i < 8; i++)
        ASSERT_TRUE(videos.add(i, print("Test/p" + std::to_string(i), path), i + 1, textures)) << log.dump();
    EXPECT_EQ(videos.totalBytes, 268435456u);
    // The eighth print reached the limit exactly and was accepted; a ninth would bring the total
    // to 301989888 bytes.
    EXPECT_FALSE(videos.add(8, print("Test/ninth", path), 9, textures));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Video prints already hold 256MB, so Test/ninth was skipped"});
    EXPECT_EQ(videos.videos.size(), 8u);

    videos.clear();
    EXPECT_EQ(videos.totalBytes, 0u);
    EXPECT_EQ(videos.playing, 0);
    EXPECT_EQ(videos.visible, 0);
    EXPECT_EQ(videos.getStatus(), "");
    // The same print that was refused now fits, which shows that clearing gives the budget back.
    EXPECT_TRUE(videos.add(8, print("Test/ninth", path), 9, textures));
    EXPECT_EQ(videos.totalBytes, 33554432u);
}

} // namespace
} // namespace qvl::render
