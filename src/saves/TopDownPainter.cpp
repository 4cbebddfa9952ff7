/*
 * Draws a build from above into a square picture, a limited number of bricks at a time. The first
 * pass over the holder's list measures its ground extent and range of tops; startPainting then
 * fixes the scale and fills the background, and the second pass paints footprints against a depth
 * buffer. drawSome is called until it returns true, after which encode gives the JPEG.
 */
#include "saves/TopDownPainter.h"

#include <algorithm>
#include <cmath>

#include <stb_image_write.h>

#include "bricks/BrickHolder.h"
#include "saves/TopDownPicture.h"

namespace qvl::saves {

using bricks::Brick;

namespace {

constexpr int side = topDownPictureSide;

// The pixel range [first, last) a footprint covers on one axis; false when the brick is skipped.
bool pixelRange(float start, float end, float edge, float scale, int& first, int& last) {
    // Rounded outwards, so every pixel touched is covered: 10.2 to 10.6 gives [10, 11).
    float from = std::floor((start - edge) * scale);
    float to = std::ceil((end - edge) * scale);
    // Clamped as floats, so that no value outside the int range is ever converted.
    float clampedFrom = std::clamp(from, 0.0f, float(side));
    float clampedTo = std::clamp(to, 0.0f, float(side));
    first = static_cast<int>(clampedFrom);
    last = static_cast<int>(clampedTo);
    if (first >= last) {
        // An empty range is widened to one pixel, unless it starts beyond the last one.
        if (!(from <= side - 1))
            return false;
        last = first + 1;
    }
    return first < last && last <= side;
}

} // namespace

void TopDownPainter::measure(Brick const& brick) {
    minX = std::min<int64_t>(minX, brick.x);
    // Widened before adding, as a brick near the 32-bit limit would overflow.
    maxX = std::max<int64_t>(maxX, int64_t(brick.x) + brick.xExtent());
    minZ = std::min<int64_t>(minZ, brick.z);
    maxZ = std::max<int64_t>(maxZ, int64_t(brick.z) + brick.zExtent());
    int64_t top = int64_t(brick.y) + brick.height;
    minTop = std::min(minTop, top);
    maxTop = std::max(maxTop, top);
}

bool TopDownPainter::startPainting() {
    if (minX > maxX)
        return false;
    // The larger side plus a tenth fills the picture. A build from 0 to 100 gives size 110 and
    // half 55, so `left` is -5.
    float size = 1.1f * static_cast<float>(std::max(maxX - minX, maxZ - minZ));
    scale = 256.0f;
    float half = 0.5f;
    if (size >= 1) {
        scale = 256.0f / size;
        half = 128.0f / scale;
    }
    left = static_cast<float>(minX + maxX) / 2.0f - half;
    near = static_cast<float>(minZ + maxZ) / 2.0f - half;
    // At least 1, since paint divides by it and a flat build has no range.
    topRange = static_cast<float>(std::max<int64_t>(maxTop - minTop, 1));

    image.resize(size_t(side) * side * 3);
    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = 96;
        image[i + 1] = 140;
        image[i + 2] = 64;
    }
    depth.assign(size_t(side) * side, INT32_MIN);
    return true;
}

void TopDownPainter::paint(Brick const& brick) {
    if (brick.color.a < 64 || image.empty())
        return;
    int64_t top = int64_t(brick.y) + brick.height;
    // A brick added after the first pass may lie above the
    // measured range: it is drawn at full light.
    float shade = std::min(static_cast<float>(top - minTop) * 0.45f / topRange + 0.55f, 1.0f);
    unsigned char color[3];
    for (int c = 0; c < 3; c++) {
        float value = static_cast<float>(brick.color[c]) * std::max(shade, 0.0f);
        color[c] = value >= 255.0f ? 255 : static_cast<unsigned char>(value);
    }
    int firstColumn, lastColumn, firstRow, lastRow;
    if (!pixelRange(static_cast<float>(brick.x), static_cast<float>(int64_t(brick.x) + brick.xExtent()), left, scale,
                    firstColumn, lastColumn) ||
        !pixelRange(static_cast<float>(brick.z), static_cast<float>(int64_t(brick.z) + brick.zExtent()), near, scale,
                    firstRow, lastRow))
        return;
    auto depthValue = static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX));
    for (int row = firstRow; row < lastRow; row++) {
        for (int column = firstColumn; column < lastColumn; column++) {
            size_t pixel = size_t(row) * side + size_t(column);
            // The highest top wins whatever the order of the list; between equal tops the later
            // brick is painted over the earlier.
            if (depth[pixel] > depthValue)
                continue;
            depth[pixel] = depthValue;
            std::copy(color, color + 3, image.begin() + static_cast<std::ptrdiff_t>(pixel * 3));
        }
    }
}

std::string TopDownPainter::encode() const {
    std::string jpeg;
    if (image.empty() ||
        !stbi_write_jpg_to_func(appendJpegBytes, &jpeg, side, side, 3, image.data(), topDownJpegQuality))
        return {};
    return jpeg;
}

bool TopDownPainter::drawSome(bricks::BrickHolder const& holder, size_t budget) {
    auto const& list = holder.getBricks();
    while (pass != Pass::done && budget > 0) {
        // `next` lives on between calls. The inner min keeps the sum from overflowing with a huge
        // budget.
        size_t end = std::min(list.size(), next + std::min(budget, list.size()));
        budget -= end > next ? end - next : 0;
        for (; next < end; next++) {
            if (pass == Pass::measuring)
                measure(*list[next]);
            else
                paint(*list[next]);
        }
        if (next < list.size())
            break;
        // Budget left after measuring goes straight into painting: with 1000 bricks and a budget
        // of 300, the fourth call measures 100 and paints 200. An empty list ends here at once.
        next = 0;
        if (pass == Pass::measuring && startPainting())
            pass = Pass::painting;
        else
            pass = Pass::done;
    }
    return pass == Pass::done;
}

} // namespace qvl::saves
