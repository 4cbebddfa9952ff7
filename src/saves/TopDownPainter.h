#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bricks/Brick.h"

namespace qvl::bricks {
class BrickHolder;
}

namespace qvl::saves {

// Bricks a server's picture reads a tick: a million-brick build takes a few seconds of ticks, each
// a tenth of a millisecond longer, instead of one tick of tens of milliseconds.
constexpr size_t topDownBricksPerTick = 8192;

// Draws a top-down picture of bricks in two passes that a caller may spread over many calls:
// first every brick is measured (the view and the height shading follow from all of them), then
// every brick is painted, then the picture is encoded. A server with a million bricks feeds it a
// slice a tick, so that its picture never holds up a tick; drawBricksFromAbove feeds it at once.
class TopDownPainter {
public:
    // Widens the view and the height range to take in the brick.
    void measure(bricks::Brick const& brick);
    // Ends the first pass: fixes the view and clears the picture. False when nothing was measured.
    bool startPainting();
    // Paints the brick's footprint where its top is the highest so far (later wins a tie); a brick
    // outside the measured view is clipped to its edges.
    void paint(bricks::Brick const& brick);
    // The picture as a JPEG; empty when nothing was measured or the encoding failed.
    std::string encode() const;
    // False until startPainting found something to draw.
    bool hasPicture() const { return !image.empty(); }

    // Both passes over the store's brick list, reading at most `budget` bricks a call; true once
    // both are done (then encode). Bricks that come or go between calls are drawn or not as the
    // list stands when the pass reaches their place: a picture, not a record.
    bool drawSome(bricks::BrickHolder const& holder, size_t budget);

private:
    enum class Pass { measuring, painting, done };
    Pass pass = Pass::measuring;
    size_t next = 0; // the list index the pass reads next
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minZ = INT64_MAX, maxZ = INT64_MIN;
    int64_t minTop = INT64_MAX, maxTop = INT64_MIN;
    float scale = 256.0f;
    float left = 0, near = 0, topRange = 1;
    std::vector<unsigned char> image;
    std::vector<int32_t> depth;
};

} // namespace qvl::saves
