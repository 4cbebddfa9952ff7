/*
 * Reads an image into float RGB, checking its header before decoding and shrinking it on the way
 * in.
 */
#include "render/FloatImage.h"

#include <algorithm>

#include "content/ContentFiles.h"
#include "graphics/ImageFile.h"
#include "graphics/ShrinkImage.h"

namespace qvl::render {

bool FloatImage::load(std::string const& path, int maxWidth, int maxHeight) {
    // Cleared first, so that a failed load leaves no earlier image behind.
    width = height = 0;
    pixels.clear();
    graphics::ImageFile file;
    if (!file.open(contentPath(path)) || !file.readHeader() || !file.withinLimits())
        return false;
    // Each side is limited on its own, so the proportions can change: 4096 x 2048 with a maxWidth
    // of 1024 becomes 1024 x 2048.
    int const newWidth = maxWidth > 0 ? std::min(file.width, maxWidth) : file.width;
    int const newHeight = maxHeight > 0 ? std::min(file.height, maxHeight) : file.height;
    // Counted before decoding, so a damaged image counts too.
    decodeCount++;
    if (file.isHdr()) {
        graphics::ImageFile::Floats floats = file.decodeFloat(3);
        if (!floats)
            return false;
        pixels = graphics::shrinkImage(floats.get(), file.width, file.height, 3, newWidth, newHeight, 1.0f);
    } else {
        graphics::ImageFile::Bytes bytes = file.decode(3);
        if (!bytes)
            return false;
        pixels = graphics::shrinkImage(bytes.get(), file.width, file.height, 3, newWidth, newHeight, 1.0f / 255.0f);
    }
    width = newWidth;
    height = newHeight;
    return true;
}

} // namespace qvl::render
