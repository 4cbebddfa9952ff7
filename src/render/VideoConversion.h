#pragma once

#include <cstdint>
#include <vector>

#include <vpx/vpx_image.h>

namespace qvl::render {

// Box-filters a decoded YUV image straight into a square RGBA image of `edge` x `edge` pixels
// (rows top first, alpha 255), with the BT.601 or BT.709 matrix in studio or full range as the
// image says. 8-bit and high-bit-depth samples; any chroma subsampling the image declares.
// `rgba` is resized to edge x edge x 4 bytes; an image without pixels or an edge below 1
// leaves it as it was. Reads only inside the image's planes.
void convertToRgba(vpx_image_t const& image, int edge, std::vector<uint8_t>& rgba);

} // namespace qvl::render
