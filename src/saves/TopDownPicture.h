#pragma once

#include <string>
#include <vector>

#include "bricks/Brick.h"

namespace qvl::bricks {
class BrickHolder;
}

namespace qvl::saves {

// Top-down pictures of builds: a small software rasteriser of the bricks' footprints with a
// depth buffer and a height shading, encoded as JPEG. No graphics device, so the server draws too.
constexpr int topDownPictureSide = 256;
constexpr int topDownJpegQuality = 85;
// The largest picture a save may carry that we decode: a few times the format's own 256 × 256.
constexpr int maxDecodedPictureSide = 1024;

// A 256 × 256 RGB JPEG of the bricks seen from above; empty for no bricks or a failed encoding.
std::string drawBricksFromAbove(std::vector<bricks::Brick> const& list);
std::string drawBricksFromAbove(bricks::BrickHolder const& holder);

// The JPEG encoder's sink: appends the bytes to the std::string that `context` points at.
void appendJpegBytes(void* context, void* data, int size);

// Decodes a save's picture to 8-bit RGB. Its declared size is checked first, so that a picture
// claiming to be huge is refused before anything is allocated for it. False, with `problem`
// set, for an unreadable picture or a side outside 1 to maxDecodedPictureSide.
bool decodeSavePicture(std::string const& picture, std::vector<unsigned char>& rgb, int& width, int& height,
                       std::string& problem);

} // namespace qvl::saves
