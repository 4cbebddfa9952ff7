/*
 * Shrinks interleaved images by averaging blocks of source pixels into one float pixel each. Both
 * public overloads forward to one template, which asks for the column and row spans once, then
 * walks the source row by row, gathering sums for a single output row before dividing them out.
 * Nothing is kept between calls.
 */
#include "graphics/ShrinkImage.h"

#include <algorithm>
#include <cstddef>

namespace qvl::graphics {

namespace {

// The source pixels [first, end) that output pixel `index` of `newSize` covers: never empty.
struct Span {
    int first;
    int end;
};
// Splits `size` pixels into `newSize` neighbouring spans. For 10 pixels into 4 the spans are
// [0,2), [2,5), [5,7) and [7,10): widths differ by at most one, and no pixel is skipped or counted
// twice as long as newSize <= size.
std::vector<Span> spans(int size, int newSize) {
    std::vector<Span> result(static_cast<size_t>(newSize));
    for (int i = 0; i < newSize; i++) {
        // The product is formed in 64 bits because i * size can exceed an int for large sides.
        int first = static_cast<int>(static_cast<long long>(i) * size / newSize);
        int end = static_cast<int>(static_cast<long long>(i + 1) * size / newSize);
        result[static_cast<size_t>(i)] = {first, std::max(end, first + 1)};
    }
    return result;
}

template <typename In>
std::vector<float> shrink(In const* source, int width, int height, int channels, int newWidth, int newHeight,
                          float scale) {
    // A request above the source size is cut to it, so the result can be smaller than asked for.
    // std::clamp needs width and height to be at least 1.
    newWidth = std::clamp(newWidth, 1, width);
    newHeight = std::clamp(newHeight, 1, height);
    std::vector<float> out(static_cast<size_t>(newWidth) * newHeight * channels);
    std::vector<Span> columns = spans(width, newWidth), rows = spans(height, newHeight);
    // Holds one output row only, refilled with zeros for each j; double keeps long sums of floats
    // accurate.
    std::vector<double> sums(static_cast<size_t>(newWidth) * channels);
    size_t const stride = static_cast<size_t>(width) * channels;
    for (int j = 0; j < newHeight; j++) {
        std::fill(sums.begin(), sums.end(), 0.0);
        Span const rowSpan = rows[static_cast<size_t>(j)];
        for (int y = rowSpan.first; y < rowSpan.end; y++) {
            In const* row = source + static_cast<size_t>(y) * stride;
            for (int i = 0; i < newWidth; i++) {
                Span const columnSpan = columns[static_cast<size_t>(i)];
                double* sum = sums.data() + static_cast<size_t>(i) * channels;
                for (int x = columnSpan.first; x < columnSpan.end; x++)
                    for (int c = 0; c < channels; c++)
                        sum[c] += static_cast<double>(row[static_cast<size_t>(x) * channels + c]);
            }
        }
        float* target = out.data() + static_cast<size_t>(j) * newWidth * channels;
        for (int i = 0; i < newWidth; i++) {
            Span const columnSpan = columns[static_cast<size_t>(i)];
            // Turns a sum into a mean: a span of 3 columns by 2 rows at scale 1 gives a weight of
            // 1/6. Spans differ in size, so this is worked out per output pixel.
            double const weight = static_cast<double>(scale) / (static_cast<double>(columnSpan.end - columnSpan.first) *
                                                                static_cast<double>(rowSpan.end - rowSpan.first));
            for (int c = 0; c < channels; c++)
                target[static_cast<size_t>(i) * channels + c] =
                    static_cast<float>(sums[static_cast<size_t>(i) * channels + c] * weight);
        }
    }
    return out;
}

} // namespace

std::vector<float> shrinkImage(unsigned char const* source, int width, int height, int channels, int newWidth,
                               int newHeight, float scale) {
    return shrink(source, width, height, channels, newWidth, newHeight, scale);
}

std::vector<float> shrinkImage(float const* source, int width, int height, int channels, int newWidth, int newHeight,
                               float scale) {
    return shrink(source, width, height, channels, newWidth, newHeight, scale);
}

} // namespace qvl::graphics
