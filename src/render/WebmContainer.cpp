#include "render/WebmContainer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::render {
namespace {

constexpr uint32_t idSegment = 0x18538067;
constexpr uint32_t idInfo = 0x1549A966;
constexpr uint32_t idTimecodeScale = 0x2AD7B1;
constexpr uint32_t idDuration = 0x4489;
constexpr uint32_t idTracks = 0x1654AE6B;
constexpr uint32_t idTrackEntry = 0xAE;
constexpr uint32_t idTrackNumber = 0xD7;
constexpr uint32_t idTrackType = 0x83;
constexpr uint32_t idCodecId = 0x86;
constexpr uint32_t idVideo = 0xE0;
constexpr uint32_t idPixelWidth = 0xB0;
constexpr uint32_t idPixelHeight = 0xBA;
constexpr uint32_t idDefaultDuration = 0x23E383;
constexpr uint32_t idCluster = 0x1F43B675;
constexpr uint32_t idTimecode = 0xE7;
constexpr uint32_t idSimpleBlock = 0xA3;
constexpr uint32_t idBlockGroup = 0xA0;
constexpr uint32_t idBlock = 0xA1;

// Every accepted codec ID is five bytes before its first zero byte; a longer one is refused and
// only named in the message, so a file cannot make that message megabytes long.
constexpr uint64_t maxCodecBytes = 255;

// One element header. `dataEnd` is only meaningful when the size is known and fits its range.
struct Element {
    uint32_t id = 0;
    uint64_t size = 0;
    uint64_t data = 0; // first byte of the content
    bool unknownSize = false;
    bool fits = false; // known size, and the content ends within the range walked
    uint64_t end() const { return data + size; }
};

class Walker {
public:
    explicit Walker(std::span<uint8_t const> bytes) : bytes(bytes) {}

    // The ID at `pos` with its marker bits; 0 when invalid or it would pass `end`.
    uint32_t readId(uint64_t pos, uint64_t end, uint64_t& length) const {
        if (pos >= end)
            return 0;
        uint8_t first = bytes[pos];
        if (first < 0x10)
            return 0;
        length = static_cast<uint64_t>(std::countl_zero(first)) + 1;
        if (length > end - pos)
            return 0;
        uint32_t id = 0;
        for (uint64_t i = 0; i < length; i++)
            id = (id << 8) | bytes[pos + i];
        return id;
    }

    // A variable-length integer coded like an element size (1 to 8 bytes, marker bit dropped).
    // False when the first byte is 0 or the field would pass `end`.
    bool readVint(uint64_t pos, uint64_t end, uint64_t& value, uint64_t& length, bool& allOnes) const {
        if (pos >= end || bytes[pos] == 0)
            return false;
        uint8_t first = bytes[pos];
        length = static_cast<uint64_t>(std::countl_zero(first)) + 1;
        if (length > end - pos)
            return false;
        value = first & (0xFFu >> length);
        for (uint64_t i = 1; i < length; i++)
            value = (value << 8) | bytes[pos + i];
        allOnes = value == (uint64_t(1) << (7 * length)) - 1;
        return true;
    }

    // The element header at `pos` within [pos, end). False when the ID or size is invalid or runs
    // past `end`; the caller then ends the walk of that range.
    bool readElement(uint64_t pos, uint64_t end, Element& element) const {
        uint64_t idLength = 0, sizeLength = 0;
        element.id = readId(pos, end, idLength);
        if (element.id == 0)
            return false;
        if (!readVint(pos + idLength, end, element.size, sizeLength, element.unknownSize))
            return false;
        element.data = pos + idLength + sizeLength;
        // Overflow-safe: the content fits when its size is at most what is left of the range.
        element.fits = !element.unknownSize && element.size <= end - element.data;
        return true;
    }

    uint64_t readUnsigned(Element const& element) const {
        uint64_t value = 0;
        uint64_t count = std::min<uint64_t>(element.size, 8);
        for (uint64_t i = 0; i < count; i++)
            value = (value << 8) | bytes[element.data + i];
        return value;
    }

    double readFloat(Element const& element) const {
        if (element.size == 4) {
            uint32_t bits = static_cast<uint32_t>(readUnsigned(element));
            float value;
            std::memcpy(&value, &bits, sizeof(value));
            return value;
        }
        if (element.size == 8) {
            uint64_t bits = readUnsigned(element);
            double value;
            std::memcpy(&value, &bits, sizeof(value));
            return value;
        }
        return 0;
    }

    // At most the first `limit` bytes: a string that only goes into a message needs no more.
    std::string readString(Element const& element, uint64_t limit) const {
        return std::string(reinterpret_cast<char const*>(bytes.data() + element.data),
                           static_cast<size_t>(std::min(element.size, limit)));
    }

    std::span<uint8_t const> bytes;
};

struct Track {
    uint64_t number = 0;
    uint64_t type = 0;
    std::string codec;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t defaultDuration = 0;
};

// Reads the header elements (Info, Tracks) of the Segment's children.
struct HeaderPass {
    Walker const& walker;
    uint64_t timecodeScale = 1000000; // nanoseconds per tick
    double duration = 0;
    bool chosen = false;
    Track video;

    // False when a child of unknown size ended the whole header pass.
    bool readInfo(Element const& info) {
        uint64_t pos = info.data;
        Element child;
        while (pos < info.end() && walker.readElement(pos, info.end(), child)) {
            if (child.unknownSize)
                return false;
            if (!child.fits)
                break;
            if (child.id == idTimecodeScale)
                timecodeScale = walker.readUnsigned(child);
            else if (child.id == idDuration)
                duration = walker.readFloat(child);
            pos = child.end();
        }
        return true;
    }

    void readVideo(Element const& video, Track& track) const {
        uint64_t pos = video.data;
        Element child;
        while (pos < video.end() && walker.readElement(pos, video.end(), child) && child.fits) {
            if (child.id == idPixelWidth)
                track.width = walker.readUnsigned(child);
            else if (child.id == idPixelHeight)
                track.height = walker.readUnsigned(child);
            pos = child.end();
        }
    }

    void readTrackEntry(Element const& entry) {
        Track track;
        uint64_t pos = entry.data;
        Element child;
        while (pos < entry.end() && walker.readElement(pos, entry.end(), child) && child.fits) {
            switch (child.id) {
            case idTrackNumber:
                track.number = walker.readUnsigned(child);
                break;
            case idTrackType:
                track.type = walker.readUnsigned(child);
                break;
            case idCodecId:
                track.codec = walker.readString(child, maxCodecBytes);
                break;
            case idVideo:
                readVideo(child, track);
                break;
            case idDefaultDuration:
                track.defaultDuration = walker.readUnsigned(child);
                break;
            default:
                break;
            }
            pos = child.end();
        }
        if (!chosen && track.type == 1 && track.number != 0) {
            chosen = true;
            video = track;
        }
    }

    bool readTracks(Element const& tracks) {
        uint64_t pos = tracks.data;
        Element child;
        while (pos < tracks.end() && walker.readElement(pos, tracks.end(), child)) {
            if (child.unknownSize)
                return false;
            if (!child.fits)
                break;
            if (child.id == idTrackEntry && child.size > 0)
                readTrackEntry(child);
            pos = child.end();
        }
        return true;
    }

    void run(uint64_t start, uint64_t end) {
        uint64_t pos = start;
        Element child;
        while (pos < end && walker.readElement(pos, end, child) && child.fits) {
            if (child.id == idInfo && !readInfo(child))
                return;
            if (child.id == idTracks && !readTracks(child))
                return;
            pos = child.end();
        }
    }
};

// Collects the blocks of the chosen track from every Cluster.
struct ClusterPass {
    Walker const& walker;
    uint64_t trackNumber = 0;
    double secondsPerTick = 0.001;
    std::string const& path;
    std::vector<WebmContainer::Frame>& frames;
    uint64_t clusterTime = 0;
    bool lacingLogged = false;
    bool tooMany = false; // more than maxFrames: the walk stops

    void readBlock(Element const& block) {
        uint64_t number = 0, length = 0;
        bool allOnes = false;
        if (!walker.readVint(block.data, block.end(), number, length, allOnes))
            return;
        if (block.size - length < 3 || number != trackNumber)
            return;
        uint64_t header = block.data + length;
        int16_t relative = static_cast<int16_t>((walker.bytes[header] << 8) | walker.bytes[header + 1]);
        uint8_t flags = walker.bytes[header + 2];
        if (flags & 0x06) {
            if (!lacingLogged)
                error(path + " has laced video blocks, which aren't supported, so some frames are missing");
            lacingLogged = true;
            return;
        }
        uint64_t size = block.size - length - 3;
        if (size > UINT32_MAX)
            return;
        if (frames.size() >= WebmContainer::maxFrames) {
            tooMany = true;
            return;
        }
        double time = (static_cast<double>(clusterTime) + relative) * secondsPerTick;
        frames.push_back({header + 3, static_cast<uint32_t>(size), time});
    }

    void readBlockGroup(Element const& group) {
        uint64_t pos = group.data;
        Element child;
        while (!tooMany && pos < group.end() && walker.readElement(pos, group.end(), child) && child.fits) {
            if (child.id == idBlock)
                readBlock(child);
            pos = child.end();
        }
    }

    // Walks one cluster's children and answers where the Segment walk goes on.
    uint64_t readCluster(uint64_t start, uint64_t end) {
        uint64_t pos = start;
        Element child;
        uint64_t idLength = 0;
        while (pos < end && !tooMany) {
            // A Cluster ID ends this cluster whatever its size: clusters of unknown size are
            // ended by the next one.
            if (walker.readId(pos, end, idLength) == idCluster)
                return pos;
            if (!walker.readElement(pos, end, child) || !child.fits)
                break;
            if (child.id == idTimecode)
                clusterTime = walker.readUnsigned(child);
            else if (child.id == idSimpleBlock)
                readBlock(child);
            else if (child.id == idBlockGroup)
                readBlockGroup(child);
            pos = child.end();
        }
        return end;
    }

    void run(uint64_t start, uint64_t end) {
        uint64_t pos = start;
        Element child;
        while (!tooMany && pos < end && walker.readElement(pos, end, child)) {
            if (child.id == idCluster) {
                pos = readCluster(child.data, child.fits ? child.end() : end);
                continue;
            }
            if (!child.fits)
                return;
            pos = child.end();
        }
    }
};

} // namespace

bool WebmContainer::walk(std::span<uint8_t const> bytes, std::string const& path) {
    frames.clear();
    loopLength = 0;
    trackWidth = trackHeight = 0;
    vp9 = false;
    Walker walker(bytes);
    uint64_t const fileEnd = bytes.size();

    // Only the first Segment is read; everything before it (the EBML header too) is skipped.
    uint64_t pos = 0;
    Element segment;
    bool found = false;
    while (pos < fileEnd && walker.readElement(pos, fileEnd, segment)) {
        if (segment.id == idSegment) {
            found = true;
            break;
        }
        if (!segment.fits)
            break;
        pos = segment.end();
    }
    if (!found) {
        error(path + " has no webm segment in it, is it really a .webm?");
        return false;
    }
    uint64_t const segmentEnd = segment.fits ? segment.end() : fileEnd;

    HeaderPass header{walker, 1000000, 0, false, {}};
    header.run(segment.data, segmentEnd);
    if (!header.chosen) {
        error(path + " has no video track");
        return false;
    }
    std::string codec = header.video.codec.substr(0, header.video.codec.find('\0'));
    codec = lowercase(codec, false);
    if (codec != "v_vp8" && codec != "v_vp9") {
        error(path + " is a webm of " + codec + ", only VP8 and VP9 video can be played");
        return false;
    }
    vp9 = codec == "v_vp9";
    trackWidth = static_cast<uint32_t>(header.video.width);
    trackHeight = static_cast<uint32_t>(header.video.height);

    double const secondsPerTick = static_cast<double>(header.timecodeScale) / 1e9;
    ClusterPass clusters{walker, header.video.number, secondsPerTick, path, frames};
    clusters.run(segment.data, segmentEnd);
    if (clusters.tooMany) {
        error(path + " has more than " + std::to_string(maxFrames) + " frames, too many to play");
        frames = {};
        return false;
    }
    if (frames.empty()) {
        error(path + " has a video track with no frames in it");
        return false;
    }
    std::stable_sort(frames.begin(), frames.end(), [](Frame const& a, Frame const& b) { return a.time < b.time; });
    frames.shrink_to_fit(); // the table is charged to the video's memory as it stands

    double const last = frames.back().time;
    double frameDuration = 1.0 / 30.0;
    if (header.video.defaultDuration > 0)
        frameDuration = static_cast<double>(header.video.defaultDuration) / 1e9;
    else if (frames.size() >= 2)
        frameDuration = last / static_cast<double>(frames.size() - 1);
    // A Duration that is not a finite positive number counts as absent.
    double length = header.duration * secondsPerTick;
    if (!(std::isfinite(header.duration) && header.duration > 0 && std::isfinite(length)))
        length = last + frameDuration;
    loopLength = last < length ? length : last + frameDuration;
    return true;
}

} // namespace qvl::render
