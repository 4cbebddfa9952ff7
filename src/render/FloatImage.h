#pragma once

#include <string>
#include <vector>

namespace qvl::render {

// An image read for a sky: three floats a pixel, rows top to bottom. Radiance HDR files keep
// their values; other formats give each 8-bit channel / 255 (no gamma conversion). Sky images
// are named by servers, so the header is read first and a size beyond the game's image caps
// (16384 a side, 32 Mi pixels) is refused before any pixel is decoded; and an image is shrunk
// to the size it is drawn at as it is read, so only its decoding costs its full size.
class FloatImage {
public:
    // Reads contentPath(path), each side above `maxWidth` or `maxHeight` (0: no limit) shrunk
    // to it by averaging. False, with the image left empty, when the file cannot be read, is no
    // image, is damaged or is too large. Logs nothing: the caller says what failed.
    bool load(std::string const& path, int maxWidth = 0, int maxHeight = 0);

    // The colour of pixel (x, y); no bounds check.
    float const* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }

    int width = 0;
    int height = 0;
    std::vector<float> pixels;

    // Images whose pixels were decoded so far, in the whole process: what a refusal of the
    // header alone must leave unchanged.
    static inline int decodeCount = 0;
};

} // namespace qvl::render
