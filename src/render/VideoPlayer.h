#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/WebmContainer.h"

namespace qvl::render {

// Plays one ".webm" file (VP8 or VP9 through libvpx) as an endlessly looping square RGBA image,
// for a video print. The whole file is held in memory and walked by WebmContainer; frames are
// decoded toward the one that is due, at most six a call. Main thread only; only `open` reads
// the file system. Construct, `open` once (discard the player when it fails), then `advance`
// once per rendered frame.
class VideoPlayer {
public:
    using Frame = WebmContainer::Frame;
    // The largest frame side a player opens; its decoder's memory follows the coded size.
    static constexpr uint32_t maxFrameSide = 4096;
    // Decoder memory charged per pixel of the opened frame size: an upper estimate of libvpx's
    // reference and output frames.
    static constexpr uint64_t decoderBytesPerPixel = 16;

    VideoPlayer();
    ~VideoPlayer();
    VideoPlayer(VideoPlayer const&) = delete;
    VideoPlayer& operator=(VideoPlayer const&) = delete;

    // Always true: libvpx is linked in.
    static bool isSupported() { return true; }

    // Reads the file at contentPath(path), starts the decoder and decodes the first frame into
    // `rgba`, `edge` (clamped to 1..4096) pixels on a side. False after one error line naming
    // `path` as given; the player then holds no decoder.
    bool open(std::string const& path, int edge);
    // Moves the playback time by `seconds` (0 to 0.25; anything else moves nothing or 0.25),
    // wraps it at the loop length and decodes toward the frame that is due. True when a decode
    // in this call gave an image; `rgba` then holds the frame that is due.
    bool advance(double seconds);

    bool hasDecoder() const { return decoder != nullptr; }
    // The memory this player stands for: its file bytes, its frame table and its decoder's frames.
    uint64_t memoryCharge() const;

    std::vector<uint8_t> fileBytes;
    std::vector<Frame> frames;
    double loopLength = 0;
    uint32_t trackWidth = 0;
    uint32_t trackHeight = 0;
    int32_t outputEdge = 1;
    bool vp9 = false;
    std::vector<uint8_t> rgba; // outputEdge x outputEdge x 4
    double playbackTime = 0;
    int32_t currentFrame = -1;
    std::string path; // as given to open
    // The coded size of the first frame; later frames may not be larger.
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;

private:
    struct Decoder;

    bool readFile(std::string const& path);
    bool decodeFrame(Frame const& frame, bool convert);

    std::unique_ptr<Decoder> decoder;
};

} // namespace qvl::render
