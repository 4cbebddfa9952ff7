#pragma once

#include <string>
#include <vector>

namespace qvl::render {

// An image read for a sky: three floats a pixel, rows top to bottom. Radiance HDR files keep
// their values; other formats give each 8-bit channel / 255 (no gamma conversion). Sky images
// are named by servers, so the header is read first and a size beyond the game's image caps
// (16384 a side, 32 Mi pixels) is refused before any pixel is decoded.
class FloatImage {
public:
    // Reads contentPath(path). False, with the image left empty, when the file cannot be read,
    // is no image, is damaged or is too large. Logs nothing: the caller says what failed.
    bool load(std::string const& path);

    // The colour of pixel (x, y); no bounds check.
    float const* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }

    int width = 0;
    int height = 0;
    std::vector<float> pixels;
};

} // namespace qvl::render
