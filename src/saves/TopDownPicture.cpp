/*
 * Draws bricks from above into a JPEG and turns a save's picture back into RGB pixels. Both
 * drawing overloads drive a TopDownPainter, which must measure the bricks before it paints them
 * and paint before it encodes. The list overload walks its bricks twice to do so, while the holder
 * overload leaves both passes to drawSome. Decoding goes the other way and checks the sizes before
 * and after the pixels are read.
 */
#include "saves/TopDownPicture.h"

#include <climits>
#include <cstdint>

#include <stb_image.h>

#include "bricks/BrickHolder.h"
#include "saves/TopDownPainter.h"

namespace qvl::saves {

using bricks::Brick;

void appendJpegBytes(void* context, void* data, int size) {
    if (size > 0)
        static_cast<std::string*>(context)->append(static_cast<char const*>(data), static_cast<size_t>(size));
}

std::string drawBricksFromAbove(std::vector<Brick> const& list) {
    TopDownPainter painter;
    for (Brick const& brick : list)
        painter.measure(brick);
    if (!painter.startPainting())
        return {};
    for (Brick const& brick : list)
        painter.paint(brick);
    return painter.encode();
}

std::string drawBricksFromAbove(bricks::BrickHolder const& holder) {
    TopDownPainter painter;
    // The largest possible budget lets both passes finish in this one call, so its result needs no
    // check.
    painter.drawSome(holder, SIZE_MAX);
    return painter.encode();
}

bool decodeSavePicture(std::string const& picture, std::vector<unsigned char>& rgb, int& width, int& height,
                       std::string& problem) {
    // The decoder takes the length as an int, so a longer string could not be passed on without
    // the cast below changing its size.
    if (picture.empty() || picture.size() > INT_MAX) {
        problem = "no picture";
        return false;
    }
    auto const* bytes = reinterpret_cast<stbi_uc const*>(picture.data());
    int length = static_cast<int>(picture.size());
    int components = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &components)) {
        problem = "not a picture we can read";
        return false;
    }
    if (width < 1 || height < 1 || width > maxDecodedPictureSide || height > maxDecodedPictureSide) {
        problem = "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " is too large";
        return false;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &components, 3);
    // The load writes width and height again, so they are checked once more before they size the
    // copy below. Freeing a null pointer does nothing.
    if (!pixels || width < 1 || height < 1 || width > maxDecodedPictureSide || height > maxDecodedPictureSide) {
        stbi_image_free(pixels);
        problem = "the picture could not be decoded";
        return false;
    }
    // Three bytes a pixel, as the load asked for whatever the picture holds: 256 x 256 gives
    // 196,608 bytes.
    rgb.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
    stbi_image_free(pixels);
    return true;
}

} // namespace qvl::saves
