/*
 * Scales RGBA images by averaging blocks of source pixels, colour weighted by alpha. Both
 * functions keep no state, clear `output` first and leave it empty on a null source or a size that
 * is not positive, so `output` must not be the vector that holds the source. Sums are kept as
 * colour times alpha and divided by the alpha sum, with half the divisor added first so that
 * results round to nearest.
 */
#include "graphics/DecalPixels.h"

#include <algorithm>

namespace qvl::graphics {

void resizeRgba(unsigned char const* source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                std::vector<unsigned char>& output) {
    output.clear();
    if (!source || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return;
    int64_t const sw = sourceWidth, sh = sourceHeight, tw = targetWidth, th = targetHeight;
    if (sw == tw && sh == th) {
        // Each box is one pixel: the weighted average is the pixel, with a clear pixel's colour
        // dropped. Video frames arrive at the layer size every time they change.
        output.assign(source, source + tw * th * 4);
        for (size_t i = 0; i < output.size(); i += 4)
            if (output[i + 3] == 0)
                output[i] = output[i + 1] = output[i + 2] = 0;
        return;
    }
    // The product is taken in 64 bits, since two int sizes multiplied by 4 could overflow an int.
    output.resize(static_cast<size_t>(tw * th * 4));
    // Every row shares the columns' source ranges.
    std::vector<int64_t> columns(static_cast<size_t>(tw) * 2);
    for (int64_t x = 0; x < tw; x++) {
        // Half-open range [first, end) of source columns, at least one wide. Shrinking 5 columns
        // to 2 gives [0,2) and [2,5), with no gap or overlap; enlarging 2 to 4 gives columns 0, 0,
        // 1, 1.
        columns[size_t(x) * 2] = x * sw / tw;
        columns[size_t(x) * 2 + 1] = std::max(columns[size_t(x) * 2] + 1, (x + 1) * sw / tw);
    }
    for (int64_t y = 0; y < th; y++) {
        int64_t y0 = y * sh / th;
        int64_t y1 = std::max(y0 + 1, (y + 1) * sh / th);
        for (int64_t x = 0; x < tw; x++) {
            int64_t x0 = columns[size_t(x) * 2];
            int64_t x1 = columns[size_t(x) * 2 + 1];
            unsigned char* out = output.data() + (y * tw + x) * 4;
            if (x1 - x0 == 1 && y1 - y0 == 1) {
                // A box of one pixel (enlarging): its weighted average is the pixel itself.
                unsigned char const* pixel = source + (y0 * sw + x0) * 4;
                bool clear = pixel[3] == 0;
                out[0] = clear ? 0 : pixel[0];
                out[1] = clear ? 0 : pixel[1];
                out[2] = clear ? 0 : pixel[2];
                out[3] = pixel[3];
                continue;
            }
            uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
            for (int64_t sy = y0; sy < y1; sy++) {
                unsigned char const* row = source + (sy * sw + x0) * 4;
                for (int64_t sx = x0; sx < x1; sx++, row += 4) {
                    uint64_t alpha = row[3];
                    a += alpha;
                    r += row[0] * alpha;
                    g += row[1] * alpha;
                    b += row[2] * alpha;
                    n++;
                }
            }
            // A box holding (200, alpha 255) and (100, alpha 0) gives a = 255 and r = 51000, so
            // the colour stays 200, while alpha becomes (255 + 1) / 2 = 128. With a = 0 there is
            // nothing to divide by and the colour is 0.
            out[0] = a ? static_cast<unsigned char>((r + a / 2) / a) : 0;
            out[1] = a ? static_cast<unsigned char>((g + a / 2) / a) : 0;
            out[2] = a ? static_cast<unsigned char>((b + a / 2) / a) : 0;
            out[3] = static_cast<unsigned char>((a + n / 2) / n);
        }
    }
}

void halveRgba(unsigned char const* level, int size, std::vector<unsigned char>& output) {
    output.clear();
    if (!level || size <= 0)
        return;
    int next = std::max(1, size / 2);
    output.resize(static_cast<size_t>(next) * next * 4);
    for (int y = 0; y < next; y++) {
        for (int x = 0; x < next; x++) {
            uint32_t u = 0, r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; dy++) {
                for (int dx = 0; dx < 2; dx++) {
                    // The limit only takes effect at size 1, where all four samples are the same
                    // pixel.
                    int sx = std::min(2 * x + dx, size - 1);
                    int sy = std::min(2 * y + dy, size - 1);
                    unsigned char const* pixel = level + (static_cast<size_t>(sy) * size + sx) * 4;
                    uint32_t alpha = pixel[3];
                    u += alpha;
                    r += pixel[0] * alpha;
                    g += pixel[1] * alpha;
                    b += pixel[2] * alpha;
                }
            }
            unsigned char* out = output.data() + (static_cast<size_t>(y) * next + x) * 4;
            // Leaves before the divisions by u below.
            if (u == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            out[0] = static_cast<unsigned char>((r + u / 2) / u);
            out[1] = static_cast<unsigned char>((g + u / 2) / u);
            out[2] = static_cast<unsigned char>((b + u / 2) / u);
            // Alpha is a plain mean of the four samples, unlike the colours: 4 x 255 gives (1020 +
            // 2) / 4 = 255.
            out[3] = static_cast<unsigned char>((u + 2) / 4);
        }
    }
}

} // namespace qvl::graphics
