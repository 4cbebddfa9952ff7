// Colour conversion and box filtering of decoded images, on planes made by hand (vpxenc cannot
// mark full range, and the exact sums need exact samples).
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "VideoTestSupport.h"
#include "render/VideoConversion.h"

namespace qvl::render {
namespace {

// An image whose three planes each end where an inaccessible page begins, so that a read past
// them crashes the test in any build. Samples are 8-bit or 16-bit as `bitDepth` says.
class HandImage {
public:
    // Zeroing the image also leaves the colour space unknown and the range at studio, so tests
    // that need others set them afterwards. sampleBytes has to be set before the planes are made,
    // as their sizes depend on it.
    HandImage(int width, int height, int xShift, int yShift, int bitDepth = 8) {
        std::memset(&image, 0, sizeof(image));
        image.d_w = image.w = static_cast<unsigned>(width);
        image.d_h = image.h = static_cast<unsigned>(height);
        image.x_chroma_shift = static_cast<unsigned>(xShift);
        image.y_chroma_shift = static_cast<unsigned>(yShift);
        image.bit_depth = static_cast<unsigned>(bitDepth);
        image.fmt = bitDepth > 8 ? VPX_IMG_FMT_I42016 : VPX_IMG_FMT_I420;
        sampleBytes = bitDepth > 8 ? 2 : 1;
        // Rounds up, so an odd edge keeps its last chroma sample: a width of 5 with shift 1 gives
        // (5 + 1) >> 1 = 3.
        int chromaWidth = (width + (1 << xShift) - 1) >> xShift;
        int chromaHeight = (height + (1 << yShift) - 1) >> yShift;
        makePlane(VPX_PLANE_Y, width, height);
        makePlane(VPX_PLANE_U, chromaWidth, chromaHeight);
        makePlane(VPX_PLANE_V, chromaWidth, chromaHeight);
    }

    // x and y count samples of that plane while the stride counts bytes, hence the factor on x
    // alone. Nothing is checked: a position outside the plane writes outside it. The copy avoids
    // writing a 16-bit value through a byte pointer.
    void set(int plane, int x, int y, int value) {
        unsigned char* at = image.planes[plane] + y * image.stride[plane] + x * sampleBytes;
        if (sampleBytes == 2) {
            uint16_t sample = static_cast<uint16_t>(value);
            std::memcpy(at, &sample, 2);
        } else {
            *at = static_cast<unsigned char>(value);
        }
    }
    // Values are written as they are, so for deeper images the caller passes them already scaled
    // to the bit depth.
    void fill(int y, int u, int v) {
        for (int plane = 0; plane < 3; plane++) {
            int value = plane == 0 ? y : plane == 1 ? u : v;
            for (int row = 0; row < sizes[plane][1]; row++)
                for (int column = 0; column < sizes[plane][0]; column++)
                    set(plane, column, row, value);
        }
    }

    vpx_image_t image;

private:
    // Rows are packed without padding, so the last sample of the last row ends the buffer. A read
    // too far right in an earlier row lands in the next row instead and does not crash.
    void makePlane(int plane, int width, int height) {
        sizes[plane][0] = width;
        sizes[plane][1] = height;
        planes[plane] = std::make_unique<test::GuardedBytes>(static_cast<size_t>(width * height * sampleBytes));
        image.planes[plane] = planes[plane]->data;
        image.stride[plane] = width * sampleBytes;
    }

    int sampleBytes = 1;
    int sizes[3][2] = {};
    // Owns the memory that image.planes points into, so the image is usable only as long as its
    // HandImage lives.
    std::unique_ptr<test::GuardedBytes> planes[3];
};

// Converts a single-coloured 4 x 4 image to one pixel. Samples are given as 8-bit values and
// scaled up for deeper images, 128 becoming 512 at 10 bits and 2048 at 12, so one expected colour
// serves all depths.
std::vector<uint8_t> convertSolid(int y, int u, int v, vpx_color_space_t space, vpx_color_range_t range,
                                  int bitDepth = 8) {
    HandImage hand(4, 4, 1, 1, bitDepth);
    int scale = bitDepth > 8 ? 1 << (bitDepth - 8) : 1;
    hand.fill(y * scale, u * scale, v * scale);
    hand.image.cs = space;
    hand.image.range = range;
    std::vector<uint8_t> rgba;
    convertToRgba(hand.image, 1, rgba);
    return rgba;
}

TEST(VideoConversion, MatricesAndRanges) {
    struct Case {
        int y, u, v;
        vpx_color_space_t space;
        vpx_color_range_t range;
        std::vector<uint8_t> rgba;
    };
    // Worked for the first case: luma 1.164 * (128 - 16) = 130.4, red 130.4 + 1.596 * 72 = 245.3
    // and green 130.4 - 0.813 * 72 = 71.8, stored as 245 and 71, so fractions are cut off. The
    // third case's red comes to about 259 and is held at 255; the last one's green and blue fall
    // just below 0 and are held there.
    std::vector<Case> const cases = {
        {128, 128, 200, VPX_CS_BT_601, VPX_CR_STUDIO_RANGE, {245, 71, 130, 255}},
        {128, 128, 200, VPX_CS_BT_601, VPX_CR_FULL_RANGE, {228, 76, 128, 255}},
        {128, 128, 200, VPX_CS_BT_709, VPX_CR_STUDIO_RANGE, {255, 92, 130, 255}},
        {128, 128, 200, VPX_CS_BT_709, VPX_CR_FULL_RANGE, {241, 94, 128, 255}},
        {128, 128, 200, VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, {245, 71, 130, 255}}, // any other space is BT.601
        {128, 128, 200, VPX_CS_SMPTE_170, VPX_CR_STUDIO_RANGE, {245, 71, 130, 255}},
        {81, 90, 240, VPX_CS_BT_601, VPX_CR_STUDIO_RANGE, {254, 0, 0, 255}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v << " space " << c.space << " range "
                                        << c.range);
        EXPECT_EQ(convertSolid(c.y, c.u, c.v, c.space, c.range), c.rgba);
        EXPECT_EQ(convertSolid(c.y, c.u, c.v, c.space, c.range, 10), c.rgba) << "10-bit";
        EXPECT_EQ(convertSolid(c.y, c.u, c.v, c.space, c.range, 12), c.rgba) << "12-bit";
    }
}

TEST(VideoConversion, BoxFilterTruncates) {
    // Full-range BT.601 with neutral chroma: every channel equals the averaged luma.
    HandImage hand(4, 4, 1, 1);
    hand.fill(0, 128, 128);
    hand.image.range = VPX_CR_FULL_RANGE;
    // Each 2 x 2 block has a sum with remainder 3 when divided by 4, so rounding would give 12,
    // 101, 1 and 255 and fail on all four.
    int const luma[4][4] = {{10, 11, 100, 100}, {12, 14, 100, 103}, {0, 0, 255, 255}, {0, 3, 255, 254}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            hand.set(VPX_PLANE_Y, x, y, luma[y][x]);
    std::vector<uint8_t> rgba;
    convertToRgba(hand.image, 2, rgba);
    ASSERT_EQ(rgba.size(), 16u);
    // 47 / 4 = 11, 403 / 4 = 100, 3 / 4 = 0, 1019 / 4 = 254: truncated, not rounded.
    std::vector<uint8_t> const expected = {11, 11, 11, 255, 100, 100, 100, 255, 0, 0, 0, 255, 254, 254, 254, 255};
    EXPECT_EQ(rgba, expected);

    // Chroma averages truncate too: Cr of 129 and 130 over the box gives 129, not 130.
    HandImage chroma(2, 2, 0, 0);
    chroma.fill(128, 128, 129);
    chroma.set(VPX_PLANE_V, 1, 1, 130);
    chroma.set(VPX_PLANE_V, 0, 1, 130);
    chroma.image.range = VPX_CR_FULL_RANGE;
    convertToRgba(chroma.image, 1, rgba);
    // (129 + 129 + 130 + 130) / 4 = 129: red = 1.402 x 1 + 128.
    EXPECT_EQ(rgba[0], 129);
}

// The edges cover shrinking, uneven boxes and enlarging. At 7 and 16 there are more output pixels
// than samples, so a box can be narrower than one sample and must still find one to average.
TEST(VideoConversion, OddSizesReadOnlyInsideThePlanes) {
    // 5 x 3 with 4:2:0 chroma: chroma planes of 3 x 2. Under the sanitizers a read past them fails.
    for (int edge : {1, 2, 3, 4, 5, 7, 16}) {
        HandImage hand(5, 3, 1, 1);
        hand.fill(200, 100, 150);
        std::vector<uint8_t> rgba;
        convertToRgba(hand.image, edge, rgba);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(edge * edge * 4));
        // Repeats the first pixel over the whole output. This checks that the result is uniform,
        // not which colour it has.
        std::vector<uint8_t> solid = {};
        for (int i = 0; i < edge * edge; i++)
            solid.insert(solid.end(), rgba.begin(), rgba.begin() + 4);
        EXPECT_EQ(rgba, solid) << "edge " << edge;
    }
    // A single column at 10 bits, so the three output columns all share one sample. Only the size,
    // 3 * 3 * 4 = 36, and the absence of a crash are checked.
    HandImage tall(1, 7, 1, 1, 10);
    tall.fill(400, 512, 512);
    std::vector<uint8_t> rgba;
    convertToRgba(tall.image, 3, rgba);
    EXPECT_EQ(rgba.size(), 36u);
}

TEST(VideoConversion, EmptyImageLeavesTheBuffer) {
    HandImage hand(2, 2, 1, 1);
    // Only the shown width is cleared; the planes stay as made. The buffer must keep its three
    // bytes rather than be resized to 4 * 4 * 4 = 64.
    hand.image.d_w = 0;
    std::vector<uint8_t> rgba = {1, 2, 3};
    convertToRgba(hand.image, 4, rgba);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace qvl::render
