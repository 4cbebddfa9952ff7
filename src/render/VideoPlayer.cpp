#include "render/VideoPlayer.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <sys/mman.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "content/ContentFiles.h"
#include "core/Logger.h"
#include "render/VideoConversion.h"

namespace qvl::render {
namespace {

constexpr uint64_t maxFileBytes = 32u * 1024 * 1024;
constexpr int maxDecodesPerAdvance = 6;

// Reserves the buffer of a whole file and, for one of several megabytes, asks for huge pages:
// touching 32 MiB page by page costs far more than reading it where first touches are slow.
void reserveFileBytes(std::vector<uint8_t>& bytes, size_t size) {
    bytes.reserve(size);
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t hugePage = 2 * 1024 * 1024;
    uintptr_t const begin = (reinterpret_cast<uintptr_t>(bytes.data()) + hugePage - 1) & ~(hugePage - 1);
    uintptr_t const end = (reinterpret_cast<uintptr_t>(bytes.data()) + size) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only advice: failure is fine
#endif
}

vpx_codec_iface_t* decoderInterface(bool vp9) { return vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(); }

} // namespace

struct VideoPlayer::Decoder {
    vpx_codec_ctx_t context{};
    bool initialised = false;
    ~Decoder() {
        if (initialised)
            vpx_codec_destroy(&context);
    }
};

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;

uint64_t VideoPlayer::memoryCharge() const {
    return fileBytes.size() + frames.capacity() * sizeof(Frame) +
           uint64_t(frameWidth) * frameHeight * decoderBytesPerPixel;
}

bool VideoPlayer::readFile(std::string const& givenPath) {
    LogScope scope("VideoPlayer::readFile");
    std::ifstream file(contentPath(givenPath), std::ios::binary | std::ios::ate);
    if (!file) {
        error("Could not open " + givenPath);
        return false;
    }
    std::streamoff size = file.tellg();
    if (size < 1 || static_cast<uint64_t>(size) > maxFileBytes) {
        error(givenPath + " is empty or bigger than 32MB");
        return false;
    }
    reserveFileBytes(fileBytes, static_cast<size_t>(size));
    fileBytes.resize(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(fileBytes.data()), size) || file.gcount() != size) {
        error("Could not read all of " + givenPath);
        fileBytes.clear();
        return false;
    }

    WebmContainer container;
    if (!container.walk(fileBytes, givenPath))
        return false;
    frames = std::move(container.frames);
    loopLength = container.loopLength;
    trackWidth = container.trackWidth;
    trackHeight = container.trackHeight;
    vp9 = container.vp9;
    return true;
}

bool VideoPlayer::open(std::string const& givenPath, int edge) {
    LogScope scope("VideoPlayer::open");
    path = givenPath;
    outputEdge = std::clamp(edge, 1, 4096);
    if (!readFile(path))
        return false;

    // libvpx sizes its frame buffers from the coded stream, not from the container: read the
    // first frame's size before a decoder exists, so a tiny file cannot ask for huge frames.
    vpx_codec_iface_t* const iface = decoderInterface(vp9);
    Frame const& first = frames.front();
    vpx_codec_stream_info_t info{};
    info.sz = sizeof(info);
    if (first.size == 0 ||
        vpx_codec_peek_stream_info(iface, fileBytes.data() + first.offset, first.size, &info) != VPX_CODEC_OK ||
        info.w == 0 || info.h == 0) {
        error("The first frame of " + path + " wouldn't decode");
        return false;
    }
    if (info.w > maxFrameSide || info.h > maxFrameSide) {
        error(path + " has frames of " + std::to_string(info.w) + " x " + std::to_string(info.h) + ", more than " +
              std::to_string(maxFrameSide) + " on a side");
        return false;
    }
    frameWidth = info.w;
    frameHeight = info.h;

    auto holder = std::make_unique<Decoder>();
    vpx_codec_dec_cfg_t config{};
    config.threads = 1;
    config.w = trackWidth;
    config.h = trackHeight;
    vpx_codec_err_t result = vpx_codec_dec_init(&holder->context, iface, &config, 0);
    if (result != VPX_CODEC_OK) {
        error("libvpx wouldn't start a decoder for " + path + ": " + vpx_codec_err_to_string(result));
        return false;
    }
    holder->initialised = true;
    decoder = std::move(holder);
    rgba.assign(static_cast<size_t>(outputEdge) * static_cast<size_t>(outputEdge) * 4, 0);

    if (!decodeFrame(first, true)) {
        error("The first frame of " + path + " wouldn't decode");
        decoder.reset(); // a player that failed to open keeps no decoder to advance
        return false;
    }
    currentFrame = 0;
    playbackTime = 0;
    return true;
}

bool VideoPlayer::decodeFrame(Frame const& frame, bool convert) {
    if (!decoder || frame.size == 0)
        return false;
    uint8_t const* data = fileBytes.data() + frame.offset;
    // A keyframe that would grow the frames beyond the size opened with is passed over, so the
    // memory charged for this player stays what it holds.
    vpx_codec_stream_info_t info{};
    info.sz = sizeof(info);
    if (vpx_codec_peek_stream_info(decoderInterface(vp9), data, frame.size, &info) == VPX_CODEC_OK &&
        (info.w > frameWidth || info.h > frameHeight))
        return false;
    if (vpx_codec_decode(&decoder->context, data, frame.size, nullptr, 0) != VPX_CODEC_OK)
        return false;
    vpx_codec_iter_t iterator = nullptr;
    vpx_image_t* image = nullptr;
    while (vpx_image_t* next = vpx_codec_get_frame(&decoder->context, &iterator))
        image = next;
    if (!image)
        return false;
    if (convert)
        convertToRgba(*image, outputEdge, rgba);
    return true;
}

bool VideoPlayer::advance(double seconds) {
    if (!decoder || frames.empty())
        return false;
    double const step = seconds > 0 ? std::min(seconds, 0.25) : 0;
    playbackTime += step;
    // A remainder, not repeated subtraction: a loop length far below the step (a crafted
    // Duration) would otherwise never bring the time below it.
    if (loopLength > 0 && playbackTime >= loopLength)
        playbackTime = std::fmod(playbackTime, loopLength);

    auto const due = std::upper_bound(frames.begin(), frames.end(), playbackTime,
                                      [](double time, Frame const& frame) { return time < frame.time; });
    int32_t const target = due == frames.begin() ? 0 : static_cast<int32_t>(due - frames.begin() - 1);
    if (target == currentFrame)
        return false;

    int32_t index = target > currentFrame ? currentFrame + 1 : 0;
    bool produced = false;
    for (int decodes = 1;; decodes++, index++) {
        bool const last = index == target || decodes == maxDecodesPerAdvance;
        if (decodeFrame(frames[static_cast<size_t>(index)], last))
            produced = true;
        currentFrame = index;
        if (last)
            break;
    }
    // Behind after six decodes: slow down rather than skip frames.
    if (currentFrame < target)
        playbackTime = frames[static_cast<size_t>(currentFrame)].time;
    return produced;
}

} // namespace qvl::render
