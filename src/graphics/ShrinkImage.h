#pragma once

#include <vector>

namespace qvl::graphics {

// Scales an image down to the size it is drawn at, so that a large picture from outside costs
// memory once, while it is decoded, and not again in every copy made of it. Each output pixel
// is the mean of the source pixels its area covers, every value times `scale`; sides are
// shrunk independently, and a side that is already small enough keeps its pixels. `channels`
// values a pixel, interleaved, rows top to bottom. Gives newWidth x newHeight x channels floats.
std::vector<float> shrinkImage(unsigned char const* source, int width, int height, int channels, int newWidth,
                               int newHeight, float scale);
std::vector<float> shrinkImage(float const* source, int width, int height, int channels, int newWidth, int newHeight,
                               float scale);

} // namespace qvl::graphics
