/*
 * Checks the resampling of RGBA images held as rows of four-byte pixels, on inputs whose results
 * can be worked out by hand. Shrinking and halving average the colours weighted by alpha, while
 * enlarging picks a single source pixel. The colour hidden in a clear pixel must not reach the
 * result. The output goes into the caller's vector, whose old content is replaced, or emptied when
 * resizeRgba refuses the input.
 */
#include "graphics/DecalPixels.h"

#include <gtest/gtest.h>

namespace qvl::graphics {
namespace {

using Pixels = std::vector<unsigned char>;

// The four bytes at (y * width + x) * 4: for width 256, pixel (100, 37) starts at byte 38288.
// Nothing is checked, so x and y must lie inside the image.
Pixels pixelAt(Pixels const& image, int width, int x, int y) {
    auto at = image.begin() + (static_cast<long>(y) * width + x) * 4;
    return Pixels(at, at + 4);
}

TEST(DecalPixels, ShrinkingAveragesBlocksByAlpha) {
    // 512 x 512 opaque, each 2 x 2 block holding reds 10, 20, 30, 40; one block half transparent.
    Pixels source(512 * 512 * 4);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            unsigned char* p = &source[(static_cast<size_t>(y) * 512 + x) * 4];
            // Even and odd x and y give 10, 20, 30 and 40 within a block, whose plain average is
            // the 25 expected below.
            p[0] = static_cast<unsigned char>(10 * (1 + (x % 2) + 2 * (y % 2)));
            p[1] = 7;
            p[3] = 255;
        }
    source[3] = 0; // pixel (0, 0), red 10, now transparent: its colour no longer counts
    Pixels target;
    resizeRgba(source.data(), 512, 512, 256, 256, target);
    ASSERT_EQ(target.size(), 256u * 256 * 4);
    EXPECT_EQ(pixelAt(target, 256, 100, 37), (Pixels{25, 7, 0, 255}));
    // Reds 20, 30, 40 weighted 255 each: 30; alpha (765 + 2) / 4 = 191.
    EXPECT_EQ(pixelAt(target, 256, 0, 0), (Pixels{30, 7, 0, 191}));
}

TEST(DecalPixels, EnlargingTakesOneSourcePixelEach) {
    Pixels source(100 * 100 * 4);
    for (size_t i = 0; i < source.size(); i++)
        source[i] = static_cast<unsigned char>((i * 37 + 11) % 251);
    // Every alpha, clear ones included: a clear pixel's colour becomes black, any other stays.
    for (size_t i = 3; i < source.size(); i += 4)
        source[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i * 13);
    Pixels target;
    resizeRgba(source.data(), 100, 100, 256, 256, target);
    int clear = 0;
    for (int y = 0; y < 256; y += 17)
        for (int x = 0; x < 256; x += 13) {
            // The source position is rounded down: x = 13 gives 1300 / 256 = 5, and y = 17 gives
            // 6.
            Pixels expected = pixelAt(source, 100, x * 100 / 256, y * 100 / 256);
            if (expected[3] == 0) {
                expected = {0, 0, 0, 0};
                clear++;
            }
            EXPECT_EQ(pixelAt(target, 256, x, y), expected) << x << "," << y;
        }
    // Makes sure the sparse sampling met enough clear pixels to exercise their branch.
    EXPECT_GT(clear, 10);
}

TEST(DecalPixels, SameSizeCopiesButClearsTransparentColour) {
    Pixels source = {1, 2, 3, 4, 200, 100, 50, 0, 9, 9, 9, 255, 0, 0, 0, 0};
    Pixels target;
    resizeRgba(source.data(), 2, 2, 2, 2, target);
    EXPECT_EQ(target, (Pixels{1, 2, 3, 4, 0, 0, 0, 0, 9, 9, 9, 255, 0, 0, 0, 0}));

    // Alpha is 255 / 2 = 127.5, rounded to 128. Red stays 255, as the opaque pixel is the only one
    // with weight.
    Pixels pair = {255, 0, 0, 255, 0, 0, 255, 0};
    resizeRgba(pair.data(), 2, 1, 1, 1, target);
    EXPECT_EQ(target, (Pixels{255, 0, 0, 128})) << "alpha rounds half up; the clear pixel's blue is ignored";
}

TEST(DecalPixels, RefusesEmptySizes) {
    // The target starts with a byte in it, so the first case shows that a refusal empties it and
    // doesn't just leave it alone.
    Pixels source(16, 255), target = {1};
    for (auto [sw, sh, tw, th] : {std::array{0, 2, 2, 2}, {2, -1, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, -5}}) {
        resizeRgba(source.data(), sw, sh, tw, th, target);
        EXPECT_TRUE(target.empty());
    }
    resizeRgba(nullptr, 2, 2, 2, 2, target);
    EXPECT_TRUE(target.empty());
}

TEST(DecalPixels, HalvingWeighsByAlphaAndKeepsClearBlocksBlack) {
    // 2 x 2 -> 1 x 1: two opaque pixels (red 200 and 100) and two clear ones with colour.
    Pixels level = {200, 0, 0, 255, 100, 0, 0, 255, 50, 50, 50, 0, 77, 77, 77, 0};
    Pixels next;
    halveRgba(level.data(), 2, next);
    // Red is (200 + 100) / 2 = 150 from the opaque pair, and alpha is (510 + 2) / 4 = 128 over all
    // four.
    EXPECT_EQ(next, (Pixels{150, 0, 0, 128}));

    // Here the weights add up to 0, so there is no average to divide out; the block has to become
    // clear black.
    Pixels clear = {10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 0};
    halveRgba(clear.data(), 2, next);
    EXPECT_EQ(next, (Pixels{0, 0, 0, 0}));

    // An odd size uses the block below each pixel; 1 x 1 stays 1 x 1.
    Pixels three(3 * 3 * 4, 255);
    halveRgba(three.data(), 3, next);
    EXPECT_EQ(next.size(), 4u);
    // The two vectors swap roles: the single pixel is now the source, and three is overwritten
    // with the result.
    halveRgba(next.data(), 1, three);
    EXPECT_EQ(three, (Pixels{255, 255, 255, 255}));
}

} // namespace
} // namespace qvl::graphics
