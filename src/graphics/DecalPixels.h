#pragma once

#include <cstdint>
#include <vector>

namespace qvl::graphics {

// Fits an RGBA image (row after row) to tw x th with a box filter in which each source pixel's
// colour counts by its alpha, so transparent pixels do not darken a decal's edges. Enlarging
// takes at least one source pixel per target pixel. `output` gets tw x th x 4 bytes; it is left
// empty when any size is not positive or the source is null.
void resizeRgba(unsigned char const* source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                std::vector<unsigned char>& output);

// The next mip level of a square RGBA level of `size` x `size`: each pixel from the 2 x 2 block
// below it (indices limited to the last row and column), colours weighted by alpha, fully
// transparent blocks giving (0, 0, 0, 0). `output` gets max(1, size / 2) squared x 4 bytes.
void halveRgba(unsigned char const* level, int size, std::vector<unsigned char>& output);

} // namespace qvl::graphics
