#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvl::render {

// The frames of one VP8 or VP9 video track of a WebM (Matroska) file, found by walking its EBML
// elements in memory. The bytes come from other people: every element is checked against the
// range it lies in before it is read, nothing past the bytes is ever touched, and the walk is
// one pass over the file (plus a sort of the frames). Main thread only.
class WebmContainer {
public:
    // One coded frame: where its data lies in the walked bytes, and when it is shown.
    struct Frame {
        uint64_t offset = 0;
        uint32_t size = 0;
        double time = 0; // seconds
    };

    // The most frames one file may have: a 32 MiB file of frames of 128 bytes. A file of empty
    // blocks could otherwise make a table of 24 bytes for every 6 bytes of file.
    static constexpr size_t maxFrames = size_t(1) << 18;

    std::vector<Frame> frames; // sorted by time, file order kept among equal times
    double loopLength = 0;     // seconds; playback wraps here
    uint32_t trackWidth = 0;   // PixelWidth and PixelHeight of the track, 0 when absent
    uint32_t trackHeight = 0;
    bool vp9 = false; // else VP8

    // Walks `bytes` and fills the members. False after one error line naming `path` (no segment,
    // no video track, a codec other than VP8 or VP9, no frames, more than maxFrames); laced video
    // blocks are left out with one error line. Malformed elements end the walk of the range they
    // are in.
    bool walk(std::span<uint8_t const> bytes, std::string const& path);
};

} // namespace qvl::render
